// Load test of the server program under hostile and careless clients: runs each attack against a
// fresh process on loopback and prints, per attack, whether the process survived, its peak
// resident memory, the processor time the attack cost it, and, for each of two ordinary searches
// made every 250 ms while the attack ran (the README's unpaged search and a paged one, each over
// POST on a connection of its own and over a WebSocket of its own, graphql-transport-ws), the
// slowest answer and the refusals (any answer but one without errors).
// A server whose resident memory passes 3 GiB (MAX_RSS_MIB) is killed, and the row says so.
//
//   node bench/attack_load.cjs build/release/server/cmd/local/local examples/person-rules.json
//   ONLY=response,conditions node bench/attack_load.cjs <program> <rules>
//   SERVER_CPUS=6,7 taskset -c 0-5 node bench/attack_load.cjs <program> <rules>
//   PROBE_LOG=1 ... also writes each probe slower than 1 s or refused to standard error
//
// Every attack is bounded in count and time (ATTACK_SECONDS, 30 by default) and the driver stops
// by itself. Goals: the process never dies; peak RSS under 1 GiB; an ordinary search made during
// an attack answered within 1 s. Not run in CI. Uses node's own modules only: the attacks send
// malformed WebSocket frames and partial requests, which no client library would.
'use strict';
const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const net = require('net');

const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');

const [program, rules] = process.argv.slice(2);
if (isMainThread && (!program || !rules)) {
  console.error('usage: node bench/attack_load.cjs <program> <rules.json>');
  process.exit(2);
}
const ATTACK_MS = Number(process.env.ATTACK_SECONDS || 30) * 1000;
const ONLY = process.env.ONLY ? new Set(process.env.ONLY.split(',')) : null;
const CLK_TCK = 100;
const MAX_RSS_MIB = Number(process.env.MAX_RSS_MIB || 3072);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- HTTP and WebSocket on raw sockets -------------------------------------------------------

// One POST on its own connection; resolves {status, body, ms} or {error} (never rejects).
function post(port, body, { headers = {}, timeoutMs = 60000 } = {}) {
  const data = typeof body === 'string' ? body : JSON.stringify(body);
  const t0 = process.hrtime.bigint();
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/graphql', agent: false,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data),
        ...headers } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString(),
        ms: Number(process.hrtime.bigint() - t0) / 1e6 }));
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error('timed out')));
    req.on('error', (e) => resolve({ error: e.message, ms: Number(process.hrtime.bigint() - t0) / 1e6 }));
    req.end(data);
  });
}

function gql(port, query, variables, opts) { return post(port, { query, variables }, opts); }

function firstError(r) {
  if (r.error) return r.error;
  try {
    const j = JSON.parse(r.body);
    return j.errors ? j.errors[0].message.slice(0, 90) : null;
  } catch (e) {
    return `status ${r.status}`;
  }
}

function connect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => resolve(s));
    s.on('error', () => resolve(s));
  });
}

// A client frame (masked, as clients must send).
function frame(opcode, payload, fin = true) {
  const len = payload.length;
  const head = len < 126 ? Buffer.alloc(2) : len < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  head[0] = (fin ? 0x80 : 0) | opcode;
  if (len < 126) head[1] = 0x80 | len;
  else if (len < 65536) { head[1] = 0x80 | 126; head.writeUInt16BE(len, 2); }
  else { head[1] = 0x80 | 127; head.writeBigUInt64BE(BigInt(len), 2); }
  const mask = crypto.randomBytes(4);
  const body = Buffer.alloc(len);
  for (let i = 0; i < len; i++) body[i] = payload[i] ^ mask[i & 3];
  return Buffer.concat([head, mask, body]);
}
const text = (s) => frame(1, Buffer.from(s));

