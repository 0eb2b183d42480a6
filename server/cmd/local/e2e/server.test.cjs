// The server program end to end: every operation of the schema, both WebSocket subprotocols,
// cross-origin and origin rules, malformed requests, a subscriber that reads nothing, an orderly
// stop with work queued, and the conformance of the live schema with the reference runtime.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const h = require('./harness.cjs');

const WebSocket = h.need('ws');
const { createClient } = h.need('graphql-ws');
const { SubscriptionClient } = h.need('subscriptions-transport-ws');
const graphql = h.need('graphql');
const isTestServer = process.env.E2E_KIND === 'testserver';

let server;
before(async () => { server = await h.startServer(); });
after(async () => { if (server) await h.stopServer(server); });

const url = () => `ws://127.0.0.1:${server.port}/graphql`;

// Subscribes through a sink-style subscribe function; got collects the events as they come.
function collect(subscribe) {
  const c = { got: [] };
  c.stop = subscribe({ next: (v) => c.got.push(v), error: (e) => { c.error = e; }, complete: () => {} });
  return c;
}

// Waits until the subscription delivers events: submits a probe record (an entity of its own,
// prefix-0, prefix-1, ...) every half second until an event arrives. Answers the number of probes.
async function untilLive(c, prefix) {
  let probes = 0;
  let last = 0;
  await h.waitFor(`the subscription to deliver (${prefix})`, async () => {
    if (c.error) throw c.error;
    if (c.got.length > 0) return true;
    if (Date.now() - last >= 500) {
      last = Date.now();
      await h.submit(server.port, [h.record(`${prefix}-${probes++}`)]);
    }
    return false;
  }, 60000);
  return probes;
}

// The first event that names the record.
function eventOf(c, recordId) {
  return h.waitFor(`the event of ${recordId}`, () => {
    if (c.error) throw c.error;
    return c.got.find((e) => e.data.entityEvents.data.entities.some(
      (entity) => entity.recordIDs.includes(recordId)));
  }, 60000);
}

describe('operations', () => {
  it('answers every query and mutation of the schema', async () => {
    const port = server.port;
    const sub = await h.submit(port, [h.record('op-a', { lastName: 'Opal', firstName: 'Ann' }),
      h.record('op-b', { lastName: 'Opal', email: 'b@x.org', address: { city: 'Bern' } })]);
    assert.deepEqual(sub, { data: { submit: { recordsAdded: 2 } } });
    const found = await h.waitFor('the entity', async () => {
      const r = await h.post(port, { query: `{ search(input: {parameters: {source: "e2e",
        lastName: "opal", address: {}}}) { totalCount entities { id score records { id } } } }` });
      return r.json.data.search.totalCount === 1 && r.json.data.search;
    });
    const id = found.entities[0].id;
    assert.deepEqual(found.entities[0].records.map((r) => r.id), ['op-a', 'op-b']);

    const byId = await h.post(port, { query: `query($id: ID!) { entity(input: {id: $id}) {
      entity { id edges duplicates hits consistency hitScore records { id source firstName lastName
      email address { city } recordedAt } edgeInsights { count } recordInsights { count } } } }`,
    variables: { id } });
    assert.equal(byId.status, 200);
    assert.equal(byId.json.data.entity.entity.id, id);
    assert.equal(byId.json.data.entity.entity.records[1].address.city, 'Bern');
    const byRecord = await h.post(port, { query: '{ entityByRecord(input: {id: "op-b"}) { entity { id } } }' });
    assert.equal(byRecord.json.data.entityByRecord.entity.id, id);
    const missing = await h.post(port, { query: '{ entity(input: {id: "none"}) { entity { id } } }' });
    assert.deepEqual(missing.json, { data: { entity: { entity: null } } });

    const metrics = await h.post(port, { query: '{ metrics { assemblyStatus { state estimatedTimeRemaining } } }' });
    assert.ok(['READY', 'IN_PROGRESS'].includes(metrics.json.data.metrics.assemblyStatus.state));

    const preview = await h.post(port, { query: `mutation { submitWithPreview(input: {records:
      [{id: "pv", source: "e2e", address: {}}], dryRun: true}) { entities { records { id } } } }` });
    assert.deepEqual(preview.json.data.submitWithPreview.entities[0].records, [{ id: 'pv' }]);
    const dis = await h.post(port, { query: 'mutation { disassemble(input: {recordIDs: ["op-a"]}) { triggered } }' });
    assert.deepEqual(dis.json, { data: { disassemble: { triggered: true } } });
    const ban = await h.post(port, { query: `mutation { removeConnectionBan(input: {reference: "r",
      entityID: "${id}", others: [], meta: {user: "u", reason: "r"}}) { removed } }` });
    assert.equal(ban.json.data, null);
    assert.equal(ban.json.errors[0].message, 'unable to remove connection ban due to missing dependency');
    // The line comes through the program's standard output, which may arrive after the answer.
    await h.waitFor('the error line', () =>
      /error: input:1:\d+: removeConnectionBan unable to remove connection ban/.test(server.stdout));
  });
});

