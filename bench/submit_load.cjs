// Load driver of the server program over HTTP: records submitted one per `submit` field, many
// aliased fields per request, a fixed number of requests in flight, while searches run beside
// them from a client thread of their own; the end is the server's READY (status query
// `metrics { assemblyStatus { state } }`).
// Prints records/s (answered, and assembled until READY), search p50/p99 during the load, how many
// searches found at least one entity, and the server's peak resident memory (VmHWM) and processor
// time (user and system, seconds). A search asks for the first and last name of a person already
// submitted, sometimes with its birth date or postal code. The throughput figures of
// bench/README.md come from this driver.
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
//   DUMP         writes the records, one JSON object a line, to this file and exits (no server;
//                the program argument is not used), for in-process benchmarks of the same load:
//     RECORDS=100000 DUMP=/tmp/records.jsonl node bench/submit_load.cjs - -
//   PORT         drives a server started by hand instead (left running; no memory figure), for
//                example to count the persistent mode's flushes per record:
//     strace --seccomp-bpf -f -c -e trace=fdatasync,fsync,sync_file_range,syncfs -o flushes.txt \
//       taskset -c 2,3 <program> 9000 rules.json DIR
//     PORT=9000 node bench/submit_load.cjs - rules.json
// Prints also the persons generated and the share of them that have a namesake. Not run in CI.
// Uses node's own modules only.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const { freePort, newClient, waitStarted, waitReady, submitRequest } = require('./graphql_load.cjs');
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');

