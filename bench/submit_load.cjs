// Load driver of the one-record-per-submission load: requests of 100 aliased `submit` fields of
// one record each, a fixed number of requests in flight, until every record is answered; then waits
// for READY and reports records/s (answered, and assembled).
//
//   node bench/submit_load.cjs <program> <rules.json> [STORE_DIR]
//   RECORDS=3000 IN_FLIGHT=8 SERVER_CPUS=2,3 node bench/submit_load.cjs ...
//
// SERVER_CPUS pins the server (taskset). PORT=n drives a server started by hand instead (left
// running), for example to count its flushes per record (the persistent mode flushes the entity
// files with syncfs):
//   strace -f -c -e trace=fdatasync,fsync,sync_file_range,syncfs -o flushes.txt \
//     taskset -c 2,3 <program> 9000 rules.json DIR
//   PORT=9000 node bench/submit_load.cjs - rules.json
// Not run in CI.
'use strict';
const { spawn } = require('child_process');
const http = require('http');
const net = require('net');

const [program, rules, store] = process.argv.slice(2);
if (!program || !rules) {
  console.error('usage: node bench/submit_load.cjs <program> <rules.json> [STORE_DIR]');
  process.exit(2);
}
const RECORDS = Number(process.env.RECORDS || 3000);
const PER_REQUEST = 100;
const IN_FLIGHT = Number(process.env.IN_FLIGHT || 8);

const FIRST = ['Anna', 'Ben', 'Carla', 'David', 'Eva', 'Felix', 'Greta', 'Hugo', 'Ida', 'Jonas'];
const LAST = ['Meier', 'Schmid', 'Keller', 'Weber', 'Huber', 'Frei', 'Baumann', 'Fischer',
  'Brunner', 'Gerber', 'Moser', 'Widmer', 'Steiner', 'Wyss', 'Graf'];
let seed = 7;
const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };

function person(i) {
  const first = FIRST[rand(FIRST.length)];
  const last = LAST[rand(LAST.length)];
  return { id: `one-${i}`, source: 'load', firstName: first, lastName: last,
    dateOfBirth: `19${50 + rand(50)}-0${1 + rand(9)}-1${rand(10)}`,
    email: `${first}.${last}${rand(300)}@example.org`.toLowerCase(), address: { city: 'Bern' } };
}

function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

const agent = new http.Agent({ keepAlive: true, maxSockets: IN_FLIGHT });
function post(port, body) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/graphql', agent,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) } },
    (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString('utf8'))));
    });
    req.on('error', reject);
    req.end(data);
  });
}

function submitRequest(records) {
  const fields = records.map((_, i) => `s${i}: submit(input: {records: [$r${i}]}) { recordsAdded }`);
  const vars = records.map((_, i) => `$r${i}: RecordInput!`);
  const variables = {};
  records.forEach((r, i) => { variables[`r${i}`] = r; });
  return { query: `mutation(${vars.join(', ')}) { ${fields.join(' ')} }`, variables };
}

async function main() {
  const own = !process.env.PORT;
  const port = own ? await freePort() : Number(process.env.PORT);
  let argv = [program, String(port), rules, ...(store ? [store] : [])];
  if (process.env.SERVER_CPUS) argv = ['taskset', '-c', process.env.SERVER_CPUS, ...argv];
  const child = own ? spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'inherit'] }) : null;
  for (let i = 0; ; i++) {
    try { await post(port, { query: '{ __typename }' }); break; } catch (e) {
      if (i > 600) throw new Error('server did not start');
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  const records = Array.from({ length: RECORDS }, (_, i) => person(i));
  const start = Date.now();
  let next = 0;
  const worker = async () => {
    while (next < records.length) {
      const batch = records.slice(next, next + PER_REQUEST);
      next += PER_REQUEST;
      const out = await post(port, submitRequest(batch));
      if (out.errors) throw new Error(JSON.stringify(out.errors).slice(0, 300));
    }
  };
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker));
  const answered = Date.now();
  for (;;) {
    const out = await post(port, { query: '{ metrics { assemblyStatus { state } } }' });
    if (out.data.metrics.assemblyStatus.state === 'READY') break;
    await new Promise((r) => setTimeout(r, 20));
  }
  const ready = Date.now();
  if (child) {
    child.kill('SIGTERM');
    await new Promise((r) => child.on('exit', r));
  }
  const line = { records: RECORDS, answeredPerSecond: Math.round(RECORDS / ((answered - start) / 1000)),
    assembledPerSecond: Math.round(RECORDS / ((ready - start) / 1000)) };
  console.log(JSON.stringify(line));
}

main().catch((e) => { console.error(e); process.exit(1); });