describe('subscriptions', () => {
  it('delivers entity events over graphql-transport-ws', async () => {
    const client = createClient({ url: url(), webSocketImpl: WebSocket, lazy: false, retryAttempts: 0 });
    const events = collect((sink) => client.subscribe(
      { query: 'subscription { entityEvents { type data { entities { id recordIDs } } } }' }, sink));
    await untilLive(events, 'tws-probe');
    await h.submit(server.port, [h.record('tws-1')]);
    const e = await eventOf(events, 'tws-1');
    assert.equal(e.data.entityEvents.type, 'CREATE');
    assert.deepEqual(e.data.entityEvents.data.entities[0].recordIDs, ['tws-1']);
    await client.dispose();
  });

  it('delivers entity events over graphql-ws', async () => {
    const client = new SubscriptionClient(url(), { reconnect: false }, WebSocket);
    const events = collect((sink) => {
      const s = client.request({ query: 'subscription { entityEvents { type data { entities { recordIDs } } } }' }).subscribe(sink);
      return () => s.unsubscribe();
    });
    await untilLive(events, 'gws-probe');
    await h.submit(server.port, [h.record('gws-1')]);
    const e = await eventOf(events, 'gws-1');
    assert.equal(e.data.entityEvents.type, 'CREATE');
    assert.deepEqual(e.data.entityEvents.data.entities[0].recordIDs, ['gws-1']);
    client.close();
  });

  it('answers subscribers that select alike with one text, and others by their selection', async () => {
    // Raw subscribers, so that the texts of their payloads can be compared.
    const open = async (query, variables) => {
      const ws = new WebSocket(url(), ['graphql-transport-ws']);
      await new Promise((resolve) => ws.on('open', resolve));
      ws.send(JSON.stringify({ type: 'connection_init' }));
      await new Promise((resolve) => ws.once('message', resolve));
      const c = { ws, got: [] };
      ws.on('message', (m) => {
        const text = m.toString();
        if (JSON.parse(text).type === 'next') c.got.push(text);
      });
      ws.send(JSON.stringify({ id: 'e', type: 'subscribe', payload: { query, variables } }));
      return c;
    };
    const query = 'subscription($t: Boolean!) { entityEvents { type data { entities { recordIDs } } timestamp @include(if: $t) } }';
    const subscribers = [await open(query, { t: true }), await open(query, { t: true }),
      await open(query, { t: false })];
    for (const [i, c] of subscribers.entries()) await untilLive(c, `alike-probe-${i}`);
    await h.submit(server.port, [h.record('alike-1')]);
    const payloads = await Promise.all(subscribers.map((c) => h.waitFor('the event of alike-1',
      () => c.got.find((t) => t.includes('"alike-1"')), 60000)));
    const payloadOf = (t) => t.slice(t.indexOf('"payload":'));
    assert.equal(payloadOf(payloads[0]), payloadOf(payloads[1]));
    assert.ok(JSON.parse(payloads[0]).payload.data.entityEvents.timestamp);
    assert.equal(JSON.parse(payloads[2]).payload.data.entityEvents.timestamp, undefined);
    subscribers.forEach((c) => c.ws.terminate());
  });

  it('keeps assembling while a subscriber reads nothing', async () => {
    // A raw subscriber that stops reading its socket after subscribing.
    const stalled = new WebSocket(url(), ['graphql-transport-ws']);
    await new Promise((resolve) => stalled.on('open', resolve));
    stalled.send(JSON.stringify({ type: 'connection_init' }));
    await new Promise((resolve) => stalled.once('message', resolve));
    const stalledEvents = { got: [] };
    stalled.on('message', (m) => {
      if (JSON.parse(m).type === 'next') stalledEvents.got.push(m);
    });
    stalled.send(JSON.stringify({ id: 's', type: 'subscribe',
      payload: { query: 'subscription { entityEvents { type data { entities { id recordIDs obsoleteRecordIDs } } } }' } }));
    await untilLive(stalledEvents, 'stalled-probe');
    stalled._socket.pause();

    const client = createClient({ url: url(), webSocketImpl: WebSocket, lazy: false, retryAttempts: 0 });
    const events = collect((sink) => client.subscribe(
      { query: 'subscription { entityEvents { type data { entities { recordIDs } } } }' }, sink));
    await untilLive(events, 'slow-probe');
    // A fan-out that waited the full slow-subscriber limit for every event would need minutes.
    for (let i = 0; i < 50; i++) await h.submit(server.port, [h.record(`slow-${i}`)]);
    await h.waitFor('an event for each of the 50 records', () => {
      const named = new Set(events.got.flatMap((e) => e.data.entityEvents.data.entities.flatMap(
        (entity) => entity.recordIDs)));
      return Array.from({ length: 50 }, (_, i) => `slow-${i}`).every((id) => named.has(id));
    }, 60000);
    await h.waitFor('assembly to finish', async () => {
      const r = await h.post(server.port, { query: '{ entityByRecord(input: {id: "slow-49"}) { entity { id } } }' });
      return r.json.data.entityByRecord.entity !== null;
    }, 60000);
    events.stop();
    await client.dispose();
    stalled.terminate();
  });
});

