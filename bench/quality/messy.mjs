// The messier labelled set: persons in nine countries whose records come from six sources with
// their own habits, and further records that differ from the person's first record the ways
// customer data does (MESSY_CHANGES below, on top of the kinds of changes.mjs):
//
// - crm: every field, ISO dates, the country as a two-letter code;
// - shop: e-mail, phone and address, rarely a birth date, the country in English;
// - newsletter: e-mail and first name only;
// - support: a phone (mobile or landline), the name, little address, rarely more;
// - legacy: dates as DD.MM.YYYY, the country in its own language, phones in national format,
//   names of Russian, Ukrainian and Greek persons in their own script;
// - billing: names in capitals, streets abbreviated, the country as a three-letter code.
//
// Each line is {"person", "changes", "source", "group", "record"}; "group" is "dobConflict" for
// every record of a person whose records disagree on the birth date, else "dobAgree".
import { fakerDE, fakerEL, fakerEN_US, fakerES, fakerFR, fakerPL, fakerRU, fakerTR, fakerUK } from '@faker-js/faker';
import { ARABIC, CHANGES, NICKNAMES, Rng, addressIn, birthDateFrom, shuffle } from './changes.mjs';
import { NATIVE, SCHEMES, romanise } from './scripts.mjs';

// Per country: the faker locale, the share of persons, a box for positions, the country as
// written (two- and three-letter code, English name, own name), and how its phones are written.
export const COUNTRIES = {
  US: { faker: fakerEN_US, weight: 0.33, lat: [30, 47], lng: [-122, -75], names: ['US', 'USA', 'United States', 'United States'] },
  DE: { faker: fakerDE, weight: 0.2, lat: [47.5, 54.5], lng: [6.5, 14.5], names: ['DE', 'DEU', 'Germany', 'Deutschland'] },
  FR: { faker: fakerFR, weight: 0.1, lat: [43.5, 50.5], lng: [-1, 7], names: ['FR', 'FRA', 'France', 'France'] },
  ES: { faker: fakerES, weight: 0.1, lat: [37, 43], lng: [-7.5, 2.5], names: ['ES', 'ESP', 'Spain', 'España'] },
  PL: { faker: fakerPL, weight: 0.07, lat: [49.5, 54.5], lng: [14.5, 23.5], names: ['PL', 'POL', 'Poland', 'Polska'] },
  TR: { faker: fakerTR, weight: 0.06, lat: [36.5, 41.5], lng: [27, 43], names: ['TR', 'TUR', 'Turkey', 'Türkiye'] },
  GR: { faker: fakerEL, weight: 0.05, lat: [35.5, 41], lng: [20.5, 26], names: ['GR', 'GRC', 'Greece', 'Ελλάδα'], native: 'el' },
  RU: { faker: fakerRU, weight: 0.05, lat: [45, 60], lng: [30, 60], names: ['RU', 'RUS', 'Russia', 'Россия'], native: 'ru' },
  UA: { faker: fakerUK, weight: 0.04, lat: [45.5, 52], lng: [23, 39], names: ['UA', 'UKR', 'Ukraine', 'Україна'], native: 'uk' },
};
const ORIGINS = { el: fakerEL, ru: fakerRU, uk: fakerUK };
export const ARABIC_FIRST = {
  male: ['Mohammed', 'Ahmed', 'Ali', 'Hassan', 'Omar', 'Youssef', 'Khaled', 'Ibrahim', 'Mahmoud', 'Karim'],
  female: ['Fatima', 'Aisha', 'Maryam', 'Layla', 'Sara', 'Nour', 'Zainab', 'Huda'],
};
export const ARABIC_LAST = ['Haddad', 'Khoury', 'Mansour', 'Nasser', 'Abbas', 'Hussein', 'Saleh', 'Hamdan', 'Darwish', 'Yassin'];
export const COMMON_FIRST = {
  male: ['William', 'Robert', 'Richard', 'James', 'John', 'Michael', 'Thomas', 'Joseph', 'Charles',
    'Christopher', 'Daniel', 'David', 'Steven', 'Kenneth', 'Edward', 'Anthony', 'Andrew', 'Benjamin'],
  female: ['Margaret', 'Elizabeth', 'Jennifer', 'Patricia', 'Katherine', 'Catherine', 'Susan',
    'Deborah', 'Barbara', 'Dorothy', 'Rebecca', 'Jessica', 'Victoria', 'Pamela', 'Cynthia'],
};
const MAIL_DOMAINS = ['example.com', 'example.org', 'mail.example', 'post.example', 'inbox.example'];
export const WORK_DOMAINS = ['acme.example', 'initech.example', 'globex.example', 'umbrella.example', 'hooli.example'];
// Slips in a domain that mail clients do not catch.
const DOMAIN_SLIPS = { 'example.com': ['exmaple.com', 'example.cm', 'examle.com', 'example.con'],
  'example.org': ['exampel.org', 'example.ogr', 'examplw.org'], 'mail.example': ['mial.example', 'mail.exmaple', 'maill.example'],
  'post.example': ['psot.example', 'post.exampel'], 'inbox.example': ['inbx.example', 'inbox.exmple', 'imbox.example'] };
