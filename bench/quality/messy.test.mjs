// The messier set: its changes on one fixed record, the spellings of names in other scripts,
// and a seed that gives the same set.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { generate } from './generate.mjs';
import { MESSY_CHANGES, SOURCES } from './messy.mjs';
import { Rng } from './changes.mjs';
import { romanise } from './scripts.mjs';

test('names in Cyrillic and Greek script under each scheme', () => {
  const cases = [
    ['Ольга', 'uk', ['Olha', 'Olha', 'Olha']],
    ['Ольга', 'ru', ['Olga', 'Olga', 'Olga']],
    ['Коваленко', 'uk', ['Kovalenko', 'Kovalenko', 'Kowalenko']],
    ['Юлия', 'ru', ['Iuliia', 'Yuliya', 'Julija']],
    ['Щербаков', 'ru', ['Shcherbakov', 'Shcherbakov', 'Schtscherbakow']],
    ['Γεώργιος', 'el', ['Georgios', 'Georgios', 'Georgios']],
    ['Παπαδοπούλου', 'el', ['Papadopoulou', 'Papadopoulou', 'Papadopulu']],
  ];
  for (const [text, language, want] of cases) {
    assert.deepEqual(['passport', 'english', 'german'].map((s) => romanise(text, language, s)), want, text);
  }
});

const record = Object.freeze({
  firstName: 'Martin', lastName: 'Sommer', dateOfBirth: '1967-05-12', email: 'martin.sommer@example.com',
  phone: '030 1234567', address: { street: 'Ring 1', postalCode: '10115', city: 'Berlin', country: 'DE' },
});
const person = {
  country: 'DE', sex: 'male', firstName: 'Martin', lastName: 'Sommer', workEmail: 'msommer@acme.example',
  mobile: { cc: '49', trunk: '0', groups: ['151', '2345', '6789'] }, landline: { cc: '49', trunk: '0', groups: ['30', '1234567'] },
};

test('each change of the messier set changes what it says', () => {
  // An Rng whose draws are fixed by the seed; what matters is the kind of difference.
  const checks = {
    dobDigit: (r) => r.dateOfBirth !== record.dateOfBirth && r.dateOfBirth.length === 10,
    dobYear: (r) => ['1966', '1968', '1957', '1977'].includes(r.dateOfBirth.slice(0, 4)) && r.dateOfBirth.slice(4) === '-05-12',
    dobSwap: (r) => r.dateOfBirth === '1967-12-05',
    initial: (r) => /^M\.?$/.test(r.firstName),
    firstMissing: (r) => !('firstName' in r) && r.lastName === 'Sommer',
    emailUpper: (r) => r.email === 'MARTIN.SOMMER@EXAMPLE.COM',
    emailDomain: (r) => r.email.startsWith('martin.sommer@') && r.email !== record.email,
    emailTypo: (r) => r.email.endsWith('@example.com') && r.email.length === record.email.length - (r.email.length < record.email.length ? 1 : 0),
    workEmail: (r) => r.email === 'msommer@acme.example',
    otherPhone: (r) => r.phone.replace(/\D/g, '').endsWith('15123456789'),
    phoneTransposed: (r) => r.phone !== record.phone && [...r.phone].sort().join('') === [...record.phone].sort().join(''),
    phoneDigit: (r) => r.phone.length === record.phone.length && r.phone !== record.phone,
    postalDigit: (r) => r.address.postalCode.length === 5 && r.address.postalCode !== '10115',
  };
  for (let seed = 1; seed <= 20; seed++) {
    for (const [kind, check] of Object.entries(checks)) {
      const got = MESSY_CHANGES[kind](record, new Rng(seed), person, null);
      if (got === null) continue;
      assert.ok(check(got), `${kind}, seed ${seed}: ${JSON.stringify(got)}`);
    }
  }
  assert.equal(MESSY_CHANGES.dobSwap({ ...record, dateOfBirth: '1967-05-13' }, new Rng(1), person), null, 'no 13th month');
  assert.equal(MESSY_CHANGES.script(record, new Rng(1), person), null, 'a Latin name has no other script');
});

test('a seed gives the same messier set with sources and groups', () => {
  const a = generate({ seed: 5, records: 400, set: 'messy' });
  assert.deepEqual(a, generate({ seed: 5, records: 400, set: 'messy' }));
  assert.notDeepEqual(a, generate({ seed: 6, records: 400, set: 'messy' }));
  assert.equal(a.length, 400);
  for (const e of a) {
    assert.ok(SOURCES.includes(e.source) && e.record.source === e.source);
    assert.ok(['dobAgree', 'dobConflict'].includes(e.group));
    assert.ok(!('person' in e.record));
  }
  // Every record of a person is in the same group.
  const groupOf = new Map();
  for (const e of a) {
    assert.equal(groupOf.get(e.person) ?? e.group, e.group);
    groupOf.set(e.person, e.group);
  }
  // The newsletter sends no birth date, address or phone.
  for (const e of a.filter((x) => x.source === 'newsletter')) {
    assert.ok(!e.record.phone || e.changes.some((c) => c.includes('hone')));
  }
});

test('no record lacks what its source keeps records by', () => {
  const a = generate({ seed: 5, records: 3000, set: 'messy' });
  const hasAddress = (r) => Object.keys(r.address ?? {}).length > 0;
  for (const e of a) {
    const r = e.record;
    if (e.source === 'newsletter') {
      // A confirmed address, and no postal address to move from.
      assert.ok(r.email && !hasAddress(r), JSON.stringify(e));
      assert.ok(!e.changes.some((c) => ['emailTypo', 'emailDomain', 'moved'].includes(c)));
    }
    if (e.source === 'support') assert.ok(r.email || r.phone, JSON.stringify(e));
    if (e.source === 'shop' || e.source === 'billing') assert.ok(hasAddress(r), JSON.stringify(e));
    assert.ok(!/undefined/.test(r.email ?? ''), r.email);
  }
});

test('a person moves once: the records that show the move share the new street', () => {
  const a = generate({ seed: 5, records: 3000, set: 'messy' });
  const streets = new Map();
  for (const e of a.filter((x) => x.changes.includes('moved') && x.record.address.street)) {
    const street = e.record.address.street.replace(/\b(Str|St|Ave|Rd|Dr|Blvd|Ln|R|Avda|ul|Cd|Sk)\.|C\/|str\./g, '');
    streets.set(e.person, [...(streets.get(e.person) ?? []), street.slice(0, 3)]);
  }
  assert.ok([...streets.values()].some((s) => s.length > 1));
  for (const s of streets.values()) assert.equal(new Set(s).size, 1, s.join(' / '));
});
