// What the records of one person that ended in different entities share, to see which evidence
// the rules miss, and which persons were joined wrongly:
//
//   node misses.mjs [--set messy] [--records 10000] [--seed 1] --entities FILE [--examples 3]
//                   [--min 5] [--wrong 20]
//
// FILE is what `run.mjs --entities FILE` wrote. For every two parts of a split person, the pair
// of records (one from each part) that agrees on most fields stands for them; the parts' missed
// pairs are counted under that pair's agreement: F first name (a word within one edit, or one
// word the beginning of the other), f only the same first letter, L last name (a word within one
// edit), D birth date, d birth date one edit away, day and month exchanged or the same day and
// month, E e-mail, e e-mail within one edit, P phone's last eight digits, p within one edit, Z
// postal code, C city, G position within 250 m. A field that both records hold but that differs
// is written -f, -l, -d, ...; a field that one of them lacks is left out. Groups of fewer than
// --min pairs are not printed; then up to --wrong entities that hold several persons.
import { readFileSync } from 'node:fs';
import { generate } from './generate.mjs';

const args = Object.fromEntries(process.argv.slice(2).reduce((a, v, i, l) => (i % 2 ? a : [...a, [v.replace(/^--/, ''), l[i + 1]]]), []));
const entries = generate({ seed: Number(args.seed ?? 1), records: Number(args.records ?? 10000), set: args.set ?? 'messy' });
const entityOf = JSON.parse(readFileSync(args.entities, 'utf8'));
const examples = Number(args.examples ?? 3);

