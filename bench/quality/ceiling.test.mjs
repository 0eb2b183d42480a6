// The agreement tokens of pairs written by hand, the candidate pairs of a few blocks, and the
// ceiling's curve over a clustering worked out by hand.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { best, candidatePairs, curve, describe, features, fields, fittedPrecision, orderOf } from './ceiling.mjs';

const base = {
  firstName: 'Anna', lastName: 'Müller', dateOfBirth: '1985-05-17', email: 'anna.mueller@web.de', phone: '+49 30 1234567',
  address: { street: 'Hauptstr. 5', postalCode: '10115', city: 'Berlin', country: 'DE' },
};
test('what two records agree on', () => {
  // Each case changes the second record (b) and sometimes the first (a).
  const cases = [
    ['the same record', () => {}, 'F L D E P Z C S k'],
    ['a placeholder 1 January of the year', (a, b) => { b.dateOfBirth = '01.01.1985'; }, 'F L d E P Z C S k'],
    ['the day one off across a ten', (a, b) => { a.dateOfBirth = '1985-05-19'; b.dateOfBirth = '1985-05-20'; }, 'F L d E P Z C S k'],
    ['another date', (a, b) => { b.dateOfBirth = '1958-11-03'; }, 'F L -d E P Z C S k'],
    ['the postal code with the country letter', (a, b) => { b.address.postalCode = 'D-10115'; }, 'F L D E P Z C S k'],
    ['the postal code one digit off', (a, b) => { b.address.postalCode = '10117'; }, 'F L D E P z C S k'],
    ['a district after the city', (a, b) => { b.address.city = 'Berlin-Mitte'; }, 'F L D E P Z c S k'],
    ['another city that begins alike', (a, b) => { b.address.city = 'Bernau'; }, 'F L D E P Z -c S k'],
    ['the street written out, a flat added', (a, b) => { b.address.street = 'Hauptstrasse 5 Whg. 3'; }, 'F L D E P Z C S k'],
    ['another house number', (a, b) => { b.address.street = 'Hauptstr. 7'; }, 'F L D E P Z C s k'],
    ['another street', (a, b) => { b.address.street = 'Lindenallee 5'; }, 'F L D E P Z C -s k'],
    ['the last name two edits away', (a, b) => { b.lastName = 'Mulrel'; }, 'F l D E P Z C S k'],
    ['gmail dots and googlemail', (a, b) => { a.email = 'anna.mueller@gmail.com'; b.email = 'annamueller@googlemail.com'; }, 'F L D E P Z C S k'],
    ['an address holding both names', (a, b) => { b.email = 'anna-mueller@gmx.de'; }, 'F L D -e P Z C S M k'],
    ['an address holding the last name', (a, b) => { delete a.email; b.email = 'a.mueller@gmx.de'; }, 'F L D P Z C S N k'],
    ['an address holding the first name only', (a, b) => { delete a.email; b.email = 'anna85@gmx.de'; }, 'F L D P Z C S m k'],
    ['no first name', (a, b) => { b.firstName = ''; }, 'L D E P Z C S 0f k'],
    ['first and last name exchanged', (a, b) => { b.firstName = 'Mueller'; b.lastName = 'Ana'; }, 'F L D E P Z C S k'],
    ['a short form of the first name', (a, b) => { a.firstName = 'Katherine'; b.firstName = 'Katie'; }, 'F L D E P Z C S k'],
    ['another first name of the same letter', (a, b) => { b.firstName = 'Alma'; }, 'f L D E P Z C S k'],
    ['two mobiles', (a, b) => { a.phone = '0151 2345 6789'; b.phone = '+49 151 23456789'; }, 'F L D E P Z C S K'],
    ['a mobile and a fixed line', (a, b) => { b.phone = '0049 151 23456789'; }, 'F L D E -p Z C S -k'],
    ['the name in Cyrillic letters', (a, b) => { a.lastName = 'Mjuller'; b.firstName = 'Анна'; b.lastName = 'Мюллер'; }, 'F L D E P Z C S k'],
  ];
  for (const [what, change, want] of cases) {
    const [a, b] = [structuredClone(base), structuredClone(base)];
    change(a, b);
    assert.equal(features(fields(a), fields(b)), want, what);
  }
});

