// The other side of the interoperation checks: the platform's JavaScript signer and clients.
// Endpoints come from AWS_ENDPOINT_URL_S3 and AWS_ENDPOINT_URL_SQS, credentials from the usual
// variables. Usage: node peer.cjs <node_modules directory> <command> [arguments]
//   sign                        table of requests on stdin (JSON) -> signed forms on stdout
//   s3-put BUCKET KEY           stores stdin as the object
//   s3-get BUCKET KEY           writes the object to stdout
//   fetch METHOD URL [MD5]      sends stdin to a (presigned) address, prints status and body
//   sqs-create NAME             creates the queue, prints its address
//   sqs-send URL                sends each line of stdin as one message
//   sqs-receive URL COUNT       receives COUNT messages, deletes them, prints their bodies (JSON)
'use strict';
const dns = require('dns');
const { createRequire } = require('module');
const path = require('path');
const [modules, command, ...args] = process.argv.slice(2);
const need = createRequire(path.join(path.resolve(modules), '..', 'package.json'));
// The queue emulator names its queues by addresses on "localhost" and listens on 127.0.0.1 only;
// Node.js 18 resolves "localhost" to ::1 first and tries no other address.
dns.setDefaultResultOrder('ipv4first');

const readStdin = () => new Promise((resolve) => {
  const chunks = [];
  process.stdin.on('data', (c) => chunks.push(c));
  process.stdin.on('end', () => resolve(Buffer.concat(chunks)));
});

const region = process.env.AWS_REGION;
const credentials = {
  accessKeyId: process.env.AWS_ACCESS_KEY_ID,
  secretAccessKey: process.env.AWS_SECRET_ACCESS_KEY,
};

async function sign() {
  const { SignatureV4 } = need('@smithy/signature-v4');
  const { Sha256 } = need('@aws-crypto/sha256-js');
  const table = JSON.parse((await readStdin()).toString('utf8'));
  const out = [];
  for (const c of table) {
    const signer = new SignatureV4({
      service: c.service, region: c.region, sha256: Sha256, uriEscapePath: c.escapePath,
      credentials: { accessKeyId: c.accessKey, secretAccessKey: c.secretKey,
                     sessionToken: c.sessionToken || undefined },
    });
    const query = {};
    for (const [k, v] of c.query) {
      if (k in query) query[k] = [].concat(query[k], v); else query[k] = v;
    }
    const headers = Object.fromEntries(c.headers);
    const request = { method: c.method, protocol: 'https:', hostname: c.host, path: c.path, query,
                      headers, body: c.body };
    const signingDate = new Date(c.time * 1000);
    if (c.presign) {
      const signed = await signer.presign(request, {
        signingDate, expiresIn: c.expires,
        unhoistableHeaders: new Set(['x-amz-content-sha256']),
        unsignableHeaders: new Set(['x-amz-content-sha256']),
      });
      out.push({ signature: signed.query['X-Amz-Signature'],
                 signedHeaders: signed.query['X-Amz-SignedHeaders'] });
    } else {
      const signed = await signer.sign(request, { signingDate });
      out.push({ authorization: signed.headers.authorization });
    }
  }
  process.stdout.write(JSON.stringify(out));
}

const s3Client = () => {
  const { S3Client } = need('@aws-sdk/client-s3');
  return new S3Client({ region, credentials, endpoint: process.env.AWS_ENDPOINT_URL_S3,
                        forcePathStyle: true });
};
const sqsClient = () => {
  const { SQSClient } = need('@aws-sdk/client-sqs');
  return new SQSClient({ region, credentials, endpoint: process.env.AWS_ENDPOINT_URL_SQS });
};

const commands = {
  sign,
  async 's3-put'(bucket, key) {
    const { PutObjectCommand } = need('@aws-sdk/client-s3');
    await s3Client().send(new PutObjectCommand({ Bucket: bucket, Key: key, Body: await readStdin() }));
  },
  async 's3-get'(bucket, key) {
    const { GetObjectCommand } = need('@aws-sdk/client-s3');
    const res = await s3Client().send(new GetObjectCommand({ Bucket: bucket, Key: key }));
    process.stdout.write(Buffer.from(await res.Body.transformToByteArray()));
  },
  async fetch(method, url, md5) {
    const body = method === 'PUT' ? await readStdin() : undefined;
    const headers = md5 ? { 'Content-MD5': md5 } : {};
    const res = await fetch(url, { method, body, headers });
    process.stdout.write(`${res.status}\n${await res.text()}`);
  },
  async 'sqs-create'(name) {
    const { CreateQueueCommand } = need('@aws-sdk/client-sqs');
    const res = await sqsClient().send(new CreateQueueCommand({ QueueName: name }));
    process.stdout.write(res.QueueUrl);
  },
  async 'sqs-send'(url) {
    const { SendMessageCommand } = need('@aws-sdk/client-sqs');
    const client = sqsClient();
    const lines = (await readStdin()).toString('utf8').split('\n').filter((l) => l.length > 0);
    for (const line of lines) await client.send(new SendMessageCommand({ QueueUrl: url, MessageBody: line }));
  },
  async 'sqs-receive'(url, count) {
    const { ReceiveMessageCommand, DeleteMessageCommand } = need('@aws-sdk/client-sqs');
    const client = sqsClient();
    const bodies = [];
    for (let tries = 0; bodies.length < Number(count) && tries < 50; tries++) {
      const res = await client.send(new ReceiveMessageCommand({
        QueueUrl: url, MaxNumberOfMessages: 10, WaitTimeSeconds: 1 }));
      for (const m of res.Messages || []) {
        bodies.push(m.Body);
        await client.send(new DeleteMessageCommand({ QueueUrl: url, ReceiptHandle: m.ReceiptHandle }));
      }
    }
    process.stdout.write(JSON.stringify(bodies));
  },
};

commands[command](...args).catch((e) => { console.log(String(e)); process.exit(1); });
