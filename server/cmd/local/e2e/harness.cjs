// Starts the server program on a free port and talks to it over plain HTTP.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const { createRequire } = require('module');
const path = require('path');

// npm packages are resolved by name from the node work directory, so that each package's "exports"
// choose its file (for require(), the CommonJS build of a package that also ships ES modules).
// Resolved on first use, so that tests needing no npm package run without E2E_NODE_DIR.
let requireFromNodeDir = null;
function need(name) {
  if (!requireFromNodeDir) {
    const nodeDir = process.env.E2E_NODE_DIR;
    if (!nodeDir) throw new Error(`E2E_NODE_DIR is not set: cannot load the npm package ${name}`);
    requireFromNodeDir = createRequire(path.join(path.resolve(nodeDir), 'package.json'));
  }
  return requireFromNodeDir(name);
}

// A new directory in the system's temporary folder, removed with all it holds when the test
// process exits (the servers of a test file are stopped before then).
const tempDirs = [];
function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.push(dir);
  return dir;
}
process.on('exit', () => {
  for (const dir of tempDirs) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch (err) {
      console.error(`could not remove ${dir}: ${err.message}`);
    }
  }
});

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// The program's exit when it ends at start: {code, signal, stderr}.
function runToExit(args, ms = 60000) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.E2E_PROGRAM, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('still running')); }, ms);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stderr }); });
  });
}

// A started server: port, its standard output and error so far, and stop(signal). more are the
// arguments after those of E2E_ARGS; base, when given, replaces E2E_ARGS (another rule file).
// Starts the program and resolves once it answers. options.port chooses the port (a free one
// otherwise); options.launcher runs the program through another command, given as its command
// line up to the program (for example ['prlimit', '--nofile=64:64', '--']).
async function startServer(env = {}, more = [], base = undefined, options = {}) {
  const port = options.port ?? await freePort();
  const first = base ?? (process.env.E2E_ARGS ? process.env.E2E_ARGS.split(' ') : []);
  const [command, ...before] = [...(options.launcher ?? []), process.env.E2E_PROGRAM];
  const args = [...before, String(port), ...first, ...more];
  const child = spawn(command, args, {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const server = { port, child, stdout: '', stderr: '', exit: null };
  child.stdout.on('data', (d) => { server.stdout += d; });
  child.stderr.on('data', (d) => { server.stderr += d; });
  server.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    server.exit = { code, signal };
    resolve(server.exit);
  }));
  for (let i = 0; i < 1200; i++) {
    if (server.exit) throw new Error(`server ended at start: ${server.stderr}`);
    try {
      const r = await post(port, { query: '{ __typename }' });
      if (r.status === 200) return server;
    } catch (e) {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  child.kill('SIGKILL');
  throw new Error(`server did not start: ${server.stderr}`);
}

async function stopServer(server, signal = 'SIGTERM') {
  if (!server.exit) server.child.kill(signal);
  return server.exited;
}

// One HTTP request: {status, headers, body, json}. body may be a string, a Buffer or an object
// (sent as JSON).
function request(port, { method = 'POST', path: target = '/graphql', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    let data = body;
    if (data !== undefined && typeof data !== 'string' && !Buffer.isBuffer(data)) {
      data = JSON.stringify(data);
    }
    const h = { ...headers };
    if (data !== undefined && !('content-type' in h)) h['content-type'] = 'application/json';
    if (data !== undefined) h['content-length'] = Buffer.byteLength(data);
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers: h },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let json;
          try { json = JSON.parse(text); } catch (e) { json = undefined; }
          resolve({ status: res.statusCode, headers: res.headers, body: text, json });
        });
      });
    req.on('error', reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}

function post(port, body, headers = {}) {
  return request(port, { body, headers });
}

// Sends only the headers of a request announcing a body of `length` bytes and answers the
// server's response (which must come before any body byte is sent).
function announce(port, length) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port, method: 'POST', path: '/graphql',
      headers: { 'content-type': 'application/json', 'content-length': length },
    }, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => { resolve({ status: res.statusCode, body: text }); req.destroy(); });
    });
    req.on('error', reject);
    req.flushHeaders();
  });
}

function record(id, extra = {}) {
  return { id, source: 'e2e', address: {}, ...extra };
}

async function submit(port, records) {
  const r = await post(port, {
    query: 'mutation($r: [RecordInput!]!) { submit(input: {records: $r}) { recordsAdded } }',
    variables: { r: records },
  });
  return r.json;
}

async function waitFor(what, check, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
}

module.exports = {
  need, freePort, tempDir, runToExit, startServer, stopServer, request, post, announce, record, submit, waitFor, fs, path,
};
