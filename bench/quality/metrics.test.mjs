// The figures of a small clustering worked out by hand.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mistakes, naiveClusters, percentile, quality, rulePrecision } from './metrics.mjs';

test('pairwise, B-cubed and per-kind figures', () => {
  // Persons A (a1 a2 a3) and B (b1 b2). Entities: X = a1 a2 b1, Y = a3, Z = b2.
  const entries = [
    ['a1', 'A', ['first']], ['a2', 'A', ['typo']], ['a3', 'A', ['moved']],
    ['b1', 'B', ['first']], ['b2', 'B', ['typo', 'swap']],
  ].map(([id, person, changes]) => ({ person, changes, record: { id } }));
  const entityOf = new Map([['a1', 'X'], ['a2', 'X'], ['b1', 'X'], ['a3', 'Y'], ['b2', 'Z']]);
  const q = quality(entries, entityOf);
  // True pairs 3 + 1, predicted 3, correct 1 (a1 a2).
  assert.deepEqual([q.pairwise.truePairs, q.pairwise.predictedPairs, q.pairwise.correctPairs], [4, 3, 1]);
  assert.equal(q.pairwise.precision, 1 / 3);
  assert.equal(q.pairwise.recall, 1 / 4);
  // B-cubed precision: a1 2/3, a2 2/3, b1 1/3, a3 1, b2 1; recall: 2/3, 2/3, 1/2, 1/3, 1/2.
  assert.ok(Math.abs(q.bcubed.precision - (2 / 3 + 2 / 3 + 1 / 3 + 1 + 1) / 5) < 1e-12);
  assert.ok(Math.abs(q.bcubed.recall - (2 / 3 + 2 / 3 + 1 / 2 + 1 / 3 + 1 / 2) / 5) < 1e-12);
  // typo: a2 (correct 1 of predicted 2, true 2) and b2 (0 of 0, true 1).
  assert.deepEqual(q.perKind.typo, { records: 2, precision: 1 / 2, recall: 1 / 3 });
  assert.deepEqual(q.perKind.moved, { records: 1, precision: 1, recall: 0 });
  assert.equal(q.entities, 3);
});

test('mistakes pair a changed record with its first record, and a record with a stranger', () => {
  // Person A: a2 (typo) submitted before a1 (first), a3 (moved) apart. Person B: b1 with a1 a2.
  const entries = [
    ['a2', 'A', ['typo']], ['a1', 'A', ['first']], ['a3', 'A', ['moved']], ['b1', 'B', ['first']],
  ].map(([id, person, changes]) => ({ person, changes, record: { id } }));
  const entityOf = new Map([['a1', 'X'], ['a2', 'X'], ['b1', 'X'], ['a3', 'Y']]);
  const m = mistakes(entries, entityOf, 5);
  const ids = (pairs) => pairs.map(([a, b]) => `${a.id}-${b.id}`);
  assert.deepEqual(ids(m.moved.missed), ['a1-a3']);
  assert.deepEqual(ids(m.typo.missed), []);
  assert.deepEqual(ids(m.typo.wrong), ['a2-b1']);
  assert.deepEqual(ids(m.first.wrong), ['a1-b1', 'b1-a2']);
  assert.equal(mistakes(entries, entityOf, 1).first.wrong.length, 1);
});

test('a record without an entity counts as alone', () => {
  const entries = [{ person: 'A', changes: ['first'], record: { id: 'a1' } },
    { person: 'A', changes: ['typo'], record: { id: 'a2' } }];
  const q = quality(entries, new Map([['a1', 'X']]));
  assert.equal(q.pairwise.recall, 0);
  assert.equal(q.pairwise.precision, 1);
});

test('percentiles by rank', () => {
  const values = Array.from({ length: 100 }, (_, i) => i + 1);
  assert.equal(percentile(values, 50), 50);
  assert.equal(percentile(values, 99), 99);
  assert.equal(percentile([7], 99), 7);
});

test('the naive baseline joins exact e-mail, phone, or name and birth date, transitively', () => {
  const entries = [
    { id: 'a1', email: 'a@x', phone: '1' },
    { id: 'a2', email: 'a@x' },
    { id: 'a3', phone: '1', firstName: 'Ann', lastName: 'Lee', dateOfBirth: '1970-01-01' },
    { id: 'a4', firstName: 'Ann', lastName: 'Lee', dateOfBirth: '1970-01-01' },
    { id: 'b1', email: 'A@X', firstName: 'Ann', lastName: 'Lee' },
    { id: 'b2', firstName: 'Ann', lastName: 'Lee', dateOfBirth: '01.01.1970' },
  ].map((record) => ({ person: record.id[0], changes: ['first'], record }));
  const clusters = naiveClusters(entries);
  const a = clusters.get('a1');
  assert.deepEqual(['a2', 'a3', 'a4'].map((id) => clusters.get(id)), [a, a, a]);
  assert.notEqual(clusters.get('b1'), a);
  assert.notEqual(clusters.get('b2'), a);
  assert.notEqual(clusters.get('b1'), clusters.get('b2'));
});

test('figures per source pair and per group of persons', () => {
  // Person A: a1 (crm), a2 (shop), a3 (shop); B: b1 (crm). Entities: X = a1 a2 b1, Y = a3.
  const entries = [
    ['a1', 'A', 'crm', 'dobConflict'], ['a2', 'A', 'shop', 'dobConflict'], ['a3', 'A', 'shop', 'dobConflict'],
    ['b1', 'B', 'crm', 'dobAgree'],
  ].map(([id, person, source, group]) => ({ person, source, group, changes: ['first'], record: { id } }));
  const q = quality(entries, new Map([['a1', 'X'], ['a2', 'X'], ['b1', 'X'], ['a3', 'Y']]));
  // crm+shop: true a1a2 a1a3, predicted a1a2 b1a2, correct a1a2. crm+crm: predicted a1b1 only.
  assert.deepEqual(q.perSourcePair['crm+shop'], { truePairs: 2, precision: 1 / 2, recall: 1 / 2 });
  assert.deepEqual(q.perSourcePair['shop+shop'], { truePairs: 1, precision: 1, recall: 0 });
  assert.equal(q.perSourcePair['crm+crm'], undefined, 'no true pair of two crm records');
  // Group dobConflict: true 3, correct 1, predicted with one of its records 3 (a1a2 a1b1 a2b1).
  assert.equal(q.perGroup.dobConflict.recall, 1 / 3);
  assert.equal(q.perGroup.dobConflict.precision, 1 / 3);
  assert.equal(q.perGroup.dobAgree.truePairs, 0);
  assert.equal(q.perGroup.dobAgree.precision, 0);
});

test('rule precision counts the links of each rule that join one person', () => {
  const entries = [['a1', 'A'], ['a2', 'A'], ['b1', 'B']].map(([id, person]) => ({ person, changes: [], record: { id } }));
  const got = rulePrecision(entries, ['a1:a2:nameDob', 'a2:b1:nameDob', 'a1:b1:emailOnly', 'a1:a2:STATIC', 'a1:zz:nameDob', 'broken']);
  assert.deepEqual(got, {
    nameDob: { links: 2, right: 1, wrong: 1, precision: 0.5 },
    emailOnly: { links: 1, right: 0, wrong: 1, precision: 0 },
    STATIC: { links: 1, right: 1, wrong: 0, precision: 1 },
  });
});
