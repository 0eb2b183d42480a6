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
  const pairwise = pairFigures(correctPairs, predictedPairs, truePairs);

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
    perSourcePair: perSourcePair(entries, entityOf),
    perGroup: perGroup(entries, entityOf),
    entities: byEntity.size,
    pairwise: { ...pairwise, truePairs, predictedPairs, correctPairs },
    bcubed,
    perKind,
  };
}

// Pairwise precision and recall over the pairs of records from two sources (entries with a
// "source"), the pair of sources written "a+b" in alphabetical order.
function perSourcePair(entries, entityOf) {
  if (!entries.some((e) => e.source)) return {};
  const cells = { entity: new Map(), person: new Map(), both: new Map() };
  for (const e of entries) {
    const entity = entityOf.get(e.record.id) ?? `missing:${e.record.id}`;
    for (const [kind, key] of [['entity', entity], ['person', e.person], ['both', `${entity}\u0000${e.person}`]]) {
      const bySource = cells[kind].get(key) ?? new Map();
      bySource.set(e.source, (bySource.get(e.source) ?? 0) + 1);
      cells[kind].set(key, bySource);
    }
  }
  const sums = { entity: new Map(), person: new Map(), both: new Map() };
  for (const kind of Object.keys(cells)) {
    for (const bySource of cells[kind].values()) {
      const sources = [...bySource.keys()].sort();
      sources.forEach((a, i) => {
        for (const b of sources.slice(i)) {
          const na = bySource.get(a), nb = bySource.get(b);
          const n = a === b ? (na * (na - 1)) / 2 : na * nb;
          if (n) sums[kind].set(`${a}+${b}`, (sums[kind].get(`${a}+${b}`) ?? 0) + n);
        }
      });
    }
  }
  const out = {};
  for (const pair of [...sums.person.keys()].sort()) {
    const correct = sums.both.get(pair) ?? 0;
    out[pair] = { truePairs: sums.person.get(pair), precision: ratio(correct, sums.entity.get(pair) ?? 0), recall: ratio(correct, sums.person.get(pair)) };
  }
  return out;
}

// Pairwise precision and recall per group of persons (entries with a "group"): the pairs of
// records of the group's persons, and the predicted pairs that hold a record of the group.
function perGroup(entries, entityOf) {
  if (!entries.some((e) => e.group)) return {};
  const out = {};
  const groups = [...new Set(entries.map((e) => e.group))].sort();
  for (const group of groups) {
    const members = entries.filter((e) => e.group === group);
    const entitiesOfMembers = new Set(members.map((e) => entityOf.get(e.record.id) ?? `missing:${e.record.id}`));
    const touched = entries.filter((e) => entitiesOfMembers.has(entityOf.get(e.record.id) ?? `missing:${e.record.id}`));
    const count = (list, keyOf) => {
      const m = new Map();
      for (const e of list) m.set(keyOf(e), (m.get(keyOf(e)) ?? 0) + 1);
      return [...m.values()].reduce((a, n) => a + (n * (n - 1)) / 2, 0);
    };
    const entityKey = (e) => entityOf.get(e.record.id) ?? `missing:${e.record.id}`;
    const truePairs = count(members, (e) => e.person);
    const correct = count(members, (e) => `${entityKey(e)}\u0000${e.person}`);
    // Predicted pairs with at least one record of the group: all pairs of the touched entities
    // less those with records outside the group only.
    const predicted = count(touched, entityKey) - count(touched.filter((e) => e.group !== group), entityKey);
    out[group] = { persons: new Set(members.map((e) => e.person)).size, records: members.length, truePairs,
      ...pairFigures(correct, predicted, truePairs) };
  }
  return out;
}

// The naive baseline: records joined by an exact e-mail, an exact phone, or an exact first name,
// last name and birth date (each as written, trimmed), closed transitively. Returns record ID ->
// cluster ID, for quality().
export function naiveClusters(entries) {
  const parent = new Map(entries.map((e) => [e.record.id, e.record.id]));
  const find = (x) => {
    while (parent.get(x) !== x) {
      parent.set(x, parent.get(parent.get(x)));
      x = parent.get(x);
    }
    return x;
  };
  const owner = new Map();
  const text = (v) => (typeof v === 'string' ? v.trim() : '');
  for (const e of entries) {
    const r = e.record;
    const keys = [];
    if (text(r.email)) keys.push(`e\u0000${text(r.email)}`);
    if (text(r.phone)) keys.push(`p\u0000${text(r.phone)}`);
    if (text(r.firstName) && text(r.lastName) && text(r.dateOfBirth)) {
      keys.push(`n\u0000${text(r.firstName)}\u0000${text(r.lastName)}\u0000${text(r.dateOfBirth)}`);
    }
    for (const key of keys) {
      if (!owner.has(key)) owner.set(key, r.id);
      else parent.set(find(r.id), find(owner.get(key)));
    }
  }
  return new Map(entries.map((e) => [e.record.id, find(e.record.id)]));
}

// A share of nothing is a perfect score: no pair was predicted (or none was there to find).
function ratio(a, b) {
  return b === 0 ? 1 : a / b;
}

function f1(precision, recall) {
  return { precision, recall, f1: precision + recall === 0 ? 0 : (2 * precision * recall) / (precision + recall) };
}

// Pairwise precision, recall and F1 from the pairs joined rightly, the pairs joined, and the pairs
// of one person there are.
export function pairFigures(correct, predicted, truePairs) {
  return f1(ratio(correct, predicted), ratio(correct, truePairs));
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

// Per rule, the links it made and the share of them that join two records of one person: edges
// are the entities' edges as the server gives them ("record:record:rule"). A record that is not
// in the set (not one of entries) is skipped.
export function rulePrecision(entries, edges) {
  const personOf = new Map(entries.map((e) => [e.record.id, e.person]));
  const rules = new Map();
  for (const edge of edges) {
    const parts = edge.split(':');
    if (parts.length < 3) continue;
    const [a, b, rule] = [parts[0], parts[1], parts.slice(2).join(':')];
    if (!personOf.has(a) || !personOf.has(b)) continue;
    const r = rules.get(rule) ?? { links: 0, right: 0 };
    r.links += 1;
    if (personOf.get(a) === personOf.get(b)) r.right += 1;
    rules.set(rule, r);
  }
  return Object.fromEntries([...rules].sort(([, x], [, y]) => y.links - x.links)
    .map(([rule, r]) => [rule, { ...r, wrong: r.links - r.right, precision: ratio(r.right, r.links) }]));
}