export const SOURCES = ['crm', 'shop', 'newsletter', 'support', 'legacy', 'billing'];
export const SOURCE_WEIGHTS = [0.26, 0.2, 0.12, 0.14, 0.14, 0.14];

export function digits(rng, n) {
  let s = '';
  for (let i = 0; i < n; i++) s += String(rng.int(10));
  return s;
}

// A phone number of a country: {cc, trunk, groups}, national significant number in groups.
export function newNumber(rng, country, mobile) {
  switch (country) {
    case 'US': return { cc: '1', trunk: '', groups: [String(201 + rng.int(780)), String(200 + rng.int(800)), digits(rng, 4)] };
    case 'DE': return mobile
      ? { cc: '49', trunk: '0', groups: [`15${1 + rng.int(9)}`, digits(rng, 4), digits(rng, 4)] }
      : { cc: '49', trunk: '0', groups: [rng.pick(['30', '40', '89', '221', '69', '711', '211', '351']), String(1 + rng.int(9)) + digits(rng, 6)] };
    case 'FR': return { cc: '33', trunk: '0', groups: [mobile ? String(6 + rng.int(2)) : String(1 + rng.int(5)), digits(rng, 2), digits(rng, 2), digits(rng, 2), digits(rng, 2)] };
    case 'ES': return { cc: '34', trunk: '', groups: [mobile ? `6${digits(rng, 2)}` : `9${1 + rng.int(8)}${rng.int(10)}`, digits(rng, 3), digits(rng, 3)] };
    case 'PL': return { cc: '48', trunk: '', groups: [mobile ? `5${digits(rng, 2)}` : `22${rng.int(10)}`, digits(rng, 3), digits(rng, 3)] };
    case 'TR': return { cc: '90', trunk: '0', groups: [mobile ? `53${rng.int(10)}` : rng.pick(['212', '216', '312', '232']), digits(rng, 3), digits(rng, 2), digits(rng, 2)] };
    case 'GR': return { cc: '30', trunk: '', groups: [mobile ? `69${rng.int(10)}` : rng.pick(['210', '231']), digits(rng, 3), digits(rng, 4)] };
    case 'RU': return { cc: '7', trunk: '8', groups: [mobile ? `9${digits(rng, 2)}` : rng.pick(['495', '812', '343']), digits(rng, 3), digits(rng, 2), digits(rng, 2)] };
    default: return { cc: '380', trunk: '0', groups: [mobile ? rng.pick(['50', '67', '97']) : rng.pick(['44', '32', '56']), digits(rng, 3), digits(rng, 2), digits(rng, 2)] };
  }
}