const [program, rules, store] = process.argv.slice(2);
if (isMainThread && !process.env.DUMP && (!program || !rules)) {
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

// Persons are drawn from the name tables compiled into the program (names/presets/common: US first
// names, last names and cities with their frequencies), so common names are common and rare names
// rare. A little over half of the last names come from a long tail of generated surnames (the table
// holds only the 1,000 most common, about 43% of people), which gives about 1% of persons a namesake
// (same first and last name) at 10,000 records and about 8% at 100,000, as in customer data.
const COMMON = path.join(__dirname, '..', 'names', 'presets', 'common');
function weighted(file) {
  const names = [];
  const cumulative = [];
  let sum = 0;
  for (const line of fs.readFileSync(path.join(COMMON, file), 'utf8').split('\n')) {
    const m = line.match(/^"?(.*?)"?,([0-9.]+)$/);
    if (!m) continue;
    sum += Number(m[2]);
    names.push(m[1].replace(/(^|[\s'-])([a-z])/g, (_, s, c) => s + c.toUpperCase()));
    cumulative.push(sum);
  }
  return { names, cumulative, sum };
}
const FIRST = weighted('US_FIRST_NAME.csv');
const LAST = weighted('US_LAST_NAME.csv');
const CITY = weighted('US_CITY.csv');
const TAIL_SHARE = 0.55;
const TAIL = [];
for (const a of ['Al', 'Bar', 'Ber', 'Bran', 'Car', 'Cor', 'Dal', 'Dun', 'El', 'Fen', 'Gar', 'Gil',
  'Hal', 'Har', 'Ing', 'Jar', 'Kel', 'Ker', 'Lan', 'Lind', 'Mar', 'Mor', 'Nor', 'Ost', 'Pem', 'Ral',
  'Ros', 'Sal', 'Tor', 'Wes']) {
  for (const b of ['', 'a', 'en', 'er', 'in', 'o']) {
    for (const c of ['bach', 'berg', 'by', 'combe', 'croft', 'dale', 'den', 'field', 'ford', 'gate',
      'ham', 'holt', 'hurst', 'kin', 'ley', 'lund', 'man', 'mer', 'more', 'ner', 'ridge', 'rick',
      'sen', 'shaw', 'stead', 'ston', 'ter', 'ville', 'well', 'wick', 'win', 'wood']) {
      TAIL.push(a + b + c);
    }
  }
}
const STREETS = ['Main', 'Oak', 'Maple', 'Cedar', 'Pine', 'Elm', 'Washington', 'Lake', 'Hill',
  'Park', 'Walnut', 'Sunset', 'Lincoln', 'Church', 'Highland', 'Jackson', 'River', 'Spring',
  'Ridge', 'Meadow', 'Forest', 'Center', 'Mill', 'Franklin', 'Madison', 'Chestnut', 'Willow',
  'Jefferson', 'Adams', 'Cherry', 'Dogwood', 'Lakeview', 'Valley', 'Birch', 'Poplar', 'Hickory'];
const STREET_KINDS = ['Street', 'Avenue', 'Road', 'Lane', 'Drive', 'Court', 'Place', 'Boulevard'];
const AREAS = ['201', '206', '212', '213', '214', '215', '216', '303', '305', '312', '313', '404',
  '412', '415', '503', '512', '602', '612', '617', '702', '704', '713', '718', '720', '773', '804',
  '813', '816', '916', '919'];
const DOMAINS = ['mail.example', 'example.com', 'example.org', 'post.example', 'inbox.example',
  'web.example'];
const SOURCES = ['crm', 'shop', 'newsletter', 'support', 'billing'];

// mulberry32: a small seeded generator, so every run submits the same records.
let seed = 7;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const rand = (n) => Math.floor(random() * n);
const chance = (p) => random() < p;
const pick = (list) => list[rand(list.length)];
function draw(table) {
  const x = random() * table.sum;
  let lo = 0;
  let hi = table.cumulative.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (table.cumulative[mid] < x) lo = mid + 1; else hi = mid;
  }
  return table.names[lo];
}
const pad = (n) => String(n).padStart(2, '0');
const digits = (n) => Array.from({ length: n }, () => rand(10)).join('');
const lastName = () => (chance(TAIL_SHARE) ? pick(TAIL) : draw(LAST));

function phone() {
  const area = pick(AREAS);
  const exchange = String(200 + rand(800));
  const line = digits(4);
  switch (rand(3)) {
    case 0: return `(${area}) ${exchange}-${line}`;
    case 1: return `+1 ${area} ${exchange} ${line}`;
    default: return `${area}-${exchange}-${line}`;
  }
}

// A city by frequency; each city has a few postal codes, fixed by its name.
function address() {
  const city = draw(CITY);
  let h = 0;
  for (const c of city) h = (h * 31 + c.charCodeAt(0)) % 90000;
  return { street: `${1 + rand(9999)} ${pick(STREETS)} ${pick(STREET_KINDS)}`,
    postalCode: String(10000 + ((h + rand(12) * 7) % 90000)), city, country: 'US' };
}

function birthDate() {
  const year = 1940 + rand(67);
  const month = 1 + rand(12);
  const days = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return `${year}-${pad(month)}-${pad(1 + rand(days))}`;
}

// An e-mail address derived from the name in one of the usual forms, unique among persons.
const emails = new Set();
function email(first, last, dateOfBirth) {
  const f = first.toLowerCase().replace(/[^a-z]/g, '');
  const l = last.toLowerCase().replace(/[^a-z]/g, '');
  const forms = [`${f}.${l}`, `${f}${l}`, `${f[0]}${l}`, `${f}_${l}`, `${f}.${l}${dateOfBirth.slice(2, 4)}`,
    `${f}${l[0]}`, `${l}.${f}`, `${f}.${l}${1 + rand(99)}`];
  let local = pick(forms);
  const domain = pick(DOMAINS);
  while (emails.has(`${local}@${domain}`)) local += rand(10);
  emails.add(`${local}@${domain}`);
  return `${local}@${domain}`;
}

// Persons: person p keeps its name and birth date in every record about it; a record describing an
// earlier person again comes from another source and may lack the e-mail, carry another phone or a
// new address.
function newPerson() {
  const firstName = draw(FIRST);
  const last = lastName();
  const dateOfBirth = birthDate();
  return { firstName, lastName: last, dateOfBirth, email: email(firstName, last, dateOfBirth),
    phone: phone(), address: address() };
}

function records() {
  const persons = [];
  const out = [];
  const one = newPerson();
  for (let i = 0; i < RECORDS; i++) {
    let person;
    let source = 'load';
    let record;
    if (ONE_PERSON) {
      person = one;
      source = `source-${i}`;
      record = { ...person, phone: phone() };
    } else if (persons.length > 0 && chance(DUPLICATES)) {
      person = persons[rand(persons.length)];
      source = pick(SOURCES);
      record = { ...person };
      if (chance(0.15)) delete record.email;
      if (chance(0.2)) record.phone = phone(); else if (chance(0.1)) delete record.phone;
      if (chance(0.1)) record.address = address();
    } else {
      person = newPerson();
      persons.push(person);
      record = { ...person };
    }
    out.push({ id: `r-${i}`, source, ...record });
  }
  return { records: out, persons };
}

// Share of persons that have a namesake: another person of the same first and last name.
function namesakeShare(persons) {
  const count = new Map();
  for (const p of persons) {
    const key = `${p.firstName} ${p.lastName}`;
    count.set(key, (count.get(key) || 0) + 1);
  }
  let shared = 0;
  for (const p of persons) if (count.get(`${p.firstName} ${p.lastName}`) > 1) shared++;
  return persons.length ? shared / persons.length : 0;
}

const { agent, post } = newClient(IN_FLIGHT + SEARCHERS + 1);

// A search as a user makes it: first and last name of a person submitted earlier, sometimes with
// the birth date or the postal code the person's records carry (the person search rules match
// first and last name, alone or with one of those).
const SEARCH = `query($p: SearchParams!) { search(input: {parameters: $p, pageSize: 10}) {
  totalCount entities { id score } } }`;
function searchParameters(record) {
  const p = { source: 'load', firstName: record.firstName, lastName: record.lastName, address: {} };
  const extra = rand(4);
  if (extra === 1) p.dateOfBirth = record.dateOfBirth;
  else if (extra === 2) p.address = { postalCode: record.address.postalCode };
  return p;
}
const pct = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : null);
// Processor time (user and system) the process has used so far, in seconds.
const cpuSeconds = (pid) => {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch (e) { return null; }
};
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
  await waitStarted(post, port);
  const { records: all, persons } = records();
  const start = process.hrtime.bigint();
  const since = () => Number(process.hrtime.bigint() - start) / 1e9;
  let next = 0;
  // Records of the first requests answered, in order: a search draws among them. Requests may be
  // answered out of order, so this counts the prefix of batches that are all answered.
  let answeredRecords = 0;
  const answeredBatches = new Set();
  const submitter = async () => {
    while (next < all.length) {
      const batch = all.slice(next, next + PER_REQUEST);
      const first = next;
      next += PER_REQUEST;
      const out = await post(port, submitRequest(batch));
      if (out.errors) throw new Error(JSON.stringify(out.errors).slice(0, 300));
      answeredBatches.add(first);
      while (answeredBatches.delete(answeredRecords)) {
        answeredRecords = Math.min(all.length, answeredRecords + PER_REQUEST);
      }
      Atomics.store(shared, 0, answeredRecords);
    }
  };
  // Searches run on a thread of their own, as a user's searches come from another client: in this
  // event loop the submitters' work (building and parsing bodies of 100 records) would delay the
  // handling of a search's answer and count as the server's latency.
  const shared = new Int32Array(new SharedArrayBuffer(8)); // records answered, 1 while loading
  Atomics.store(shared, 1, 1);
  const searchers = SEARCHERS > 0 ? new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: { port, records: all, shared } });
    worker.once('message', resolve);
    worker.once('error', reject);
  }) : Promise.resolve({ latencies: [], found: 0 });
  const progress = Number(process.env.PROGRESS || 0) > 0 ? setInterval(() => {
    console.error(JSON.stringify({ sent: Math.min(next, all.length), seconds: Number(since().toFixed(1)),
      peakRssMiB: child ? peakMiB(child.pid) : null }));
  }, Number(process.env.PROGRESS) * 1000) : null;
  await Promise.all(Array.from({ length: IN_FLIGHT }, submitter));
  const answered = since();
  await waitReady(post, port, 20);
  const ready = since();
  if (progress) clearInterval(progress);
  Atomics.store(shared, 1, 0);
  const { latencies, found } = await searchers;
  const peak = child ? peakMiB(child.pid) : null;
  const cpu = child ? cpuSeconds(child.pid) : null;
  if (child) {
    child.kill('SIGTERM');
    await new Promise((r) => child.on('exit', r));
  }
  agent.destroy();
  latencies.sort((a, b) => a - b);
  console.log(JSON.stringify({
    records: RECORDS, persons: persons.length,
    namesakes: Number(namesakeShare(persons).toFixed(3)), perRequest: PER_REQUEST, inFlight: IN_FLIGHT, onePerson: ONE_PERSON,
    answeredPerSecond: Math.round(RECORDS / answered),
    recordsPerSecond: Math.round(RECORDS / ready), readySeconds: Number(ready.toFixed(2)),
    searches: latencies.length,
    searchP50Ms: latencies.length ? Number(pct(latencies, 0.5).toFixed(2)) : null,
    searchP99Ms: latencies.length ? Number(pct(latencies, 0.99).toFixed(2)) : null,
    searchesFound: found,
    peakRssMiB: peak, serverCpuSeconds: cpu,
  }));
}