describe('cross-origin and origins', () => {
  const cases = [
    // origin, allowed (200 with the CORS answer and an accepted upgrade; otherwise 403 for both)
    [undefined, true],
    ['null', false],
    ['http://localhost:3000', true],
    ['http://127.0.0.1', true],
    ['http://[::1]:8080', true],
    ['file://', true],
    ['http://LOCALHOST:3000', false],
    ['https://example.com', false],
  ];
  for (const [origin, allowed] of cases) {
    it(`origin ${origin}`, async () => {
      const headers = origin ? { origin } : {};
      const r = await h.post(server.port, { query: '{ __typename }' }, headers);
      assert.equal(r.status, allowed ? 200 : 403);
      assert.equal(r.headers['access-control-allow-origin'], allowed ? origin : undefined);
      const opt = await h.request(server.port, { method: 'OPTIONS', headers });
      assert.equal(opt.status, 204);
      assert.equal(opt.body, '');
      assert.equal(opt.headers['access-control-allow-methods'], 'POST, OPTIONS');
      assert.equal(opt.headers.vary, 'Origin');
      const status = await new Promise((resolve) => {
        const ws = new WebSocket(url(), ['graphql-transport-ws'], origin ? { origin } : {});
        ws.on('open', () => { ws.close(); resolve(101); });
        ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
        ws.on('error', () => {});
      });
      assert.equal(status, allowed ? 101 : 403);
    });
  }

  it('refuses host names other than the loopback ones', async () => {
    for (const [host, status] of [['evil.example', 403], ['127.0.0.1.nip.io:80', 403], ['LOCALHOST:1', 200]]) {
      const r = await h.request(server.port, { body: { query: '{ __typename }' }, headers: { host } });
      assert.equal(r.status, status, host);
    }
  });

  it('answers 400 for other transports and 404 elsewhere', async () => {
    const get = await h.request(server.port, { method: 'GET' });
    assert.equal(get.status, 400);
    assert.deepEqual(get.json, { errors: [{ message: 'transport not supported' }], data: null });
    const text = await h.request(server.port, { body: '{"query":"{ __typename }"}', headers: { 'content-type': 'text/plain' } });
    assert.equal(text.status, 400);
    const other = await h.request(server.port, { method: 'GET', path: '/' });
    assert.equal(other.status, 404);
  });
});

