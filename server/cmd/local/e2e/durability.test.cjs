// The server program over its persistent store: what was answered survives a kill -9, a kill in
// the middle of a burst of submissions leaves a store that opens and agrees with itself, a
// damaged store stops start-up, and the record cap counts what the store holds. A stopped
// server's store is checked with the storecheck tool (E2E_STORECHECK names it).
'use strict';
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { describe, it } = require('node:test');
const h = require('./harness.cjs');

const local = process.env.E2E_KIND === 'local';

function storeDir() {
  return h.tempDir('zb-durability-');
}

async function entityOf(port, id) {
  const r = await h.post(port, { query: `query($id: ID!) { entityByRecord(input: {id: $id}) {
    entity { id records { id email } } } }`, variables: { id } });
  assert.equal(r.json.errors, undefined, JSON.stringify(r.json.errors));
  return r.json.data.entityByRecord.entity;
}

async function searchLastName(port, lastName) {
  const r = await h.post(port, { query: `query($n: String) { search(input: {parameters:
    {source: "e2e", lastName: $n, address: {}}}) { totalCount entities { records { id } } } }`,
  variables: { n: lastName } });
  assert.equal(r.json.errors, undefined, JSON.stringify(r.json.errors));
  return r.json.data.search;
}

const kill = (server) => h.stopServer(server, 'SIGKILL');

// No entity locked, every record row in its entity's file, index and reverse index in step with
// each other and with the record rows; the tool names every disagreement.
function checkStore(dir) {
  const tool = process.env.E2E_STORECHECK;
  assert.ok(tool, 'E2E_STORECHECK must name the storecheck tool');
  const out = spawnSync(tool, [dir], { encoding: 'utf8', timeout: 60000 });
  assert.equal(out.status, 0, `store check of ${dir} failed:\n${out.stderr}${out.stdout}`);
  assert.match(out.stdout, /: consistent$/m);
}