const fold = (s) => (s ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().replace(/[^\p{L}\p{N} ]/gu, ' ').trim();
function dob(s) {
  if (!s) return '';
  let m;
  if ((m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(s))) return `${m[1]}-${m[2].padStart(2, '0')}-${m[3].padStart(2, '0')}`;
  if ((m = /^(\d{1,2})\.(\d{1,2})\.(\d{4})$/.exec(s))) return `${m[3]}-${m[2].padStart(2, '0')}-${m[1].padStart(2, '0')}`;
  if ((m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(s))) return `${m[3]}-${m[1].padStart(2, '0')}-${m[2].padStart(2, '0')}`;
  if ((m = /^(\d{4})\/(\d{1,2})\/(\d{1,2})$/.exec(s))) return `${m[1]}-${m[2].padStart(2, '0')}-${m[3].padStart(2, '0')}`;
  if ((m = /^(\d{4})(\d{2})(\d{2})$/.exec(s))) return `${m[1]}-${m[2]}-${m[3]}`;
  return s;
}
function edits(a, b) {
  if (a === b) return 0;
  if (Math.abs(a.length - b.length) > 1) return 2;
  const d = Array.from({ length: a.length + 1 }, (_, i) => [i, ...Array(b.length).fill(0)]);
  for (let j = 1; j <= b.length; j++) d[0][j] = j;
  for (let i = 1; i <= a.length; i++) for (let j = 1; j <= b.length; j++) {
    d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
  }
  return d[a.length][b.length];
}
const email = (s) => (s ?? '').toLowerCase().replace(/^.*</, '').replace(/>.*$/, '').replace(/\+[^@]*@/, '@').trim();
const phone = (s) => { const d = (s ?? '').replace(/\D/g, ''); return d.length >= 8 ? d.slice(-8) : ''; };
function norm(r) {
  const a = r.address ?? {};
  return { first: fold(r.firstName), last: fold(r.lastName), dob: dob(r.dateOfBirth), email: email(r.email), phone: phone(r.phone),
    postal: (a.postalCode ?? '').replace(/\s/g, ''), city: fold(a.city), lat: a.lat, lng: a.lng };
}
const words = (s) => s.split(/[\s-]+/).filter(Boolean);
function signature(x, y) {
  const s = [];
  const has = (k) => x[k] && y[k];
  if (has('first')) {
    const wx = words(x.first), wy = words(y.first);
    if (wx.some((w) => wy.some((v) => w.length > 1 && v.length > 1 && (edits(w, v) <= 1 || w.startsWith(v) || v.startsWith(w))))) s.push('F');
    else if (wx[0][0] === wy[0][0]) s.push('f');
    else s.push('-f');
  }
  if (has('last')) {
    const wx = words(x.last), wy = words(y.last);
    s.push(wx.some((w) => wy.some((v) => edits(w, v) <= 1)) ? 'L' : '-l');
  }
  if (has('dob')) {
    if (x.dob === y.dob) s.push('D');
    else {
      const [a, b] = [x.dob.replace(/-/g, ''), y.dob.replace(/-/g, '')];
      const sw = x.dob.slice(0, 4) === y.dob.slice(0, 4) && x.dob.slice(5, 7) === y.dob.slice(8, 10) && x.dob.slice(8, 10) === y.dob.slice(5, 7);
      s.push(edits(a, b) <= 1 || sw || x.dob.slice(5) === y.dob.slice(5) ? 'd' : '-d');
    }
  }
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
const score = (sig) => sig.filter((t) => /^[A-Z]$/.test(t)).length * 2 + sig.filter((t) => /^[a-z]$/.test(t)).length;

const byPerson = new Map();
for (const e of entries) {
  if (!byPerson.has(e.person)) byPerson.set(e.person, new Map());
  const parts = byPerson.get(e.person);
  const ent = entityOf[e.record.id] ?? `missing:${e.record.id}`;
  if (!parts.has(ent)) parts.set(ent, []);
  parts.get(ent).push(e);
}
const bySig = new Map();
let missed = 0;
for (const parts of byPerson.values()) {
  const list = [...parts.values()];
  for (let i = 0; i < list.length; i++) for (let j = i + 1; j < list.length; j++) {
    let best = null;
    for (const a of list[i]) for (const b of list[j]) {
      const sig = signature(norm(a.record), norm(b.record));
      if (!best || score(sig) > score(best.sig)) best = { sig, a, b };
    }
    const n = list[i].length * list[j].length;
    missed += n;
    const key = best.sig.join(' ');
    const g = bySig.get(key) ?? { pairs: 0, examples: [] };
    g.pairs += n;
    if (g.examples.length < examples) g.examples.push([best.a, best.b]);
    bySig.set(key, g);
  }
}
const line = (e) => { const r = e.record; const a = r.address ?? {};
  return `${e.source} [${e.changes}] ${r.firstName ?? '-'} / ${r.lastName ?? '-'} | ${r.dateOfBirth ?? '-'} | ${r.email ?? '-'} | ${r.phone ?? '-'} | ${[a.street, a.postalCode, a.city, a.country].filter(Boolean).join(', ')}`; };
console.log(`missed pairs: ${missed}`);
for (const [key, g] of [...bySig].sort((a, b) => b[1].pairs - a[1].pairs)) {
  if (g.pairs < Number(args.min ?? 5)) continue;
  console.log(`\n${g.pairs}\t${key || '(nothing in common)'}`);
  for (const [a, b] of g.examples) console.log(`    ${line(a)}\n    ${line(b)}\n`);
}
// Wrong joins: entities with records of several persons.
const byEntity = new Map();
for (const e of entries) {
  const ent = entityOf[e.record.id] ?? `missing:${e.record.id}`;
  if (!byEntity.has(ent)) byEntity.set(ent, []);
  byEntity.get(ent).push(e);
}
let wrong = 0;
const wrongOut = [];
for (const list of byEntity.values()) {
  const persons = new Map();
  for (const e of list) persons.set(e.person, [...(persons.get(e.person) ?? []), e]);
  if (persons.size < 2) continue;
  const ps = [...persons.values()];
  for (let i = 0; i < ps.length; i++) for (let j = i + 1; j < ps.length; j++) wrong += ps[i].length * ps[j].length;
  wrongOut.push(ps.map((p) => p.map((e) => `    ${e.person} ${line(e)}`).join('\n')).join('\n  --\n'));
}
console.log(`\nwrong pairs: ${wrong}`);
for (const w of wrongOut.slice(0, Number(args.wrong ?? 20))) console.log(`\n${w}`);
