// Starts the object-storage emulator (s3rver) and the message-queue emulator (sqslite) on
// loopback ports chosen by the system, prints {"s3": port, "sqs": port} as one line and runs until
// killed. Usage: node emulators.cjs <node_modules directory> <storage directory>
'use strict';
const path = require('path');
const [modules, storage] = process.argv.slice(2);
const S3rver = require(path.join(modules, 's3rver'));
const sqslite = require(path.join(modules, 'sqslite'));

(async () => {
  const s3 = new S3rver({
    address: '127.0.0.1', port: 0, silent: process.env.ZB_EMULATOR_LOG !== '1', directory: storage,
    configureBuckets: [{ name: 'lists' }, { name: 'interop' }],
  });
  const s3Address = await s3.run();
  const sqs = sqslite({ logger: false });
  await sqs.listen({ port: 0, host: '127.0.0.1' });
  const sqsPort = sqs.server.address().port;
  process.stdout.write(JSON.stringify({ s3: s3Address.port, sqs: sqsPort }) + '\n');
})().catch((e) => { console.error(e); process.exit(1); });
