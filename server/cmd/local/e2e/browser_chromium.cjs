// The server as web pages in a real browser reach it: headless Chromium, driven over its
// debugging pipe with Node's standard library only. A page from a local origin reads answers and
// receives entity events; a page of another site, a sandboxed frame (origin "null") and a page
// whose own host name resolves to this machine (DNS rebinding) can neither read an answer, nor
// run a mutation, nor open a WebSocket. What ran is checked afterwards from a local client.
// Run by browser.sh, which skips when Chromium is missing or cannot start.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const h = require('./harness.cjs');

// Chromium with a fresh profile, driven over --remote-debugging-pipe (fd 3 in, fd 4 out; each
// message is JSON ended by a NUL byte). hosts are mapped to 127.0.0.1.
class Browser {
  constructor(hosts) {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zembrio-chromium-'));
    const rules = hosts.map((name) => `MAP ${name} 127.0.0.1`).join(', ');
    this.child = spawn(process.env.CHROMIUM || 'chromium', [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-extensions', '--remote-debugging-pipe', `--user-data-dir=${this.profile}`,
      `--host-resolver-rules=${rules}`, 'about:blank',
    ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    let buffered = Buffer.alloc(0);
    this.child.stdio[4].on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      let end;
      while ((end = buffered.indexOf(0)) >= 0) {
        const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
        buffered = buffered.subarray(end + 1);
        this.dispatch(message);
      }
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const p = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (message.error) p.reject(new Error(`${p.method}: ${JSON.stringify(message.error)}`));
      else p.resolve(message.result);
      return;
    }
    for (const l of this.listeners.slice()) l(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(`${JSON.stringify(message)}\0`);
    });
  }

  waitEvent(method, sessionId) {
    return new Promise((resolve) => {
      const l = (m) => {
        if (m.method === method && m.sessionId === sessionId) {
          this.listeners.splice(this.listeners.indexOf(l), 1);
          resolve(m.params);
        }
      };
      this.listeners.push(l);
    });
  }

  // A new tab showing url; returns its session.
  async open(url) {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    await this.send('Page.enable', {}, sessionId);
    const loaded = this.waitEvent('Page.loadEventFired', sessionId);
    await this.send('Page.navigate', { url }, sessionId);
    await loaded;
    return sessionId;
  }

  // Evaluates expression in the tab (awaiting a promise) and returns its value.
  async evaluate(sessionId, expression) {
    const r = await this.send('Runtime.evaluate',
      { expression, awaitPromise: true, returnByValue: true }, sessionId);
    if (r.exceptionDetails) throw new Error(`page script failed: ${JSON.stringify(r.exceptionDetails)}`);
    return r.result.value;
  }

