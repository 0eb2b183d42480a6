// The examples of the top-level README.md, run as a user runs them against the server program
// started as `make run` starts it (examples/person-rules.json, in memory), in the page's order:
// - the ```sh blocks that hold `curl` are typed into one bash, one after another, as printed (only
//   `localhost:8080` becomes the test server's address), so a variable one block sets is there
//   for the blocks after it; the ```json block that follows each is the output the page shows,
//   one or more JSON values (one per answering curl call), compared value by value;
// - a ```js block that subscribes to `entityEvents` is saved under the name the page gives and run
//   by Node.js from the directory where the end-to-end tests' npm packages are installed; the
//   ```sh block after it is sent until the script prints an event (a subscription is live only
//   once the server has taken it), and the second ```json block after the script is compared with
//   the first line the script printed.
// After each example the test waits until the status query answers READY twice in a row, so a
// query never runs before the submissions before it are assembled.
// Entity IDs differ from run to run: in an answer, an ID the page shows stands for the ID the
// server answered in its place, the same one wherever the page shows it again. Commands are never
// changed for them: a command that needs an ID takes it from an answer, as the page shows.
'use strict';
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const { describe, it, before, after } = require('node:test');
const h = require('./harness.cjs');

const local = process.env.E2E_KIND === 'local';
const PAGE_PORT = 'localhost:8080';

// The fenced blocks of the page in order: {lang, text, line}.
function blocks(page) {
  const out = [];
  const re = /^```(\w*)\n([\s\S]*?)^```$/gm;
  for (let m = re.exec(page); m; m = re.exec(page)) {
    out.push({ lang: m[1], text: m[2], line: page.slice(0, m.index).split('\n').length });
  }
  return out;
}

// The examples: {kind: 'curl'|'script', block, expected: [json blocks]}.
function examples(page) {
  const all = blocks(page);
  const out = [];
  for (let i = 0; i < all.length; i++) {
    const b = all[i];
    if (b.lang === 'sh' && /\bcurl\b/.test(b.text)) {
      const next = all[i + 1];
      assert.ok(next && next.lang === 'json', `README.md:${b.line}: no json answer after the example`);
      out.push({ kind: 'curl', block: b, expected: next });
      i++;
    } else if (b.lang === 'js' && b.text.includes('entityEvents')) {
      const [trigger, answer, printed] = all.slice(i + 1, i + 4);
      assert.ok(trigger && trigger.lang === 'sh' && answer && answer.lang === 'json' &&
                printed && printed.lang === 'json',
                `README.md:${b.line}: a subscription example is followed by a command, its answer ` +
                'and what the script prints');
      out.push({ kind: 'script', block: b, trigger, answer, printed });
      i += 3;
    }
  }
  return out;
}

// The JSON values of a text that holds several one after another.
function values(text) {
  const out = [];
  let depth = 0;
  let start = -1;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === '{' || c === '[') {
      if (depth++ === 0) start = i;
    } else if (c === '}' || c === ']') {
      if (--depth === 0) out.push(JSON.parse(text.slice(start, i + 1)));
    }
  }
  return out;
}

// Entity IDs as the server makes them.
const ENTITY_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(:\d+)?$/;

