// The server with few file descriptors (prlimit) and many more connections than it can hold:
// WebSockets that answer pings and idle connections. It makes room by closing the connections
// idle longest and keeps answering.
'use strict';
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { spawnSync } = require('child_process');
const net = require('net');
const h = require('./harness.cjs');

const WebSocket = h.need('ws');
const hasPrlimit = spawnSync('prlimit', ['--version']).status === 0;

// The program with at most `files` open descriptors; resolves once it answers.
const startLimited = (files) =>
  h.startServer({}, [], undefined, { launcher: ['prlimit', `--nofile=${files}:${files}`, '--'] });

// A WebSocket past connection_init, or null when the server refused or closed it.
function initialisedSocket(port) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/graphql`, ['graphql-transport-ws']);
    ws.on('open', () => ws.send(JSON.stringify({ type: 'connection_init' })));
    ws.on('message', () => resolve(ws));
    ws.on('error', () => resolve(null));
    ws.on('close', () => resolve(null));
  });
}

function idleConnection(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => resolve(s));
    s.on('error', () => resolve(s));
  });
}

describe('at the descriptor limit', { skip: !hasPrlimit && 'prlimit is not installed' }, () => {
  it('closes the connections idle longest and keeps answering', { timeout: 120000 }, async () => {
    const server = await startLimited(64);
    const sockets = [];
    const idle = [];
    try {
      for (let i = 0; i < 56; i++) sockets.push(await initialisedSocket(server.port));
      for (let i = 0; i < 200; i++) idle.push(await idleConnection(server.port));
      const r = await h.post(server.port, { query: '{ __typename }' });
      assert.equal(r.status, 200);
      assert.deepEqual(r.json, { data: { __typename: 'Query' } });
      const ws = await initialisedSocket(server.port);
      assert.ok(ws, 'a new WebSocket is served');
      ws.close();
      assert.equal(server.exit, null);
    } finally {
      for (const ws of sockets) if (ws) ws.terminate();
      for (const s of idle) s.destroy();
      await h.stopServer(server);
    }
  });
});