describe('persistent store', { skip: !local && 'needs the server program' }, () => {
  it('keeps what was assembled through a kill -9', async () => {
    const dir = storeDir();
    let server = await h.startServer({}, [dir]);
    await h.submit(server.port, [h.record('k-1', { lastName: 'Kell' })]);
    await h.submit(server.port, [h.record('k-2', { lastName: 'Kell' })]);
    await h.submit(server.port, [h.record('k-3', { lastName: 'Other' })]);
    await h.waitFor('assembly', async () => (await entityOf(server.port, 'k-3')) !== null);
    await kill(server);

    server = await h.startServer({}, [dir]);
    const kell = await entityOf(server.port, 'k-1');
    assert.deepEqual(kell.records.map((r) => r.id).sort(), ['k-1', 'k-2']);
    assert.equal((await entityOf(server.port, 'k-2')).id, kell.id);
    assert.deepEqual((await entityOf(server.port, 'k-3')).records.map((r) => r.id), ['k-3']);
    assert.equal((await searchLastName(server.port, 'kell')).totalCount, 1);
    await h.stopServer(server);
    checkStore(dir);
  });

  // Starts on a store that holds data files (the second start flushes what the first logged into
  // them): standard error holds the server's JSON lines and nothing else, the database's checks
  // at open included.
  it('starts on a healthy store with only JSON lines on standard error', async () => {
    const dir = storeDir();
    let server = await h.startServer({}, [dir]);
    await h.submit(server.port, [h.record('q-1', { lastName: 'Quiet' })]);
    await h.waitFor('assembly', async () => (await entityOf(server.port, 'q-1')) !== null);
    assert.equal((await h.stopServer(server)).code, 0);
    for (let start = 2; start <= 3; start++) {
      server = await h.startServer({}, [dir]);
      assert.deepEqual((await entityOf(server.port, 'q-1')).records.map((r) => r.id), ['q-1']);
      assert.equal((await h.stopServer(server)).code, 0);
      const db = h.fs.readdirSync(h.path.join(dir, 'db'));
      assert.ok(db.some((n) => n.endsWith('.sst')), `no data file after start ${start}: ${db}`);
      const lines = server.stderr.split('\n').filter((l) => l !== '');
      assert.ok(lines.length > 0, `start ${start} logged nothing`);
      for (const line of lines) {
        let parsed;
        try { parsed = JSON.parse(line); } catch (e) { parsed = null; }
        assert.ok(parsed && typeof parsed === 'object' && typeof parsed.level === 'string',
          `start ${start}: not a JSON log line: ${line}\n${server.stderr}`);
      }
    }
    checkStore(dir);
  });

  // Families of records linked by last name, submitted five of one family at a time (the records
  // of one submission join one entity); the server is killed at several points of the burst.
  const families = 7;
  const records = (version) => Array.from({ length: 120 }, (_, i) => h.record(`b-${i}`, {
    lastName: `Fam${i % families}`, email: `${version}-${i}@x.org` }));
  const batches = (list) => {
    const out = [];
    for (let f = 0; f < families; f++) {
      const family = list.filter((r) => r.lastName === `Fam${f}`);
      for (let i = 0; i < family.length; i += 5) out.push(family.slice(i, i + 5));
    }
    return out;
  };
  for (const delay of [20, 150, 400, 900]) {
    it(`recovers from a kill -9 ${delay} ms into a burst of submissions`, async () => {
      const dir = storeDir();
      let server = await h.startServer({}, [dir]);
      const first = records('v1');
      const sent = [];
      for (const batch of batches(first)) sent.push(h.submit(server.port, batch).catch(() => null));
      await new Promise((r) => setTimeout(r, delay));
      await kill(server);
      await Promise.all(sent);

      // The restart finishes the plans the kill cut short; the store then agrees with itself.
      server = await h.startServer({}, [dir]);
      await h.stopServer(server);
      checkStore(dir);
      server = await h.startServer({}, [dir]);
      // Every stored record row names an entity whose file holds the record.
      for (const r of first) {
        const entity = await entityOf(server.port, r.id);
        if (entity) assert.ok(entity.records.some((x) => x.id === r.id), `${r.id} not in ${entity.id}`);
      }
      // New versions of every record reach their entities: none stays locked, and each family
      // ends as one entity found through the index.
      const second = records('v2');
      for (const batch of batches(second)) {
        const out = await h.submit(server.port, batch);
        assert.deepEqual(out, { data: { submit: { recordsAdded: batch.length } } });
      }
      await h.waitFor('the new versions', async () => {
        for (const r of second) {
          const entity = await entityOf(server.port, r.id);
          if (!entity || entity.records.find((x) => x.id === r.id).email !== r.email) return false;
        }
        return true;
      }, 60000);
      for (let f = 0; f < families; f++) {
        const found = await searchLastName(server.port, `fam${f}`);
        assert.equal(found.totalCount, 1, `family ${f}`);
        const ids = second.filter((r) => r.lastName === `Fam${f}`).map((r) => r.id).sort();
        assert.deepEqual(found.entities[0].records.map((r) => r.id).sort(), ids);
      }
      await h.stopServer(server);
      checkStore(dir);
    });
  }

  it('refuses to start over a damaged store', async () => {
    const dir = storeDir();
    const server = await h.startServer({}, [dir]);
    await h.submit(server.port, [h.record('d-1', { lastName: 'Dam' })]);
    await h.waitFor('assembly', async () => (await entityOf(server.port, 'd-1')) !== null);
    await h.stopServer(server);
    const db = h.path.join(dir, 'db');
    for (const f of h.fs.readdirSync(db).filter((n) => n.startsWith('MANIFEST-'))) {
      h.fs.writeFileSync(h.path.join(db, f), Buffer.alloc(4096, 0x5a));
    }
    const port = await h.freePort();
    const exit = await h.runToExit([String(port), process.env.E2E_ARGS, dir]);
    assert.notEqual(exit.code, 0);
    assert.match(exit.stderr, /open rocksdb store at /);
  });

  // The entity files that rows name, damaged while the server runs: reads that meet a file answer
  // its damage; a file that does not open (meets) also stops the first assembly that opens it (a
  // merge of both entities) at once, its work stays queued (no dead letter), new work is refused
  // and the status answers the refusal. (The assembly under this configuration copies record lines
  // without decoding them; under one with a consistency rule set it decodes them and meets damage
  // inside a line the same way.) The next start, which reads every file that a row names and
  // decodes its record lines, is refused. Each with the file named. With the files restored from
  // a copy, the next start assembles the queued work.
  const recordLine = (f, edit) => {
    const lines = h.fs.readFileSync(f).toString('latin1').split('\n');
    lines[1] = edit(lines[1]);
    h.fs.writeFileSync(f, Buffer.from(lines.join('\n'), 'latin1'));
  };
  for (const [name, damage, text, meets] of [
    ['empty', (f) => h.fs.truncateSync(f, 0), 'is empty', true],
    ['missing', (f) => h.fs.rmSync(f), 'is missing', true],
    ['a FIFO', (f) => { h.fs.rmSync(f); spawnSync('mkfifo', [f]); }, 'is not a regular file', true],
    ['damaged by a control character', (f) => recordLine(f, (l) => l.replace('e2e', 'e\x012e')),
      'line 2 does not decode: '],
    ['damaged by invalid UTF-8', (f) => recordLine(f, (l) => l.replace('e2e', 'e\xff2e')),
      'line 2 does not decode: '],
    ['cut inside a record line', (f) => recordLine(f, (l) => l.slice(0, -1)),
      'line 2 does not decode: '],
    // 2 MiB: past the bound of a record line (1 MiB), which no record this server writes nears.
    ['a record line of 2 MiB', (f) => recordLine(f, (l) => l.replace('e2e', 'e2e' + 'n'.repeat(2 << 20))),
      'line 2 is longer than 1048576 bytes, the bound of a record line'],
  ]) {
    it(`refuses ${meets ? 'new work, then ' : 'reads and '}the start, when entity files are ${name}`, async () => {
      const dir = storeDir();
      let server = await h.startServer({}, [dir]);
      await h.submit(server.port, [h.record('e-1', { lastName: 'Ent' })]);
      await h.submit(server.port, [h.record('x-1', { lastName: 'Xen', email: 'x@x.org' })]);
      await h.waitFor('assembly', async () => (await entityOf(server.port, 'x-1')) !== null &&
        (await entityOf(server.port, 'e-1')) !== null);
      const files = [];
      const walk = (d) => {
        for (const e of h.fs.readdirSync(d, { withFileTypes: true })) {
          const p = h.path.join(d, e.name);
          if (e.isDirectory()) walk(p); else files.push(p);
        }
      };
      walk(h.path.join(dir, 'entities'));
      assert.equal(files.length, 2, files.join(' '));
      const copies = files.map((f) => h.fs.readFileSync(f));
      files.forEach(damage);
      const damaged = (message) =>
        files.some((f) => message.includes(`the store is damaged: entity file ${f} ${text}`));

      const lookup = await h.post(server.port, { query: `{ entityByRecord(input: {id: "e-1"}) {
        entity { records { id } } } }` });
      assert.ok(damaged(lookup.json.errors[0].message), JSON.stringify(lookup.json));
      if (meets) {
      // e-2 joins e-1's entity and x-1's into one.
      assert.deepEqual(await h.submit(server.port,
        [h.record('e-2', { lastName: 'Ent', email: 'x@x.org' })]),
      { data: { submit: { recordsAdded: 1 } } });
      const refusal = await h.waitFor('the refusal', async () => {
        const out = await h.submit(server.port, [h.record('e-3', { lastName: 'Other' })]);
        return out.errors && out.errors[0].message;
      });
      // The refusal says "the store is damaged" once, the file's damage after it.
      const head = 'the store is damaged: new work is refused until it is repaired: entity file ';
      assert.ok(files.some((f) => refusal.startsWith(`${head}${f} ${text}`)), refusal);
      assert.equal(refusal.split('the store is damaged').length, 2, refusal);
      const status = await h.post(server.port, { query: '{ metrics { assemblyStatus { state } } }' });
      assert.equal(status.json.errors[0].message, refusal);
      }
      assert.equal((await h.stopServer(server)).code, 0);
      const output = server.stdout + server.stderr;
      assert.ok(!/dead-letter|dead letter|permanent error/.test(output), output);
      // One log line names the damage (each refused request's error line aside).
      const logLines = output.split('\n').filter((l) => l.startsWith('{'));
      assert.equal(logLines.filter((l) => l.includes('the store is damaged: entity file')).length,
        meets ? 1 : 0, logLines.join('\n'));

      const port = await h.freePort();
      const exit = await h.runToExit([String(port), process.env.E2E_ARGS, dir]);
      assert.equal(exit.code, 1);
      assert.ok(damaged(exit.stderr), exit.stderr);

      files.forEach((f, i) => {
        h.fs.rmSync(f, { force: true });
        h.fs.writeFileSync(f, copies[i]);
      });
      server = await h.startServer({}, [dir]);
      if (meets) {
        const joined = await entityOf(server.port, 'e-2');
        assert.deepEqual(joined.records.map((r) => r.id).sort(), ['e-1', 'e-2', 'x-1']);
      } else {
        assert.deepEqual((await entityOf(server.port, 'e-1')).records.map((r) => r.id), ['e-1']);
      }
      await h.stopServer(server);
      checkStore(dir);
    });
  }

  // Two entity files swapped while the server was stopped (each entity holds one record, so the
  // line counts agree): the start is refused, each file said to hold the other entity's records;
  // with the files put back it starts.
  it('refuses to start over two entity files swapped', async () => {
    const dir = storeDir();
    let server = await h.startServer({}, [dir]);
    await h.submit(server.port, [h.record('s-1', { lastName: 'Swa' })]);
    await h.submit(server.port, [h.record('s-2', { lastName: 'Other' })]);
    await h.waitFor('assembly', async () => (await entityOf(server.port, 's-2')) !== null);
    const one = (await entityOf(server.port, 's-1')).id;
    await h.stopServer(server);
    const files = [];
    const walk = (d) => {
      for (const e of h.fs.readdirSync(d, { withFileTypes: true })) {
        const p = h.path.join(d, e.name);
        if (e.isDirectory()) walk(p); else files.push(p);
      }
    };
    walk(h.path.join(dir, 'entities'));
    assert.equal(files.length, 2, files.join(' '));
    const [a, b] = files.map((f) => h.fs.readFileSync(f));
    h.fs.writeFileSync(files[0], b);
    h.fs.writeFileSync(files[1], a);

    const port = await h.freePort();
    const exit = await h.runToExit([String(port), process.env.E2E_ARGS, dir]);
    assert.equal(exit.code, 1);
    assert.match(exit.stderr, /the store is damaged: entity file .* holds the records of entity /);
    assert.ok(exit.stderr.includes(`not those of entity ${one}`) ||
      exit.stderr.includes(`holds the records of entity ${one}`), exit.stderr);

    h.fs.writeFileSync(files[0], a);
    h.fs.writeFileSync(files[1], b);
    server = await h.startServer({}, [dir]);
    assert.equal((await entityOf(server.port, 's-1')).id, one);
    await h.stopServer(server);
  });

  it('refuses to start when the entity files\' place is a file', async () => {
    const dir = storeDir();
    h.fs.writeFileSync(h.path.join(dir, 'entities'), 'x');
    const port = await h.freePort();
    const exit = await h.runToExit([String(port), process.env.E2E_ARGS, dir]);
    assert.notEqual(exit.code, 0);
    assert.match(exit.stderr, /entity file directory .*entities is not a usable directory/);
  });

  // No key of the store can hold a NUL byte: a record with one in any of its texts is refused when
  // it is submitted, in memory and with a store alike, so that nothing answered is left unassembled.
  it('refuses a NUL byte in any text of a record, in memory and with a store', async () => {
    const nul = 'Anna\u0000Meier';
    const texts = ['firstName', 'lastName', 'email', 'phone', 'dateOfBirth', 'sourceID', 'source',
      'address.street', 'address.postalCode', 'address.city', 'address.country'];
    for (const dir of [undefined, storeDir()]) {
      let server = await h.startServer({}, dir ? [dir] : []);
      for (const path of texts) {
        const [head, member] = path.split('.');
        const extra = member ? { address: { [member]: nul } } : { [head]: nul };
        const answer = await h.submit(server.port, [h.record('n-1', extra)]);
        assert.equal(answer.data, null, path);
        assert.equal(answer.errors[0].message, `invalid record "n-1": ${path} must not contain a NUL byte`);
      }
      await h.submit(server.port, [h.record('n-2')]);
      await h.waitFor('assembly', async () => (await entityOf(server.port, 'n-2')) !== null);
      const status = await h.post(server.port, { query: '{ metrics { assemblyStatus { state } } }' });
      assert.equal(status.json.data.metrics.assemblyStatus.state, 'READY');
      assert.equal(await entityOf(server.port, 'n-1'), null);
      assert.equal((await h.stopServer(server)).code, 0);
      if (dir) {
        // Nothing of the refused records waits in the store for the next start.
        server = await h.startServer({}, [dir]);
        assert.ok(!server.stderr.includes('queued events of the last run'), server.stderr);
        assert.equal(await entityOf(server.port, 'n-1'), null);
        await h.stopServer(server);
        checkStore(dir);
      }
    }
  });

  it('caps the records across instances and restarts', async () => {
    const dir = storeDir();
    let server = await h.startServer({}, [dir, '99998']);
    const granted = await h.submit(server.port, [h.record('c-1'), h.record('c-2')]);
    assert.deepEqual(granted, { data: { submit: { recordsAdded: 2 } } });
    const refused = 'record capacity limit reached: 100000 of 100000 records used across all instances, cannot add 1 more';
    assert.equal((await h.submit(server.port, [h.record('c-3')])).errors[0].message, refused);
    await h.waitFor('assembly', async () => (await entityOf(server.port, 'c-2')) !== null);
    await h.stopServer(server);
    server = await h.startServer({}, [dir, '99998']);
    assert.equal((await h.submit(server.port, [h.record('c-3')])).errors[0].message, refused);
    await h.stopServer(server);
  });
});