  async close() {
    try { await this.send('Browser.close'); } catch (e) { this.child.kill('SIGKILL'); }
    await this.exited;
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

// What a page tries against the server: read a stored record's entity, run a mutation (as a
// JSON request and as a form-like text/plain one), and open a WebSocket. Runs inside the page,
// so it must stay self-contained.
async function probe(gql, wsUrl, marker) {
  const out = {};
  const json = (body) => ({ method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  try {
    const r = await fetch(gql, json({ query: '{ entityByRecord(input: {id: "known-1"}) { entity { id } } }' }));
    out.readStatus = r.status;
    out.read = await r.text();
  } catch (e) {
    out.read = `refused: ${e.message}`;
  }
  const submit = { query: `mutation { submit(input: {records: [{id: "${marker}", source: "web", address: {}}]}) { recordsAdded } }` };
  try {
    const r = await fetch(gql, json(submit));
    out.submitStatus = r.status;
  } catch (e) {
    out.submitStatus = 'refused';
  }
  try {
    await fetch(gql, { method: 'POST', mode: 'no-cors', headers: { 'content-type': 'text/plain' }, body: JSON.stringify(submit) });
  } catch (e) {
    // the request may go out even when the answer is withheld; only the server's state tells
  }
  out.socket = await new Promise((resolve) => {
    let ws;
    try {
      ws = new WebSocket(wsUrl, 'graphql-transport-ws');
    } catch (e) {
      resolve(`refused: ${e.message}`);
      return;
    }
    ws.onopen = () => ws.send(JSON.stringify({ type: 'connection_init' }));
    ws.onmessage = (m) => { resolve(`answered: ${m.data}`); ws.close(); };
    ws.onerror = () => resolve('refused');
    ws.onclose = (e) => resolve(`closed: ${e.code}`);
  });
  return out;
}

// A local page subscribes to entity events and reports the first one.
async function subscribeOnce(wsUrl) {
  return new Promise((resolve) => {
    const ws = new WebSocket(wsUrl, 'graphql-transport-ws');
    ws.onopen = () => ws.send(JSON.stringify({ type: 'connection_init' }));
    ws.onerror = () => resolve('refused');
    ws.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      if (msg.type === 'connection_ack') {
        ws.send(JSON.stringify({ type: 'subscribe', id: '1', payload: { query: 'subscription { entityEvents { type } }' } }));
        window.subscribed = true;
      } else if (msg.type === 'next') {
        resolve(msg.payload);
        ws.close();
      }
    };
  });
}

function escapeAttribute(text) {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
}

// The pages, served from 127.0.0.1 under whatever host name the browser uses.
function pageServer(gql, wsUrl) {
  const srcdoc = `<script>(${probe.toString()})(${JSON.stringify(gql)}, ${JSON.stringify(wsUrl)}, "sandboxed-1")` +
    '.then((r) => parent.postMessage(r, "*"));</script>';
  const pages = {
    '/page.html': '<!doctype html><title>page</title><p>page</p>',
    '/sandbox.html': '<!doctype html><title>sandbox</title><script>window.sandboxResult = new Promise(' +
      '(resolve) => addEventListener("message", (e) => resolve(e.data)));</script>' +
      `<iframe sandbox="allow-scripts" srcdoc="${escapeAttribute(srcdoc)}"></iframe>`,
  };
  const server = http.createServer((req, res) => {
    const body = pages[req.url];
    res.writeHead(body ? 200 : 404, { 'content-type': 'text/html; charset=utf-8', connection: 'close' });
    res.end(body || 'not found');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The server program on a chosen port; resolves once it answers.
const startOn = (port) => h.startServer({}, [], undefined, { port });

// True once the record's entity can be looked up; assembly runs in submission order, so a
// record submitted after the probes being there means the probes' submissions were handled.
async function entityOf(port, id) {
  const r = await h.post(port, { query: `{ entityByRecord(input: {id: "${id}"}) { entity { id } } }` });
  return r.json.data.entityByRecord.entity;
}

async function settled(port, control) {
  assert.equal((await h.submit(port, [h.record(control)])).data.submit.recordsAdded, 1);
  await h.waitFor(`${control} to be assembled`, () => entityOf(port, control), 60000);
}

function assertRefused(result, what) {
  assert.ok(!String(result.read).includes('"entity"'), `${what} read an answer: ${result.read}`);
  assert.notEqual(result.submitStatus, 200, `${what} ran a mutation`);
  assert.ok(!String(result.socket).startsWith('answered'), `${what} opened a WebSocket: ${result.socket}`);
}

describe('web pages in a browser', () => {
  let server;
  let browser;
  let pages;
  let gql;
  let wsUrl;

  before(async () => {
    server = await h.startServer();
    assert.equal((await h.submit(server.port, [h.record('known-1')])).data.submit.recordsAdded, 1);
    await h.waitFor('known-1 to be assembled', () => entityOf(server.port, 'known-1'), 60000);
    gql = `http://127.0.0.1:${server.port}/graphql`;
    wsUrl = `ws://127.0.0.1:${server.port}/graphql`;
    pages = await pageServer(gql, wsUrl);
    browser = new Browser(['evil.test', 'rebind.test']);
  });

  after(async () => {
    if (browser) await browser.close();
    if (pages) {
      pages.close();
      pages.closeAllConnections();
    }
    if (server) await h.stopServer(server);
  });

  it('a page from a local origin reads answers and receives events', async () => {
    const tab = await browser.open(`http://localhost:${pages.address().port}/page.html`);
    const result = await browser.evaluate(tab,
      `(${probe.toString()})(${JSON.stringify(gql)}, ${JSON.stringify(wsUrl)}, "local-1")`);
    assert.equal(result.readStatus, 200);
    assert.match(result.read, /"entity":\{"id":"/);
    assert.equal(result.submitStatus, 200);
    assert.match(result.socket, /^answered: .*connection_ack/);
    // An event for a submission made while subscribed.
    const event = browser.evaluate(tab, `(${subscribeOnce.toString()})(${JSON.stringify(wsUrl)})`);
    await h.waitFor('the page to subscribe', () => browser.evaluate(tab, 'window.subscribed === true'), 60000);
    // The subscription is registered once its operation runs; submit until an event arrives.
    let received;
    event.then((e) => { received = e; });
    for (let i = 0; received === undefined; i++) {
      await h.submit(server.port, [h.record(`event-${i}`)]);
      await h.waitFor('an event or the next try', async () => received !== undefined || entityOf(server.port, `event-${i}`), 60000);
    }
    assert.ok(['CREATE', 'UPDATE'].includes(received.data.entityEvents.type));
    await settled(server.port, 'control-local');
    assert.ok(await entityOf(server.port, 'local-1'), 'the local page\'s mutation ran');
  });

  it('a page of another site and a sandboxed frame get nothing and change nothing', async () => {
    const foreign = await browser.open(`http://evil.test:${pages.address().port}/page.html`);
    const foreignResult = await browser.evaluate(foreign,
      `(${probe.toString()})(${JSON.stringify(gql)}, ${JSON.stringify(wsUrl)}, "foreign-1")`);
    assertRefused(foreignResult, 'a foreign page');
    const sandboxed = await browser.open(`http://evil.test:${pages.address().port}/sandbox.html`);
    const sandboxResult = await browser.evaluate(sandboxed, 'window.sandboxResult');
    assertRefused(sandboxResult, 'a sandboxed frame');
    await settled(server.port, 'control-foreign');
    assert.equal(await entityOf(server.port, 'foreign-1'), null);
    assert.equal(await entityOf(server.port, 'sandboxed-1'), null);
  });

  it('a page whose host name was rebound to this machine gets nothing and changes nothing', async () => {
    // The page comes from rebind.test:port; then the name's port is the server's, as after a
    // rebinding of the name to 127.0.0.1, and the page talks to "its own" origin.
    const rebindPages = await pageServer('/graphql', '');
    const port = rebindPages.address().port;
    const tab = await browser.open(`http://rebind.test:${port}/page.html`);
    // Connections the browser opened ahead (and keeps idle) must not hold the port.
    const closed = new Promise((resolve) => rebindPages.close(resolve));
    rebindPages.closeAllConnections();
    await closed;
    const rebound = await startOn(port);
    try {
      const result = await browser.evaluate(tab,
        `(${probe.toString()})("/graphql", "ws://rebind.test:${port}/graphql", "rebound-1")`);
      assertRefused(result, 'a rebinding page');
      assert.equal(result.readStatus, 403);
      await settled(port, 'control-rebound');
      assert.equal(await entityOf(port, 'rebound-1'), null);
    } finally {
      await h.stopServer(rebound);
    }
  });
});