test('candidate pairs come once, and a block over the cap is left out', () => {
  const all = [
    { firstName: 'Anna', lastName: 'Lee', address: { city: 'Oslo' } },
    { firstName: 'Anna', lastName: 'Lee', address: { city: 'Oslo' } },
    { firstName: 'Bo', lastName: 'Berg', address: { city: 'Oslo' } },
    { firstName: 'Cy', lastName: 'Dahl', phone: '0049 30 1234 5678' },
    { firstName: 'Di', phone: '+49 (30) 12345678' },
  ].map(fields);
  const pairs = (cap) => {
    const out = [];
    const { skipped } = candidatePairs(all, cap, (i, j) => out.push(`${i}${j}`));
    return [out.sort().join(' '), [...skipped].map((k) => k.replace('\u0000', ':'))];
  };
  assert.deepEqual(pairs(Infinity), ['01 02 12 34', []]);
  assert.deepEqual(pairs(2), ['01 34', ['c:oslo']]);
});

test('the curve takes signatures by precision and closes what they join, where dates agree', () => {
  // Persons A (a1 a2 a3 = 0 1 2), B (b1 = 3), C (c1 c2 = 4 5): 4 pairs of one person.
  const persons = [0, 0, 0, 1, 2, 2];
  const n = persons.length;
  const at = (i, j) => i * n + j;
  const groups = new Map([
    ['y', { same: 1, other: 1, pairs: [at(4, 5), at(2, 3)], dropped: false }],
    ['x', { same: 2, other: 0, pairs: [at(0, 1), at(1, 2)], dropped: false }],
    ['never', { same: 0, other: 3, pairs: [], dropped: false }],
  ]);
  const order = orderOf(groups);
  assert.deepEqual(order, ['x', 'y']);
  const { truePairs, points } = curve(persons, groups, order);
  assert.equal(truePairs, 4);
  // After x: a1 a2 a3 together, which closes a1-a3 too.
  assert.deepEqual(points[0].pairs, { precision: 1, recall: 0.5, f1: 2 / 3 });
  assert.deepEqual(points[0].closed, { precision: 1, recall: 0.75, f1: 6 / 7 });
  // After y: b1 joins A's three records (3 pairs wrong), c1 c2 together.
  assert.deepEqual(points[1].pairs, { precision: 0.75, recall: 0.75, f1: 0.75 });
  assert.deepEqual(points[1].closed, { precision: 4 / 7, recall: 1, f1: 8 / 11 });
  assert.equal(best(points, 'closed', 0.99), 0);
  assert.equal(best(points, 'closed', 0.5), 0);
  assert.equal(best(points, 'pairs', 0.7), 1);
  assert.equal(best([], 'closed', 0.99), -1);
  // With birth dates, a3's date keeps it out of a1's cluster (a2 has none): a1-a2 only.
  const dates = ['1980-01-02', '', '1990-05-05', '', '', ''];
  assert.deepEqual(curve(persons, groups, order, dates).points[0].consistent, { precision: 1, recall: 0.25, f1: 0.4 });
  // A signature over the cap of pairs of two persons holds no pairs: the curve stops before it.
  groups.get('y').dropped = true;
  assert.equal(curve(persons, groups, order).points.length, 1);
});

test('a signature rare on the fitted set takes the precision of its coarse form', () => {
  const [f, fS, fMinusS] = [1, 1 + 5 ** 8, 1 + 3 * 5 ** 8];
  assert.deepEqual([f, fS, fMinusS].map(describe), ['F', 'F S', 'F -s']);
  const fit = new Map([[f, { same: 4, other: 2 }], [fS, { same: 30, other: 0 }], [fMinusS, { same: 1, other: 0 }]]);
  const own = fittedPrecision(fit, 1);
  assert.deepEqual([own(f), own(fS), own(fMinusS)], [4 / 6, 1, 1]);
  const backedOff = fittedPrecision(fit, 10);
  // F and F -s fall back to all three together (35 of 37); F S keeps its own.
  assert.deepEqual([backedOff(f), backedOff(fS), backedOff(fMinusS)], [35 / 37, 1, 35 / 37]);
  assert.equal(fittedPrecision(new Map([[f, { same: 3, other: 0 }]]), 10)(f), -1);
});