// The ways a number is written: national with trunk prefix and spaces, slashes or dashes,
// international with "+" or "00", run together.
export function phoneText(n, style) {
  const nsn = n.groups.join('');
  const national = n.trunk + n.groups[0];
  const rest = n.groups.slice(1);
  switch (style) {
    case 'national': return n.cc === '1' ? `(${n.groups[0]}) ${rest[0]}-${rest[1]}` : [national, ...rest].join(' ');
    case 'slash': return `${national}/${rest.join('')}`;
    case 'dash': return [national, ...rest].join('-');
    case 'plus': return `+${n.cc} ${n.groups.join(' ')}`;
    case 'zerozero': return `00${n.cc} ${n.groups[0]} ${rest.join('')}`;
    case 'bracket': return `(${national}) ${rest.join(' ')}`;
    default: return `+${n.cc}${nsn}`;
  }
}
export const PHONE_STYLES = ['national', 'slash', 'dash', 'plus', 'zerozero', 'bracket', 'compact'];

export function fold(text) {
  return text.replace(/ß/g, 'ss').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().replace(/[^a-z]/g, '');
}

export function pickWeighted(rng, items, weights) {
  let x = rng.float();
  for (let i = 0; i < items.length; i++) if ((x -= weights[i]) < 0) return items[i];
  return items[items.length - 1];
}

const newAddress = (rng, person) => addressIn(rng, COUNTRIES[person.country], person.country);
const dateOfBirth = (rng) => birthDateFrom(rng, 1935);

// A name in the script of origin (its native names), and its Latin spelling: the person's own, as
// on the passport, or in the country's usual scheme.
export function nativeNames(rng, person, origin) {
  const t = NATIVE[origin];
  const last = rng.pick(t.last);
  person.language = origin;
  person.nativeFirst = rng.pick(t[person.sex]);
  person.nativeLast = person.sex === 'female' && last[1] ? last[1] : last[0];
  person.scheme = person.country === 'DE' ? rng.pick(['german', 'passport']) : rng.pick(['passport', 'english']);
  person.firstName = romanise(person.nativeFirst, origin, person.scheme);
  person.lastName = romanise(person.nativeLast, origin, person.scheme);
}

// Names: Latin names from the country's faker; Russian, Ukrainian and Greek persons (at home, or
// 6 % of the persons in the US and Germany) in their own script; 5 % with Arabic names.
export function names(rng, person) {
  const c = COUNTRIES[person.country];
  let origin = c.native;
  if (!origin && (person.country === 'US' || person.country === 'DE') && rng.chance(0.06)) origin = rng.pick(['ru', 'uk', 'el']);
  if (origin) {
    nativeNames(rng, person, origin);
    return;
  }
  if (rng.chance(0.05)) {
    person.firstName = rng.pick(ARABIC_FIRST[person.sex]);
    person.lastName = rng.pick(ARABIC_LAST);
    return;
  }
  const f = c.faker;
  person.firstName = person.country === 'US' && rng.chance(0.4) ? rng.pick(COMMON_FIRST[person.sex]) : f.person.firstName(person.sex);
  person.lastName = f.person.lastName(person.sex);
  if (person.sex === 'female' && rng.chance(0.2)) person.maidenName = f.person.lastName('female');
  if (rng.chance(0.2)) person.middleName = f.person.firstName(person.sex);
}

// An address no other person has: a number is added to a name already taken.
function newEmail(rng, person, local, domains = MAIL_DOMAINS) {
  const base = local ?? `${fold(person.firstName)}.${fold(person.lastName)}`;
  let email = `${base}${local === undefined && rng.chance(0.3) ? rng.int(100) : ''}@${rng.pick(domains)}`;
  while (person.taken.has(email)) email = `${base}${rng.int(1000)}@${rng.pick(domains)}`;
  person.taken.add(email);
  return email;
}

function makePerson(rng, id, taken, country) {
  const person = { id, taken, country: country ?? pickWeighted(rng, Object.keys(COUNTRIES), Object.values(COUNTRIES).map((c) => c.weight)) };
  person.sex = rng.chance(0.5) ? 'female' : 'male';
  names(rng, person);
  person.dateOfBirth = dateOfBirth(rng);
  person.email = newEmail(rng, person);
  if (rng.chance(0.3)) person.workEmail = newEmail(rng, person, `${fold(person.firstName)[0]}${fold(person.lastName)}`, WORK_DOMAINS);
  person.mobile = newNumber(rng, person.country, true);
  person.landline = newNumber(rng, person.country, false);
  person.address = newAddress(rng, person);
  return person;
}

