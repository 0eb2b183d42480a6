// The server program over its persistent store, killed with kill -9 at random moments of a
// workload of submissions, record updates and disassemblies (8 requests in flight): after every
// restart each acknowledged record is in its entity without being sent again, the store agrees
// with itself, and the final partition equals that of a run never killed. An orderly stop
// (SIGTERM, SIGHUP) with an update queued finishes all queued work.
//
// E2E_KILLS sets the number of kills (4 by default), E2E_KILL_SEED the seed of the workload and
// the kill moments (1 by default). A stopped server's store is checked with the storecheck tool
// (E2E_STORECHECK names it).
'use strict';
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { describe, it } = require('node:test');
const h = require('./harness.cjs');

const local = process.env.E2E_KIND === 'local';
const kills = Number(process.env.E2E_KILLS || 4);
const seed = Number(process.env.E2E_KILL_SEED || 1);
const inFlight = 8;
const trace = process.env.E2E_TRACE ? (...a) => console.error(...a) : () => {};

function storeDir() {
  return h.tempDir('zb-kills-');
}

// A small deterministic generator (mulberry32).
function random(s) {
  let a = s >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function checkStore(dir) {
  const tool = process.env.E2E_STORECHECK;
  assert.ok(tool, 'E2E_STORECHECK must name the storecheck tool');
  const out = spawnSync(tool, [dir], { encoding: 'utf8', timeout: 120000 });
  assert.equal(out.status, 0, `store check of ${dir} failed:\n${out.stderr}${out.stdout}`);
  assert.match(out.stdout, /: consistent$/m);
}

// Phases of operations; each phase starts once every operation of the one before is answered.
// Families of 1-6 records linked by last name, submitted one to three of a family at a time;
// then new e-mail addresses for a third of the records; then one record taken out of every
// family of three or more; then one more record for every family.
function workload(rand) {
  const families = [];
  for (let f = 0; f < 40; f++) {
    const size = 1 + Math.floor(rand() * 6);
    families.push(Array.from({ length: size }, (_, i) => h.record(`f${f}-${i}`, {
      lastName: `Kin${f}`, firstName: `N${i}`, email: `v1.f${f}.${i}@x.org` })));
  }
  const submits = [];
  for (const family of families) {
    for (let i = 0; i < family.length;) {
      const n = 1 + Math.floor(rand() * 3);
      submits.push({ kind: 'submit', records: family.slice(i, i + n) });
      i += n;
    }
  }
  const updates = [];
  for (const family of families) {
    for (const r of family) {
      if (rand() < 0.34) updates.push({ kind: 'submit', records: [{ ...r, email: `v2.${r.id}@x.org` }] });
    }
  }
  const takeouts = families.filter((f) => f.length >= 3)
    .map((f) => ({ kind: 'disassemble', id: f[1].id }));
  const more = families.map((f, i) => ({ kind: 'submit', records: [h.record(`f${i}-late`, {
    lastName: `Kin${i}`, email: `late.f${i}@x.org` })] }));
  return [submits, updates, takeouts, more];
}

async function send(port, op) {
  if (op.kind === 'submit') {
    const out = await h.submit(port, op.records);
    return out?.data?.submit?.recordsAdded === op.records.length;
  }
  const r = await h.post(port, { query: 'mutation($id: ID!) { disassemble(input: {recordIDs: [$id]}) { triggered } }',
    variables: { id: op.id } });
  return r.json?.data?.disassemble?.triggered === true;
}

// What the acknowledged operations promise: each record's latest acknowledged e-mail, or
// 'gone' once its disassembly was acknowledged. An operation sent but not answered before a kill
// may have been stored all the same: its outcome is allowed too until a later one is answered.
class Promises {
  constructor() {
    this.expected = new Map();
    this.maybe = new Map();
  }
  static outcomes(op) {
    return op.kind === 'submit' ? op.records.map((r) => [r.id, r.email]) : [[op.id, 'gone']];
  }
  attempt(op) {
    for (const [id, outcome] of Promises.outcomes(op)) {
      if (!this.maybe.has(id)) this.maybe.set(id, new Set());
      this.maybe.get(id).add(outcome);
    }
  }
  acknowledge(op) {
    for (const [id, outcome] of Promises.outcomes(op)) {
      this.expected.set(id, outcome);
      this.maybe.delete(id);
    }
  }
  allows(id, outcome) {
    return this.expected.get(id) === outcome || (this.maybe.get(id)?.has(outcome) ?? false);
  }
}

// Runs the phases from where progress stands, 8 operations in flight; an operation counts as done
// only when acknowledged. Ends when the workload is done or the server stops answering.
async function drive(port, phases, progress, promises, onAck = () => {}) {
  while (progress.phase < phases.length) {
    const ops = phases[progress.phase].filter((op) => !progress.done.has(op));
    let next = 0;
    let failed = false;
    const worker = async () => {
      while (next < ops.length && !failed) {
        const op = ops[next++];
        let ok = false;
        promises.attempt(op);
        try { ok = await send(port, op); } catch (e) { ok = false; }
        if (!ok) { failed = true; return; }
        progress.done.add(op);
        promises.acknowledge(op);
        onAck();
      }
    };
    await Promise.all(Array.from({ length: inFlight }, worker));
    if (failed) return;
    progress.phase++;
  }
}

async function entityOf(port, id) {
  const r = await h.post(port, { query: `query($id: ID!) { entityByRecord(input: {id: $id}) {
    entity { id records { id email } } } }`, variables: { id } });
  assert.equal(r.json.errors, undefined, JSON.stringify(r.json.errors));
  return r.json.data.entityByRecord.entity;
}

// Every acknowledged record in its entity with its latest acknowledged e-mail; every record whose
// disassembly was acknowledged gone.
async function checkPromises(port, promises, when) {
  for (const [id, email] of promises.expected) {
    const entity = await entityOf(port, id);
    if (entity === null) {
      assert.ok(promises.allows(id, 'gone'), `${when}: acknowledged record ${id} is in no entity`);
      continue;
    }
    const record = entity.records.find((x) => x.id === id);
    assert.ok(record, `${when}: ${id} is not among the records of ${entity.id}`);
    assert.ok(promises.allows(id, record.email),
      `${when}: ${id} has the e-mail ${record.email}, acknowledged ${email}`);
  }
}

// The entities as sorted lists of record IDs, over the records of the workload.
async function partition(port, phases) {
  const ids = new Set();
  for (const phase of phases) {
    for (const op of phase) if (op.kind === 'submit') for (const r of op.records) ids.add(r.id);
  }
  const groups = new Set();
  for (const id of ids) {
    const entity = await entityOf(port, id);
    if (entity) groups.add(JSON.stringify(entity.records.map((r) => r.id).sort()));
  }
  return [...groups].sort();
}

async function assemblyReady(port) {
  await h.waitFor('assembly', async () => {
    const r = await h.post(port, { query: '{ metrics { assemblyStatus { state } } }' });
    return r.json.data.metrics.assemblyStatus.state === 'READY';
  }, 120000);
}

describe('persistent store under kills', { skip: !local && 'needs the server program' }, () => {
  it(`keeps every acknowledged record through ${kills} kills -9 (seed ${seed})`, async () => {
    const rand = random(seed);
    const phases = workload(rand);

    // The run never killed.
    const reference = storeDir();
    let server = await h.startServer({}, [reference]);
    const refProgress = { phase: 0, done: new Set() };
    await drive(server.port, phases, refProgress, new Promises());
    trace('reference done');
    assert.equal(refProgress.phase, phases.length);
    await assemblyReady(server.port);
    const want = await partition(server.port, phases);
    await h.stopServer(server);

    const dir = storeDir();
    const progress = { phase: 0, done: new Set() };
    const promises = new Promises();
    for (let k = 0; k < kills; k++) {
      server = await h.startServer({}, [dir]);
      trace('round', k, 'phase', progress.phase, 'done', progress.done.size);
      // Whatever was acknowledged before the kill was assembled before the restart serves.
      await checkPromises(server.port, promises, `after kill ${k}`);
      if (k > 0 && k % 2 === 0) {
        await h.stopServer(server);
        checkStore(dir);
        server = await h.startServer({}, [dir]);
      }
      // Killed a few milliseconds after a random number of further acknowledgements, or, when the
      // workload ends first, a random moment into the assembly of what is queued.
      const target = progress.done.size + 1 + Math.floor(rand() * 70);
      const late = Math.floor(rand() * 40);
      let kill;
      const killed = new Promise((resolve) => {
        kill = (ms) => setTimeout(() => h.stopServer(server, 'SIGKILL').then(resolve), ms);
      });
      let armed = false;
      const arm = (ms) => { if (!armed) { armed = true; kill(ms); } };
      await drive(server.port, phases, progress, promises, () => {
        if (progress.done.size >= target) arm(late);
      });
      arm(Math.floor(rand() * 400));
      await killed;
    }
    server = await h.startServer({}, [dir]);
    await checkPromises(server.port, promises, `after kill ${kills}`);
    await drive(server.port, phases, progress, promises);
    assert.equal(progress.phase, phases.length);
    await assemblyReady(server.port);
    await checkPromises(server.port, promises, 'at the end');
    assert.deepEqual(await partition(server.port, phases), want);
    const exit = await h.stopServer(server);
    assert.equal(exit.code, 0);
    checkStore(dir);
  });

  for (const signal of ['SIGTERM', 'SIGHUP']) {
    it(`finishes all queued work, an update included, on ${signal}`, async () => {
      const dir = storeDir();
      let server = await h.startServer({}, [dir]);
      assert.deepEqual(await h.submit(server.port, [h.record('x1', { lastName: 'Upd', email: 'old@x.org' })]),
        { data: { submit: { recordsAdded: 1 } } });
      await assemblyReady(server.port);
      const sent = [];
      for (let i = 0; i < 40; i++) {
        sent.push(h.submit(server.port, Array.from({ length: 5 }, (_, j) => h.record(`q${i}-${j}`, {
          lastName: `Q${i}`, email: `q${i}.${j}@x.org` }))));
      }
      sent.push(h.submit(server.port, [h.record('x1', { lastName: 'Upd', email: 'new@x.org' })]));
      for (let i = 0; i < 20; i++) sent.push(h.submit(server.port, [h.record(`s${i}`, { lastName: `S${i}` })]));
      for (const out of await Promise.all(sent)) assert.equal(out.errors, undefined, JSON.stringify(out.errors));
      const exit = await h.stopServer(server, signal);
      assert.equal(exit.code, 0);
      assert.doesNotMatch(server.stdout + server.stderr, /stopped before all queued assembly finished|finalized/);
      checkStore(dir);

      server = await h.startServer({}, [dir]);
      assert.doesNotMatch(server.stdout + server.stderr, /queued events of the last run/);
      assert.equal((await entityOf(server.port, 'x1')).records[0].email, 'new@x.org');
      for (let i = 0; i < 20; i++) assert.ok(await entityOf(server.port, `s${i}`), `s${i}`);
      for (let i = 0; i < 40; i++) {
        assert.equal((await entityOf(server.port, `q${i}-4`)).records.length, 5, `q${i}`);
      }
      await h.stopServer(server);
    });
  }
});
