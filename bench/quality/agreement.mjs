// What two records agree on, field by field, as a reader of the labelled sets sees it: the fields
// written in one form (norm) and the agreement of two records written as tokens (signature). Used
// by misses.mjs to group missed pairs and by ceiling.mjs to score what field agreement can reach.
import { romanise } from './scripts.mjs';

export const fold = (s) => (s ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().replace(/[^\p{L}\p{N} ]/gu, ' ').trim();

// A name, city or street in Cyrillic or Greek letters in the passport spelling, others as written.
export function latin(s) {
  if (!s) return s;
  if (/\p{Script=Greek}/u.test(s)) return romanise(s, 'el', 'passport');
  if (/\p{Script=Cyrillic}/u.test(s)) return romanise(s, /[іїєґ]/iu.test(s) ? 'uk' : 'ru', 'passport');
  return s;
}

export function dob(s) {
  if (!s) return '';
  let m;
  if ((m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(s))) return `${m[1]}-${m[2].padStart(2, '0')}-${m[3].padStart(2, '0')}`;
  if ((m = /^(\d{1,2})\.(\d{1,2})\.(\d{4})$/.exec(s))) return `${m[3]}-${m[2].padStart(2, '0')}-${m[1].padStart(2, '0')}`;
  if ((m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(s))) return `${m[3]}-${m[1].padStart(2, '0')}-${m[2].padStart(2, '0')}`;
  if ((m = /^(\d{4})\/(\d{1,2})\/(\d{1,2})$/.exec(s))) return `${m[1]}-${m[2].padStart(2, '0')}-${m[3].padStart(2, '0')}`;
  if ((m = /^(\d{4})(\d{2})(\d{2})$/.exec(s))) return `${m[1]}-${m[2]}-${m[3]}`;
  return s;
}

// 0 for the same text, 1 for one edit (a letter added, dropped, replaced, or two neighbours
// exchanged), 2 for anything further.
export function edits(a, b) {
  if (a === b) return 0;
  const la = a.length, lb = b.length;
  if (Math.abs(la - lb) > 1) return 2;
  let i = 0;
  while (i < la && i < lb && a[i] === b[i]) i++;
  if (la === lb) {
    if (a.slice(i + 1) === b.slice(i + 1)) return 1;
    return a[i] === b[i + 1] && a[i + 1] === b[i] && a.slice(i + 2) === b.slice(i + 2) ? 1 : 2;
  }
  return (la > lb ? a.slice(i + 1) === b.slice(i) : a.slice(i) === b.slice(i + 1)) ? 1 : 2;
}

// Edit distance (neighbours exchanged counting one) when it is at most max, else max + 1.
export function editsUpTo(a, b, max) {
  if (a === b) return 0;
  if (Math.abs(a.length - b.length) > max) return max + 1;
  let prev2 = null;
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    let least = i;
    for (let j = 1; j <= b.length; j++) {
      let d = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      if (prev2 && i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d = Math.min(d, prev2[j - 2] + 1);
      row.push(d);
      least = Math.min(least, d);
    }
    if (least > max) return max + 1;
    prev2 = prev;
    prev = row;
  }
  return Math.min(prev[b.length], max + 1);
}

export const email = (s) => (s ?? '').toLowerCase().replace(/^.*</, '').replace(/>.*$/, '').replace(/\+[^@]*@/, '@').trim();
export const phone = (s) => { const d = (s ?? '').replace(/\D/g, ''); return d.length >= 8 ? d.slice(-8) : ''; };
export const words = (s) => s.split(/[\s-]+/).filter(Boolean);

// The fields of a record in one form. With {latin: true} names and places in Cyrillic or Greek
// are read in Latin letters, as the server's name normaliser reads them.
export function norm(r, { latin: toLatin = false } = {}) {
  const a = r.address ?? {};
  const text = toLatin ? latin : (s) => s;
  return { first: fold(text(r.firstName)), last: fold(text(r.lastName)), dob: dob(r.dateOfBirth), email: email(r.email), phone: phone(r.phone),
    postal: (a.postalCode ?? '').replace(/\s/g, ''), city: fold(text(a.city)), lat: a.lat, lng: a.lng };
}

// Two birth dates (of dob()) one edit apart, with day and month exchanged, or with the same day
// and month.
export function dobSlip(x, y) {
  const sw = x.slice(0, 4) === y.slice(0, 4) && x.slice(5, 7) === y.slice(8, 10) && x.slice(8, 10) === y.slice(5, 7);
  return edits(x.replace(/-/g, ''), y.replace(/-/g, '')) <= 1 || sw || x.slice(5) === y.slice(5);
}

// The agreement of two normalised records: F first name (a word within one edit, or one word the
// beginning of the other), f only the same first letter, L last name (a word within one edit), D
// birth date, d birth date one edit away, day and month exchanged or the same day and month, E
// e-mail, e e-mail within one edit, P phone's last eight digits, p within one edit, Z postal
// code, C city, G position within 250 m. A field that both records hold but that differs is
// written -f, -l, -d, ...; a field that one of them lacks is left out.
export function signature(x, y) {
  const s = [];
  const has = (k) => x[k] && y[k];
  if (has('first')) {
    const wx = x.firstWords ?? words(x.first), wy = y.firstWords ?? words(y.first);
    if (wx.some((w) => wy.some((v) => w.length > 1 && v.length > 1 && (edits(w, v) <= 1 || w.startsWith(v) || v.startsWith(w))))) s.push('F');
    else if (wx[0][0] === wy[0][0]) s.push('f');
    else s.push('-f');
  }
  if (has('last')) {
    const wx = x.lastWords ?? words(x.last), wy = y.lastWords ?? words(y.last);
    s.push(wx.some((w) => wy.some((v) => edits(w, v) <= 1)) ? 'L' : '-l');
  }
  if (has('dob')) s.push(x.dob === y.dob ? 'D' : dobSlip(x.dob, y.dob) ? 'd' : '-d');
  if (has('email')) s.push(x.email === y.email ? 'E' : edits(x.email, y.email) <= 1 ? 'e' : '-e');
  if (has('phone')) s.push(x.phone === y.phone ? 'P' : edits(x.phone, y.phone) <= 1 ? 'p' : '-p');
  if (has('postal')) s.push(x.postal === y.postal ? 'Z' : '-z');
  if (has('city')) s.push(x.city === y.city ? 'C' : '-c');
  if (x.lat && y.lat) {
    const dl = (Number(x.lat) - Number(y.lat)) * 111, dg = (Number(x.lng) - Number(y.lng)) * 111 * Math.cos(Number(x.lat) * Math.PI / 180);
    s.push(Math.hypot(dl, dg) <= 0.25 ? 'G' : '-g');
  }
  return s;
}
