// The ways in which a further record of a person differs from the person's first record, as real
// data differs between sources. Each change takes the record and a random source and returns a
// new record; it returns null when it does not apply to the record (no nickname known, no
// diacritics to drop), so that the generator can draw another one.

// A small deterministic random source (mulberry32), so that a seed gives the same set everywhere.
export class Rng {
  constructor(seed) {
    this.state = seed >>> 0;
  }
  float() {
    this.state = (this.state + 0x6d2b79f5) >>> 0;
    let t = this.state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  int(n) {
    return Math.floor(this.float() * n);
  }
  pick(list) {
    return list[this.int(list.length)];
  }
  chance(p) {
    return this.float() < p;
  }
}

// Common English short forms, written independently of the server's nickname list so that the
// benchmark measures that list instead of repeating it.
export const NICKNAMES = {
  abigail: ['Abby'], albert: ['Al', 'Bert'], alexander: ['Alex', 'Sasha'], alexandra: ['Alex'],
  amanda: ['Mandy'], andrew: ['Andy', 'Drew'], anthony: ['Tony'], barbara: ['Barb'],
  benjamin: ['Ben', 'Benny'], catherine: ['Cathy', 'Kate'], charles: ['Charlie', 'Chuck'],
  christina: ['Tina', 'Chris'], christopher: ['Chris'], cynthia: ['Cindy'], daniel: ['Dan', 'Danny'],
  david: ['Dave'], deborah: ['Debbie'], donald: ['Don'], dorothy: ['Dot', 'Dottie'],
  edward: ['Ed', 'Eddie', 'Ted'], elizabeth: ['Liz', 'Beth', 'Betty'], eugene: ['Gene'],
  frederick: ['Fred', 'Freddie'], gerald: ['Jerry'], gregory: ['Greg'], henry: ['Hank', 'Harry'],
  jacqueline: ['Jackie'], james: ['Jim', 'Jimmy'], jeffrey: ['Jeff'], jennifer: ['Jen', 'Jenny'],
  jessica: ['Jess', 'Jessie'], john: ['Jack', 'Johnny'], jonathan: ['Jon'], joseph: ['Joe', 'Joey'],
  joshua: ['Josh'], judith: ['Judy'], katherine: ['Kate', 'Kathy', 'Katie'], kathleen: ['Kathy'],
  kenneth: ['Ken', 'Kenny'], kimberly: ['Kim'], lawrence: ['Larry'], leonard: ['Len', 'Leo'],
  margaret: ['Peggy', 'Maggie', 'Meg'], matthew: ['Matt'], melissa: ['Mel', 'Missy'],
  michael: ['Mike', 'Mikey'], nathaniel: ['Nate', 'Nat'], nicholas: ['Nick'], pamela: ['Pam'],
  patricia: ['Pat', 'Patty', 'Trish'], patrick: ['Pat'], peter: ['Pete'], philip: ['Phil'],
  phillip: ['Phil'], raymond: ['Ray'], rebecca: ['Becky'], richard: ['Rick', 'Dick', 'Rich'],
  robert: ['Bob', 'Rob', 'Bobby'], ronald: ['Ron'], samantha: ['Sam'], samuel: ['Sam'],
  sandra: ['Sandy'], stephanie: ['Steph'], stephen: ['Steve'], steven: ['Steve'], susan: ['Sue', 'Susie'],
  theresa: ['Terry', 'Tess'], thomas: ['Tom', 'Tommy'], timothy: ['Tim'], victoria: ['Vicky', 'Tori'],
  vincent: ['Vince'], walter: ['Walt'], william: ['Bill', 'Will', 'Billy'], zachary: ['Zach'],
  friedrich: ['Fritz'], johannes: ['Hans'], elisabeth: ['Lisa', 'Liesel'], francisco: ['Paco'],
  jose: ['Pepe'], guillermo: ['Memo'],
};

// Latin forms of Arabic names and the Arabic script a source in another country writes.
export const ARABIC = {
  Mohammed: 'محمد', Ahmed: 'أحمد', Ali: 'علي', Hassan: 'حسن', Omar: 'عمر', Youssef: 'يوسف',
  Khaled: 'خالد', Ibrahim: 'إبراهيم', Mahmoud: 'محمود', Karim: 'كريم', Fatima: 'فاطمة',
  Aisha: 'عائشة', Maryam: 'مريم', Layla: 'ليلى', Sara: 'سارة', Nour: 'نور', Zainab: 'زينب',
  Huda: 'هدى', Haddad: 'حداد', Khoury: 'خوري', Mansour: 'منصور', Nasser: 'ناصر', Abbas: 'عباس',
  Hussein: 'حسين', Saleh: 'صالح', Hamdan: 'حمدان', Darwish: 'درويش', Yassin: 'ياسين',
};

const KEYBOARD_ROWS = ['qwertyuiop', 'asdfghjkl', 'zxcvbnm'];

function keyboardNeighbours(ch) {
  const lower = ch.toLowerCase();
  for (let r = 0; r < KEYBOARD_ROWS.length; r++) {
    const i = KEYBOARD_ROWS[r].indexOf(lower);
    if (i < 0) continue;
    const out = [];
    if (i > 0) out.push(KEYBOARD_ROWS[r][i - 1]);
    if (i + 1 < KEYBOARD_ROWS[r].length) out.push(KEYBOARD_ROWS[r][i + 1]);
    return out;
  }
  return [];
}

function clone(record) {
  return structuredClone(record);
}

// One slip of the keyboard in the first or the last name: a neighbouring key struck, a letter
// left out, a letter doubled or two letters exchanged. The first letter is kept.
export function typo(record, rng) {
  const field = rng.chance(0.5) ? 'firstName' : 'lastName';
  const name = record[field];
  if (!name || name.length < 4 || !/^[A-Za-z]+$/.test(name)) return null;
  const i = 1 + rng.int(name.length - 1);
  let changed;
  switch (rng.int(4)) {
    case 0: {
      const near = keyboardNeighbours(name[i]);
      if (near.length === 0) return null;
      const ch = rng.pick(near);
      changed = name.slice(0, i) + ch + name.slice(i + 1);
      break;
    }
    case 1:
      changed = name.slice(0, i) + name.slice(i + 1);
      break;
    case 2:
      changed = name.slice(0, i) + name[i] + name.slice(i);
      break;
    default:
      if (i + 1 >= name.length || name[i] === name[i + 1]) return null;
      changed = name.slice(0, i) + name[i + 1] + name[i] + name.slice(i + 2);
  }
  const out = clone(record);
  out[field] = changed;
  return out;
}

// The first name replaced by a common short form of it.
export function nickname(record, rng) {
  const forms = NICKNAMES[(record.firstName || '').toLowerCase()];
  if (!forms) return null;
  const out = clone(record);
  out.firstName = rng.pick(forms);
  return out;
}

// First and last name exchanged, as a form filled in the wrong order gives them.
export function swap(record) {
  if (!record.firstName || !record.lastName) return null;
  const out = clone(record);
  [out.firstName, out.lastName] = [record.lastName, record.firstName];
  return out;
}

const GERMAN_TRANSCRIPTION = { ä: 'ae', ö: 'oe', ü: 'ue', Ä: 'Ae', Ö: 'Oe', Ü: 'Ue', ß: 'ss' };

function dropDiacritics(text) {
  return text.replace(/ß/g, 'ss').normalize('NFD').replace(/\p{M}/gu, '');
}

// The names in another script or spelling: Arabic names in Arabic script, umlauts transcribed
// (ü as ue) or diacritics dropped.
export function transliteration(record, rng) {
  const names = [record.firstName, record.lastName];
  if (names.every((n) => n && ARABIC[n])) {
    const out = clone(record);
    out.firstName = ARABIC[record.firstName];
    out.lastName = ARABIC[record.lastName];
    return out;
  }
  if (!names.some((n) => n && /[^\x00-\x7f]/.test(n))) return null;
  const transcribe = names.some((n) => n && /[äöüÄÖÜß]/.test(n)) && rng.chance(0.5);
  const out = clone(record);
  for (const field of ['firstName', 'lastName']) {
    if (!record[field]) continue;
    out[field] = transcribe
      ? dropDiacritics(record[field].replace(/[äöüÄÖÜß]/g, (c) => GERMAN_TRANSCRIPTION[c]))
      : dropDiacritics(record[field]);
  }
  return out;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// The date of birth (year-month-day) written in another common format.
export function dobFormat(record, rng) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(record.dateOfBirth || '');
  if (!m) return null;
  const [, y, mo, d] = m;
  const formats = [
    `${d}.${mo}.${y}`,
    `${mo}/${d}/${y}`,
    `${y}${mo}${d}`,
    `${Number(d)} ${MONTHS[Number(mo) - 1]} ${y}`,
    `${y}/${mo}/${d}`,
  ];
  const out = clone(record);
  out.dateOfBirth = rng.pick(formats);
  return out;
}

// The phone number written in another of the usual ways of its country. `phoneForms` holds the
// forms of the person's number (see the generator).
export function phoneFormat(record, rng, person) {
  if (!record.phone || !person.phoneForms) return null;
  const others = person.phoneForms.filter((f) => f !== record.phone);
  if (others.length === 0) return null;
  const out = clone(record);
  out.phone = rng.pick(others);
  return out;
}

// The e-mail address in capitals, with a +tag, or with a display name around it.
export function emailFormat(record, rng) {
  const email = record.email;
  if (!email) return null;
  const at = email.indexOf('@');
  const local = email.slice(0, at);
  const domain = email.slice(at + 1);
  const forms = [
    email.toUpperCase(),
    `${local}+${rng.pick(['news', 'shop', 'work'])}@${domain}`,
    `${[record.firstName, record.lastName].filter(Boolean).join(' ')} <${local.charAt(0).toUpperCase()}${local.slice(1)}@${domain}>`,
  ];
  const out = clone(record);
  out.email = rng.pick(forms);
  return out;
}

// A new address: the person moved. `newAddress` comes from the generator.
export function moved(record, rng, person, newAddress) {
  const out = clone(record);
  out.address = newAddress(rng, person);
  return out;
}

const DROPPABLE = ['dateOfBirth', 'email', 'phone', 'address'];

// One or two fields left out, as a source that does not collect them gives the record.
export function missing(record, rng) {
  const present = DROPPABLE.filter((f) =>
    f === 'address' ? Object.keys(record.address).length > 0 : record[f] !== undefined);
  if (present.length < 2) return null;
  const count = Math.min(present.length - 1, 1 + rng.int(2));
  const out = clone(record);
  for (let k = 0; k < count; k++) {
    const i = rng.int(present.length);
    const [field] = present.splice(i, 1);
    if (field === 'address') out.address = {};
    else delete out[field];
  }
  return out;
}

export const CHANGES = {
  typo, nickname, swap, transliteration, dobFormat, phoneFormat, emailFormat, moved, missing,
};

// A new address in a country: c is the country's entry of a generator's table (its faker and its
// latitude and longitude ranges).
export function addressIn(rng, c, country) {
  const f = c.faker;
  return {
    street: f.location.streetAddress(),
    postalCode: f.location.zipCode(),
    city: f.location.city(),
    country,
    lat: (c.lat[0] + rng.float() * (c.lat[1] - c.lat[0])).toFixed(5),
    lng: (c.lng[0] + rng.float() * (c.lng[1] - c.lng[0])).toFixed(5),
  };
}

// A birth date from 1 January of fromYear to the end of 2005.
export function birthDateFrom(rng, fromYear) {
  const start = Date.UTC(fromYear, 0, 1), end = Date.UTC(2006, 0, 1);
  return new Date(start + rng.float() * (end - start)).toISOString().slice(0, 10);
}

// Shuffles list in place (Fisher-Yates).
export function shuffle(rng, list) {
  for (let i = list.length - 1; i > 0; i--) {
    const j = rng.int(i + 1);
    [list[i], list[j]] = [list[j], list[i]];
  }
}