// What a source collects, and how it writes it.
export const HABITS = {
  crm: { dob: 0.9, email: 0.85, phone: 0.75, address: 'full', country: 0, phoneStyles: ['national', 'plus'] },
  shop: { dob: 0.25, email: 0.97, phone: 0.6, address: 'full', country: 2, phoneStyles: ['national', 'plus', 'compact', 'dash'] },
  newsletter: { dob: 0, email: 1, phone: 0, address: 'none', country: 2, firstOnly: true },
  support: { dob: 0.1, email: 0.35, phone: 0.95, address: 'little', country: 0, landline: 0.3, phoneStyles: ['national', 'zerozero', 'dash', 'slash'] },
  legacy: { dob: 0.85, email: 0.35, phone: 0.8, address: 'full', country: 3, landline: 0.3, phoneStyles: ['slash', 'national', 'bracket', 'zerozero'], dobFormat: 'dotted', native: true },
  billing: { dob: 0.2, email: 0.7, phone: 0.5, address: 'full', country: 1, upper: true, abbreviate: true, phoneStyles: ['plus', 'compact', 'national'] },
};

export const STREET_ABBREVIATIONS = [[/\bStreet\b/, 'St.'], [/\bAvenue\b/, 'Ave.'], [/\bRoad\b/, 'Rd.'], [/\bDrive\b/, 'Dr.'],
  [/\bBoulevard\b/, 'Blvd.'], [/\bLane\b/, 'Ln.'], [/straße\b/, 'str.'], [/ Straße\b/, ' Str.'], [/\bRue\b/, 'R.'],
  [/\bCalle\b/, 'C/'], [/\bAvenida\b/, 'Avda.'], [/\bulica\b/, 'ul.'], [/\bCaddesi\b/, 'Cd.'], [/\bSokak\b/, 'Sk.']];

// A person's record as a source holds it, before any change: which fields, in its own way.
function sourceRecord(rng, person, source) {
  const h = HABITS[source];
  const r = {};
  const nativeScript = person.language && h.native && rng.chance(0.7);
  if (nativeScript) {
    r.firstName = person.nativeFirst;
    r.lastName = person.nativeLast;
  } else {
    r.firstName = person.firstName;
    r.lastName = person.lastName;
    if (person.middleName && rng.chance(0.3)) r.firstName = `${person.firstName} ${person.middleName}`;
    if (person.maidenName && rng.chance(0.5)) r.lastName = rng.chance(0.5) ? `${person.lastName}-${person.maidenName}` : person.maidenName;
  }
  if (h.firstOnly) {
    if (!rng.chance(0.3)) delete r.lastName;
  }
  if (rng.chance(h.dob)) r.dateOfBirth = person.dateOfBirth;
  if (rng.chance(h.email)) r.email = person.email;
  writePhone(rng, r, person, source);
  r.address = writtenAddress(rng, person.address, source);
  return r;
}

// The person's phone as the source collects it (support always asks for one where it has no
// e-mail address), the mobile number most often, written the source's way most of the time.
export function writePhone(rng, r, person, source) {
  const h = HABITS[source];
  if (rng.chance(h.phone) || (source === 'support' && !r.email)) {
    const landline = rng.chance(h.landline ?? 0.2);
    const style = rng.chance(0.8) ? h.phoneStyles[0] : rng.pick(h.phoneStyles);
    r.phone = phoneText(landline ? person.landline : person.mobile, style);
  }
}

// An address as a source keeps it: whole, a postal code or a city, or none; the country its way.
function writtenAddress(rng, a, source) {
  const h = HABITS[source];
  const country = COUNTRIES[a.country].names[h.country];
  if (h.address === 'full') {
    const out = { street: a.street, postalCode: a.postalCode, city: a.city, country };
    if (rng.chance(0.7)) Object.assign(out, { lat: a.lat, lng: a.lng });
    return out;
  }
  if (h.address === 'little') return rng.chance(0.5) ? { postalCode: a.postalCode, country } : { city: a.city, country };
  return {};
}

