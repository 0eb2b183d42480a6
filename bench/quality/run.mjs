// The match-quality benchmark over the GraphQL API:
//
//   node run.mjs [--set messy|messy2|plain] [--records 10000] [--seed 7 (messy, messy2) or 2 (plain)]
//                [--server PATH] [--rules PATH] [--store]
//                [--per-request 50] [--in-flight 4] [--searches 500] [--mistakes 10] [--out DIR]
//                [--entities FILE]
//
// Starts the built server on a free port (in memory, or with a fresh store directory with
// --store), submits the labelled set one record per submission (--per-request aliased submit
// calls in one request, --in-flight requests at a time), waits until the assembly status is
// READY, reads every record's entity, searches by name, and writes the figures to DIR
// (report.md, report.json, a chart of precision and recall per kind of change, and mistakes.md
// with up to --mistakes missed and wrong pairs per kind) and the table to standard output; with
// --entities, every record's entity as a JSON object (record ID -> entity ID) to FILE. Per rule,
// the links the entities' edges name it for and the share of them that join one person. The
// naive baseline (exact e-mail, exact phone or exact name and birth date, closed transitively) is
// measured on the same set and printed beside the configuration's figures.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { cpus, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { generate } from './generate.mjs';
import { mistakes, naiveClusters, percentile, quality, rulePrecision } from './metrics.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(HERE, '../..');
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

function options() {
  const o = {
    set: 'messy', records: 10000, seed: NaN, server: join(ROOT, 'build/release/server/cmd/local/local'),
    rules: join(ROOT, 'examples/person-rules.json'), store: false, perRequest: 50, inFlight: 4,
    searches: 500, mistakes: 10, out: join(HERE, 'report'), entities: '',
  };
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i++) {
    const key = args[i].replace(/^--/, '').replace(/-(.)/g, (_, c) => c.toUpperCase());
    if (key === 'store') o.store = true;
    else if (key in o) o[key] = typeof o[key] === 'number' ? Number(args[++i]) : args[++i];
    else throw new Error(`unknown option ${args[i]}`);
  }
  if (!['messy', 'messy2', 'plain'].includes(o.set)) throw new Error(`unknown set ${o.set}`);
  // The configuration was tuned on other seeds (1 of both sets, 3 and 5 of the messy one); these
  // are kept for reporting.
  if (Number.isNaN(o.seed)) o.seed = o.set === 'plain' ? 2 : 7;
  return o;
}

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

