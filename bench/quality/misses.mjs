// What the records of one person that ended in different entities share, to see which evidence
// the rules miss, and which persons were joined wrongly:
//
//   node misses.mjs [--set messy] [--records 10000] [--seed 1] --entities FILE [--examples 3]
//                   [--min 5] [--wrong 20]
//
// FILE is what `run.mjs --entities FILE` wrote. For every two parts of a split person, the pair
// of records (one from each part) that agrees on most fields stands for them; the parts' missed
// pairs are counted under that pair's agreement: F first name (a word within one edit, or one
// word the beginning of the other), f only the same first letter, L last name (a word within one
// edit), D birth date, d birth date one edit away, day and month exchanged or the same day and
// month, E e-mail, e e-mail within one edit, P phone's last eight digits, p within one edit, Z
// postal code, C city, G position within 250 m. A field that both records hold but that differs
// is written -f, -l, -d, ...; a field that one of them lacks is left out. Groups of fewer than
// --min pairs are not printed; then up to --wrong entities that hold several persons.
import { readFileSync } from 'node:fs';
import { norm, signature } from './agreement.mjs';
import { generate } from './generate.mjs';

const args = Object.fromEntries(process.argv.slice(2).reduce((a, v, i, l) => (i % 2 ? a : [...a, [v.replace(/^--/, ''), l[i + 1]]]), []));
const entries = generate({ seed: Number(args.seed ?? 1), records: Number(args.records ?? 10000), set: args.set ?? 'messy' });
const entityOf = JSON.parse(readFileSync(args.entities, 'utf8'));
const examples = Number(args.examples ?? 3);

const score = (sig) => sig.filter((t) => /^[A-Z]$/.test(t)).length * 2 + sig.filter((t) => /^[a-z]$/.test(t)).length;

const byPerson = new Map();
for (const e of entries) {
  if (!byPerson.has(e.person)) byPerson.set(e.person, new Map());
  const parts = byPerson.get(e.person);
  const ent = entityOf[e.record.id] ?? `missing:${e.record.id}`;
  if (!parts.has(ent)) parts.set(ent, []);
  parts.get(ent).push(e);
}
const bySig = new Map();
let missed = 0;
for (const parts of byPerson.values()) {
  const list = [...parts.values()];
  for (let i = 0; i < list.length; i++) for (let j = i + 1; j < list.length; j++) {
    let best = null;
    for (const a of list[i]) for (const b of list[j]) {
      const sig = signature(norm(a.record), norm(b.record));
      if (!best || score(sig) > score(best.sig)) best = { sig, a, b };
    }
    const n = list[i].length * list[j].length;
    missed += n;
    const key = best.sig.join(' ');
    const g = bySig.get(key) ?? { pairs: 0, examples: [] };
    g.pairs += n;
    if (g.examples.length < examples) g.examples.push([best.a, best.b]);
    bySig.set(key, g);
  }
}
const line = (e) => { const r = e.record; const a = r.address ?? {};
  return `${e.source} [${e.changes}] ${r.firstName ?? '-'} / ${r.lastName ?? '-'} | ${r.dateOfBirth ?? '-'} | ${r.email ?? '-'} | ${r.phone ?? '-'} | ${[a.street, a.postalCode, a.city, a.country].filter(Boolean).join(', ')}`; };
console.log(`missed pairs: ${missed}`);
for (const [key, g] of [...bySig].sort((a, b) => b[1].pairs - a[1].pairs)) {
  if (g.pairs < Number(args.min ?? 5)) continue;
  console.log(`\n${g.pairs}\t${key || '(nothing in common)'}`);
  for (const [a, b] of g.examples) console.log(`    ${line(a)}\n    ${line(b)}\n`);
}
// Wrong joins: entities with records of several persons.
const byEntity = new Map();
for (const e of entries) {
  const ent = entityOf[e.record.id] ?? `missing:${e.record.id}`;
  if (!byEntity.has(ent)) byEntity.set(ent, []);
  byEntity.get(ent).push(e);
}
let wrong = 0;
const wrongOut = [];
for (const list of byEntity.values()) {
  const persons = new Map();
  for (const e of list) persons.set(e.person, [...(persons.get(e.person) ?? []), e]);
  if (persons.size < 2) continue;
  const ps = [...persons.values()];
  for (let i = 0; i < ps.length; i++) for (let j = i + 1; j < ps.length; j++) wrong += ps[i].length * ps[j].length;
  wrongOut.push(ps.map((p) => p.map((e) => `    ${e.person} ${line(e)}`).join('\n')).join('\n  --\n'));
}
console.log(`\nwrong pairs: ${wrong}`);
for (const w of wrongOut.slice(0, Number(args.wrong ?? 20))) console.log(`\n${w}`);
