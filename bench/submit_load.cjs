// Load driver of the server program over HTTP: records submitted one per `submit` field, many
// aliased fields per request, a fixed number of requests in flight, while searches run beside
// them; the end is the server's READY (status query `metrics { assemblyStatus { state } }`).
// Prints records/s (answered, and assembled until READY), search p50/p99 during the load and the
// server's peak resident memory (VmHWM). The README's throughput figures come from this driver.
//
//   node bench/submit_load.cjs <program> <rules.json> [STORE_DIR]
//   RECORDS=100000 SERVER_CPUS=6,7 taskset -c 0-5 node bench/submit_load.cjs \
//     build/release/server/cmd/local/local examples/person-rules.json
//
// Settings (environment):
//   RECORDS      records in all (10000)
//   PER_REQUEST  `submit` fields of one record each per request (100)
//   IN_FLIGHT    requests in flight (8)
//   SEARCHERS    clients searching while records are submitted (1)
//   SEARCH_EVERY milliseconds from the start of one search of a client to its next (50)
//   DUPLICATES   share of records that describe an earlier person again, from another source (0.3)
//   ONE_PERSON   "1": every record describes one person (same name, birth date and e-mail,
//                different sources and phones), the load of one large entity
//   SERVER_CPUS  pins the server (taskset -c)
//   PROGRESS     seconds between progress lines on stderr (records sent, seconds, peak memory; off)
//   SERVER_LOG   file for the server's log (else dropped)
//   PORT         drives a server started by hand instead (left running; no memory figure), for
//                example to count the persistent mode's flushes per record (it flushes the entity
//                files with syncfs):
//     strace -f -c -e trace=fdatasync,fsync,sync_file_range,syncfs -o flushes.txt \
//       taskset -c 2,3 <program> 9000 rules.json DIR
//     PORT=9000 node bench/submit_load.cjs - rules.json
// Not run in CI. Uses node's own modules only.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');

const [program, rules, store] = process.argv.slice(2);
if (!program || !rules) {
  console.error('usage: node bench/submit_load.cjs <program> <rules.json> [STORE_DIR]');
  process.exit(2);
}
const RECORDS = Number(process.env.RECORDS || 10000);
const PER_REQUEST = Number(process.env.PER_REQUEST || 100);
const IN_FLIGHT = Number(process.env.IN_FLIGHT || 8);
const SEARCHERS = Number(process.env.SEARCHERS || 1);
const SEARCH_EVERY = Number(process.env.SEARCH_EVERY || 50);
const DUPLICATES = Number(process.env.DUPLICATES || 0.3);
const ONE_PERSON = process.env.ONE_PERSON === '1';

const FIRST = ['Anna', 'Ben', 'Carla', 'David', 'Eva', 'Felix', 'Greta', 'Hugo', 'Ida', 'Jonas',
  'Karin', 'Luca', 'Mia', 'Nils', 'Olga', 'Paul', 'Rita', 'Sven', 'Tina', 'Urs'];
const LAST = ['Meier', 'Schmid', 'Keller', 'Weber', 'Huber', 'Frei', 'Baumann', 'Fischer',
  'Brunner', 'Gerber', 'Moser', 'Widmer', 'Steiner', 'Wyss', 'Graf'];
const CITY = ['Bern', 'Basel', 'Zürich', 'Luzern', 'Genf'];
let seed = 7;
const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
const pad = (n) => String(n).padStart(2, '0');
const phone = () => `+41 79 ${100 + rand(900)} ${10 + rand(90)} ${10 + rand(90)}`;

// Persons: person p keeps its name, birth date and e-mail in every record about it.
function newPerson(p) {
  const first = FIRST[rand(FIRST.length)];
  const last = LAST[rand(LAST.length)];
  return { firstName: first, lastName: last,
    dateOfBirth: `19${50 + rand(50)}-${pad(1 + rand(12))}-${pad(1 + rand(28))}`,
    email: `${first}.${last}.${p}@example.org`.toLowerCase(), city: CITY[rand(CITY.length)] };
}

function records() {
  const persons = [];
  const out = [];
  const one = newPerson(0);
  for (let i = 0; i < RECORDS; i++) {
    let person;
    let source = 'load';
    if (ONE_PERSON) {
      person = one;
      source = `source-${i}`;
    } else if (persons.length > 0 && rand(1000) < DUPLICATES * 1000) {
      person = persons[rand(persons.length)];
      source = `again-${rand(5)}`;
    } else {
      person = newPerson(persons.length);
      persons.push(person);
    }
    out.push({ id: `r-${i}`, source, firstName: person.firstName, lastName: person.lastName,
      dateOfBirth: person.dateOfBirth, email: person.email, phone: phone(),
      address: { city: person.city, country: 'CH' } });
  }
  return out;
}

