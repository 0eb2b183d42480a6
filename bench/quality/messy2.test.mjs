// The second messy set: its new changes on one fixed record, and the look-alike persons it makes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Rng } from './changes.mjs';
import { generate } from './generate.mjs';
import { CHANGES2 } from './messy2.mjs';

const town = { name: 'Berlin', other: '', districts: ['Mitte'], codes: ['10115'] };
const record = Object.freeze({
  firstName: 'Martin', lastName: 'Sommer', dateOfBirth: '1967-05-10', email: 'martin.sommer@gmail.com',
  phone: '030 1234567', address: { street: 'Ringstraße 12', postalCode: '10115', city: 'Berlin', country: 'DE' },
});
const person = {
  country: 'DE', sex: 'male', firstName: 'Martin', lastName: 'Sommer', sharedEmail: 'sommer.home@web.de',
  address: { country: 'DE', town }, mobile: { cc: '49', trunk: '0', groups: ['151', '2345', '6789'] },
  landline: { cc: '49', trunk: '0', groups: ['30', '1234567'] },
};

test('each new change of the second messy set changes what it says', () => {
  const checks = {
    dobPlaceholder: (r) => r.dateOfBirth === '1967-01-01',
    dobDay: (r) => ['1967-05-09', '1967-05-11'].includes(r.dateOfBirth),
    typo: (r) => r.lastName !== record.lastName || r.firstName !== record.firstName,
    bothTypos: (r) => r.lastName !== record.lastName && r.firstName !== record.firstName,
    streetTypo: (r) => r.address.street !== record.address.street && r.address.street.endsWith(' 12'),
    houseNumber: (r) => /^Ringstraße (12[abA]|11|13|14|22|12, \S+ \d+)$/.test(r.address.street),
    postalForm: (r) => ['D-10115', 'D 10115'].includes(r.address.postalCode),
    cityOther: (r) => ['Berlin-Mitte', 'Berlin Mitte', 'Berlin (Mitte)'].includes(r.address.city),
    emailDots: (r) => ['martinsommer@gmail.com', 'martin.sommer@googlemail.com'].includes(r.email),
    sharedEmail: (r) => r.email === 'sommer.home@web.de',
  };
  for (let seed = 1; seed <= 20; seed++) {
    for (const [kind, check] of Object.entries(checks)) {
      const got = CHANGES2[kind](record, new Rng(seed), person, null, 'crm');
      if (got === null) continue;
      assert.ok(check(got), `${kind}, seed ${seed}: ${JSON.stringify(got)}`);
    }
  }
});

test('the second messy set: the same for a seed, with households, parents and children, and shared towns', () => {
  const a = generate({ seed: 4, records: 3000, set: 'messy2' });
  assert.deepEqual(generate({ seed: 4, records: 3000, set: 'messy2' }), a);
  assert.equal(a.length, 3000);
  const byPerson = new Map();
  for (const e of a) byPerson.set(e.person, [...(byPerson.get(e.person) ?? []), e]);
  assert.ok(Math.max(...[...byPerson.values()].map((l) => l.length)) <= 9);
  // A household's e-mail address is on records of two persons.
  const personsOfEmail = new Map();
  for (const e of a) {
    if (!e.record.email) continue;
    const key = e.record.email.toLowerCase();
    personsOfEmail.set(key, new Set([...(personsOfEmail.get(key) ?? []), e.person]));
  }
  assert.ok([...personsOfEmail.values()].some((s) => s.size > 1), 'an e-mail address shared by two persons');
  // A child has the name of a parent living at the same address, and another birth date.
  const child = a.find((e) => e.changes.includes('parentChild'));
  assert.ok(child, 'a parent and a child of one name');
  // Many persons share a town: the most common city holds far more than one person.
  const perCity = new Map();
  for (const e of a) if (e.record.address?.city) perCity.set(e.record.address.city, (perCity.get(e.record.address.city) ?? 0) + 1);
  assert.ok(Math.max(...perCity.values()) > 50);
});
