import { generate } from './generate.mjs';
import { readFileSync } from 'node:fs';
const entries = generate({ seed: 1, records: 3000, set: 'messy' });
const ent = new Map(JSON.parse(readFileSync(process.argv[2], 'utf8')));
const byPerson = new Map();
for (const e of entries) (byPerson.get(e.person) ?? byPerson.set(e.person, []).get(e.person)).push(e);
let shown = 0;
for (const recs of byPerson.values()) {
  if (recs[0].group !== 'dobConflict') continue;
  const ents = new Set(recs.map((e) => ent.get(e.record.id)));
  if (ents.size < 2 || shown++ > 7) continue;
  for (const e of recs) { const r = e.record; console.log(ent.get(r.id).slice(-6), e.source, e.changes.join(','), '|', r.firstName, '/', r.lastName, '|', r.dateOfBirth, '|', r.email, '|', r.phone, '|', r.address?.postalCode, r.address?.city); }
  console.log();
}