// Compares what the page shows with what the server answered; page IDs are bound to answered
// ones in ids (page ID -> answered ID). Answers the first difference, or null.
function differ(shown, got, ids, where = '') {
  if (typeof shown === 'string' && typeof got === 'string' && ENTITY_ID.test(shown) &&
      ENTITY_ID.test(got)) {
    if (!ids.has(shown)) {
      if ([...ids.values()].includes(got)) return `${where}: ${shown} stands for an ID shown otherwise`;
      ids.set(shown, got);
    }
    return ids.get(shown) === got ? null : `${where}: ${shown} stands for ${ids.get(shown)}, got ${got}`;
  }
  if (Array.isArray(shown) || Array.isArray(got)) {
    if (!Array.isArray(shown) || !Array.isArray(got) || shown.length !== got.length) {
      return `${where}: ${JSON.stringify(shown)} shown, ${JSON.stringify(got)} answered`;
    }
    for (let i = 0; i < shown.length; i++) {
      const d = differ(shown[i], got[i], ids, `${where}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  if (shown && got && typeof shown === 'object' && typeof got === 'object') {
    const keys = new Set([...Object.keys(shown), ...Object.keys(got)]);
    for (const k of keys) {
      if (!(k in shown) || !(k in got)) {
        return `${where}.${k}: ${JSON.stringify(shown[k])} shown, ${JSON.stringify(got[k])} answered`;
      }
      const d = differ(shown[k], got[k], ids, `${where}.${k}`);
      if (d) return d;
    }
    return null;
  }
  return shown === got ? null : `${where}: ${JSON.stringify(shown)} shown, ${JSON.stringify(got)} answered`;
}

function compare(expectedBlock, gotText, ids) {
  const shown = values(expectedBlock.text);
  const got = values(gotText);
  assert.equal(got.length, shown.length,
               `README.md:${expectedBlock.line}: ${shown.length} answers shown, got: ${gotText}`);
  for (let i = 0; i < shown.length; i++) {
    const d = differ(shown[i], got[i], ids);
    assert.equal(d, null, `README.md:${expectedBlock.line}: answer ${i + 1}${d}\ngot: ${gotText}`);
  }
}

let server;

// The page's text for the test server: its port.
function forServer(text) {
  return text.split(PAGE_PORT).join(`localhost:${server.port}`);
}

// One bash reading its commands from a pipe, as from a terminal: a block's lines run as typed,
// then a line with a mark and the status of the block's last command tells that it is done.
class Shell {
  constructor(cwd) {
    this.child = spawn('bash', ['--norc', '--noprofile'], { cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    this.out = '';
    this.err = '';
    this.blocks = 0;
    this.child.stdout.on('data', (d) => { this.out += d; });
    this.child.stderr.on('data', (d) => { this.err += d; });
  }

  // Runs the block; answers what it printed on standard output.
  async run(text) {
    const mark = `-- block ${++this.blocks} done with status `;
    this.out = '';
    this.err = '';
    this.child.stdin.write(`${text}\nprintf '\\n%s%d\\n' '${mark}' $?\n`);
    const done = new RegExp(`\n${mark}(\\d+)\n$`);
    const end = await h.waitFor(`the shell to run: ${text}`, async () => {
      if (this.child.exitCode !== null) throw new Error(`the shell ended: ${this.err}`);
      return done.exec(this.out);
    });
    assert.equal(end[1], '0', `the block's last command failed: ${text}\n${this.err}`);
    return this.out.slice(0, end.index);
  }

  close() { this.child.stdin.end(); }
}

async function assembled() {
  let ready = 0;
  await h.waitFor('the status query to answer READY twice', async () => {
    const r = await h.post(server.port, { query: '{ metrics { assemblyStatus { state } } }' });
    ready = r.json.data.metrics.assemblyStatus.state === 'READY' ? ready + 1 : 0;
    return ready >= 2;
  });
}

describe('README examples', { skip: !local && 'needs the server program' }, () => {
  const page = h.fs.readFileSync(h.path.join(process.env.E2E_REPO, 'README.md'), 'utf8');

  before(async () => {
    const rules = h.path.join(process.env.E2E_REPO, 'examples/person-rules.json');
    server = await h.startServer({}, [], [rules]);
  });
  after(async () => { if (server) await h.stopServer(server); });

  it('answer as the page shows, run as printed in one shell, and show every operation', async () => {
    const found = examples(page);
    const ids = new Map();
    const shell = new Shell(h.tempDir('readme-'));
    let shownText = '';
    try {
      for (const ex of found) {
        if (ex.kind === 'curl') {
          compare(ex.expected, await shell.run(forServer(ex.block.text)), ids);
          shownText += ex.block.text;
        } else {
          const name = page.match(/saved as `([\w.-]+)`/);
          assert.ok(name, `README.md:${ex.block.line}: the page names no file for the script`);
          const file = h.path.join(process.env.E2E_NODE_DIR, name[1]);
          h.fs.writeFileSync(file, forServer(ex.block.text));
          const child = spawn(process.execPath, [file], { cwd: process.env.E2E_NODE_DIR,
            stdio: ['ignore', 'pipe', 'pipe'] });
          let out = '';
          let err = '';
          child.stdout.on('data', (d) => { out += d; });
          child.stderr.on('data', (d) => { err += d; });
          try {
            let last = 0;
            await h.waitFor(`README.md:${ex.block.line}: the script to print an event`, async () => {
              if (child.exitCode !== null) throw new Error(`the script ended: ${err}`);
              if (out.includes('\n')) return true;
              if (Date.now() - last >= 500) {
                last = Date.now();
                compare(ex.answer, await shell.run(forServer(ex.trigger.text)), ids);
              }
              return false;
            }, 60000);
          } finally {
            child.kill();
          }
          compare(ex.printed, out.slice(0, out.indexOf('\n')), ids);
          shownText += ex.block.text + ex.trigger.text;
        }
        await assembled();
      }
    } finally {
      shell.close();
    }
    // Every root field of the schema and both insight fields, each in an example that ran: those
    // with arguments followed by them, the others by their selection.
    for (const field of ['submit', 'submitWithPreview', 'disassemble', 'removeConnectionBan',
      'search', 'entity', 'entityByRecord']) {
      assert.match(shownText, new RegExp(`\\b${field}\\(`), `no example shows ${field}`);
    }
    for (const field of ['metrics', 'entityEvents', 'recordInsights', 'edgeInsights']) {
      assert.match(shownText, new RegExp(`\\b${field}\\s*\\{`), `no example shows ${field}`);
    }
  });

  // The versions the tests use suit the Node.js of Debian 12; unpinned, npm takes the newest,
  // which may not.
  it('installs the script\'s npm packages at the versions the tests use', () => {
    const pinned = JSON.parse(h.fs.readFileSync(h.path.join(__dirname, 'package.json'), 'utf8'))
      .dependencies;
    const install = page.match(/`npm install ([^`]+)`/);
    assert.ok(install, 'the page shows no npm install');
    const named = new Map(install[1].trim().split(/\s+/).map((arg) => {
      const at = arg.lastIndexOf('@');
      assert.ok(at > 0, `npm install ${arg} names no version`);
      return [arg.slice(0, at), arg.slice(at + 1)];
    }));
    for (const [name, version] of named) assert.equal(version, pinned[name], `npm install ${name}`);
    const script = examples(page).find((ex) => ex.kind === 'script');
    for (const [, name] of script.block.text.matchAll(/require\('([^']+)'\)/g)) {
      assert.ok(named.has(name), `the page's npm install does not name ${name}`);
    }
  });
});