class Server {
  static async start(o) {
    const port = await freePort();
    const args = [String(port), o.rules];
    let storeDir = null;
    if (o.store) {
      storeDir = mkdtempSync(join(tmpdir(), 'quality-store-'));
      args.push(storeDir);
    }
    const child = spawn(o.server, args, { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, LOG_LEVEL: 'error' } });
    let stderr = '';
    child.stderr.on('data', (d) => {
      stderr = (stderr + d).slice(-4000);
    });
    const server = new Server(child, `http://127.0.0.1:${port}/graphql`, storeDir);
    for (let i = 0; i < 300; i++) {
      if (child.exitCode !== null) throw new Error(`server exited (${child.exitCode}): ${stderr}`);
      try {
        await server.query('{ __typename }');
        return server;
      } catch {
        await sleep(100);
      }
    }
    server.stop();
    throw new Error(`server did not answer: ${stderr}`);
  }

  constructor(child, url, storeDir) {
    this.child = child;
    this.url = url;
    this.storeDir = storeDir;
  }

  async query(query, variables = {}) {
    const res = await fetch(this.url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ query, variables }),
    });
    const body = await res.json();
    if (body.errors) throw new Error(`${body.errors[0].message} (${query.slice(0, 60)})`);
    return body.data;
  }

  // Peak resident memory of the server process, in MiB.
  peakRssMiB() {
    const status = readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
    return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) / 1024;
  }

  // Processor time the server process has used so far (user and system), in seconds: steadier than
  // records/s on a machine shared with other work.
  cpuSeconds() {
    const stat = readFileSync(`/proc/${this.child.pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
  }

  stop() {
    this.child.kill('SIGKILL');
    if (this.storeDir) rmSync(this.storeDir, { recursive: true, force: true });
  }
}

function sleep(ms) {
  return new Promise((ok) => setTimeout(ok, ms));
}

// Runs the jobs with at most `limit` of them at a time.
async function inParallel(jobs, limit) {
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) await jobs[next++]();
  };
  await Promise.all(Array.from({ length: Math.min(limit, jobs.length) }, worker));
}

function chunks(list, size) {
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// One request of aliased submit calls, one record each: the records of one submission are taken
// to match one another, so unrelated records never share one.
async function submit(server, records) {
  const vars = Object.fromEntries(records.map((r, i) => [`r${i}`, { records: [r] }]));
  const params = records.map((_, i) => `$r${i}: SubmitInput!`).join(', ');
  const calls = records.map((_, i) => `s${i}: submit(input: $r${i}) { recordsAdded }`).join(' ');
  await server.query(`mutation(${params}) { ${calls} }`, vars);
}

async function waitReady(server) {
  // READY twice in a row, so that a gap between two queued events is not taken for the end.
  const deadline = Date.now() + 60 * 60 * 1000;
  for (let ready = 0; ready < 2;) {
    if (server.child.exitCode !== null) throw new Error(`server exited (${server.child.exitCode})`);
    if (Date.now() > deadline) throw new Error('assembly not READY after an hour');
    const data = await server.query('{ metrics { assemblyStatus { state } } }');
    ready = data.metrics.assemblyStatus.state === 'READY' ? ready + 1 : 0;
    await sleep(ready ? 300 : 200);
  }
}

async function entities(server, ids, o) {
  const entityOf = new Map();
  await inParallel(chunks(ids, 100).map((part) => async () => {
    const params = part.map((_, i) => `$i${i}: EntityByRecordInput!`).join(', ');
    const calls = part.map((_, i) => `e${i}: entityByRecord(input: $i${i}) { entity { id } }`).join(' ');
    const vars = Object.fromEntries(part.map((id, i) => [`i${i}`, { id }]));
    const data = await server.query(`query(${params}) { ${calls} }`, vars);
    part.forEach((id, i) => {
      const entity = data[`e${i}`].entity;
      if (entity) entityOf.set(id, entity.id);
    });
  }), o.inFlight);
  return entityOf;
}

// The edges of every entity that holds more than one record ("record:record:rule").
async function entityEdges(server, entityOf, o) {
  const sizes = new Map();
  for (const id of entityOf.values()) sizes.set(id, (sizes.get(id) ?? 0) + 1);
  const ids = [...sizes].filter(([, n]) => n > 1).map(([id]) => id);
  const edges = [];
  await inParallel(chunks(ids, 100).map((part) => async () => {
    const params = part.map((_, i) => `$i${i}: EntityInput!`).join(', ');
    const calls = part.map((_, i) => `e${i}: entity(input: $i${i}) { entity { edges } }`).join(' ');
    const vars = Object.fromEntries(part.map((id, i) => [`i${i}`, { id }]));
    const data = await server.query(`query(${params}) { ${calls} }`, vars);
    part.forEach((_, i) => edges.push(...(data[`e${i}`].entity?.edges ?? [])));
  }), o.inFlight);
  return edges;
}

// Searches by first and last name, one at a time, timing each.
async function searchLatencies(server, entries, o) {
  const times = [];
  const step = Math.max(1, Math.floor(entries.length / o.searches));
  for (let i = 0; i < entries.length && times.length < o.searches; i += step) {
    const r = entries[i].record;
    const parameters = { source: 'search', firstName: r.firstName, lastName: r.lastName, address: {} };
    const t0 = performance.now();
    await server.query('query($p: SearchParams!) { search(input: {parameters: $p}) { totalCount entities { id } } }',
      { p: parameters });
    times.push(performance.now() - t0);
  }
  return times.sort((a, b) => a - b);
}

function fmt(x, digits = 3) {
  return Number.isFinite(x) ? x.toFixed(digits) : 'n/a';
}

// Precision and recall per kind of change as grouped bars.
function chart(perKind, title) {
  const kinds = Object.keys(perKind);
  const w = 60 + kinds.length * 70, h = 300, top = 40, base = 240, scale = base - top;
  const bar = (x, v, color) => `<rect x="${x}" y="${(base - v * scale).toFixed(1)}" width="24" height="${(v * scale).toFixed(1)}" fill="${color}"/>`;
  const parts = [`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" font-family="sans-serif" font-size="11">`,
    `<text x="10" y="20" font-size="14">${title}</text>`,
    `<rect x="${w - 190}" y="8" width="10" height="10" fill="#3b6ea5"/><text x="${w - 175}" y="17">precision</text>`,
    `<rect x="${w - 100}" y="8" width="10" height="10" fill="#e08a2c"/><text x="${w - 85}" y="17">recall</text>`];
  for (const v of [0, 0.5, 0.9, 1]) {
    const y = (base - v * scale).toFixed(1);
    parts.push(`<line x1="40" x2="${w - 10}" y1="${y}" y2="${y}" stroke="#ccc"/><text x="8" y="${Number(y) + 4}">${v}</text>`);
  }
  kinds.forEach((kind, i) => {
    const x = 50 + i * 70;
    parts.push(bar(x, perKind[kind].precision, '#3b6ea5'), bar(x + 26, perKind[kind].recall, '#e08a2c'));
    parts.push(`<text x="${x + 25}" y="${base + 15}" text-anchor="middle">${kind}</text>`);
    parts.push(`<text x="${x + 25}" y="${base + 28}" text-anchor="middle" fill="#666">${perKind[kind].records}</text>`);
  });
  parts.push('</svg>');
  return parts.join('\n');
}

