// Labelled synthetic person records, the same for the same seed and size:
//
//   node generate.mjs --seed 1 --records 10000 [--set plain|messy] [--out set.jsonl]
//
// Each output line is {"person": ID, "changes": [...], "record": RecordInput}: the record is what
// a client submits; the person it belongs to and the changes that set it apart from the person's
// first record are labels outside it. About 40 % of persons get 1 to 5 further records, each with
// 1 to 3 changes (CHANGES in changes.mjs), a few none at all ("exact"). Some persons look alike
// on purpose: a namesake (same name, another birth date, elsewhere) and twins (same last name,
// birth date, address and home phone, another first name); their first records carry the label
// "namesake" or "twin".
import { fakerDE, fakerEN_US, fakerES, fakerFR } from '@faker-js/faker';
import { writeFileSync } from 'node:fs';
import { ARABIC, CHANGES, Rng, addressIn, birthDateFrom, shuffle } from './changes.mjs';
import { generateMessy } from './messy.mjs';
import { generateMessy2 } from './messy2.mjs';

const COUNTRIES = {
  US: { faker: fakerEN_US, weight: 0.5, lat: [30, 47], lng: [-122, -75] },
  DE: { faker: fakerDE, weight: 0.2, lat: [47.5, 54.5], lng: [6.5, 14.5] },
  FR: { faker: fakerFR, weight: 0.15, lat: [43.5, 50.5], lng: [-1, 7] },
  ES: { faker: fakerES, weight: 0.15, lat: [37, 43], lng: [-7.5, 2.5] },
};
const ARABIC_SHARE = 0.05;
const ARABIC_FIRST = { male: ['Mohammed', 'Ahmed', 'Ali', 'Hassan', 'Omar', 'Youssef', 'Khaled', 'Ibrahim', 'Mahmoud', 'Karim'],
  female: ['Fatima', 'Aisha', 'Maryam', 'Layla', 'Sara', 'Nour', 'Zainab', 'Huda'] };
const ARABIC_LAST = ['Haddad', 'Khoury', 'Mansour', 'Nasser', 'Abbas', 'Hussein', 'Saleh', 'Hamdan', 'Darwish', 'Yassin'];
// Common English given names that have short forms; US sources see them often.
const COMMON_FIRST = {
  male: ['William', 'Robert', 'Richard', 'James', 'John', 'Michael', 'Thomas', 'Joseph', 'Charles',
    'Christopher', 'Daniel', 'David', 'Steven', 'Kenneth', 'Edward', 'Anthony', 'Andrew', 'Benjamin',
    'Samuel', 'Nicholas', 'Matthew', 'Timothy', 'Gregory', 'Jeffrey', 'Ronald', 'Donald'],
  female: ['Margaret', 'Elizabeth', 'Jennifer', 'Patricia', 'Katherine', 'Catherine', 'Susan',
    'Deborah', 'Barbara', 'Dorothy', 'Rebecca', 'Jessica', 'Victoria', 'Pamela', 'Cynthia',
    'Kimberly', 'Samantha', 'Amanda', 'Stephanie', 'Abigail'],
};
const MAIL_DOMAINS = ['example.com', 'example.org', 'mail.example', 'post.example', 'inbox.example'];
const SOURCES = ['crm', 'shop', 'newsletter', 'support'];
const US_AREAS = ['212', '312', '415', '617', '713', '206', '303', '404', '512', '602'];
const DE_AREAS = ['30', '40', '89', '221', '69', '711', '211', '351'];

function digits(rng, n) {
  let s = '';
  for (let i = 0; i < n; i++) s += String(rng.int(10));
  return s;
}

// A phone number in the forms its country writes it; the first is the one a source uses most.
function phoneForms(rng, country) {
  switch (country) {
    case 'US': {
      const a = rng.pick(US_AREAS), b = String(200 + rng.int(800)), c = digits(rng, 4);
      return [`(${a}) ${b}-${c}`, `${a}-${b}-${c}`, `+1 ${a} ${b} ${c}`, `${a}.${b}.${c}`];
    }
    case 'DE': {
      const a = rng.pick(DE_AREAS), b = String(1 + rng.int(9)) + digits(rng, 6);
      return [`0${a} ${b}`, `+49 ${a} ${b}`, `0${a}/${b}`, `+49${a}${b}`];
    }
    case 'FR': {
      const p = [String(1 + rng.int(5)), digits(rng, 2), digits(rng, 2), digits(rng, 2), digits(rng, 2)];
      return [`0${p.join(' ')}`, `+33 ${p.join(' ')}`, `0${p.join('')}`, `0${p.join('.')}`];
    }
    default: {
      const p = [`9${digits(rng, 2)}`, digits(rng, 3), digits(rng, 3)];
      return [p.join(' '), `+34 ${p.join(' ')}`, p.join(''), `+34${p.join('')}`];
    }
  }
}

function fold(text) {
  return text.replace(/ß/g, 'ss').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase()
    .replace(/[^a-z]/g, '');
}

function pickCountry(rng) {
  let x = rng.float();
  for (const [code, c] of Object.entries(COUNTRIES)) {
    if ((x -= c.weight) < 0) return code;
  }
  return 'US';
}

const newAddress = (rng, person) => addressIn(rng, COUNTRIES[person.country], person.country);
const dateOfBirth = (rng) => birthDateFrom(rng, 1940);

