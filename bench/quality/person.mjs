// Every record of the persons whose records hold a text, with its entity, in submission order:
//   node person.mjs --set messy --records 10000 --seed 1 --entities FILE --grep TEXT
import { readFileSync } from 'node:fs';
import { generate } from './generate.mjs';

const args = Object.fromEntries(process.argv.slice(2).reduce((a, v, i, l) => (i % 2 ? a : [...a, [v.replace(/^--/, ''), l[i + 1]]]), []));
const entries = generate({ seed: Number(args.seed ?? 1), records: Number(args.records ?? 10000), set: args.set ?? 'messy' });
const entityOf = JSON.parse(readFileSync(args.entities, 'utf8'));
const persons = new Set(entries.filter((e) => JSON.stringify(e.record).includes(args.grep)).map((e) => e.person));
for (const p of persons) {
  console.log(`person ${p}`);
  entries.forEach((e, i) => {
    if (e.person !== p) return;
    const r = e.record;
    const a = r.address ?? {};
    console.log(`  #${i} ${entityOf[r.id]?.slice(-6)} ${e.source} [${e.changes}] ${r.firstName ?? '-'} / ${r.lastName ?? '-'} | ${r.dateOfBirth ?? '-'} | ${r.email ?? '-'} | ${r.phone ?? '-'} | ${[a.street, a.postalCode, a.city, a.country].filter(Boolean).join(', ')}`);
  });
}
