// Each kind of change applied to one fixed record, with a scripted random source whose draws
// choose the branch, gives the record a reader expects; the generator is the same for a seed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CHANGES } from './changes.mjs';
import { generate } from './generate.mjs';

// Answers the draws given, in order: int(n) and pick() take the next number as an index,
// chance(p) and float() the next number as the fraction drawn.
class Script {
  constructor(...draws) {
    this.draws = draws;
  }
  next() {
    assert.ok(this.draws.length > 0, 'more draws than scripted');
    return this.draws.shift();
  }
  float() { return this.next(); }
  int(n) {
    const i = this.next();
    assert.ok(i < n, `draw ${i} out of ${n}`);
    return i;
  }
  pick(list) { return list[this.int(list.length)]; }
  chance(p) { return this.next() < p; }
}

const record = Object.freeze({
  firstName: 'William',
  lastName: 'Müller',
  dateOfBirth: '1985-05-07',
  email: 'william.muller@example.com',
  phone: '030 1234567',
  address: { street: 'Hauptstraße 5', postalCode: '10115', city: 'Berlin', country: 'DE', lat: '52.5', lng: '13.4' },
});
const person = { phoneForms: ['030 1234567', '+49 30 1234567', '030/1234567'] };
const moveTo = () => ({ street: 'Ring 1', postalCode: '80331', city: 'München', country: 'DE' });

test('each change gives the expected record', () => {
  const cases = [
    // first name (0.2 < 0.5), position 3, a neighbouring key: l has the one neighbour k.
    ['typo', new Script(0.2, 2, 0, 0), { firstName: 'Wilkiam' }],
    ['typo', new Script(0.2, 2, 1), { firstName: 'Wiliam' }],
    ['typo', new Script(0.2, 0, 2), { firstName: 'Wiilliam' }],
    ['nickname', new Script(0), { firstName: 'Bill' }],
    ['swap', new Script(), { firstName: 'Müller', lastName: 'William' }],
    ['transliteration', new Script(0.2), { lastName: 'Mueller' }],
    ['transliteration', new Script(0.9), { lastName: 'Muller' }],
    ['dobFormat', new Script(0), { dateOfBirth: '07.05.1985' }],
    ['dobFormat', new Script(1), { dateOfBirth: '05/07/1985' }],
    ['dobFormat', new Script(2), { dateOfBirth: '19850507' }],
    ['dobFormat', new Script(3), { dateOfBirth: '7 May 1985' }],
    ['phoneFormat', new Script(0), { phone: '+49 30 1234567' }],
    // the tag drawn first, then the form.
    ['emailFormat', new Script(0, 0), { email: 'WILLIAM.MULLER@EXAMPLE.COM' }],
    ['emailFormat', new Script(2, 1), { email: 'william.muller+work@example.com' }],
    ['emailFormat', new Script(0, 2), { email: 'William Müller <William.muller@example.com>' }],
    ['moved', new Script(), { address: moveTo() }],
    // two fields (1 + 1), the first and then the last of those left.
    ['missing', new Script(1, 0, 2), { dateOfBirth: undefined, address: {} }],
  ];
  for (const [kind, rng, expected] of cases) {
    const got = CHANGES[kind](record, rng, person, moveTo);
    const want = structuredClone(record);
    for (const [k, v] of Object.entries(expected)) {
      if (v === undefined) delete want[k];
      else want[k] = v;
    }
    assert.deepEqual(got, want, `${kind} ${JSON.stringify(expected)}`);
    assert.equal(rng.draws.length, 0, `${kind}: every scripted draw used`);
  }
  assert.equal(record.firstName, 'William', 'the input record is left unchanged');
});

test('changes that do not apply give no record', () => {
  const plain = { ...record, firstName: 'Zoltan', lastName: 'Smith', dateOfBirth: '7.5.1985' };
  assert.equal(CHANGES.typo(record, new Script(0.7)), null);  // last name not plain ASCII
  assert.equal(CHANGES.nickname(plain, new Script()), null);
  assert.equal(CHANGES.transliteration(plain, new Script()), null);
  assert.equal(CHANGES.dobFormat(plain, new Script()), null);
  assert.equal(CHANGES.swap({ ...plain, lastName: undefined }, new Script()), null);
  assert.equal(CHANGES.missing({ firstName: 'A', address: {}, email: 'a@b.c' }, new Script()), null);
});

test('arabic names are written in arabic script', () => {
  const got = CHANGES.transliteration({ ...record, firstName: 'Mohammed', lastName: 'Haddad' },
    new Script());
  assert.equal(got.firstName, 'محمد');
  assert.equal(got.lastName, 'حداد');
});

test('a seed gives the same labelled set, another seed another one', () => {
  const a = generate({ seed: 7, records: 300 });
  const b = generate({ seed: 7, records: 300 });
  const c = generate({ seed: 8, records: 300 });
  assert.deepEqual(a, b);
  assert.notDeepEqual(a, c);
  assert.equal(a.length, 300);
  assert.deepEqual(a.map((e) => e.record.id), a.map((_, i) => `r${i + 1}`));
  for (const e of a) {
    assert.ok(!('person' in e.record), 'the label stays outside the record');
    assert.ok(e.changes.length > 0);
  }
  // Further records share their person with a first record.
  const firsts = new Set(a.filter((e) => e.changes[0] === 'first').map((e) => e.person));
  assert.ok(a.some((e) => !['first', 'namesake', 'twin'].includes(e.changes[0]) && firsts.has(e.person)));
});