// The source's writing, applied after the changes: dates, capitals, abbreviations.
export function sourceStyle(record, source) {
  const h = HABITS[source];
  const r = record;
  const iso = /^(\d{4})-(\d{2})-(\d{2})$/.exec(r.dateOfBirth ?? '');
  if (iso && h.dobFormat === 'dotted') r.dateOfBirth = `${iso[3]}.${iso[2]}.${iso[1]}`;
  if (h.upper) {
    for (const f of ['firstName', 'lastName']) if (r[f]) r[f] = r[f].toUpperCase();
    if (r.address?.city) r.address.city = r.address.city.toUpperCase();
  }
  if (h.abbreviate && r.address?.street) {
    for (const [re, abbreviation] of STREET_ABBREVIATIONS) r.address.street = r.address.street.replace(re, abbreviation);
  }
  return r;
}

export const clone = (r) => structuredClone(r);

export function isoParts(record) {
  return /^(\d{4})-(\d{2})-(\d{2})$/.exec(record.dateOfBirth ?? '');
}

function validDate(y, m, d) {
  const t = new Date(Date.UTC(Number(y), Number(m) - 1, Number(d)));
  return t.getUTCFullYear() === Number(y) && t.getUTCMonth() === Number(m) - 1 && t.getUTCDate() === Number(d);
}

export function withDate(record, y, m, d) {
  if (!validDate(y, m, d)) return null;
  const out = clone(record);
  out.dateOfBirth = `${y}-${m}-${d}`;
  return out.dateOfBirth === record.dateOfBirth ? null : out;
}

// One digit of the birth date mistyped (a day or a month digit, or the last digits of the year).
function dobDigit(record, rng) {
  const p = isoParts(record);
  if (!p) return null;
  const text = `${p[1]}${p[2]}${p[3]}`;
  const i = rng.pick([2, 3, 4, 5, 6, 7]);
  const changed = text.slice(0, i) + String(rng.int(10)) + text.slice(i + 1);
  return withDate(record, changed.slice(0, 4), changed.slice(4, 6), changed.slice(6, 8));
}

// The year off by one or by ten.
function dobYear(record, rng) {
  const p = isoParts(record);
  if (!p) return null;
  return withDate(record, String(Number(p[1]) + rng.pick([-1, 1, -10, 10])), p[2], p[3]);
}

// Day and month exchanged.
function dobSwap(record) {
  const p = isoParts(record);
  if (!p) return null;
  return withDate(record, p[1], p[3], p[2]);
}