// The searchers' thread: SEARCHERS clients, each one search every SEARCH_EVERY milliseconds, for
// records already answered for, until loading ends; then hands back the latencies (ms) and how
// many searches found an entity.
async function runSearches({ port, records: all, shared }) {
  const latencies = [];
  let found = 0;
  const searcher = async () => {
    // The first search of a searcher also pays for opening its connection and for the first run
    // of this thread's request code (about 8 ms here, also against a server that had already
    // answered a search); it is made but not counted, as a long-lived client's would not be.
    let warm = false;
    while (Atomics.load(shared, 1) === 1) {
      const answeredRecords = Atomics.load(shared, 0);
      // Only records already answered for are searched for; before the first, nothing is.
      if (answeredRecords === 0) {
        await new Promise((r) => setTimeout(r, SEARCH_EVERY));
        continue;
      }
      const t0 = process.hrtime.bigint();
      const record = all[rand(answeredRecords)];
      const out = await post(port, { query: SEARCH, variables: { p: searchParameters(record) } });
      if (out.errors) throw new Error(JSON.stringify(out.errors).slice(0, 300));
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (!warm) {
        warm = true;
        continue;
      }
      latencies.push(ms);
      if (out.data.search.totalCount > 0) found++;
      if (ms < SEARCH_EVERY) await new Promise((r) => setTimeout(r, SEARCH_EVERY - ms));
    }
  };
  await Promise.all(Array.from({ length: SEARCHERS }, searcher));
  agent.destroy();
  return { latencies, found };
}

if (!isMainThread) {
  runSearches(workerData).then((result) => parentPort.postMessage(result));
} else if (process.env.DUMP) {
  fs.writeFileSync(process.env.DUMP, records().records.map((r) => JSON.stringify(r)).join('\n') + '\n');
} else {
  main().catch((e) => { console.error(e); process.exit(1); });
}
