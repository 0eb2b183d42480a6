// Load test of a server program over HTTP: submits generated person records in batches of 100
// while other clients search, then reports records/s (answered, and assembled once the server
// reports READY), search latency p50/p99 and the server's peak resident memory.
//
//   node bench/server_load.cjs <program> [arguments after the port...]
//   RECORDS=20000 SUBMITTERS=4 SEARCHERS=2 node bench/server_load.cjs build/release/server/cmd/local/local rules.json
//
// Not run in CI. Uses node's own modules only.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');

const [program, ...rest] = process.argv.slice(2);
if (!program) {
  console.error('usage: node bench/server_load.cjs <program> [arguments after the port...]');
  process.exit(2);
}
const RECORDS = Number(process.env.RECORDS || 20000);
const BATCH = 100;  // the most records one submission may hold
const SUBMITTERS = Number(process.env.SUBMITTERS || 4);
const SEARCHERS = Number(process.env.SEARCHERS || 2);

const FIRST = ['Anna', 'Ben', 'Carla', 'David', 'Eva', 'Felix', 'Greta', 'Hugo', 'Ida', 'Jonas'];
const LAST = ['Meier', 'Schmid', 'Keller', 'Weber', 'Huber', 'Frei', 'Baumann', 'Fischer',
  'Brunner', 'Gerber', 'Moser', 'Widmer', 'Steiner', 'Wyss', 'Graf'];
const CITY = ['Bern', 'Basel', 'Zürich', 'Luzern', 'Genf'];
let seed = 42;
const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };

function person(i) {
  const first = FIRST[rand(FIRST.length)];
  const last = LAST[rand(LAST.length)];
  return {
    id: `load-${i}`, source: 'load', firstName: first, lastName: last,
    dateOfBirth: `19${50 + rand(50)}-0${1 + rand(9)}-1${rand(10)}`,
    email: `${first}.${last}${rand(100)}@example.org`.toLowerCase(),
    phone: `+41 79 ${100 + rand(900)} ${10 + rand(90)} ${10 + rand(90)}`,
    address: { street: `Hauptstrasse ${1 + rand(200)}`, postalCode: `${1000 + rand(9000)}`,
      city: CITY[rand(CITY.length)], country: 'CH' },
  };
}

const agent = new http.Agent({ keepAlive: true, maxSockets: SUBMITTERS + SEARCHERS + 2 });
function post(port, body) {
  const data = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/graphql', agent,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) } },
    (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(text) }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

async function main() {
  const port = await freePort();
  const child = spawn(program, [String(port), ...rest], { stdio: ['ignore', 'ignore', 'inherit'] });
  for (let i = 0; ; i++) {
    try {
      if ((await post(port, { query: '{ __typename }' })).status === 200) break;
    } catch (e) {
      if (i > 200) throw new Error('the server did not start');
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  const submitQuery = 'mutation($r: [RecordInput!]!) { submit(input: {records: $r}) { recordsAdded } }';
  const searchQuery = `query($l: String!) { search(input: {parameters: {source: "load", lastName: $l,
    address: {}}, pageSize: 10}) { totalCount entities { id score } } }`;
  let next = 0;
  let submitting = true;
  const latencies = [];
  const start = process.hrtime.bigint();
  const submitters = Array.from({ length: SUBMITTERS }, async () => {
    while (next < RECORDS) {
      const first = next;
      next += BATCH;
      const records = [];
      for (let i = first; i < Math.min(first + BATCH, RECORDS); i++) records.push(person(i));
      const r = await post(port, { query: submitQuery, variables: { r: records } });
      if (r.json.errors) throw new Error(JSON.stringify(r.json.errors));
    }
  });
  const searchers = Array.from({ length: SEARCHERS }, async () => {
    while (submitting) {
      const t0 = process.hrtime.bigint();
      const r = await post(port, { query: searchQuery, variables: { l: LAST[rand(LAST.length)] } });
      if (r.json.errors) throw new Error(JSON.stringify(r.json.errors));
      latencies.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
  });
  await Promise.all(submitters);
  const answered = Number(process.hrtime.bigint() - start) / 1e9;
  for (;;) {
    const r = await post(port, { query: '{ metrics { assemblyStatus { state } } }' });
    if (r.json.data.metrics.assemblyStatus.state === 'READY') break;
    await new Promise((res) => setTimeout(res, 20));
  }
  const assembled = Number(process.hrtime.bigint() - start) / 1e9;
  submitting = false;
  await Promise.all(searchers);
  const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
  const peak = status.match(/VmHWM:\s+(\d+) kB/);
  child.kill('SIGTERM');
  latencies.sort((a, b) => a - b);
  console.log(JSON.stringify({
    records: RECORDS, batch: BATCH, submitters: SUBMITTERS, searchers: SEARCHERS,
    answered_records_per_s: Math.round(RECORDS / answered),
    assembled_records_per_s: Math.round(RECORDS / assembled),
    searches: latencies.length,
    search_p50_ms: Number(pct(latencies, 0.5).toFixed(2)),
    search_p99_ms: Number(pct(latencies, 0.99).toFixed(2)),
    peak_rss_mib: peak ? Math.round(Number(peak[1]) / 1024) : null,
  }, null, 1));
  agent.destroy();
}

main().catch((e) => { console.error(e); process.exit(1); });
