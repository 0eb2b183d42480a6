// Checks our runtime against the reference implementation. Run by run.sh from the repository
// root. Prints one line per check and "N passed, N failed" at the end; exits 1 on any failure.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const [tool, nodeDir] = process.argv.slice(2);
const graphql = require(path.join(path.resolve(nodeDir), 'node_modules', 'graphql'));
const { getVariableValues } = require(
  path.join(path.resolve(nodeDir), 'node_modules', 'graphql', 'execution', 'values.js'));

// Our prelude declares @defer, which this version of the reference does not know.
const DEFER = `
"Directs the executor to deliver this fragment's fields later, in a separate response."
directive @defer(
  "Deferred when true or undefined."
  if: Boolean = true
  "A unique label that identifies the deferred payload."
  label: String
) on FRAGMENT_SPREAD | INLINE_FRAGMENT
`;

let passed = 0;
let failed = 0;
function report(ok, name, detail) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL ${name}`);
    if (detail) console.log(detail);
  }
}

function schemaArgs(files) {
  return files.flatMap((f) => ['--schema', f]);
}

function referenceSchema(files) {
  const sdl = DEFER + files.map((f) => fs.readFileSync(f, 'utf8')).join('\n');
  return graphql.buildSchema(sdl);
}

function firstDifference(a, b) {
  const la = a.split('\n');
  const lb = b.split('\n');
  for (let i = 0; i < Math.max(la.length, lb.length); i++) {
    if (la[i] !== lb[i]) return `line ${i + 1}:\n  ours:      ${la[i]}\n  reference: ${lb[i]}`;
  }
  return '';
}

function checkIntrospection(name, files) {
  const reference = referenceSchema(files);
  const query = graphql.getIntrospectionQuery({
    descriptions: true,
    specifiedByUrl: true,
    directiveIsRepeatable: true,
    schemaDescription: true,
    inputValueDeprecation: true,
    oneOf: true,
  });
  const tmp = path.join(os.tmpdir(), `gql-introspection-${process.pid}.graphql`);
  fs.writeFileSync(tmp, query);
  let out;
  try {
    out = execFileSync(tool, ['introspect', ...schemaArgs(files), tmp], { encoding: 'utf8' });
  } catch (e) {
    report(false, `${name}: introspection`, String(e.stdout || '') + String(e.stderr || ''));
    return;
  } finally {
    fs.unlinkSync(tmp);
  }
  const response = JSON.parse(out);
  const ours = graphql.printSchema(
    graphql.lexicographicSortSchema(graphql.buildClientSchema(response.data)));
  const theirs = graphql.printSchema(graphql.lexicographicSortSchema(reference));
  report(ours === theirs, `${name}: introspection round trip`, firstDifference(ours, theirs));
  // The reference's own introspection answer must equal ours member by member, for the schema's
  // own types and directives (the reference's introspection types carry later additions).
  const refResult = graphql.graphqlSync({ schema: reference, source: query });
  const own = (data) => {
    const s = JSON.parse(JSON.stringify(data)).__schema;
    s.types = s.types.filter((t) => !t.name.startsWith('__'))
      .sort((x, y) => (x.name < y.name ? -1 : 1));
    s.directives = s.directives.filter((d) => d.name !== 'defer' && d.name !== 'deprecated')
      .sort((x, y) => (x.name < y.name ? -1 : 1));
    return s;
  };
  const sortTypes = own;
  const strip = (x) => x;
  const a = JSON.stringify(sortTypes(strip(response.data)), null, 1);
  const b = JSON.stringify(sortTypes(strip(refResult.data)), null, 1);
  if (process.env.GQL_DUMP) {
    fs.writeFileSync(`/tmp/${name}-ours.json`, a);
    fs.writeFileSync(`/tmp/${name}-ref.json`, b);
  }
  report(a === b, `${name}: introspection answer`, firstDifference(a, b));
}

// Corpus format: cases separated by lines "---"; a line "#vars {...}" gives the variables and a
// line "#root {...}" the root value of an execution case.
function readCorpus(file) {
  return fs.readFileSync(file, 'utf8').split(/^---$/m).map((text) => {
    const c = { query: text.replace(/^#vars .*$/m, '') };
    const vars = text.match(/^#vars (.*)$/m);
    if (vars) c.variables = JSON.parse(vars[1]);
    const rootValue = text.match(/^#root (.*)$/m);
    if (rootValue) c.root = JSON.parse(rootValue[1]);
    c.query = c.query.replace(/^#root .*$/m, '');
    const title = text.match(/^# (.*)$/m);
    c.title = title ? title[1] : text.trim().split('\n')[0];
    return c;
  }).filter((c) => c.query.trim() !== '');
}

function referenceVerdict(schema, c) {
  let doc;
  try {
    doc = graphql.parse(c.query);
  } catch (e) {
    return { valid: false, locations: (e.locations || []).map((l) => `${l.line}:${l.column}`),
             messages: [e.message] };
  }
  let errors = graphql.validate(schema, doc);
  if (errors.length === 0) {
    const op = graphql.getOperationAST(doc, c.operationName);
    if (!op) {
      errors = [new graphql.GraphQLError(
        'Must provide operation name if query contains multiple operations.')];
    } else {
      const r = getVariableValues(schema, op.variableDefinitions || [], c.variables || {});
      if (r.errors) errors = r.errors;
    }
  }
  const locations = [];
  for (const e of errors) {
    for (const l of e.locations || []) locations.push(`${l.line}:${l.column}`);
  }
  return { valid: errors.length === 0, locations, messages: errors.map((e) => e.message) };
}

function checkCorpus(name, files, corpusFile, extraCases = []) {
  const schema = referenceSchema(files);
  const cases = readCorpus(corpusFile).concat(extraCases);
  const tmp = path.join(os.tmpdir(), `gql-corpus-${process.pid}.json`);
  fs.writeFileSync(tmp, JSON.stringify(cases));
  let lines;
  try {
    lines = execFileSync(tool, ['validate', ...schemaArgs(files), tmp], { encoding: 'utf8' })
      .trim().split('\n');
  } finally {
    fs.unlinkSync(tmp);
  }
  cases.forEach((c, i) => {
    const ours = JSON.parse(lines[i]);
    const theirs = referenceVerdict(schema, c);
    const sameLocations =
      JSON.stringify([...ours.locations].sort()) === JSON.stringify([...theirs.locations].sort());
    const sameMessages =
      JSON.stringify([...ours.messages].sort()) === JSON.stringify([...theirs.messages].sort());
    const ok = ours.valid === theirs.valid && sameLocations && sameMessages;
    report(ok, `${name}: case ${i + 1} (${c.title})`,
      `  ours:      ${JSON.stringify(ours)}\n  reference: ${JSON.stringify(theirs)}`);
  });
}

// Executes each case with the same JSON root value in both and compares the data and the paths
// and locations of the errors (messages differ by design: null errors use this system's text).
function checkExecution(name, files, corpusFile) {
  const schema = referenceSchema(files);
  const cases = readCorpus(corpusFile);
  const tmp = path.join(os.tmpdir(), `gql-exec-${process.pid}.json`);
  fs.writeFileSync(tmp, JSON.stringify(cases));
  let lines;
  try {
    lines = execFileSync(tool, ['execute', ...schemaArgs(files), tmp], { encoding: 'utf8' })
      .trim().split('\n');
  } finally {
    fs.unlinkSync(tmp);
  }
  const shape = (r) => ({
    data: r.data === undefined ? null : r.data,
    errors: (r.errors || []).map((e) => JSON.stringify({ path: e.path, locations: e.locations }))
      .sort(),
  });
  cases.forEach((c, i) => {
    const ours = JSON.parse(lines[i]);
    const result = graphql.graphqlSync({
      schema, source: c.query, rootValue: c.root, variableValues: c.variables });
    const theirs = JSON.parse(JSON.stringify(result));
    const a = JSON.stringify(shape(ours));
    const b = JSON.stringify(shape(theirs));
    report(a === b, `${name}: execution ${i + 1} (${c.title})`,
      `  ours:      ${JSON.stringify(ours)}\n  reference: ${JSON.stringify(theirs)}`);
  });
}

const root = process.cwd();
const fixture = ['platform/graphql/testdata/pets.graphqls',
                 'platform/graphql/testdata/pets_extensions.graphqls'].map((f) => path.join(root, f));
checkIntrospection('fixture', fixture);
checkCorpus('fixture', fixture, path.join(root, 'platform/graphql/testdata/pets_corpus.graphql'));
checkExecution('fixture', fixture,
  path.join(root, 'platform/graphql/testdata/pets_execution.graphql'));

// The offline table of validation rules: ours against the reference, and the errors the table
// expects (lines "#error <locations> <message>") against the reference's own.
const rulesTable = path.join(root, 'platform/graphql/validation/testdata/rules.graphql');
checkCorpus('rules', fixture, rulesTable);
{
  const schema = referenceSchema(fixture);
  readCorpus(rulesTable).forEach((c, i) => {
    const expected = [...c.query.matchAll(/^#error (.*)$/gm)].map((m) => m[1]);
    const actual = graphql.validate(schema, graphql.parse(c.query)).map((e) =>
      `${(e.locations || []).map((l) => `${l.line}:${l.column}`).join(',') || '-'} ${e.message}`);
    report(JSON.stringify(expected) === JSON.stringify(actual),
      `rules: expected errors of case ${i + 1} (${c.title})`,
      `  table:     ${JSON.stringify(expected)}\n  reference: ${JSON.stringify(actual)}`);
  });
}

const serverDir = path.join(root, 'server/schema-person');
if (fs.existsSync(serverDir)) {
  const files = fs.readdirSync(serverDir).filter((f) => f.endsWith('.graphqls')).sort()
    .map((f) => path.join(serverDir, f));
  if (files.length > 0) {
    checkIntrospection('server schema', files);
    // Cases too long to write out: a selection repeated many times, which the overlapping-fields
    // rule compares pair by pair.
    const repeated = (n, text) => Array(n).fill(text).join(' ');
    const generated = [
      { title: 'equal selection repeated 300 times',
        query: `{ ${repeated(300, 'metrics { assemblyStatus { state } }')} }` },
      { title: 'equal selection repeated 300 times, then a conflict',
        query: `{ ${repeated(300, 'metrics { assemblyStatus { state } }')} ` +
               'metrics { assemblyStatus { state: estimatedTimeRemaining } } }' },
    ];
    checkCorpus('server schema', files,
      path.join(root, 'platform/graphql/testdata/server_corpus.graphql'), generated);
  }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
