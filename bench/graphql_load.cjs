// What the load drivers share to drive the server program over HTTP: a free port to start it on,
// a keep-alive GraphQL client, the waits for its start and for READY, and the submission of one
// record per `submit` field. Uses node's own modules only.
'use strict';
const http = require('http');
const net = require('net');

// A port on the loopback that was free a moment ago.
function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

// A client of at most maxSockets kept-alive connections: post(port, body) sends one GraphQL
// request and resolves to its parsed answer; agent.destroy() closes the connections.
function newClient(maxSockets) {
  const agent = new http.Agent({ keepAlive: true, maxSockets });
  function post(port, body) {
    return new Promise((resolve, reject) => {
      const data = JSON.stringify(body);
      const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/graphql', agent,
        headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          try { resolve(JSON.parse(Buffer.concat(chunks).toString('utf8'))); } catch (e) { reject(e); }
        });
      });
      req.on('error', reject);
      req.end(data);
    });
  }
  return { agent, post };
}

// Waits until the server on port answers a query; throws after about 30 s.
async function waitStarted(post, port) {
  for (let i = 0; ; i++) {
    try { await post(port, { query: '{ __typename }' }); break; } catch (e) {
      if (i > 600) throw new Error('server did not start');
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

// Waits until the server's assembly is READY, asking every everyMs milliseconds.
async function waitReady(post, port, everyMs) {
  for (;;) {
    const out = await post(port, { query: '{ metrics { assemblyStatus { state } } }' });
    if (out.data.metrics.assemblyStatus.state === 'READY') break;
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

// One request submitting the batch, one record per `submit` field (the records of one submission
// are one entity).
function submitRequest(batch) {
  const fields = batch.map((_, i) => `s${i}: submit(input: {records: [$r${i}]}) { recordsAdded }`);
  const vars = batch.map((_, i) => `$r${i}: RecordInput!`);
  const variables = {};
  batch.forEach((r, i) => { variables[`r${i}`] = r; });
  return { query: `mutation(${vars.join(', ')}) { ${fields.join(' ')} }`, variables };
}

module.exports = { freePort, newClient, waitStarted, waitReady, submitRequest };