function report(r) {
  const q = r.quality;
  const b = r.baseline;
  const pr = (x) => `${fmt(x.precision)} | ${fmt(x.recall)}`;
  const lines = [
    `# Match quality: ${r.records} records of the ${r.set} set, seed ${r.seed}, ${r.store ? 'persistent store' : 'in memory'}`,
    '',
    `Rules \`${r.rules}\`, ${r.cores} cores, ${r.perRequest} submissions per request, ${r.inFlight} requests in flight.`,
    'The naive baseline joins records with an exact e-mail, an exact phone or an exact first name, last name and birth date (as written), closed transitively.',
    '',
    '| figure | configuration | naive baseline |',
    '|---|---|---|',
    `| pairwise precision | ${fmt(q.pairwise.precision)} | ${fmt(b.pairwise.precision)} |`,
    `| pairwise recall | ${fmt(q.pairwise.recall)} | ${fmt(b.pairwise.recall)} |`,
    `| pairwise F1 | ${fmt(q.pairwise.f1)} | ${fmt(b.pairwise.f1)} |`,
    `| B-cubed F1 | ${fmt(q.bcubed.f1)} (precision ${fmt(q.bcubed.precision)}, recall ${fmt(q.bcubed.recall)}) | ${fmt(b.bcubed.f1)} |`,
    `| persons / entities | ${q.persons} / ${q.entities} | ${b.persons} / ${b.entities} |`,
    `| records/s (submit to READY) | ${fmt(r.recordsPerSecond, 0)} | |`,
    `| server processor time per 1,000 records (submit to READY) | ${fmt(r.serverCpuSecondsPer1000, 2)} s | |`,
    `| search latency p50 / p99 | ${fmt(r.searchP50, 1)} ms / ${fmt(r.searchP99, 1)} ms | |`,
    `| server peak RSS | ${fmt(r.peakRssMiB, 0)} MiB | |`,
    '',
    '| kind of change | records | precision | recall | baseline precision | baseline recall |',
    '|---|---|---|---|---|---|',
    ...Object.entries(q.perKind).map(([k, v]) => `| ${k} | ${v.records} | ${pr(v)} | ${pr(b.perKind[k])} |`),
    '',
  ];
  if (Object.keys(q.perGroup).length) {
    lines.push('| persons | persons | records | pair precision | pair recall | baseline precision | baseline recall |',
      '|---|---|---|---|---|---|---|',
      ...Object.entries(q.perGroup).map(([g, v]) => `| ${GROUPS[g] ?? g} | ${v.persons} | ${v.records} | ${pr(v)} | ${pr(b.perGroup[g])} |`),
      '');
  }
  if (Object.keys(q.perSourcePair).length) {
    lines.push('| sources | true pairs | pair precision | pair recall | baseline precision | baseline recall |',
      '|---|---|---|---|---|---|',
      ...Object.entries(q.perSourcePair).map(([p, v]) => `| ${p} | ${v.truePairs} | ${pr(v)} | ${pr(b.perSourcePair[p])} |`),
      '');
  }
  if (Object.keys(r.perRule ?? {}).length) {
    lines.push('| rule | links | wrong links | link precision |', '|---|---|---|---|',
      ...Object.entries(r.perRule).map(([rule, v]) => `| ${rule} | ${v.links} | ${v.wrong} | ${fmt(v.precision, 4)} |`), '');
  }
  lines.push(
    '![precision and recall per kind of change](chart.svg)',
    '');
  return lines.join('\n');
}

