// Paged searches over many matching entities, against the server program: submits ENTITIES
// records of one last name with distinct e-mails under a rule configuration of its own (records
// link by e-mail only, and a search matches the last name), so each record is an entity of its
// own and one search by the name matches them all; waits for READY; then times the search's pages
// of PAGE_SIZE, a spread of PAGES of them from the first to one past the last, each after one
// untimed search of the same page. Prints the total count, how many entities the timed pages held,
// their slowest, p50 and mean latency, and what an unpaged search selecting records answers (its
// entity count or its error).
//
//   SERVER_CPUS=6,7 taskset -c 0-5 node bench/search_pages.cjs \
//     build/release/server/cmd/local/local [STORE_DIR]
//
// Settings (environment): ENTITIES (20000), PAGE_SIZE (10), PAGES (40), SERVER_CPUS (pins the
// server, taskset -c). Uses node's own modules only. Not run in CI.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { freePort, newClient, waitStarted, waitReady, submitRequest } = require('./graphql_load.cjs');

const [program, store] = process.argv.slice(2);
if (!program) {
  console.error('usage: node bench/search_pages.cjs <program> [STORE_DIR]');
  process.exit(2);
}
const ENTITIES = Number(process.env.ENTITIES || 20000);
const PAGE_SIZE = Number(process.env.PAGE_SIZE || 10);
const PAGES = Number(process.env.PAGES || 40);
const { post } = newClient(8);


const RULES = {
  transformers: [
    { id: 'last', type: 'field', inputPins: { default: null },
      attributes: { path: 'lastName', caseSensitive: false, outputPins: ['default'] } },
    { id: 'email', type: 'field', inputPins: { default: null },
      attributes: { path: 'email', caseSensitive: false, outputPins: ['default'] } },
  ],
  resolvers: [
    { id: 'lastName', inputPin: { sourceID: 'last', sourcePin: 'default' } },
    { id: 'email', inputPin: { sourceID: 'email', sourcePin: 'default' } },
  ],
  matchers: [
    { id: 'last', type: 'simple', attributes: { resolverID: 'lastName' } },
    { id: 'email', type: 'simple', attributes: { resolverID: 'email' } },
  ],
  rules: [
    { id: 'byLastName', matcherIDs: ['last'], attributes: { ignoreErrors: true } },
    { id: 'byEmail', matcherIDs: ['email'], attributes: { ignoreErrors: true } },
  ],
  ruleSets: [
    { id: 'index', ruleIDs: ['byLastName', 'byEmail'] },
    { id: 'link', ruleIDs: ['byEmail'] },
    { id: 'dedup', ruleIDs: ['byEmail'] },
    { id: 'search', ruleIDs: ['byLastName'] },
  ],
  searchRuleSetIDs: { default: 'search' },
  mutationRuleSetGroups: {
    default: { indexRuleSetID: 'index', linkRuleSetID: 'link', deduplicateRuleSetID: 'dedup' },
  },
};

const PARAMETERS = { source: 'pages', lastName: 'Meier', address: {} };
const SEARCH = `query($p: SearchParams!, $page: Int, $size: Int) {
  search(input: {parameters: $p, page: $page, pageSize: $size}) {
    totalCount entities { id records { id email } } } }`;

async function main() {
  const port = await freePort();
  const rules = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'search-pages-')), 'rules.json');
  fs.writeFileSync(rules, JSON.stringify(RULES));
  let argv = [program, String(port), rules, ...(store ? [store] : [])];
  if (process.env.SERVER_CPUS) argv = ['taskset', '-c', process.env.SERVER_CPUS, ...argv];
  const child = spawn(argv[0], argv.slice(1), { stdio: 'ignore' });
  try {
    await waitStarted(post, port);
    const records = Array.from({ length: ENTITIES }, (_, i) => ({
      id: `p${i}`, source: 'pages', lastName: 'Meier', email: `p${i}@example.org`, address: {},
    }));
    let next = 0;
    const submitter = async () => {
      while (next < records.length) {
        const batch = records.slice(next, next + 100);
        next += 100;
        const out = await post(port, submitRequest(batch));
        if (out.errors) throw new Error(JSON.stringify(out.errors).slice(0, 300));
      }
    };
    await Promise.all(Array.from({ length: 4 }, submitter));
    console.error(`submitted ${ENTITIES} records`);
    await waitReady(post, port, 50);

    console.error('READY');
    const search = async (page, size) => {
      const t = process.hrtime.bigint();
      const out = await post(port, { query: SEARCH, variables: { p: PARAMETERS, page, size } });
      return { ms: Number(process.hrtime.bigint() - t) / 1e6, out };
    };
    const first = await search(1, PAGE_SIZE);
    const total = first.out.data.search.totalCount;
    const last = Math.max(1, Math.ceil(ENTITIES / PAGE_SIZE));
    const pages = new Set();
    for (let k = 0; k < PAGES; k++) pages.add(1 + Math.round((k * last) / Math.max(1, PAGES - 1)));
    const latencies = [];
    let held = 0;
    for (const page of pages) {
      await search(page, PAGE_SIZE);
      const { ms, out } = await search(page, PAGE_SIZE);
      if (out.errors) throw new Error(JSON.stringify(out.errors).slice(0, 300));
      latencies.push(ms);
      held += out.data.search.entities.length;
    }
    latencies.sort((a, b) => a - b);
    const unpaged = await search(undefined, undefined);
    const round = (x) => Number(x.toFixed(1));
    console.log(JSON.stringify({
      entitiesSubmitted: ENTITIES,
      totalCount: total,
      pagesTimed: latencies.length,
      entitiesOnTimedPages: held,
      slowestPageMs: round(latencies[latencies.length - 1]),
      p50PageMs: round(latencies[Math.floor(latencies.length / 2)]),
      meanPageMs: round(latencies.reduce((a, b) => a + b, 0) / latencies.length),
      unpaged: unpaged.out.errors ? { error: unpaged.out.errors[0].message }
        : { entities: unpaged.out.data.search.entities.length, totalCount: unpaged.out.data.search.totalCount },
      unpagedMs: round(unpaged.ms),
    }));
  } finally {
    child.kill('SIGTERM');
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
