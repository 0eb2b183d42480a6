// Match quality of a clustering against the true persons.
//
// entries: the labelled set ({person, changes, record}); entityOf: record ID -> entity ID.
// Pairwise figures count the pairs of records placed in one entity (predicted) and the pairs of
// one person (true); B-cubed averages each record's precision and recall over its entity and its
// person. Per kind of change, a record's pairs are counted from that record: its recall is the
// share of its person's other records that share its entity, its precision the share of its
// entity's other records that belong to its person.
export function quality(entries, entityOf) {
  const byEntity = new Map();
  const byPerson = new Map();
  const byBoth = new Map();
  const count = (map, key) => map.set(key, (map.get(key) ?? 0) + 1);
  for (const e of entries) {
    const entity = entityOf.get(e.record.id) ?? `missing:${e.record.id}`;
    count(byEntity, entity);
    count(byPerson, e.person);
    count(byBoth, `${entity}\u0000${e.person}`);
  }
  const pairs = (n) => (n * (n - 1)) / 2;
  const sum = (map, f) => [...map.values()].reduce((a, n) => a + f(n), 0);
  const truePairs = sum(byPerson, pairs);
  const predictedPairs = sum(byEntity, pairs);
  const correctPairs = sum(byBoth, pairs);
  const pairwise = f1(ratio(correctPairs, predictedPairs), ratio(correctPairs, truePairs));

  let bPrecision = 0;
  let bRecall = 0;
  const kinds = new Map();
  for (const e of entries) {
    const entity = entityOf.get(e.record.id) ?? `missing:${e.record.id}`;
    const both = byBoth.get(`${entity}\u0000${e.person}`);
    const inEntity = byEntity.get(entity);
    const ofPerson = byPerson.get(e.person);
    bPrecision += both / inEntity;
    bRecall += both / ofPerson;
    for (const kind of e.changes) {
      const k = kinds.get(kind) ?? { records: 0, correct: 0, predicted: 0, true: 0 };
      k.records += 1;
      k.correct += both - 1;
      k.predicted += inEntity - 1;
      k.true += ofPerson - 1;
      kinds.set(kind, k);
    }
  }
  const bcubed = f1(bPrecision / entries.length, bRecall / entries.length);
  const perKind = {};
  for (const [kind, k] of [...kinds].sort()) {
    perKind[kind] = {
      records: k.records,
      precision: ratio(k.correct, k.predicted),
      recall: ratio(k.correct, k.true),
    };
  }
  return {
    records: entries.length,
    persons: byPerson.size,
    entities: byEntity.size,
    pairwise: { ...pairwise, truePairs, predictedPairs, correctPairs },
    bcubed,
    perKind,
  };
}

// A share of nothing is a perfect score: no pair was predicted (or none was there to find).
function ratio(a, b) {
  return b === 0 ? 1 : a / b;
}

function f1(precision, recall) {
  return { precision, recall, f1: precision + recall === 0 ? 0 : (2 * precision * recall) / (precision + recall) };
}

export function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  const i = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, i)];
}

// Example mistakes per kind of change, to show why matching fails: a missed pair joins a changed
// record to its person's first record (the one its changes were made from) where the two sit in
// different entities; a wrong pair joins a record to a record of another person in its entity.
// At most `limit` of each per kind, in submission order.
export function mistakes(entries, entityOf, limit) {
  const entityOfEntry = (e) => entityOf.get(e.record.id) ?? `missing:${e.record.id}`;
  const firstOf = new Map();
  const byEntity = new Map();
  for (const e of entries) {
    if (!firstOf.has(e.person) || e.changes.includes('first')) firstOf.set(e.person, e);
    const entity = entityOfEntry(e);
    if (!byEntity.has(entity)) byEntity.set(entity, []);
    byEntity.get(entity).push(e);
  }
  const out = {};
  const add = (kind, what, pair) => {
    const k = (out[kind] ??= { missed: [], wrong: [] });
    if (k[what].length < limit) k[what].push(pair);
  };
  for (const e of entries) {
    const first = firstOf.get(e.person);
    const missed = first !== e && entityOfEntry(first) !== entityOfEntry(e);
    const other = byEntity.get(entityOfEntry(e)).find((o) => o.person !== e.person);
    for (const kind of e.changes) {
      if (missed) add(kind, 'missed', [first.record, e.record]);
      if (other) add(kind, 'wrong', [e.record, other.record]);
    }
  }
  return Object.fromEntries(Object.entries(out).sort(([a], [b]) => a.localeCompare(b)));
}