function makePerson(rng, id) {
  const country = pickCountry(rng);
  const f = COUNTRIES[country].faker;
  const sex = rng.chance(0.5) ? 'female' : 'male';
  let firstName, lastName;
  if (rng.chance(ARABIC_SHARE)) {
    firstName = rng.pick(ARABIC_FIRST[sex]);
    lastName = rng.pick(ARABIC_LAST);
  } else if (country === 'US' && rng.chance(0.4)) {
    firstName = rng.pick(COMMON_FIRST[sex]);
    lastName = f.person.lastName(sex);
  } else {
    firstName = f.person.firstName(sex);
    lastName = f.person.lastName(sex);
  }
  const person = { id, country, sex, firstName, lastName, dateOfBirth: dateOfBirth(rng) };
  person.email = `${fold(firstName)}.${fold(lastName)}${rng.chance(0.3) ? rng.int(100) : ''}@${rng.pick(MAIL_DOMAINS)}`;
  person.phoneForms = phoneForms(rng, country);
  person.address = newAddress(rng, person);
  return person;
}

// The person's first record: every field a source usually has, some left out.
function firstRecord(rng, person) {
  const r = { firstName: person.firstName, lastName: person.lastName };
  if (rng.chance(0.95)) r.dateOfBirth = person.dateOfBirth;
  if (rng.chance(0.85)) r.email = person.email;
  if (rng.chance(0.8)) r.phone = person.phoneForms[0];
  r.address = { ...person.address };
  if (rng.chance(0.1)) {
    delete r.address.lat;
    delete r.address.lng;
  }
  return r;
}

// A further record of the person: its first record with 1 to 3 changes (none, rarely).
function furtherRecord(rng, person, base) {
  const kinds = Object.keys(CHANGES);
  const want = rng.chance(0.08) ? 0 : rng.chance(0.55) ? 1 : rng.chance(0.7) ? 2 : 3;
  let record = base;
  const applied = [];
  for (let tries = 0; applied.length < want && tries < 20; tries++) {
    const kind = rng.pick(kinds);
    if (applied.includes(kind)) continue;
    const changed = CHANGES[kind](record, rng, person, newAddress);
    if (changed) {
      record = changed;
      applied.push(kind);
    }
  }
  return { record, changes: applied.length ? applied : ['exact'] };
}

// Generates `records` labelled records for `seed`, in submission order: the set "plain" made
// here, the messier set "messy" of messy.mjs or the second messy set "messy2" of messy2.mjs.
export function generate({ seed, records, set = 'plain' }) {
  if (set === 'messy') return generateMessy({ seed, records });
  if (set === 'messy2') return generateMessy2({ seed, records });
  if (set !== 'plain') throw new Error(`unknown set ${set}`);
  const rng = new Rng(seed);
  for (const c of Object.values(COUNTRIES)) c.faker.seed(seed);
  const out = [];
  let persons = 0;
  const add = (person, record, changes) => out.push({ person: person.id, changes, record });
  while (out.length < records) {
    const person = makePerson(rng, `p${++persons}`);
    const base = firstRecord(rng, person);
    add(person, base, ['first']);
    if (rng.chance(0.4)) {
      const further = 1 + rng.int(5);
      for (let i = 0; i < further; i++) {
        const { record, changes } = furtherRecord(rng, person, base);
        add(person, record, changes);
      }
    }
    if (rng.chance(0.03)) {
      // A namesake: the same name, born on another day, living elsewhere.
      const other = makePerson(rng, `p${++persons}`);
      Object.assign(other, { firstName: person.firstName, lastName: person.lastName });
      other.email = `${fold(person.firstName)}${rng.int(1000)}@${rng.pick(MAIL_DOMAINS)}`;
      add(other, firstRecord(rng, other), ['namesake']);
    }
    if (rng.chance(0.02)) {
      // A twin: same last name, birth date, address and home phone; another first name.
      const twin = makePerson(rng, `p${++persons}`);
      Object.assign(twin, {
        lastName: person.lastName, dateOfBirth: person.dateOfBirth, country: person.country,
        address: person.address, phoneForms: person.phoneForms,
      });
      if (ARABIC[person.lastName]) twin.firstName = rng.pick(ARABIC_FIRST[twin.sex]);
      if (fold(twin.firstName) === fold(person.firstName)) continue;
      twin.email = `${fold(twin.firstName)}.${fold(twin.lastName)}${rng.int(100)}@${rng.pick(MAIL_DOMAINS)}`;
      add(twin, firstRecord(rng, twin), ['twin']);
    }
  }
  out.length = records;
  // Sources send records in no order of persons.
  shuffle(rng, out);
  const start = Date.UTC(2021, 0, 1);
  out.forEach((entry, i) => {
    entry.record = {
      id: `r${i + 1}`,
      source: rng.pick(SOURCES),
      sourceID: String(100000 + rng.int(900000)),
      ...entry.record,
      recordedAt: new Date(start + rng.int(3 * 365 * 86400) * 1000).toISOString(),
    };
  });
  return out;
}

function main() {
  const args = Object.fromEntries(
    process.argv.slice(2).join(' ').split('--').filter(Boolean).map((a) => a.trim().split(/\s+/)));
  const set = generate({ seed: Number(args.seed ?? 1), records: Number(args.records ?? 10000), set: args.set ?? 'plain' });
  const text = set.map((e) => JSON.stringify(e)).join('\n') + '\n';
  if (args.out) writeFileSync(args.out, text);
  else process.stdout.write(text);
}

if (import.meta.url === `file://${process.argv[1]}`) main();