describe('malformed requests', () => {
  it('refuses bodies that are no GraphQL request', async () => {
    const deep = '{"query":"{ __typename }","variables":{"v":' + '['.repeat(200) + ']'.repeat(200) + '}}';
    const badUtf8 = Buffer.concat([Buffer.from('{"query":"{ __typename }","variables":{"v":"'),
      Buffer.from([0xff, 0xfe]), Buffer.from('"}}')]);
    for (const [body, status, part] of [
      ['not json', 400, 'json request body could not be decoded'],
      [deep, 400, 'exceeded max depth'],
      [badUtf8, 400, 'json request body could not be decoded'],
      ['{"query":"{ search { totalCount } }"}', 422, 'is required, but it was not provided'],
    ]) {
      const r = await h.post(server.port, body);
      assert.equal(r.status, status, String(body).slice(0, 30));
      assert.ok(r.body.includes(part), r.body);
    }
    const huge = await h.announce(server.port, 9 * 1024 * 1024);
    assert.equal(huge.status, 413);
    assert.ok(huge.body.includes('request body larger than 8388608 bytes'), huge.body);
  });

  it('refuses a query past a bound of its cost whole, before it runs', async () => {
    const lookups = (n) => '{' + Array.from({ length: n },
      (_, i) => ` a${i}: entityByRecord(input: {id: "none-${i}"}) { entity { id } }`).join('') + ' }';
    const unpaged = (n) => '{' + Array.from({ length: n },
      (_, i) => ` s${i}: search(input: {parameters: {source: "s", lastName: "x", address: {}}}) { totalCount }`).join('') + ' }';
    for (const [query, error] of [
      [lookups(100), null],
      [lookups(101), 'the request makes 101 searches and look-ups, more than the bound of 100'],
      [unpaged(3), 'the searches and look-ups of the request may answer 3000 entities, more than the bound of 2000'],
    ]) {
      const r = await h.post(server.port, JSON.stringify({ query }));
      assert.equal(r.status, 200);
      const answer = JSON.parse(r.body);
      if (error === null) {
        assert.equal(answer.errors, undefined, r.body.slice(0, 200));
      } else {
        assert.deepEqual(answer, { errors: [{ message: error }], data: null });
      }
    }
  });

  it('answers a chunk extension past its bound with 400 before the close', async () => {
    const net = require('node:net');
    const answer = await new Promise((resolve, reject) => {
      const s = net.connect(server.port, '127.0.0.1', () => {
        s.write('POST /graphql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' +
          `Transfer-Encoding: chunked\r\n\r\n1a;e=${'a'.repeat(64 * 1024)}`);
      });
      let seen = '';
      s.on('data', (d) => { seen += d; });
      s.on('end', () => resolve(seen));
      s.on('error', reject);
    });
    assert.match(answer, /^HTTP\/1\.1 400 /);
    assert.ok(answer.includes('chunk-size line longer than 4096 bytes'), answer);
  });

  it('refuses record IDs holding a colon or NUL and logs each error on one line', async () => {
    const colon = await h.submit(server.port, [h.record('fine'), h.record('bad:1')]);
    assert.equal(colon.data, null);
    assert.equal(colon.errors[0].message, 'the record ID must not contain a colon, record id was: bad:1');
    const forged = await h.submit(server.port, [h.record('x\nerror: forged:')]);
    assert.equal(forged.data, null);
    const nul = await h.submit(server.port, [h.record('nul\u0000id')]);
    assert.equal(nul.data, null);
    assert.ok(nul.errors[0].message.length > 0);
    await h.waitFor('the escaped error line', () => server.stdout.includes('x\\nerror: forged:'));
    assert.ok(!/^error: forged/m.test(server.stdout), 'a record ID started a log line of its own');
    assert.ok(!server.stdout.includes('\u0000'));
  });

  it('closes a WebSocket whose message is too large', async () => {
    const ws = new WebSocket(url(), ['graphql-transport-ws']);
    await new Promise((resolve) => ws.on('open', resolve));
    const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
    ws.send(JSON.stringify({ type: 'connection_init', payload: { pad: 'x'.repeat(9 * 1024 * 1024) } }));
    // The close frame says 1009; a client still sending when the server hangs up may see only
    // the broken connection.
    assert.ok([1009, 1006].includes(await closed));
    await h.waitFor('the log line', () => server.stderr.includes('websocket message too large'));
  });

  it('resolves deferred fragments in place over POST', async () => {
    await h.submit(server.port, [h.record('defer-1')]);
    const r = await h.waitFor('the entity', async () => {
      const res = await h.post(server.port, { query:
        '{ entityByRecord(input: {id: "defer-1"}) { entity { id ... @defer { records { id } } } } }' });
      return res.json.data.entityByRecord.entity && res;
    });
    assert.deepEqual(r.json.data.entityByRecord.entity.records, [{ id: 'defer-1' }]);
    assert.equal(r.json.hasNext, undefined);
  });
});