export function latinName(name) {
  return name && /^[\p{Script=Latin}\s'-]+$/u.test(name);
}

// The first name as an initial, with or without a full stop.
function initial(record, rng) {
  if (!latinName(record.firstName)) return null;
  const out = clone(record);
  out.firstName = record.firstName[0] + (rng.chance(0.5) ? '.' : '');
  return out;
}

// A middle name added to the first name.
// The change that adds a middle name or its initial, drawn from the person's country in countries.
export function middleNameIn(countries) {
  return (record, rng, person) => {
    if (person.language || !latinName(record.firstName) || record.firstName.includes(' ')) return null;
    const out = clone(record);
    const middle = person.middleName ?? countries[person.country].faker.person.firstName(person.sex);
    out.firstName = `${record.firstName} ${rng.chance(0.5) ? middle : `${middle[0]}.`}`;
    return out;
  };
}
const middleName = middleNameIn(COUNTRIES);

function firstMissing(record) {
  if (!record.firstName || !record.lastName) return null;
  const out = clone(record);
  delete out.firstName;
  return out;
}

// Letters misread as a scanner misreads them.
const OCR = [['rn', 'm'], ['m', 'rn'], ['u', 'v'], ['v', 'u'], ['o', '0'], ['l', '1'], ['i', 'l'], ['cl', 'd'], ['e', 'c']];
function ocr(record, rng) {
  const field = rng.chance(0.5) ? 'firstName' : 'lastName';
  const name = record[field];
  if (!latinName(name) || name.length < 4) return null;
  const options = OCR.filter(([from]) => name.slice(1).includes(from));
  if (options.length === 0) return null;
  const [from, to] = rng.pick(options);
  const at = name.indexOf(from, 1);
  const out = clone(record);
  out[field] = name.slice(0, at) + to + name.slice(at + from.length);
  return out;
}

// Married (women of Latin-script names): another last name, or the new name joined to the old one.
function marriedName(record, rng, person) {
  if (person.sex !== 'female' || person.language || !latinName(record.lastName) || COUNTRIES[person.country].native) return null;
  const other = COUNTRIES[person.country].faker.person.lastName('female');
  const out = clone(record);
  out.lastName = rng.chance(0.5) ? other : `${record.lastName}-${other}`;
  return out;
}

// A newsletter confirms an address before it sends to it, so its records carry no mistyped one.
function emailTypo(record, rng, person, newAddress, source) {
  if (!record.email || source === 'newsletter') return null;
  const at = record.email.indexOf('@');
  const local = record.email.slice(0, at);
  if (local.length < 4) return null;
  const i = 1 + rng.int(local.length - 2);
  const changed = rng.chance(0.5)
    ? local.slice(0, i) + local.slice(i + 1)
    : local.slice(0, i) + local[i + 1] + local[i] + local.slice(i + 2);
  if (changed === local) return null;
  const out = clone(record);
  out.email = changed + record.email.slice(at);
  return out;
}

function emailDomain(record, rng, person, newAddress, source) {
  if (!record.email || source === 'newsletter') return null;
  const at = record.email.indexOf('@');
  const slips = DOMAIN_SLIPS[record.email.slice(at + 1)];
  if (!slips) return null;
  const out = clone(record);
  out.email = `${record.email.slice(0, at + 1)}${rng.pick(slips)}`;
  return out;
}

function emailUpper(record) {
  if (!record.email) return null;
  const out = clone(record);
  out.email = record.email.toUpperCase();
  return out;
}

function workEmail(record, rng, person) {
  if (!person.workEmail) return null;
  const out = clone(record);
  out.email = person.workEmail;
  return out;
}

// The person's other number: landline for mobile or the other way round.
function otherPhone(record, rng, person) {
  if (!record.phone) return null;
  const out = clone(record);
  const nsn = record.phone.replace(/\D/g, '');
  const isMobile = nsn.endsWith(person.mobile.groups.join(''));
  out.phone = phoneText(isMobile ? person.landline : person.mobile, rng.pick(PHONE_STYLES));
  return out;
}

function changeDigits(record, rng, transpose) {
  if (!record.phone) return null;
  const positions = [...record.phone].map((c, i) => (/\d/.test(c) ? i : -1)).filter((i) => i >= 0);
  const tail = positions.slice(-7);
  const out = clone(record);
  const chars = [...record.phone];
  if (transpose) {
    const k = rng.int(tail.length - 1);
    const [a, b] = [tail[k], tail[k + 1]];
    if (chars[a] === chars[b]) return null;
    [chars[a], chars[b]] = [chars[b], chars[a]];
  } else {
    const a = rng.pick(tail);
    const d = String((Number(chars[a]) + 1 + rng.int(9)) % 10);
    chars[a] = d;
  }
  out.phone = chars.join('');
  return out;
}
const phoneDigit = (record, rng) => changeDigits(record, rng, false);
const phoneTransposed = (record, rng) => changeDigits(record, rng, true);

function phoneStyle(record, rng, person) {
  if (!record.phone) return null;
  const nsn = record.phone.replace(/\D/g, '');
  const number = nsn.endsWith(person.mobile.groups.join('')) ? person.mobile : person.landline;
  const text = phoneText(number, rng.pick(PHONE_STYLES));
  if (text === record.phone) return null;
  const out = clone(record);
  out.phone = text;
  return out;
}

function postalDigit(record, rng) {
  const code = record.address?.postalCode;
  if (!code || !/\d/.test(code)) return null;
  const positions = [...code].map((c, i) => (/\d/.test(c) ? i : -1)).filter((i) => i >= 0);
  const i = rng.pick(positions);
  const out = clone(record);
  out.address.postalCode = code.slice(0, i) + String((Number(code[i]) + 1 + rng.int(9)) % 10) + code.slice(i + 1);
  return out;
}

// The names of a person with a name in another script, in that script or in another Latin
// spelling than the one of the first record.
function script(record, rng, person) {
  if (person.language) {
    const out = clone(record);
    if (rng.chance(0.4)) {
      out.firstName = person.nativeFirst;
      out.lastName = person.nativeLast;
    } else {
      const scheme = rng.pick(SCHEMES.filter((s) => s !== person.scheme));
      out.firstName = romanise(person.nativeFirst, person.language, scheme);
      out.lastName = romanise(person.nativeLast, person.language, scheme);
    }
    if (out.firstName === record.firstName && out.lastName === record.lastName) return null;
    return out;
  }
  if (ARABIC[person.firstName] && ARABIC[person.lastName]) {
    const out = clone(record);
    out.firstName = ARABIC[person.firstName];
    out.lastName = ARABIC[person.lastName];
    return out.firstName === record.firstName ? null : out;
  }
  return null;
}

function nicknameOf(record, rng) {
  const first = (record.firstName ?? '').split(' ')[0].toLowerCase();
  const forms = NICKNAMES[first];
  if (!forms) return null;
  const out = clone(record);
  out.firstName = rng.pick(forms);
  return out;
}

// What a source keeps no record without: the newsletter sends to an e-mail address, the shop
// ships and billing invoices to an address, the support desk calls or writes back. A field left
// out is never the last of these.
const REQUIRED = { newsletter: [['email']], shop: [['address']], billing: [['address']], support: [['phone', 'email']] };

function keepsRequired(record, source) {
  const present = (f) => (f === 'address' ? Object.keys(record.address ?? {}).length > 0 : record[f] !== undefined);
  return (REQUIRED[source] ?? []).every((anyOf) => anyOf.some(present));
}

function leftOut(record, rng, person, newAddress, source) {
  const out = CHANGES.missing(record, rng);
  return out && keepsRequired(out, source) ? out : null;
}

// A newsletter keeps no address, so a move shows in the other sources only. A person moves once:
// every record that shows the move holds the same new address, written as its source writes one.
function movedAway(record, rng, person, newAddress, source) {
  if (source === 'newsletter') return null;
  person.movedTo ??= newAddress(rng, person);
  return CHANGES.moved(record, rng, person, () => writtenAddress(rng, person.movedTo, source));
}

export const MESSY_CHANGES = {
  ...CHANGES, moved: movedAway, missing: leftOut, nickname: nicknameOf, dobDigit, dobYear, dobSwap, initial, middleName, firstMissing, ocr,
  marriedName, emailTypo, emailDomain, emailUpper, workEmail, otherPhone, phoneDigit, phoneTransposed,
  phoneStyle, postalDigit, script,
};
// Kinds that make a person's records disagree on the birth date.
export const DOB_CONFLICTS = new Set(['dobDigit', 'dobYear', 'dobSwap']);

function furtherRecord(rng, person, source) {
  const base = sourceRecord(rng, person, source);
  const kinds = Object.keys(MESSY_CHANGES);
  const want = rng.chance(0.35) ? 0 : rng.chance(0.7) ? 1 : rng.chance(0.7) ? 2 : 3;
  return applyChanges(rng, MESSY_CHANGES, { record: base, want, tries: 30, pick: () => rng.pick(kinds), person, newAddress, source });
}

// Up to want distinct changes drawn by pick from changes, applied in turn to record (a change that
// does not fit the record is passed over), in at most tries draws; the record and the changes
// applied, or ['exact'] where none was.
export function applyChanges(rng, changes, { record, want, tries, pick, person, newAddress, source }) {
  const applied = [];
  for (let n = 0; applied.length < want && n < tries; n++) {
    const kind = pick();
    if (applied.includes(kind)) continue;
    const changed = changes[kind](record, rng, person, newAddress, source);
    if (changed) {
      record = changed;
      applied.push(kind);
    }
  }
  return { record, changes: applied.length ? applied : ['exact'] };
}

function addPerson(rng, out, person, label) {
  const records = [];
  const source = pickWeighted(rng, SOURCES, SOURCE_WEIGHTS);
  records.push({ record: sourceRecord(rng, person, source), changes: [label], source });
  if (rng.chance(0.45)) {
    const further = 1 + rng.int(5);
    for (let i = 0; i < further; i++) {
      // Many further records come from the source of the first one: the customer came back.
      const s = rng.chance(0.4) ? source : pickWeighted(rng, SOURCES, SOURCE_WEIGHTS);
      records.push({ ...furtherRecord(rng, person, s), source: s });
    }
  }
  pushPerson(out, person, records, DOB_CONFLICTS);
}

// Appends the person's records to out, each in its source's style; all of them in the group
// dobConflict where one carries a change in dobConflicts, else dobAgree.
export function pushPerson(out, person, records, dobConflicts) {
  const conflict = records.some((r) => r.changes.some((c) => dobConflicts.has(c)));
  for (const r of records) {
    out.push({ person: person.id, changes: r.changes, source: r.source, group: conflict ? 'dobConflict' : 'dobAgree',
      record: sourceStyle(r.record, r.source) });
  }
}

// The messier set for seed and size, in submission order.
export function generateMessy({ seed, records }) {
  const rng = new Rng(seed);
  for (const c of Object.values(COUNTRIES)) c.faker.seed(seed);
  for (const f of Object.values(ORIGINS)) f.seed(seed);
  const out = [];
  const taken = new Set();
  let persons = 0;
  while (out.length < records) {
    const person = makePerson(rng, `p${++persons}`, taken);
    addPerson(rng, out, person, 'first');
    if (rng.chance(0.08)) {
      // A namesake: the same name as written, another birth date, e-mail and phone, elsewhere.
      const other = makePerson(rng, `p${++persons}`, taken, rng.chance(0.7) ? person.country : undefined);
      for (const k of ['firstName', 'lastName', 'language', 'nativeFirst', 'nativeLast', 'scheme']) other[k] = person[k];
      delete other.middleName;
      delete other.maidenName;
      other.email = newEmail(rng, other, `${fold(person.firstName)}${rng.int(1000)}`);
      addPerson(rng, out, other, 'namesake');
    }
    if (rng.chance(0.02) && !person.language) {
      // A twin: last name, birth date, address and landline shared; another first name.
      const twin = makePerson(rng, `p${++persons}`, taken, person.country);
      Object.assign(twin, { lastName: person.lastName, dateOfBirth: person.dateOfBirth, address: person.address, landline: person.landline });
      delete twin.maidenName;
      if (ARABIC[person.lastName]) twin.firstName = rng.pick(ARABIC_FIRST[twin.sex]);
      if (fold(twin.firstName) !== fold(person.firstName)) {
        twin.email = newEmail(rng, twin);
        addPerson(rng, out, twin, 'twin');
      }
    }
    if (rng.chance(0.04) && !person.language) {
      // A relative at the same address: last name, address and landline shared.
      const relative = makePerson(rng, `p${++persons}`, taken, person.country);
      Object.assign(relative, { lastName: person.lastName, address: person.address, landline: person.landline });
      delete relative.maidenName;
      if (fold(relative.firstName) !== fold(person.firstName)) {
        relative.email = newEmail(rng, relative);
        addPerson(rng, out, relative, 'relative');
      }
    }
  }
  return submissionOrder(rng, out, records);
}

// The first count entries of out, shuffled, their records numbered in that order and given a
// source ID and a time of recording within three years.
export function submissionOrder(rng, out, count) {
  out.length = count;
  shuffle(rng, out);
  const start = Date.UTC(2021, 0, 1);
  out.forEach((entry, i) => {
    entry.record = {
      id: `r${i + 1}`, source: entry.source, sourceID: String(100000 + rng.int(900000)), ...entry.record,
      recordedAt: new Date(start + rng.int(3 * 365 * 86400) * 1000).toISOString(),
    };
  });
  return out;
}