const GROUPS = { dobAgree: 'records agree on the birth date', dobConflict: 'records disagree on the birth date' };

function recordLine(r) {
  const a = r.address ?? {};
  const where = [a.street, a.postalCode, a.city, a.lat !== undefined ? `${a.lat},${a.lng}` : undefined];
  return [r.id, `${r.firstName ?? ''} / ${r.lastName ?? ''}`, r.dateOfBirth, r.email, r.phone,
    where.filter(Boolean).join(' ')].map((v) => (v === undefined || v === '' ? '-' : String(v))).join(' | ');
}

// The mistakes as text: per kind, the pairs that were missed and the pairs wrongly joined.
// Up to `limit` links per rule that join records of two persons, as pairs of records.
function wrongLinks(entries, edges, limit) {
  const byID = new Map(entries.map((e) => [e.record.id, e]));
  const out = {};
  for (const edge of edges) {
    const [a, b, ...rule] = edge.split(':');
    const x = byID.get(a), y = byID.get(b);
    if (!x || !y || x.person === y.person) continue;
    const list = (out[rule.join(':')] ??= []);
    if (list.length < limit) list.push([x.record, y.record]);
  }
  return out;
}

function mistakesText(byKind, r, byRule = {}) {
  const lines = [`# Mistakes: ${r.records} records, seed ${r.seed}`, '',
    'Records as `id | first / last | date of birth | e-mail | phone | street, postal code, city, position`.', ''];
  for (const [kind, { missed, wrong }] of Object.entries(byKind)) {
    lines.push(`## ${kind}`, '');
    for (const [title, pairs] of [['missed (first record, changed record)', missed], ['joined with another person', wrong]]) {
      if (pairs.length === 0) continue;
      lines.push(`${title}:`, '');
      for (const [a, b] of pairs) lines.push(`    ${recordLine(a)}`, `    ${recordLine(b)}`, '');
    }
  }
  for (const [rule, pairs] of Object.entries(byRule)) {
    lines.push(`## links of ${rule} between two persons`, '');
    for (const [a, b] of pairs) lines.push(`    ${recordLine(a)}`, `    ${recordLine(b)}`, '');
  }
  return lines.join('\n');
}

async function main() {
  const o = options();
  const entries = generate({ seed: o.seed, records: o.records, set: o.set });
  const server = await Server.start(o);
  try {
    const cpu0 = server.cpuSeconds();
    const t0 = performance.now();
    await inParallel(chunks(entries.map((e) => e.record), o.perRequest).map((part) => () => submit(server, part)), o.inFlight);
    await waitReady(server);
    const seconds = (performance.now() - t0) / 1000;
    const cpuSeconds = server.cpuSeconds() - cpu0;
    const entityOf = await entities(server, entries.map((e) => e.record.id), o);
    const edges = await entityEdges(server, entityOf, o);
    const times = await searchLatencies(server, entries, o);
    const result = {
      set: o.set, records: o.records, seed: o.seed, store: o.store, rules: o.rules.replace(`${ROOT}/`, ''),
      cores: cpus().length, perRequest: o.perRequest, inFlight: o.inFlight,
      seconds, recordsPerSecond: o.records / seconds,
      serverCpuSecondsPer1000: (cpuSeconds * 1000) / o.records,
      searchP50: percentile(times, 50), searchP99: percentile(times, 99),
      peakRssMiB: server.peakRssMiB(),
      quality: quality(entries, entityOf),
      baseline: quality(entries, naiveClusters(entries)),
      perRule: rulePrecision(entries, edges),
    };
    mkdirSync(o.out, { recursive: true });
    const text = report(result);
    writeFileSync(join(o.out, 'report.md'), text);
    writeFileSync(join(o.out, 'report.json'), JSON.stringify(result, null, 2) + '\n');
    writeFileSync(join(o.out, 'chart.svg'), chart(result.quality.perKind,
      `Precision and recall per kind of change (${o.records} records of the ${o.set} set, seed ${o.seed})`));
    writeFileSync(join(o.out, 'mistakes.md'), mistakesText(mistakes(entries, entityOf, o.mistakes), result, wrongLinks(entries, edges, o.mistakes)));
    if (o.entities) writeFileSync(o.entities, JSON.stringify(Object.fromEntries(entityOf)) + '\n');
    process.stdout.write(text);
  } finally {
    server.stop();
  }
}

main().catch((err) => {
  console.error(err.message);
  process.exit(1);
});