describe('conformance with the reference runtime', () => {
  const repo = process.env.E2E_REPO;
  // The runtime's prelude declares @defer, which this version of the reference does not know.
  const DEFER = `
"Directs the executor to deliver this fragment's fields later, in a separate response."
directive @defer(
  "Deferred when true or undefined."
  if: Boolean = true
  "A unique label that identifies the deferred payload."
  label: String
) on FRAGMENT_SPREAD | INLINE_FRAGMENT
`;
  const dir = h.path.join(repo, 'server/schema-person');
  const sdl = h.fs.readdirSync(dir).filter((f) => f.endsWith('.graphqls')).sort()
    .map((f) => h.fs.readFileSync(h.path.join(dir, f), 'utf8')).join('\n');
  const reference = graphql.buildSchema(DEFER + sdl);

  it('serves the schema of its source files through introspection', async () => {
    const r = await h.post(server.port, { query: graphql.getIntrospectionQuery({ descriptions: true }) });
    assert.equal(r.status, 200);
    const print = (s) => graphql.printSchema(graphql.lexicographicSortSchema(s));
    assert.equal(print(graphql.buildClientSchema(r.json.data)), print(reference));
  });

  it('gives the reference verdicts on the operation corpus', async () => {
    const corpus = h.fs.readFileSync(h.path.join(repo, 'platform/graphql/testdata/server_corpus.graphql'), 'utf8')
      .split(/^---$/m).filter((t) => t.trim() !== '');
    for (const text of corpus) {
      const vars = text.match(/^#vars (.*)$/m);
      const query = text.replace(/^#vars .*$/m, '');
      const variables = vars ? JSON.parse(vars[1]) : undefined;
      let theirs;
      try {
        const doc = graphql.parse(query);
        let errors = graphql.validate(reference, doc);
        if (errors.length === 0) {
          const op = graphql.getOperationAST(doc);
          const { getVariableValues } = h.need('graphql/execution/values.js');
          const v = getVariableValues(reference, op.variableDefinitions || [], variables || {});
          errors = v.errors || [];
        }
        theirs = errors.flatMap((e) => (e.locations || []).map((l) => `${l.line}:${l.column}`)).sort();
        theirs = { valid: errors.length === 0, locations: theirs };
      } catch (e) {
        theirs = { valid: false, locations: (e.locations || []).map((l) => `${l.line}:${l.column}`) };
      }
      const r = await h.post(server.port, { query, variables });
      const ours = {
        valid: r.status !== 422,
        locations: r.status === 422
          ? r.json.errors.flatMap((e) => (e.locations || []).map((l) => `${l.line}:${l.column}`)).sort() : [],
      };
      if (!theirs.valid) theirs.locations.sort();
      assert.deepEqual(ours, theirs, text.trim().split('\n')[0]);
    }
  });
});

describe('orderly stop', () => {
  it('finishes queued assembly on SIGTERM and exits 0', async () => {
    const env = isTestServer ? { ASSEMBLY_DELAY_MS: '40' } : {};
    const own = await h.startServer(env);
    for (let i = 0; i < 30; i++) await h.submit(own.port, [h.record(`stop-${i}`)]);
    const exit = await h.stopServer(own, 'SIGTERM');
    assert.deepEqual(exit, { code: 0, signal: null });
    if (isTestServer) assert.match(own.stdout, /assembled 30 records/);
  });
});

describe('command line', { skip: isTestServer && 'the test server has no record cap' }, () => {
  it('warns that RECORDS_ELSEWHERE is read from the arguments, not the environment', async () => {
    const own = await h.startServer({ RECORDS_ELSEWHERE: '5' });
    await h.stopServer(own);
    assert.match(own.stderr, /"level":"warn".*the environment variable RECORDS_ELSEWHERE is not read/);
  });
});