function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

const agent = new http.Agent({ keepAlive: true, maxSockets: IN_FLIGHT + SEARCHERS + 1 });
function post(port, body) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/graphql', agent,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) } },
    (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        try { resolve(JSON.parse(Buffer.concat(chunks).toString('utf8'))); } catch (e) { reject(e); }
      });
    });
    req.on('error', reject);
    req.end(data);
  });
}

function submitRequest(batch) {
  const fields = batch.map((_, i) => `s${i}: submit(input: {records: [$r${i}]}) { recordsAdded }`);
  const vars = batch.map((_, i) => `$r${i}: RecordInput!`);
  const variables = {};
  batch.forEach((r, i) => { variables[`r${i}`] = r; });
  return { query: `mutation(${vars.join(', ')}) { ${fields.join(' ')} }`, variables };
}

const SEARCH = `query($l: String!) { search(input: {parameters: {source: "load", lastName: $l, address: {}},
  pageSize: 10}) { totalCount entities { id score } } }`;
const pct = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : null);
const peakMiB = (pid) => {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
    return m ? Math.round(Number(m[1]) / 1024) : null;
  } catch (e) { return null; }
};

async function main() {
  const own = !process.env.PORT;
  const port = own ? await freePort() : Number(process.env.PORT);
  let argv = [program, String(port), rules, ...(store ? [store] : [])];
  // taskset runs the program in its own process, so the child's PID is the server's.
  if (process.env.SERVER_CPUS) argv = ['taskset', '-c', process.env.SERVER_CPUS, ...argv];
  const child = own ? spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', process.env.SERVER_LOG ? fs.openSync(process.env.SERVER_LOG, 'w') : 'ignore'] }) : null;
  for (let i = 0; ; i++) {
    try { await post(port, { query: '{ __typename }' }); break; } catch (e) {
      if (i > 600) throw new Error('server did not start');
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  const all = records();
  const start = process.hrtime.bigint();
  const since = () => Number(process.hrtime.bigint() - start) / 1e9;
  let next = 0;
  let loading = true;
  const latencies = [];
  const submitter = async () => {
    while (next < all.length) {
      const batch = all.slice(next, next + PER_REQUEST);
      next += PER_REQUEST;
      const out = await post(port, submitRequest(batch));
      if (out.errors) throw new Error(JSON.stringify(out.errors).slice(0, 300));
    }
  };
  const searcher = async () => {
    while (loading) {
      const t0 = process.hrtime.bigint();
      const out = await post(port, { query: SEARCH, variables: { l: LAST[rand(LAST.length)] } });
      if (out.errors) throw new Error(JSON.stringify(out.errors).slice(0, 300));
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      latencies.push(ms);
      if (ms < SEARCH_EVERY) await new Promise((r) => setTimeout(r, SEARCH_EVERY - ms));
    }
  };
  const searchers = Array.from({ length: SEARCHERS }, searcher);
  const progress = Number(process.env.PROGRESS || 0) > 0 ? setInterval(() => {
    console.error(JSON.stringify({ sent: Math.min(next, all.length), seconds: Number(since().toFixed(1)),
      peakRssMiB: child ? peakMiB(child.pid) : null }));
  }, Number(process.env.PROGRESS) * 1000) : null;
  await Promise.all(Array.from({ length: IN_FLIGHT }, submitter));
  const answered = since();
  for (;;) {
    const out = await post(port, { query: '{ metrics { assemblyStatus { state } } }' });
    if (out.data.metrics.assemblyStatus.state === 'READY') break;
    await new Promise((r) => setTimeout(r, 20));
  }
  const ready = since();
  if (progress) clearInterval(progress);
  loading = false;
  await Promise.all(searchers);
  const peak = child ? peakMiB(child.pid) : null;
  if (child) {
    child.kill('SIGTERM');
    await new Promise((r) => child.on('exit', r));
  }
  agent.destroy();
  latencies.sort((a, b) => a - b);
  console.log(JSON.stringify({
    records: RECORDS, perRequest: PER_REQUEST, inFlight: IN_FLIGHT, onePerson: ONE_PERSON,
    answeredPerSecond: Math.round(RECORDS / answered),
    recordsPerSecond: Math.round(RECORDS / ready), readySeconds: Number(ready.toFixed(2)),
    searches: latencies.length,
    searchP50Ms: latencies.length ? Number(pct(latencies, 0.5).toFixed(2)) : null,
    searchP99Ms: latencies.length ? Number(pct(latencies, 0.99).toFixed(2)) : null,
    peakRssMiB: peak,
  }));
}

main().catch((e) => { console.error(e); process.exit(1); });