// Opens a WebSocket; resolves {socket, status} once the server answered the upgrade.
function wsOpen(port, { origin, protocol = 'graphql-transport-ws' } = {}) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => {
      s.write(`GET /graphql HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
        `Connection: Upgrade\r\nSec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\n` +
        `Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: ${protocol}\r\n` +
        (origin ? `Origin: ${origin}\r\n` : '') + '\r\n');
    });
    let seen = '';
    const onData = (d) => {
      seen += d.toString('latin1');
      const m = seen.match(/^HTTP\/1\.1 (\d+)/);
      if (m) { s.off('data', onData); resolve({ socket: s, status: Number(m[1]) }); }
    };
    s.on('data', onData);
    s.on('error', () => resolve({ socket: s, status: 0 }));
    setTimeout(() => resolve({ socket: s, status: -1 }), 10000);
  });
}

async function wsInit(port, opts) {
  const ws = await wsOpen(port, opts);
  if (ws.status === 101) {
    ws.socket.write(text(JSON.stringify({ type: 'connection_init' })));
    await sleep(100);
  }
  return ws;
}

// ---- the server process ----------------------------------------------------------------------

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function procStat(pid) {
  try {
    const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return { cpu: (Number(f[11]) + Number(f[12])) / CLK_TCK,
      rss: Number(status.match(/VmRSS:\s+(\d+)/)[1]) / 1024,
      hwm: Number(status.match(/VmHWM:\s+(\d+)/)[1]) / 1024,
      threads: Number(status.match(/Threads:\s+(\d+)/)[1]) };
  } catch (e) {
    return null;
  }
}

async function startServer(nofile) {
  const port = await freePort();
  // SERVER_CPUS pins the server (taskset -c, which runs it in its own process).
  let argv = [program, String(port), rules];
  if (process.env.SERVER_CPUS) argv = ['taskset', '-c', process.env.SERVER_CPUS, ...argv];
  if (nofile) argv = ['prlimit', `--nofile=${nofile}:${nofile}`, '--', ...argv];
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
  const server = { port, child, exit: null, stderr: '', stderrLines: 0 };
  child.stderr.on('data', (d) => {
    if (server.stderr.length < 4000) server.stderr += d;
    for (let i = d.indexOf(10); i >= 0; i = d.indexOf(10, i + 1)) server.stderrLines++;
  });
  child.on('exit', (code, signal) => { server.exit = { code, signal }; });
  for (let i = 0; i < 400 && !server.exit; i++) {
    const r = await gql(port, '{ __typename }', {}, { timeoutMs: 2000 });
    if (r.status === 200) return server;
    await sleep(50);
  }
  throw new Error(`the server did not start: ${server.stderr}`);
}

async function stopServer(server) {
  if (server.exit) return;
  server.child.kill('SIGTERM');
  for (let i = 0; i < 100 && !server.exit; i++) await sleep(100);
  if (!server.exit) server.child.kill('SIGKILL');
}

async function waitReady(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const r = await gql(port, '{ metrics { assemblyStatus { state } } }', {}, { timeoutMs: 10000 });
    if (r.status === 200 && r.body.includes('READY')) return true;
    await sleep(100);
  }
  return false;
}

// ---- records ---------------------------------------------------------------------------------

const SUBMIT = 'mutation($r: [RecordInput!]!) { submit(input: {records: $r}) { recordsAdded } }';
const SEARCH = `query($p: SearchParams!, $c: [FilterCondition!]) { search(input: {parameters: $p,
  considerRecords: $c, pageSize: 10}) { totalCount entities { id } } }`;
const ORDINARY = { source: 'crm', firstName: 'Anna', lastName: 'Meier', address: {} };
// The ordinary searches of the prober: the README's, unpaged, and a paged one.
const PROBES = {
  unpaged: '{ search(input: {parameters: {source: "crm", email: "anna.meier@example.org", ' +
    'address: {}}}) { totalCount entities { id records { id firstName lastName } } } }',
  paged: '{ search(input: {parameters: {source: "crm", firstName: "Anna", lastName: "Meier", ' +
    'address: {}}, page: 1, pageSize: 10}) { totalCount entities { id records { id firstName lastName } } } }',
};

function person(i, overrides = {}) {
  return { id: `p${i}`, source: 'crm', firstName: ['Anna', 'Ben', 'Carla'][i % 3],
    lastName: ['Meier', 'Keller', 'Weber', 'Frei'][i % 4], dateOfBirth: `19${50 + (i % 50)}-05-17`,
    email: `p${i}@example.org`, address: { city: 'Bern', country: 'CH' }, ...overrides };
}
const batch = (from, n, f = person) => Array.from({ length: n }, (_, k) => f(from + k));
// A request at the bounds: two submissions of records f(from), f(from + 1), ..., each filled up to
// 100 records or 32 KiB of text, the request to 200 records or 64 KiB of text (the server counts
// the bytes of every string of the records).
const SUBMISSION_BOUND = 100;
const REQUEST_BOUND = 200;
const SUBMISSION_TEXT = 32 << 10;
const REQUEST_TEXT = 64 << 10;
const PARTS = REQUEST_BOUND / SUBMISSION_BOUND;
const textBytes = (v) => (typeof v === 'string' ? Buffer.byteLength(v)
  : v && typeof v === 'object' ? Object.values(v).reduce((a, x) => a + textBytes(x), 0) : 0);
const MULTI_SUBMIT = `mutation(${Array.from({ length: PARTS }, (_, k) => `$r${k}: [RecordInput!]!`).join(', ')}) {
  ${Array.from({ length: PARTS }, (_, k) => `s${k}: submit(input: {records: $r${k}}) { recordsAdded }`).join(' ')} }`;
function requestAtBound(f, from = 0) {
  const out = {};
  let next = from;
  let requestText = 0;
  for (let k = 0; k < PARTS; k++) {
    const records = [];
    let text = 0;
    for (;;) {
      const r = f(next);
      const t = textBytes(r);
      if (records.length === SUBMISSION_BOUND || text + t > SUBMISSION_TEXT ||
          requestText + t > REQUEST_TEXT) break;
      records.push(r);
      text += t;
      requestText += t;
      next++;
    }
    out[`r${k}`] = records;
  }
  return out;
}
// Text of random short words, at most n bytes.
let wordSeed = 7;
function randomWords(n, longest = 3) {
  const next = (m) => { wordSeed = (wordSeed * 1103515245 + 12345) % 2147483648; return wordSeed % m; };
  let s = '';
  for (;;) {
    let w = '';
    for (let i = 0, len = 1 + next(longest); i < len; i++) w += 'abcdefghijklmnopqrstuvwxyz'[next(26)];
    if (s.length + w.length + 1 > n) return s;
    s += (s ? ' ' : '') + w;
  }
}
const words = (word, bytes) => word.repeat(Math.floor(bytes / word.length));

// ---- the attacks -----------------------------------------------------------------------------

const KB = 1024;
const MIB = 1024 * 1024;
const attacks = [];
const attack = (name, fault, run, opts = {}) => attacks.push({ name, fault, run, ...opts });

attack('ws-bad-messages', 1, async ({ port }) => {
  const bad = [text('{{{'), frame(2, Buffer.from([1, 2, 3])),
    text(JSON.stringify({ type: 't'.repeat(200) }))];
  const id = 'i'.repeat(120);
  const sub = text(JSON.stringify({ id, type: 'subscribe',
    payload: { query: 'subscription { entityEvents { type } }' } }));
  const notes = [];
  for (const msg of [...bad, Buffer.concat([sub, sub])]) {
    const ws = await wsInit(port);
    if (ws.status === 101) ws.socket.write(msg);
    notes.push(ws.status);
    await sleep(300);
    ws.socket.destroy();
  }
  return `upgrades ${notes.join('/')}`;
});

attack('origin-host', 2, async ({ port }) => {
  const q = { query: '{ search(input: {parameters: {source: "crm", address: {}}}) { totalCount } }' };
  const a = await post(port, q, { headers: { Origin: 'null' } });
  const b = await post(port, q, { headers: { Host: 'evil.example', Origin: 'http://evil.example' } });
  const ws = await wsInit(port, { origin: 'null' });
  ws.socket.destroy();
  return `Origin null: ${a.status}, rebinding Host: ${b.status}, WS Origin null: ${ws.status}`;
});

attack('long-values-refused', 3, async ({ port }) => {
  const out = [];
  out.push(await gql(port, SEARCH, { p: { ...ORDINARY, lastName: 'x' + ' jr'.repeat(20000) } }));
  out.push(await gql(port, SEARCH, { p: { ...ORDINARY, dateOfBirth: ' '.repeat(20000) } }));
  out.push(await gql(port, SUBMIT, { r: [person(1, { lastName: words(' jr', 60 * KB) })] }));
  out.push(await gql(port, SUBMIT, { r: [person(2, { firstName: words('ab ', 1000 * KB) })] }));
  const big = Array.from({ length: 32 }, () =>
    gql(port, SEARCH, { p: { ...ORDINARY, lastName: words(' jr', 30 * KB) } }));
  out.push(...await Promise.all(big));
  await waitReady(port, ATTACK_MS);
  return `errors: ${[...new Set(out.map(firstError))].join(' | ')}`;
});

// Everything at the text bound: 32 parallel searches and a full submission of such records.
attack('long-values-at-bound', 3, async ({ port }) => {
  const T = 256;
  const full = (i) => ({ id: `b${i}-${'0'.repeat(T - 10)}`, source: 's'.repeat(T),
    sourceID: 'x'.repeat(T), firstName: words('ab ', T), lastName: 'x' + ' jr'.repeat(85),
    dateOfBirth: ' '.repeat(T), email: 'e'.repeat(T), phone: '1 '.repeat(T / 2),
    address: { street: 'st '.repeat(85), postalCode: '1 '.repeat(T / 2), city: 'c '.repeat(T / 2),
      country: 'C'.repeat(T), lat: '1'.repeat(T), lng: '2'.repeat(T) } });
  const { id, ...params } = full(0);
  delete params.sourceID;
  const searches = Array.from({ length: 32 }, () => gql(port, SEARCH, { p: params }));
  const sub = await gql(port, MULTI_SUBMIT, requestAtBound(full));
  const out = [sub, ...await Promise.all(searches)];
  const ready = await waitReady(port, ATTACK_MS);
  const look = await gql(port, 'query($id: ID!) { entityByRecord(input: {id: $id}) { entity { recordInsights { count } } } }',
    { id: full(0).id });
  const count = JSON.parse(look.body).data?.entityByRecord?.entity?.recordInsights?.count;
  return `errors: ${[...new Set(out.map(firstError))].join(' | ')}; assembled: ${ready}, ` +
    `entity of the first record holds ${count} records`;
});

// Texts at the bound made of many short random words: the records of a submission are compared
// token by token, pair by pair. Two such requests at once.
attack('many-tokens-at-bound', 3, async ({ port }) => {
  const words = (i) => ({ id: `w${i}`, source: 'crm', firstName: randomWords(256),
    lastName: randomWords(256), email: randomWords(256), phone: randomWords(256),
    dateOfBirth: '1980-01-01', address: { street: randomWords(256), postalCode: randomWords(256),
      city: randomWords(256) } });
  const rs = await Promise.all([0, REQUEST_BOUND].map((from) => gql(port, MULTI_SUBMIT, requestAtBound(words, from))));
  const ready = await waitReady(port, ATTACK_MS * 2);
  return `answers: ${[...new Set(rs.map((r) => firstError(r) || 'taken'))].join(' | ')}; assembled: ${ready}`;
});

attack('big-submissions-refused', 4, async ({ port }) => {
  const out = [];
  out.push(await gql(port, SUBMIT, { r: batch(0, 3000) }));
  // 100,000 small records, 4.6 MB.
  out.push(await gql(port, SUBMIT, { r: batch(10000, 100000, (i) => ({ id: `s${i}`, source: 's', address: {} })) }));
  let q = 'mutation($r: [RecordInput!]!) {';
  for (let i = 0; i < 11; i++) q += ` s${i}: submit(input: {records: $r}) { recordsAdded }`;
  out.push(await gql(port, q + ' }', { r: batch(200000, 5) }));
  await waitReady(port, ATTACK_MS);
  return `errors: ${[...new Set(out.map(firstError))].join(' | ')}`;
});

// Requests at the bound, each 200 records of one person in two submissions (an entity with an
// edge between every pair of its records), four at once.
attack('big-submissions-at-bound', 4, async ({ port }) => {
  const rs = await Promise.all(Array.from({ length: 4 }, (_, i) => gql(port, MULTI_SUBMIT,
    requestAtBound((k) => person(i, { id: `same${i}-${k}` }), i * REQUEST_BOUND))));
  const r = rs.find((x) => firstError(x)) || rs[0];
  const ready = await waitReady(port, ATTACK_MS);
  return `answer: ${firstError(r) || 'taken'}; assembled: ${ready}`;
});

// An entity of 2,000 records of one person, submitted at the bound.
const bigEntity = {
  async setup({ port }) {
    for (let i = 0; i < 2000 / REQUEST_BOUND; i++) {
      await gql(port, MULTI_SUBMIT, requestAtBound((k) => person(0, { id: `big${i}-${k}` })));
    }
    if (!await waitReady(port, 300000)) return 'not assembled in 300 s';
    const r = await gql(port, '{ entityByRecord(input: {id: "big0-0"}) { entity { id recordInsights { count } } } }');
    const e = JSON.parse(r.body).data.entityByRecord.entity;
    return { entityID: e.id, note: `entity of ${e.recordInsights.count} records` };
  },
};
// 1,000 namesakes (one name, each their own birth date and e-mail): a search by the name answers
// 1,000 entities.
const manyNamesakes = {
  async setup({ port }) {
    const namesake = (i) => person(i, { id: `n${i}`, firstName: 'Lena', lastName: 'Huber',
      dateOfBirth: `${1900 + (i % 100)}-${String(1 + (Math.floor(i / 100) % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`,
      email: undefined, address: { city: `Town ${i}`, country: 'CH' } });
    for (let i = 0; i < 1000; i += 200) {
      await gql(port, MULTI_SUBMIT, { r0: batch(i, 100, namesake), r1: batch(i + 100, 100, namesake) });
    }
    if (!await waitReady(port, 300000)) return 'not assembled in 300 s';
    return { note: '1,000 namesakes' };
  },
};
// Aliases of the entity's records: 10,000 (4,000 values each), and 120, just within the bound.
for (const aliases of [10000, 120]) {
  attack(aliases === 120 ? 'response-at-bound' : 'response', 5, async ({ port, entityID }) => {
    let q = `{ entity(input: {id: "${entityID}"}) { entity {`;
    for (let i = 0; i < aliases; i++) q += ` a${i}: records { id }`;
    const r = await gql(port, q + ' } } }');
    return `${aliases} aliases: ${firstError(r) || 'data'} (${r.body ? r.body.length : 0} bytes)`;
  }, bigEntity);
}

// ---- bounds on what one request costs, framing --------------------------------------------------

// Clients that repeat a request until the attack's time (at most 20 s) is over; answers counted by
// their first error.
async function repeatFor(clients, ms, send) {
  const end = Date.now() + ms;
  const seen = new Map();
  await Promise.all(Array.from({ length: clients }, async () => {
    while (Date.now() < end) {
      const r = await send();
      const key = r.error ? `error ${r.error}` : firstError(r) || `status ${r.status}`;
      seen.set(key, (seen.get(key) || 0) + 1);
    }
  }));
  return [...seen].map(([k, n]) => `${n}x ${k.slice(0, 80)}`).join(' | ');
}
const REPEAT_MS = Math.min(ATTACK_MS, 20000);

// Raw bytes on one connection, sent piece by piece while the server reads them; resolves the
// status line the server answered (or what ended the connection).
function rawExchange(port, pieces) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    let seen = '';
    let done = false;
    const finish = (v) => { if (!done) { done = true; s.destroy(); resolve(v); } };
    s.on('data', (d) => {
      seen += d.toString('latin1');
      const m = seen.match(/^HTTP\/1\.1 (\d+)/);
      if (m) finish(`status ${m[1]}`);
    });
    let failure = null;
    s.on('error', (e) => { failure = e.code; });
    s.on('close', () => finish(seen ? seen.slice(0, 40)
      : failure ? `error ${failure} without an answer` : 'closed without an answer'));
    s.setTimeout(40000, () => finish('no answer in 40 s'));
    (async () => {
      for (const piece of pieces()) {
        if (done) return;
        await new Promise((r) => setImmediate(r));  // lets an answer in between pieces
        if (!s.write(piece)) {
          await new Promise((r) => {
            const go = () => { s.off('drain', go); s.off('close', go); r(); };
            s.on('drain', go);
            s.on('close', go);
          });
        }
      }
    })();
  });
}

const CHUNKED_HEAD = 'POST /graphql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' +
  'Transfer-Encoding: chunked\r\n\r\n';
const TYPENAME = '{"query":"{ __typename }"}';

// A chunk extension of 200 MiB on one connection.
attack('chunk-extension', 1, async ({ port }) => {
  const piece = Buffer.alloc(MIB, 0x61);
  const status = await rawExchange(port, function* () {
    yield CHUNKED_HEAD + `${TYPENAME.length.toString(16)};e=`;
    for (let i = 0; i < 200; i++) yield piece;
    yield `\r\n${TYPENAME}\r\n0\r\n\r\n`;
  });
  return `200 MiB extension: ${status}`;
});

// 16 clients repeating one query of 5,000 aliased searches.
attack('aliased-searches', 2, async ({ port }) => {
  let q = 'query($p: SearchParams!) {';
  for (let i = 0; i < 5000; i++) q += ` s${i}: search(input: {parameters: $p, page: 1}) { totalCount }`;
  q += ' }';
  for (let i = 0; i < 2; i++) await gql(port, SUBMIT, { r: batch(i * 100, 100) });
  await waitReady(port, ATTACK_MS);
  return `${Buffer.byteLength(q)} bytes: ` + await repeatFor(16, REPEAT_MS, () => gql(port, q, { p: ORDINARY }));
}, {});

// 16 clients repeating requests that end at the response's bound of values (1,000 aliases of the
// records of an entity of 2,000 records, 4,000 values each).
attack('response-bound-16', 2, async ({ port, entityID }) => {
  let q = `{ entity(input: {id: "${entityID}"}) { entity {`;
  for (let i = 0; i < 1000; i++) q += ` a${i}: records { id }`;
  q += ' } } }';
  return await repeatFor(16, REPEAT_MS, () => gql(port, q));
}, bigEntity);

// 16 clients repeating requests within the bound, each answering 480,000 values.
attack('response-at-bound-16', 2, async ({ port, entityID }) => {
  let q = `{ entity(input: {id: "${entityID}"}) { entity {`;
  for (let i = 0; i < 120; i++) q += ` a${i}: records { id }`;
  q += ' } } }';
  return await repeatFor(16, REPEAT_MS, () => gql(port, q));
}, bigEntity);

// 20 aliased searches each answering every record.
attack('aliased-searches-all', 2, async ({ port }) => {
  let q = 'query($p: SearchParams!) {';
  for (let i = 0; i < 20; i++) {
    q += ` s${i}: search(input: {parameters: $p}) { entities { id records { id source firstName lastName } } }`;
  }
  const r = await gql(port, q + ' }', { p: { source: 'crm', firstName: 'Lena', lastName: 'Huber', address: {} } });
  return `${firstError(r) || 'answered'} (${r.body ? r.body.length : 0} bytes)`;
}, { setup: (ctx) => manyNamesakes.setup(ctx) });

// 16 searches at once, each answering 1,000 entities with all their fields.
const ALL_FIELDS = `entities { id edges duplicates hits score consistency hitScore records { id source sourceID
  firstName lastName dateOfBirth email phone recordedAt address { street postalCode city country lat lng } } }`;
attack('large-searches-16', 2, async ({ port }) => {
  const q = `query($p: SearchParams!) { search(input: {parameters: $p}) { totalCount ${ALL_FIELDS} } }`;
  const p = { source: 'crm', firstName: 'Lena', lastName: 'Huber', address: {} };
  const rs = await Promise.all(Array.from({ length: 16 }, () => gql(port, q, { p })));
  const total = JSON.parse(rs[0].body).data?.search?.totalCount;
  const slowest = Math.round(Math.max(...rs.map((r) => r.ms)));
  return `answers: ${[...new Set(rs.map((r) => firstError(r) || 'data'))].join(' | ')}, ` +
    `${total} entities each, slowest ${slowest} ms`;
}, { setup: (ctx) => manyNamesakes.setup(ctx) });

// Framing: one request of each kind, the status it gets.
attack('framing', 3, async ({ port }) => {
  const q = Buffer.byteLength(TYPENAME).toString(16);
  const cases = {
    'size overflow': () => [CHUNKED_HEAD + 'fffffffffffffffffffff\r\n'],
    'size malformed': () => [CHUNKED_HEAD + 'zz\r\n'],
    'trailer 64 KiB': () => [CHUNKED_HEAD + `${q}\r\n${TYPENAME}\r\n0\r\nX-T: ${'a'.repeat(64 * KB)}\r\n\r\n`],
    'gzip, chunked': () => [CHUNKED_HEAD.replace('chunked', 'gzip, chunked') + `${q}\r\n${TYPENAME}\r\n0\r\n\r\n`],
    'two Host': () => ['POST /graphql HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n' +
      `Content-Type: application/json\r\nContent-Length: ${TYPENAME.length}\r\n\r\n${TYPENAME}`],
    'HEAD': () => ['HEAD /graphql HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'],
  };
  const out = [];
  for (const [name, pieces] of Object.entries(cases)) {
    const status = await rawExchange(port, function* () { yield* pieces(); });
    out.push(`${name}: ${status}`);
  }
  // HEAD: anything after the header is a body that must not be there.
  const head = await new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => s.write('HEAD /graphql HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'));
    let seen = '';
    s.on('data', (d) => { seen += d.toString('latin1'); });
    s.on('close', () => resolve(seen));
    s.on('error', () => resolve(seen));
  });
  out.push(`HEAD content after the header: ${head.split('\r\n\r\n')[1]?.length ?? 'none'} bytes`);
  return out.join(', ');
});

// WebSocket: a close code that is none, and messages never finished (empty continuations
// trickled for 40 s, after a first frame with data and after an empty one).
attack('ws-framing', 4, async ({ port }) => {
  const readClose = (socket, ms) => new Promise((resolve) => {
    let seen = Buffer.alloc(0);
    const t0 = Date.now();
    socket.on('data', (d) => { seen = Buffer.concat([seen, d]); });
    const done = () => {
      const i = seen.indexOf(0x88);
      resolve(i >= 0 && seen.length >= i + 4 ? `close ${seen.readUInt16BE(i + 2)} after ${Math.round((Date.now() - t0) / 1000)} s`
        : `no close frame after ${Math.round((Date.now() - t0) / 1000)} s`);
    };
    socket.on('close', done);
    setTimeout(() => { done(); socket.destroy(); }, ms);
  });
  const a = await wsInit(port);
  const code = Buffer.alloc(2);
  code.writeUInt16BE(5000);
  a.socket.write(frame(8, code));
  const bad = await readClose(a.socket, 5000);
  const unfinished = async (first, everyMs) => {
    const ws = await wsInit(port);
    ws.socket.write(first);
    const trickle = setInterval(() => { if (!ws.socket.destroyed) ws.socket.write(frame(0, Buffer.alloc(0), false)); }, everyMs);
    const closed = await readClose(ws.socket, 40000);
    clearInterval(trickle);
    return closed;
  };
  const [data, empty] = await Promise.all([
    unfinished(frame(1, Buffer.from('{"type":'), false), 1000),
    unfinished(frame(1, Buffer.alloc(0), false), 3000),
  ]);
  return `close code 5000: ${bad}; unfinished message: ${data}; of empty frames only: ${empty}`;
});

attack('descriptors', 6, async ({ port }) => {
  const sockets = [];
  for (let i = 0; i < 400; i++) sockets.push(await connect(port));
  await sleep(10000);
  sockets.forEach((s) => s.destroy());
  return '400 idle connections for 10 s, descriptor limit 256';
}, { nofile: 256 });

attack('ws-many-operations', 7, async ({ port, pid }) => {
  const ws = await wsInit(port);
  for (let i = 0; i < 1024; i++) {
    ws.socket.write(text(JSON.stringify({ id: `op${i}`, type: 'subscribe',
      payload: { query: 'subscription { entityEvents { type } }' } })));
  }
  await sleep(3000);
  const other = await wsInit(port);
  other.socket.write(text(JSON.stringify({ id: 'x', type: 'subscribe',
    payload: { query: '{ __typename }' } })));
  let answer = '';
  other.socket.on('data', (d) => { answer += d.toString('latin1'); });
  await sleep(2000);
  const threads = procStat(pid)?.threads;
  ws.socket.destroy();
  other.socket.destroy();
  return `threads ${threads}; another client's operation ${answer.includes('__typename') ? 'answered' : 'not answered'}`;
});

attack('partial-bodies', 8, async ({ port }) => {
  const chunk = Buffer.alloc(MIB, 0x20);
  const sockets = [];
  for (let i = 0; i < 120; i++) {
    const s = await connect(port);
    s.write(`POST /graphql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
      `Content-Length: ${8 * MIB}\r\n\r\n`);
    for (let k = 0; k < 7; k++) s.write(chunk);
    s.write(chunk.subarray(0, MIB - 1));
    sockets.push(s);
  }
  await sleep(5000);
  sockets.forEach((s) => s.destroy());
  return '120 bodies of 8 MiB less one byte';
});

attack('partial-ws-messages', 8, async ({ port }) => {
  const sockets = [];
  const head = Buffer.alloc(14);
  for (let i = 0; i < 150; i++) {
    const ws = await wsInit(port);
    if (ws.status !== 101) { sockets.push(ws.socket); continue; }
    // A text frame announcing 8 MiB, of which all but one byte is sent.
    head[0] = 0x81; head[1] = 0x80 | 127; head.writeBigUInt64BE(BigInt(8 * MIB), 2);
    crypto.randomBytes(4).copy(head, 10);
    ws.socket.write(head);
    ws.socket.write(Buffer.alloc(8 * MIB - 1, 0x20));
    sockets.push(ws.socket);
  }
  await sleep(5000);
  sockets.forEach((s) => s.destroy());
  return '150 WebSocket messages of 8 MiB less one byte';
});

attack('conditions', 9, async ({ port }) => {
  const c = Array.from({ length: 100000 }, (_, i) => ({ field: 'firstName', equals: `n${i}` }));
  const r = await gql(port, SEARCH, { p: ORDINARY, c });
  const at = await gql(port, SEARCH, { p: ORDINARY, c: c.slice(0, 100) });
  return `100,000: ${firstError(r) || 'answered'}; 100: ${firstError(at) || 'answered'}`;
});

attack('slow-headers', 10, async ({ port }) => {
  const sockets = [];
  let got408 = 0;
  for (let i = 0; i < 200; i++) {
    const s = await connect(port);
    s.on('data', (d) => { if (d.toString().startsWith('HTTP/1.1 408')) got408++; });
    s.write('POST /graphql HTTP/1.1\r\n');
    sockets.push(s);
  }
  for (let t = 0; t < 12; t++) {
    sockets.forEach((s) => { if (!s.destroyed) s.write('X'); });
    await sleep(1000);
  }
  sockets.forEach((s) => s.destroy());
  return `200 connections, one header byte a second for 12 s; 408 answers: ${got408}`;
});

attack('sighup', 11, async ({ port, server }) => {
  for (let i = 0; i < 3; i++) await gql(port, SUBMIT, { r: batch(i * 100, 100) });
  server.child.kill('SIGHUP');
  for (let i = 0; i < 100 && !server.exit; i++) await sleep(100);
  return `after SIGHUP: ${server.exit ? `exit ${server.exit.code} signal ${server.exit.signal}` : 'still running'}`;
}, { expectsExit: true });

// ---- header fields, request JSON, declared bodies, HTTP details (issue 65: 2, 3, 5, 8) ----------

// Connections each holding a socket until the attack's time is over or the server closes it,
// opened count at a time; resolves the first status line each got, counted.
async function holdConnections(port, count, send, { reconnect = false, ms = ATTACK_MS } = {}) {
  const end = Date.now() + ms;
  const seen = new Map();
  const one = () => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => send(s));
    let head = '';
    let noted = false;
    const note = (k) => { if (!noted) { noted = true; seen.set(k, (seen.get(k) || 0) + 1); } };
    s.on('data', (d) => {
      head += d.toString('latin1', 0, Math.min(d.length, 64));
      const m = head.match(/^HTTP\/1\.1 (\d+)/);
      if (m) note(`status ${m[1]}`);
    });
    s.on('error', (e) => note(`error ${e.code}`));
    s.on('close', () => { note('closed without an answer'); resolve(); });
    const t = setInterval(() => { if (Date.now() >= end) { clearInterval(t); s.destroy(); } }, 200);
    s.on('close', () => clearInterval(t));
  });
  await Promise.all(Array.from({ length: count }, async () => {
    do { await one(); } while (reconnect && Date.now() < end);
  }));
  return [...seen].map(([k, n]) => `${n}x ${k}`).join(' | ');
}

// 800 connections each sending 52,000 empty header fields (`X:`, 208 KB) after Content-Length: 100,
// and no body.
attack('header-empty-fields', '65.2', async ({ port }) => {
  const fields = Buffer.from('X:\r\n'.repeat(52000));
  const head = 'POST /graphql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' +
    'Content-Length: 100\r\n';
  return '800 connections: ' + await holdConnections(port, 800, (s) => {
    s.write(head);
    s.write(fields);
    s.write('\r\n');
  });
});

// 32 clients repeating 8 MiB bodies whose unused variable holds 4.2 million zeros.
attack('json-zeros', '65.3', async ({ port }) => {
  const zeros = Math.floor((8 * MIB - 64) / 2);
  const body = `{"query":"{ __typename }","variables":{"x":[0${',0'.repeat(zeros - 1)}]}}`;
  return `${zeros} zeros, ${Buffer.byteLength(body)} bytes: ` +
    await repeatFor(32, REPEAT_MS, () => post(port, body));
});

// 1,200 connections that declare bodies of 256 KiB, send none, and connect again once closed.
attack('declared-bodies', '65.5', async ({ port }) => {
  const head = 'POST /graphql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' +
    `Content-Length: ${256 * KB}\r\n\r\n`;
  return '1,200 connections, reconnecting: ' +
    await holdConnections(port, 1200, (s) => s.write(head), { reconnect: true });
});

// Expect: 100-continue on a body of 2 MiB (a client that waits up to 1 s for the interim answer,
// as curl does), a POST offering an upgrade to h2c, and refusals for want of connections (300
// connections in mid-header hold every descriptor of 256) with the log lines they cost.
attack('http-details', '65.8', async ({ port }) => {
  const out = [];
  const body = JSON.stringify({ query: '{ __typename }', variables: { pad: 'x'.repeat(2 * MIB) } });
  const expect = await new Promise((resolve) => {
    const t0 = Date.now();
    const s = net.connect(port, '127.0.0.1', () => s.write('POST /graphql HTTP/1.1\r\nHost: 127.0.0.1\r\n' +
      `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` +
      'Expect: 100-continue\r\n\r\n'));
    let seen = '';
    let sent = false;
    let waited = null;
    const send = () => { if (!sent) { sent = true; waited = Date.now() - t0; s.write(body); } };
    const timer = setTimeout(send, 1000);
    s.on('data', (d) => {
      seen += d.toString('latin1');
      if (seen.startsWith('HTTP/1.1 100')) { clearTimeout(timer); send(); }
      const final = seen.replace(/^HTTP\/1\.1 100[^\r]*\r\n\r\n/, '').match(/^HTTP\/1\.1 (\d+)/);
      if (final) { s.destroy(); resolve(`status ${final[1]} after ${Date.now() - t0} ms (body sent after ${waited} ms)`); }
    });
    s.on('error', () => resolve(`error after ${Date.now() - t0} ms`));
    setTimeout(() => { s.destroy(); resolve('no answer in 10 s'); }, 10000);
  });
  out.push(`Expect 100-continue, 2 MiB: ${expect}`);
  const h2c = await post(port, { query: '{ __typename }' }, { headers: { Connection: 'Upgrade, HTTP2-Settings',
    Upgrade: 'h2c', 'HTTP2-Settings': 'AAMAAABkAARAAAAAAAIAAAAA' } });
  out.push(`POST with Upgrade: h2c: ${h2c.status} ${firstError(h2c) || 'data'}`);
  const holders = [];
  for (let i = 0; i < 300; i++) {
    const s = await connect(port);
    s.write('POST /graphql HTTP/1.1\r\n');
    holders.push(s);
  }
  const refusals = await repeatFor(16, 8000, () => post(port, { query: '{ __typename }' }, { timeoutMs: 5000 }));
  holders.forEach((s) => s.destroy());
  out.push(`with every connection held (8 s): ${refusals}`);
  return out.join('; ');
}, { nofile: 256 });

// ---- what a request really costs: coercion errors, fair lanes -----------------------------------

// The README's unpaged search and a paged one, each sent every 250 ms on a fresh connection while
// run() goes on; answers run()'s result with the slowest of each and the refusals.
const README_SEARCH = '{ search(input: {parameters: {source: "crm", email: "anna.meier@example.org", ' +
  'address: {}}}) { totalCount entities { id records { id firstName lastName } } } }';
const PAGED_SEARCH = `query($p: SearchParams!) { search(input: {parameters: $p, page: 1, pageSize: 10})
  { totalCount entities { id records { id firstName lastName } } } }`;
const README_PERSON = { id: 'readme-anna', source: 'crm', firstName: 'Anna', lastName: 'Meier',
  email: 'anna.meier@example.org', address: {} };
async function withProbes(port, run) {
  let on = true;
  const slowest = { readme: 0, paged: 0 };
  let refused = 0;
  let probes = 0;
  const probe = async (key, send) => {
    const pending = [];
    while (on) {
      pending.push(send().then((r) => {
        probes++;
        if (r.status !== 200 || JSON.parse(r.body).errors) refused++;
        slowest[key] = Math.max(slowest[key], r.ms);
      }));
      await sleep(250);
    }
    await Promise.all(pending);
  };
  const probers = Promise.all([
    probe('readme', () => gql(port, README_SEARCH, {}, { timeoutMs: ATTACK_MS * 3 })),
    probe('paged', () => gql(port, PAGED_SEARCH, { p: ORDINARY }, { timeoutMs: ATTACK_MS * 3 })),
  ]);
  let result;
  try {
    result = await run();
  } finally {
    on = false;
    await probers;
  }
  return `${result}; probes: readme slowest ${Math.round(slowest.readme)} ms, paged slowest ` +
    `${Math.round(slowest.paged)} ms, ${refused} of ${probes} refused`;
}

// The variable of one submission holding n empty records: every record misses its two required
// fields. 2.7 million (an 8 MB body) took the process past 3 GiB; 100,000 answered 200,000 errors.
attack('coercion-errors', 1, async ({ port, server }) => {
  const out = [];
  for (const n of [100000, 2700000]) {
    const body = `{"query":${JSON.stringify(SUBMIT)},"variables":{"r":[${'{},'.repeat(n - 1)}{}]}}`;
    const r = await post(port, body, { timeoutMs: 60000 });
    let errors = null;
    try { errors = JSON.parse(r.body).errors.length; } catch (e) { /* no JSON answer */ }
    out.push(`${n} records (${(body.length / MIB).toFixed(1)} MiB): ${r.error || `status ${r.status}`}, ` +
      `${errors} errors, ${r.body ? r.body.length : 0} bytes`);
    if (server.exit) break;
  }
  return out.join(' | ');
});

// Submits the README's person and 200 others, and waits for their assembly.
const readmeData = {
  async setup({ port }) {
    await gql(port, SUBMIT, { r: [README_PERSON] });
    for (let i = 0; i < 2; i++) await gql(port, SUBMIT, { r: batch(i * 100, 100) });
    if (!await waitReady(port, 120000)) return 'not assembled in 120 s';
    return { note: 'README person and 200 others' };
  },
};
// 11 aliased README searches in one query, each for the first page (unpaged, 11 would pass the
// bound of 2,000 entities): heavy by its count of searches.
const ELEVEN_SEARCHES = `{ ${Array.from({ length: 11 }, (_, i) => `s${i}: search(input: {parameters: ` +
  '{source: "crm", email: "anna.meier@example.org", address: {}}, page: 1}) { totalCount entities ' +
  '{ id records { id firstName lastName } } }').join(' ')} }`;

// 16 clients repeating 11 aliased README searches.
attack('readme-searches-16', 6, async ({ port }) =>
  withProbes(port, () => repeatFor(16, REPEAT_MS, () => gql(port, ELEVEN_SEARCHES))), readmeData);

// 1,100 heavy requests (11 aliased README searches each) at once, each on its own connection.
attack('heavy-1100', 6, async ({ port }) => withProbes(port, async () => {
  const rs = await Promise.all(Array.from({ length: 1100 },
    () => gql(port, ELEVEN_SEARCHES, {}, { timeoutMs: 120000 })));
  const seen = new Map();
  for (const r of rs) {
    const key = r.error ? `error ${r.error}` : firstError(r) || `status ${r.status}`;
    seen.set(key, (seen.get(key) || 0) + 1);
  }
  return `${[...seen].map(([k, n]) => `${n}x ${k.slice(0, 60)}`).join(' | ')}, last answered after ` +
    `${Math.round(Math.max(...rs.map((r) => r.ms)))} ms`;
}), readmeData);

// CROWD namesakes (20,001 by default; one name, each their own birth date, e-mail and town, each
// submitted alone so that each is an entity of its own): a search by the name matches them all.
// Their assembly compares each with the namesakes before it, so it takes long; CROWD makes it
// smaller.
const MANY = Number(process.env.CROWD || 20001);
const NAMESAKE = { source: 'crm', firstName: 'Mira', lastName: 'Brunner', address: {} };
const ALONE = `mutation(${Array.from({ length: REQUEST_BOUND }, (_, k) => `$r${k}: RecordInput!`).join(', ')}) {
  ${Array.from({ length: REQUEST_BOUND }, (_, k) => `s${k}: submit(input: {records: [$r${k}]}) { recordsAdded }`).join(' ')} }`;
const crowd = {
  async setup({ port }) {
    await gql(port, SUBMIT, { r: [README_PERSON] });
    const one = (i) => ({ id: `m${i}`, source: 'crm', firstName: 'Mira', lastName: 'Brunner',
      dateOfBirth: `${1900 + (i % 100)}-${String(1 + (Math.floor(i / 100) % 12)).padStart(2, '0')}-` +
        `${String(1 + (Math.floor(i / 1200) % 28)).padStart(2, '0')}`,
      email: `m${i}@example.org`, address: { city: `Town ${i}`, country: 'CH' } });
    for (let i = 0; i < MANY; i += REQUEST_BOUND) {
      const v = {};
      for (let k = 0; k < REQUEST_BOUND; k++) v[`r${k}`] = one(Math.min(i + k, MANY - 1));
      await gql(port, ALONE, v, { timeoutMs: 300000 });
    }
    if (!await waitReady(port, 1800000)) return 'not assembled in 1,800 s';
    const r = await gql(port, SEARCH, { p: NAMESAKE });
    return { note: `${JSON.parse(r.body).data?.search?.totalCount} namesakes` };
  },
};
// 16 clients repeating 10 aliased searches of page size 100 (ids only), each matching the crowd;
// then 16 clients repeating one unpaged search of ids only matching it.
const TEN_PAGES = `query($p: SearchParams!) { ${Array.from({ length: 10 }, (_, i) =>
  `s${i}: search(input: {parameters: $p, page: ${i + 1}, pageSize: 100}) { totalCount entities { id } }`).join(' ')} }`;
const CROWD_IDS = '{ search(input: {parameters: {source: "crm", firstName: "Mira", lastName: "Brunner", ' +
  'address: {}}}) { totalCount entities { id } } }';
attack('near-heavy-16', 6, async ({ port }) => {
  const pages = await withProbes(port,
    () => repeatFor(16, REPEAT_MS, () => gql(port, TEN_PAGES, { p: NAMESAKE })));
  const unpaged = await withProbes(port, () => repeatFor(16, REPEAT_MS, () => gql(port, CROWD_IDS)));
  return `10 pages of 100: ${pages} || unpaged ids: ${unpaged}`;
}, crowd);

// conns WebSocket connections, each keeping inFlight operations running for REPEAT_MS, the
// operations of ops in turn: each sent again once the server ended the one before (its complete,
// or its error). The answers counted by their first error.
async function wsRepeat(ctx, conns, inFlight, ops) {
  const end = Date.now() + REPEAT_MS;
  const seen = new Map();
  const note = (key) => seen.set(key, (seen.get(key) || 0) + 1);
  await Promise.all(Array.from({ length: conns }, async (_, k) => {
    let sent = 0;
    while (Date.now() < end && !ctx.server.exit) {
      const c = await wsClient(ctx.port);
      if (c.status !== 101) { note(`upgrade ${c.status}`); await sleep(100); continue; }
      if (!await c.until((m) => m.some((x) => x.includes('connection_ack')), 5000)) {
        note('no acknowledgement');
        c.socket.destroy();
        continue;
      }
      c.messages.length = 0;
      const sendNext = () => {
        const op = ops[sent % ops.length];
        c.send(subscribe(`w${k}-${sent++}`, op.query, op.variables));
      };
      for (let i = 0; i < inFlight; i++) sendNext();
      while (Date.now() < end && c.closed === null) {
        await c.until((m) => m.length > 0, end - Date.now());
        for (const m of c.messages.splice(0)) {
          const j = JSON.parse(m);
          if (j.type === 'next') note(j.payload.errors ? `error ${j.payload.errors[0].message}` : 'answered');
          if (j.type === 'error') note(`error ${(j.payload[0] || j.payload).message}`);
          if ((j.type === 'complete' || j.type === 'error') && Date.now() < end) sendNext();
        }
      }
      if (c.closed !== null) note(`closed ${c.closed}`);
      c.socket.destroy();
    }
  }));
  return [...seen].map(([key, n]) => `${n}x ${key.slice(0, 80)}`).join(' | ');
}

// The attacks of near-heavy-16 over WebSocket, 16 connections each: the ten pages sent again once
// answered, the same with 8 of them running on each connection, the unpaged search of ids, and a
// page of 100 ids beside a page of 10 with record fields.
const TEN_PAGES_OP = { query: TEN_PAGES, variables: { p: NAMESAKE } };
const CROWD_IDS_OP = { query: CROWD_IDS };
const PAGE_OF_100 = { query: `query($p: SearchParams!) { search(input: {parameters: $p, page: 1,
  pageSize: 100}) { totalCount entities { id } } }`, variables: { p: NAMESAKE } };
const PAGE_OF_10 = { query: `query($p: SearchParams!) { search(input: {parameters: $p, page: 1,
  pageSize: 10}) { totalCount entities { id records { id firstName lastName dateOfBirth } } } }`,
variables: { p: NAMESAKE } };
const wsCrowd = [
  ['ws-ten-pages-16', 1, [TEN_PAGES_OP]],
  ['ws-ten-pages-16x8', 8, [TEN_PAGES_OP]],
  ['ws-unpaged-ids-16', 1, [CROWD_IDS_OP]],
  ['ws-two-pages-16', 1, [PAGE_OF_100, PAGE_OF_10]],
];
for (const [name, inFlight, ops] of wsCrowd) {
  attack(name, 6, async (ctx) => wsRepeat(ctx, 16, inFlight, ops), crowd);
}

// ---- WebSocket costs: messages parsed off the I/O threads, subscriptions, empty frames ---------

// A WebSocket client on a raw socket that reads the server's frames (unmasked; a long message in
// several): messages() holds the text messages received, closed the close code (or 'reset').
// With onMessage, each text message goes to it instead.
async function wsClient(port, { protocol = 'graphql-transport-ws', read = true, onMessage } = {}) {
  const ws = await wsOpen(port, { protocol });
  const c = { socket: ws.socket, status: ws.status, messages: [], closed: null, waiters: [] };
  if (ws.status !== 101) { c.closed = `status ${ws.status}`; return c; }
  ws.socket.write(text(JSON.stringify({ type: 'connection_init' })));
  let buf = Buffer.alloc(0);
  let pieces = [];
  const wake = () => { const w = c.waiters; c.waiters = []; w.forEach((f) => f()); };
  ws.socket.on('data', (d) => {
    buf = buf.length ? Buffer.concat([buf, d]) : d;
    for (;;) {
      if (buf.length < 2) break;
      let len = buf[1] & 0x7f;
      let at = 2;
      if (len === 126) { if (buf.length < 4) break; len = buf.readUInt16BE(2); at = 4; }
      else if (len === 127) { if (buf.length < 10) break; len = Number(buf.readBigUInt64BE(2)); at = 10; }
      if (buf.length < at + len) break;
      const op = buf[0] & 0x0f;
      const fin = (buf[0] & 0x80) !== 0;
      const payload = buf.subarray(at, at + len);
      buf = buf.subarray(at + len);
      if (op === 1 || op === 0) {
        // A long message comes in several frames: a text frame, then continuations.
        pieces.push(Buffer.from(payload));
        if (fin) {
          const m = Buffer.concat(pieces).toString();
          pieces = [];
          if (onMessage) onMessage(m);
          else c.messages.push(m);
        }
      } else if (op === 8) c.closed = len >= 2 ? payload.readUInt16BE(0) : 1005;
    }
    wake();
  });

  ws.socket.on('close', () => { if (c.closed === null) c.closed = 'reset'; wake(); });
  ws.socket.on('error', () => {});
  c.send = (obj) => { if (!ws.socket.destroyed) ws.socket.write(text(JSON.stringify(obj))); };
  // Waits until pred(messages) holds, the connection closes, or ms pass.
  c.until = async (pred, ms = 10000) => {
    const end = Date.now() + ms;
    while (!pred(c.messages) && c.closed === null && Date.now() < end) {
      await new Promise((r) => { c.waiters.push(r); setTimeout(r, Math.max(1, end - Date.now())); });
    }
    return pred(c.messages);
  };
  if (!read) {
    // Takes the acknowledgement, then reads nothing more.
    await c.until((m) => m.length > 0, 5000);
    ws.socket.pause();
  }
  return c;
}
// Waits until socket can take more, or closes.
function drained(socket) {
  return new Promise((r) => {
    const go = () => { socket.off('drain', go); socket.off('close', go); r(); };
    socket.on('drain', go);
    socket.on('close', go);
  });
}
const EVENTS = 'subscription { entityEvents { type data { entities { id recordIDs } } } }';
const subscribe = (id, query = EVENTS, variables) => ({ id, type: 'subscribe',
  payload: variables ? { query, variables } : { query } });

// Four clients submitting one record per request, one request after another, for ms: the records
// accepted and the requests refused or failed.
async function submitters(port, ms, from = 900000) {
  const end = Date.now() + ms;
  let next = from;
  let accepted = 0;
  let refused = 0;
  let slowest = 0;
  await Promise.all(Array.from({ length: 4 }, async () => {
    while (Date.now() < end) {
      const r = await gql(port, SUBMIT, { r: [person(next++)] }, { timeoutMs: ms + 30000 });
      slowest = Math.max(slowest, r.ms || 0);
      if (r.status === 200 && !firstError(r)) accepted++;
      else refused++;
    }
  }));
  return `submitters: ${accepted} records accepted, ${refused} refused, slowest ${Math.round(slowest)} ms`;
}
const SUBMIT_MS = Math.min(ATTACK_MS, 40000);

// What the submitters get with no attack, to set beside the attacks below.
attack('submitters-alone', 7, async ({ port }) => submitters(port, SUBMIT_MS));

// Connections sending 8 MiB subscribe messages whose variables hold 4.2 million zeros, one after
// another for the attack's time (issue: two stalled every client, eight for 6.9 s).
function zeros() {
  const head = JSON.stringify(subscribe('z', 'subscription { entityEvents { type } }', { z: [] })).slice(0, -4);
  const n = Math.floor((8 * MIB - head.length - 8) / 2);
  return Buffer.from(head + '0,'.repeat(n - 1) + '0]}}}');
}
for (const conns of [2, 8]) {
  attack(`ws-zeros-${conns}`, 4, async (ctx) => {
    const message = zeros();
    const end = Date.now() + REPEAT_MS;
    let sent = 0;
    const closes = new Map();
    await Promise.all(Array.from({ length: conns }, async (_, k) => {
      while (Date.now() < end && !ctx.server.exit) {
        const c = await wsClient(ctx.port);
        if (c.status !== 101) { closes.set(c.closed, (closes.get(c.closed) || 0) + 1); await sleep(100); continue; }
        await c.until((m) => m.some((x) => x.includes('connection_ack')), 5000);
        while (Date.now() < end && c.closed === null && !c.socket.destroyed) {
          // Written as fast as the server takes them.
          const f = frame(1, Buffer.from(message.toString().replace('"id":"z"', `"id":"z${k}-${sent}"`)));
          sent++;
          if (!c.socket.write(f)) await drained(c.socket);
        }
        if (c.closed !== null) closes.set(c.closed, (closes.get(c.closed) || 0) + 1);
        c.socket.destroy();
      }
    }));
    return `${conns} connections, ${(message.length / MIB).toFixed(2)} MiB messages: ` +
      `${sent} sent; closes ${[...closes].map(([k, n]) => `${n}x ${k}`).join(' ') || 'none'}`;
  });
}

// 8 connections that subscribe and complete 64 subscriptions in a loop, beside the submitters
// (issue: 700-800 records accepted, 1.3 GiB).
attack('ws-subscribe-churn', 7, async (ctx) => {
  const end = Date.now() + SUBMIT_MS;
  let started = 0;
  let refused = 0;
  const churn = Array.from({ length: 8 }, async (_, k) => {
    let round = 0;
    while (Date.now() < end && !ctx.server.exit) {
      const c = await wsClient(ctx.port);
      if (c.status !== 101) { await sleep(100); continue; }
      await c.until((m) => m.some((x) => x.includes('connection_ack')), 5000);
      while (Date.now() < end && c.closed === null) {
        for (let i = 0; i < 64; i++) c.send(subscribe(`c${k}-${round}-${i}`));
        for (let i = 0; i < 64; i++) c.send({ id: `c${k}-${round}-${i}`, type: 'complete' });
        started += 64;
        round++;
        refused += c.messages.filter((m) => m.includes('too many subscriptions')).length;
        c.messages.length = 0;
        await new Promise((r) => setImmediate(r));
        if (c.socket.writableLength > MIB) await sleep(10);
      }
      c.socket.destroy();
    }
  });
  const sub = await submitters(ctx.port, SUBMIT_MS);
  await Promise.all(churn);
  return `${sub}; ${started} subscriptions sent by 8 connections, ${refused} refused ` +
    'for their rate';
});

// 1,000 connections of one live subscription each, half of them never reading, beside the
// submitters (issue: 4 submitters' records fell from 40,000 to 2,000-2,400 in 40 s).
attack('ws-live-subscribers', 7, async (ctx) => {
  const clients = [];
  for (let i = 0; i < 1000; i += 50) {
    clients.push(...await Promise.all(Array.from({ length: 50 }, async (_, k) => {
      const c = await wsClient(ctx.port, { read: (i + k) % 2 === 0 });
      if (c.send) c.send(subscribe(`s${i + k}`));
      return c;
    })));
  }
  await sleep(1000);
  const sub = await submitters(ctx.port, SUBMIT_MS);
  const reading = clients.filter((c, i) => i % 2 === 0);
  const events = reading.reduce((n, c) => n + c.messages.filter((m) => m.includes('"next"')).length, 0);
  const closed = clients.filter((c) => c.closed !== null).length;
  clients.forEach((c) => c.socket.destroy());
  return `${sub}; ${events} events to the 500 reading subscribers, ${closed} connections closed`;
}, { nofile: 4096 });

// 16 connections of 64 subscriptions each, then another client's query and subscription over
// WebSocket (issue: all 1,024 operations taken, every other client refused).
attack('ws-operations-taken', 7, async (ctx) => {
  const hogs = [];
  let held = 0;
  for (let k = 0; k < 16; k++) {
    const c = await wsClient(ctx.port);
    await c.until((m) => m.some((x) => x.includes('connection_ack')), 5000);
    for (let i = 0; i < 64; i++) c.send(subscribe(`h${k}-${i}`));
    hogs.push(c);
  }
  await sleep(3000);
  for (const c of hogs) held += 64 - c.messages.filter((m) => m.includes('"error"')).length;
  const other = await wsClient(ctx.port);
  await other.until((m) => m.some((x) => x.includes('connection_ack')), 5000);
  other.send(subscribe('q', '{ __typename }'));
  other.send(subscribe('s'));
  await other.until((m) => m.some((x) => x.includes('"q"') && x.includes('__typename')) ||
    m.some((x) => x.includes('"error"')), 5000);
  await sleep(500);
  const query = other.messages.some((x) => x.includes('__typename')) ? 'answered' : 'refused';
  const subscription = other.messages.some((x) => x.includes('"s"') && x.includes('"error"')) ? 'refused' : 'running';
  hogs.forEach((c) => c.socket.destroy());
  other.socket.destroy();
  return `the 16 connections hold ${held} operations; another client's query ${query}, its subscription ${subscription}`;
});

// 2 connections sending messages made of empty continuation frames, each message finished within
// 25 s (issue: 112 s of server processor for 6 s of the client's). A closed connection opens
// again. The driver's own processor time is reported beside the server's.
attack('ws-empty-frames', 8, async (ctx) => {
  const empty = frame(0, Buffer.alloc(0), false);
  const burst = Buffer.concat(Array.from({ length: 4096 }, () => empty));
  const end = Date.now() + REPEAT_MS;
  const cpu0 = process.cpuUsage();
  let frames = 0;
  let messages = 0;
  const closes = new Map();
  await Promise.all(Array.from({ length: 2 }, async () => {
    while (Date.now() < end && !ctx.server.exit) {
      const c = await wsClient(ctx.port);
      if (c.status !== 101) { await sleep(100); continue; }
      await c.until((m) => m.some((x) => x.includes('connection_ack')), 5000);
      while (Date.now() < end && c.closed === null) {
        const stop = Math.min(end, Date.now() + 20000);
        c.socket.write(frame(1, Buffer.alloc(0), false));
        while (Date.now() < stop && c.closed === null && !c.socket.destroyed) {
          if (!c.socket.write(burst)) await drained(c.socket);
          frames += 4096;
        }
        c.socket.write(frame(0, Buffer.from('{"type":"ping"}'), true));
        messages++;
        await sleep(50);
      }
      closes.set(c.closed, (closes.get(c.closed) || 0) + 1);
      c.socket.destroy();
    }
  }));
  const cpu = process.cpuUsage(cpu0);
  return `${frames} empty frames in ${messages} messages; driver processor ` +
    `${((cpu.user + cpu.system) / 1e6).toFixed(1)} s; closes ${[...closes].map(([k, n]) => `${n}x ${k}`).join(' ')}`;
});

// ---- running -----------------------------------------------------------------------------------

async function runAttack(a) {
  const server = await startServer(a.nofile);
  const { port } = server;
  const pid = server.child.pid;
  const ctx = { port, pid, server };
  let note = '';
  if (a.setup) {
    const s = await a.setup(ctx);
    if (typeof s === 'string') note = s;
    else { Object.assign(ctx, s); note = s.note || ''; }
  }
  const before = procStat(pid);
  let peak = before ? before.rss : 0;
  let killed = false;
  const sampler = setInterval(() => {
    const s = procStat(pid);
    if (!s) return;
    peak = Math.max(peak, s.rss);
    if (s.rss > MAX_RSS_MIB && !killed) {
      killed = true;
      server.child.kill('SIGKILL');
    }
  }, 50);
  // Ordinary searches of each kind, one every 250 ms on a fresh connection, while the attack runs,
  // made by a thread of their own: the attacks keep the main thread busy.
  const prober = new Worker(__filename, { workerData: { probePort: port } });
  const probed = new Promise((resolve) => prober.on('message', resolve));
  const stopProbes = async () => { prober.postMessage('stop'); const r = await probed; await prober.terminate(); return r; };
  const t0 = Date.now();
  const linesBefore = server.stderrLines;
  let result;
  try {
    result = await Promise.race([a.run(ctx), sleep(ATTACK_MS * 3).then(() => 'attack timed out'),
      (async () => { while (!server.exit) await sleep(100); return 'the server ended'; })()]);
  } catch (e) {
    result = `driver error: ${e.message}`;
  }
  await sleep(500);
  const probes = await stopProbes();
  clearInterval(sampler);
  const after = procStat(pid);
  const alive = !server.exit && (await gql(port, SEARCH, { p: ORDINARY }, { timeoutMs: 10000 })).status === 200;
  const logLines = server.stderrLines - linesBefore;
  await stopServer(server);
  const slowest = (k) => (probes[k].ms.length ? Math.round(Math.max(...probes[k].ms)) : null);
  const row = {
    attack: a.name, fault: a.fault,
    survived: killed ? `KILLED past ${MAX_RSS_MIB} MiB` : a.expectsExit ? 'n/a' : alive ? 'yes'
      : `NO ${JSON.stringify(server.exit)}`,
    peak_rss_mib: Math.round(Math.max(peak, after ? after.hwm : 0)),
    cpu_s: after && before ? Number((after.cpu - before.cpu).toFixed(2)) : null,
    seconds: Number(((Date.now() - t0) / 1000).toFixed(1)),
    unpaged: probes.unpaged.ms.length, unpaged_refused: probes.unpaged.refused,
    max_unpaged_ms: slowest('unpaged'),
    paged: probes.paged.ms.length, paged_refused: probes.paged.refused, max_paged_ms: slowest('paged'),
    ws_unpaged: probes.ws_unpaged.ms.length, ws_unpaged_refused: probes.ws_unpaged.refused,
    max_ws_unpaged_ms: slowest('ws_unpaged'),
    ws_paged: probes.ws_paged.ms.length, ws_paged_refused: probes.ws_paged.refused,
    max_ws_paged_ms: slowest('ws_paged'),
    log_lines: logLines,
    note: [note, result].filter(Boolean).join('; '),
  };
  console.log(JSON.stringify(row));
  return row;
}

async function main() {
  const rows = [];
  for (const a of attacks) {
    if (ONLY && !ONLY.has(a.name)) continue;
    rows.push(await runAttack(a));
  }
  console.log('\nattack                     fault survived  peak RSS  cpu s  slowest ms: POST unpaged/paged,' +
    ' WS unpaged/paged  refused: POST, WS');
  for (const r of rows) {
    console.log(`${r.attack.padEnd(27)}${String(r.fault).padStart(5)} ${String(r.survived).padEnd(9)}` +
      `${String(r.peak_rss_mib).padStart(5)} MiB${String(r.cpu_s).padStart(7)}  ` +
      `${r.max_unpaged_ms}/${r.max_paged_ms}, ${r.max_ws_unpaged_ms}/${r.max_ws_paged_ms}`.padEnd(38) +
      `${r.unpaged_refused}/${r.paged_refused}, ${r.ws_unpaged_refused}/${r.ws_paged_refused}`);
  }
}

// The prober's thread: ordinary searches of each kind until told to stop, then their latencies and
// refusals.
async function probe(port) {
  let attacking = true;
  parentPort.on('message', () => { attacking = false; });
  const t0 = Date.now();
  const kinds = [...Object.keys(PROBES), ...Object.keys(PROBES).map((k) => `ws_${k}`)];
  const probes = Object.fromEntries(kinds.map((k) => [k, { ms: [], refused: 0 }]));
  const record = (kind, ok, ms, why) => {
    if (ok) probes[kind].ms.push(ms);
    else probes[kind].refused++;
    if (process.env.PROBE_LOG && (!ok || ms > 1000)) {
      console.error(`${kind} probe at ${((Date.now() - t0 - ms) / 1000).toFixed(1)} s: ` +
        `${Math.round(ms)} ms, ${why}`);
    }
  };
  const pending = [];
  const sockets = Object.fromEntries(Object.keys(PROBES).map((k) => [k, wsProber(port, `ws_${k}`, record)]));
  while (attacking) {
    for (const [kind, query] of Object.entries(PROBES)) {
      pending.push(gql(port, query, undefined, { timeoutMs: ATTACK_MS }).then((r) => {
        let ok = r.status === 200;
        try { ok = ok && !JSON.parse(r.body).errors; } catch (e) { ok = false; }
        record(kind, ok, r.ms, r.error || `status ${r.status}`);
      }));
      sockets[kind].send(query);
    }
    await sleep(250);
  }
  await Promise.all([...pending, ...Object.values(sockets).map((w) => w.stop())]);
  parentPort.postMessage(probes);
}

// A probe's WebSocket (graphql-transport-ws): send(query) starts the query as an operation of its
// own and records its first answer (an error, or the connection's end, as a refusal); a closed
// connection is opened again for the next query. stop() waits for the answers still due, at most
// ATTACK_MS, and counts the ones that did not come as refused.
function wsProber(port, kind, record) {
  let client = null;
  let n = 0;
  const due = new Map();  // operation id -> the time it was sent
  const settle = (id, ok, why) => {
    const sent = due.get(id);
    if (sent === undefined) return;
    due.delete(id);
    record(kind, ok, Number(process.hrtime.bigint() - sent) / 1e6, why);
  };
  const onMessage = (m) => {
    const j = JSON.parse(m);
    if (j.type === 'next') settle(j.id, !j.payload.errors, 'errors');
    else if (j.type === 'error') settle(j.id, false, 'error message');
  };
  const open = async () => {
    const c = await wsClient(port, { onMessage });
    if (c.status === 101) c.socket.on('close', () => { for (const id of [...due.keys()]) settle(id, false, 'closed'); });
    return c;
  };
  let opening = null;
  return {
    send(query) {
      const id = `probe${n++}`;
      due.set(id, process.hrtime.bigint());
      if (!opening || (client && (client.closed !== null || client.status !== 101))) {
        opening = open().then((c) => { client = c; return c; });
      }
      opening.then((c) => {
        if (c.status !== 101) return settle(id, false, `upgrade ${c.status}`);
        c.send(subscribe(id, query));
      });
    },
    async stop() {
      const end = Date.now() + ATTACK_MS;
      while (due.size > 0 && Date.now() < end) await sleep(50);
      for (const id of [...due.keys()]) settle(id, false, 'no answer');
      if (opening) (await opening).socket.destroy();
    },
  };
}

if (isMainThread) {
  main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
} else {
  probe(workerData.probePort);
}
