// How far deciding pair by pair from which fields agree can go on a labelled set:
//
//   node ceiling.mjs [--set messy2] [--records 10000] [--seed 1] [--fit-seed N] [--block-cap N]
//                    [--false-cap N] [--threads 4] [--rare N]
//
// Candidate pairs are the pairs of records that share a block: a word of either name, the e-mail
// address or its local part, the phone's last eight digits, the postal code or the city (pairs
// that share none of them are no candidates; a block of more than --block-cap records is left
// out, and the pairs of one person that only such blocks hold are counted). Each candidate pair
// gets the tokens of its fields' agreement (features()). Per signature the pairs of one person
// and of two are counted; an ideal classifier takes signatures in order of their pair precision,
// highest first, and after each one the records it joined are closed transitively and scored
// against the persons (pairwise precision, recall and F1), and so are the pairs taken alone and
// the closure that refuses to merge clusters whose birth dates disagree (entity-level evidence).
// The best F1 at a precision of at least 0.995 and 0.99 is the ceiling of such matchers on the
// set. --rare N adds R to a signature whose last names agree and are rare (see markRare()), to
// show what a name's frequency adds.
// The order is fitted on the set it scores; --fit-seed N orders by the signatures' precision on
// seed N instead (the same set and size; fittedPrecision()), and also cuts where seed N's curve
// reached each precision, to show how much of the ceiling is fitted to the set.
import { dobSlip, edits, editsUpTo, fold, latin, norm, signature, words } from './agreement.mjs';
import { NICKNAMES } from './changes.mjs';
import { generate } from './generate.mjs';
import { pairFigures, quality } from './metrics.mjs';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const DOTLESS = new Set(['gmail.com', 'googlemail.com']);
const STREET_WORDS = {
  st: 'street', ave: 'avenue', av: 'avenue', rd: 'road', dr: 'drive', blvd: 'boulevard', ln: 'lane', ct: 'court',
  pl: 'place', sq: 'square', hwy: 'highway', pkwy: 'parkway', ter: 'terrace', cir: 'circle', r: 'rue', bd: 'boulevard',
  c: 'calle', avda: 'avenida', pza: 'plaza', ul: 'ulica', al: 'aleja', cd: 'caddesi', sk: 'sokak',
};

// Per country: calling code, trunk prefix of national numbers, the start of a mobile's national
// number (null where the number plan does not tell a mobile), and the ways a record writes the
// country.
const PHONE_PLANS = {
  US: ['1', '', null, ['US', 'USA', 'United States']], CA: ['1', '', null, ['CA', 'CAN', 'Canada']],
  DE: ['49', '0', /^1[5-7]/, ['DE', 'DEU', 'Germany', 'Deutschland']], NL: ['31', '0', /^6/, ['NL', 'NLD', 'Netherlands', 'Nederland']],
  FR: ['33', '0', /^[67]/, ['FR', 'FRA', 'France']], IT: ['39', '', /^3/, ['IT', 'ITA', 'Italy', 'Italia']],
  ES: ['34', '', /^[67]/, ['ES', 'ESP', 'Spain', 'España']], PL: ['48', '', /^[5-8]/, ['PL', 'POL', 'Poland', 'Polska']],
  TR: ['90', '0', /^5/, ['TR', 'TUR', 'Turkey', 'Türkiye']], GR: ['30', '', /^69/, ['GR', 'GRC', 'Greece', 'Ελλάδα']],
  RU: ['7', '8', /^9/, ['RU', 'RUS', 'Russia', 'Россия']], UA: ['380', '0', /^(39|50|6[3678]|7[3]|9[1-9])/, ['UA', 'UKR', 'Ukraine', 'Україна']],
  BR: ['55', '', /^\d\d9\d{8}$/, ['BR', 'BRA', 'Brazil', 'Brasil']], AE: ['971', '0', /^5/, ['AE', 'ARE', 'United Arab Emirates', 'الإمارات']],
};
const PLAN_OF = new Map(Object.values(PHONE_PLANS).flatMap((plan) => plan[3].map((name) => [name.toLowerCase(), plan])));
const CALLING_CODES = [...new Set(Object.values(PHONE_PLANS).map(([cc]) => cc))].sort((a, b) => b.length - a.length);

// The kind of a phone number as a number plan tells it: 'mobile', 'fixed', or '' (not known).
export function phoneKind(text, country) {
  if (!text) return '';
  const t = text.trim();
  let nsn = t.replace(/\D/g, '');
  let plan = PLAN_OF.get((country ?? '').trim().toLowerCase());
  if (/^(\+|00)/.test(t)) {
    nsn = nsn.replace(/^00/, '');
    const cc = CALLING_CODES.find((c) => nsn.startsWith(c));
    if (!cc) return '';
    nsn = nsn.slice(cc.length);
    if (!plan || plan[0] !== cc) plan = Object.values(PHONE_PLANS).find((p) => p[0] === cc);
  } else if (plan?.[1] && nsn.startsWith(plan[1])) nsn = nsn.slice(plan[1].length);
  if (!plan || !plan[2]) return '';
  return plan[2].test(nsn) ? 'mobile' : 'fixed';
}

// A postal code without its country's letters (D-10115, F 75015), the four digits of ZIP+4 and
// its spaces.
function postal(code) {
  const c = (code ?? '').trim().toUpperCase().replace(/^[A-Z]{1,3}[-\s]+(?=\d)/, '').replace(/\s/g, '');
  return /^\d{5}-?\d{4}$/.test(c) ? c.slice(0, 5) : c;
}

// A street in folded words, abbreviations written out and a flat left out: {street, name}, the
// name without its numbers.
function street(text) {
  let s = fold(latin(text ?? '').replace(/ß/g, 'ss'));
  s = s.replace(/\s+(apt|apartment|flat|unit|suite|ste|whg|wohnung)\s*\d+[a-z]?\s*$/, '');
  const ws = words(s).map((w) => STREET_WORDS[w] ?? (w.endsWith('str') ? `${w}asse` : w));
  return { street: ws.join(' '), name: ws.filter((w) => !/\d/.test(w)).join(' ') };
}

// The fields of a record as features() and the blocks read them.
export function fields(record) {
  const n = norm(record, { latin: true });
  const at = n.email.indexOf('@');
  if (at > 0) {
    let local = n.email.slice(0, at), domain = n.email.slice(at + 1);
    if (DOTLESS.has(domain)) [local, domain] = [local.replace(/\./g, ''), 'gmail.com'];
    n.email = `${local}@${domain}`;
    n.local = local;
  } else n.local = '';
  n.postal = postal(record.address?.postalCode);
  n.phoneKind = phoneKind(record.phone, record.address?.country);
  Object.assign(n, street(record.address?.street));
  n.firstWords = words(n.first);
  n.lastWords = words(n.last);
  // The letters of the e-mail's local part, and the name words as an address writes them
  // (Müller as muller or mueller), to find a name in it.
  n.localLetters = fold(n.local).replace(/[^\p{L}]/gu, '');
  n.firstInMail = mailWords(record.firstName);
  n.lastInMail = mailWords(record.lastName);
  return n;
}

function mailWords(name) {
  const t = (latin(name) ?? '').replace(/ß/g, 'ss');
  const expanded = t.replace(/[äÄ]/g, 'ae').replace(/[öÖ]/g, 'oe').replace(/[üÜ]/g, 'ue');
  return [...new Set([t, expanded].flatMap((v) => words(fold(v))))].filter((w) => w.length > 2);
}

// Marks the records (of fields()) whose last name is rare: its rarest word is a name word of at
// most max records of the set (a pair of one mistyped record is rare only if the other is too).
export function markRare(all, max) {
  const count = new Map();
  for (const n of all) for (const w of new Set([...n.firstWords, ...n.lastWords])) count.set(w, (count.get(w) ?? 0) + 1);
  for (const n of all) n.rare = n.lastWords.length > 0 && Math.min(...n.lastWords.map((w) => count.get(w))) <= max;
}

// The blocks a record is in.
export function blockKeys(n) {
  const keys = new Set();
  for (const w of [...n.firstWords, ...n.lastWords]) if (w.length > 1) keys.add(`n\u0000${w}`);
  if (n.email) keys.add(`e\u0000${n.email}`);
  if (n.local) keys.add(`u\u0000${n.local}`);
  if (n.phone) keys.add(`p\u0000${n.phone}`);
  if (n.postal) keys.add(`z\u0000${n.postal}`);
  if (n.city) keys.add(`c\u0000${n.city}`);
  return [...keys];
}

// A first name and its short forms, both ways (the set's own list: a matcher that knew every
// short form the set uses).
const NICK = new Set(Object.entries(NICKNAMES).flatMap(([full, forms]) => forms.flatMap((f) => [`${full} ${fold(f)}`, `${fold(f)} ${full}`])));
const nick = (x, y) => x.firstWords.some((w) => y.firstWords.some((v) => NICK.has(`${w} ${v}`)));
// The first and last names exchanged: a word of each within one edit of a word of the other's.
const near = (ws, vs) => ws.some((w) => vs.some((v) => w.length > 1 && v.length > 1 && edits(w, v) <= 1));
const swapped = (x, y) => near(x.firstWords, y.lastWords) && near(x.lastWords, y.firstWords);

const holds = (local, ws) => ws.some((w) => local.includes(w));

// Two birth dates of one year of which one is 1 January (a day not known), or of one month a day
// apart.
const placeholderOrDay = (a, b) => (a.slice(0, 4) === b.slice(0, 4) && (a.endsWith('-01-01') || b.endsWith('-01-01'))) ||
  (a.slice(0, 7) === b.slice(0, 7) && Math.abs(Number(a.slice(8)) - Number(b.slice(8))) === 1);

// Birth dates that do not tell two records apart: one missing, the same, or a slip (d of
// features()).
export const datesAgree = (a, b) => !a || !b || a === b || dobSlip(a, b) || placeholderOrDay(a, b);

// The agreement of two records (of fields()) as a signature: the tokens of signature(), F and L
// also for first and last names exchanged and F for a short form of the first name, with a
// level between the same and another where a reader would see one — d a placeholder 1 January of
// the year or the day one off too, l a last-name word within two edits (four letters or more),
// z a postal code within one edit, c a city of which one begins the other (a district added) —
// and S the street the same, s its name within two edits (another house number, a typo), -s
// another; M one record's e-mail local part holds the other's first and last name, N its last
// name only, m its first name only (the addresses not the same); 0f a first name missing on one
// record; K both phones mobiles (as the number plan of the record's country tells), k both fixed
// lines, -k one of each; R the last names agree and are rare on both records (rare set by
// markRare(), where a matcher uses the names' frequency).
export function agreement(x, y) {
  const s = signature(x, y);
  const exchanged = x.first && y.first && x.last && y.last && s[1] !== 'L' && swapped(x, y);
  for (let i = 0; i < s.length; i++) {
    if (exchanged && (s[i] === 'f' || s[i] === '-f')) s[i] = 'F';
    else if (exchanged && s[i] === '-l') s[i] = 'L';
    else if ((s[i] === 'f' || s[i] === '-f') && nick(x, y)) s[i] = 'F';
    else if (s[i] === '-d') {
      if (placeholderOrDay(x.dob, y.dob)) s[i] = 'd';
    } else if (s[i] === '-l') {
      if (x.lastWords.some((w) => y.lastWords.some((v) => w.length > 3 && v.length > 3 && editsUpTo(w, v, 2) <= 2))) s[i] = 'l';
    } else if (s[i] === '-z') {
      if (edits(x.postal, y.postal) <= 1) s[i] = 'z';
    } else if (s[i] === '-c') {
      if (x.city.startsWith(`${y.city} `) || y.city.startsWith(`${x.city} `)) s[i] = 'c';
    }
  }
  if (x.street && y.street) {
    if (x.street === y.street) s.push('S');
    else s.push(x.name && y.name && editsUpTo(x.name, y.name, 2) <= 2 ? 's' : '-s');
  }
  if (x.email !== y.email) {
    const inLocal = (a, b) => {
      if (!a.localLetters) return 0;
      const last = holds(a.localLetters, b.lastInMail), first = holds(a.localLetters, b.firstInMail);
      return last && first ? 3 : last ? 2 : first ? 1 : 0;
    };
    const found = Math.max(inLocal(x, y), inLocal(y, x));
    if (found) s.push(['m', 'N', 'M'][found - 1]);
  }
  if (!x.first || !y.first) s.push('0f');
  if (x.phoneKind && y.phoneKind) s.push(x.phoneKind === 'mobile' && y.phoneKind === 'mobile' ? 'K' : x.phoneKind === y.phoneKind ? 'k' : '-k');
  if (x.rare && y.rare && (s[0] === 'L' || s[1] === 'L')) s.push('R');
  let code = 0;
  for (const t of s) code += DIGIT.get(t);
  return code;
}

// A signature as a number: one digit in base 5 a field, 0 where it is missing on a record (a
// number is a cheaper key than its text over millions of pairs).
const SLOTS = [['F', 'f', '-f'], ['L', 'l', '-l'], ['D', 'd', '-d'], ['E', 'e', '-e'], ['P', 'p', '-p'], ['Z', 'z', '-z'],
  ['C', 'c', '-c'], ['G', '-g'], ['S', 's', '-s'], ['M', 'N', 'm'], ['0f'], ['K', 'k', '-k'], ['R']];
const DIGIT = new Map(SLOTS.flatMap((tokens, slot) => tokens.map((t, k) => [t, (k + 1) * 5 ** slot])));

// A signature without the position, the street, the names in the address, the phones' kinds and
// the rare name.
function coarse(code) {
  for (const slot of [7, 8, 9, 11, 12]) code -= (Math.floor(code / 5 ** slot) % 5) * 5 ** slot;
  return code;
}

// The tokens of a signature's number, in the order above.
export function describe(code) {
  const out = [];
  for (const tokens of SLOTS) {
    if (code % 5) out.push(tokens[(code % 5) - 1]);
    code = Math.floor(code / 5);
  }
  return out.join(' ');
}

export const features = (x, y) => describe(agreement(x, y));

// The blocks of every record (record index -> keys), the records of every block, and the blocks
// of more than cap records.
function blocksOf(all, cap) {
  const keysOf = all.map(blockKeys);
  const blocks = new Map();
  keysOf.forEach((keys, i) => keys.forEach((k) => {
    const b = blocks.get(k);
    if (b) b.push(i); else blocks.set(k, [i]);
  }));
  const skipped = new Set([...blocks].filter(([, b]) => b.length > cap).map(([k]) => k));
  return { keysOf, blocks, skipped };
}

// Every candidate pair (i < j) once, to visit(i, j); blocks over cap records are left out. With
// stripes, only the pairs whose i is stripe modulo stripes. Returns the blocks of every record
// (record index -> keys) and the blocks left out.
export function candidatePairs(all, cap, visit, { stripe = 0, stripes = 1 } = {}) {
  const { keysOf, blocks, skipped } = blocksOf(all, cap);
  const seen = new Int32Array(all.length).fill(-1);
  for (let i = stripe; i < all.length; i += stripes) {
    for (const k of keysOf[i]) {
      if (skipped.has(k)) continue;
      for (const j of blocks.get(k)) {
        if (j <= i || seen[j] === i) continue;
        seen[j] = i;
        visit(i, j);
      }
    }
  }
  return { keysOf, skipped };
}

// Per signature, the candidate pairs of one person (same) and of two (other), and the pairs
// themselves (i * n + j) while other stays within falseCap; a signature over it keeps its counts
// only (dropped), and the curve stops where it would be taken.
export function signatures(all, persons, { blockCap = Infinity, falseCap = Infinity, stripe = 0, stripes = 1 } = {}) {
  const n = all.length;
  const groups = new Map();
  const { keysOf, skipped } = candidatePairs(all, blockCap, (i, j) => {
    const sig = agreement(all[i], all[j]);
    let g = groups.get(sig);
    if (!g) groups.set(sig, (g = { same: 0, other: 0, pairs: [], dropped: false }));
    const same = persons[i] === persons[j];
    if (same) g.same += 1; else g.other += 1;
    if (g.dropped) return;
    if (!same && g.other > falseCap) {
      g.dropped = true;
      g.pairs = [];
      return;
    }
    g.pairs.push(i * n + j);
  }, { stripe, stripes });
  return { groups, keysOf, skipped };
}

// The groups of several stripes as one: a signature over falseCap pairs of two persons in all
// is dropped.
export function merge(parts, falseCap) {
  const groups = new Map();
  for (const part of parts) {
    for (const [sig, g] of part) {
      const m = groups.get(sig) ?? { same: 0, other: 0, pairs: [], dropped: false };
      m.same += g.same;
      m.other += g.other;
      m.dropped ||= g.dropped || m.other > falseCap;
      m.pairs = m.dropped ? [] : m.pairs.concat(Array.from(g.pairs));
      groups.set(sig, m);
    }
  }
  return groups;
}

// The signatures in order of pair precision (of stats, sig -> {same, other}), highest first, the
// larger first among equals, then the lower number (so that a run gives one order); signatures
// with no pair of one person are never taken.
export function orderOf(stats) {
  const precision = (g) => g.same / (g.same + g.other);
  return [...stats].filter(([, g]) => g.same > 0)
    .sort(([x, a], [y, b]) => precision(b) - precision(a) || b.same - a.same || x - y).map(([sig]) => sig);
}

// The pair precision of a signature as another set (fit: sig -> {same, other}) tells it: its own
// there where it holds at least minPairs pairs, else that of its coarse form (coarse()) where
// that does, else -1 (not known).
export function fittedPrecision(fit, minPairs) {
  const coarseStats = new Map();
  for (const [sig, g] of fit) {
    const c = coarseStats.get(coarse(sig)) ?? { same: 0, other: 0 };
    c.same += g.same;
    c.other += g.other;
    coarseStats.set(coarse(sig), c);
  }
  const precision = (g) => (g && g.same + g.other >= minPairs ? g.same / (g.same + g.other) : -1);
  return (sig) => {
    const own = precision(fit.get(sig));
    return own >= 0 ? own : precision(coarseStats.get(coarse(sig)));
  };
}

// Signatures (numbers) in order of score, highest first; those of no score above 0 are left out.
const rank = (sigs, score) => sigs.filter((sig) => score(sig) > 0).sort((a, b) => score(b) - score(a) || a - b);

// Union-find over records that counts, as it merges, the pairs placed together and those of
// them of one person. Given the records' birth dates, it refuses to merge two clusters that hold
// dates that do not agree (datesAgree()), as an entity's consistency rules would.
class Clusters {
  constructor(persons, dates = null) {
    this.parent = Int32Array.from(persons, (_, i) => i);
    this.size = new Int32Array(persons.length).fill(1);
    this.ofPerson = persons.map((p) => new Map([[p, 1]]));
    this.dates = dates && dates.map((d) => new Set(d ? [d] : []));
    this.predicted = 0;
    this.correct = 0;
  }
  find(x) {
    while (this.parent[x] !== x) x = this.parent[x] = this.parent[this.parent[x]];
    return x;
  }
  union(a, b) {
    let [x, y] = [this.find(a), this.find(b)];
    if (x === y) return;
    if (this.dates && ![...this.dates[x]].every((d) => [...this.dates[y]].every((e) => datesAgree(d, e)))) return;
    if (this.size[x] < this.size[y]) [x, y] = [y, x];
    this.predicted += this.size[x] * this.size[y];
    const into = this.ofPerson[x];
    for (const [p, c] of this.ofPerson[y]) {
      this.correct += c * (into.get(p) ?? 0);
      into.set(p, (into.get(p) ?? 0) + c);
    }
    this.parent[y] = x;
    this.size[x] += this.size[y];
    this.ofPerson[y] = null;
    if (this.dates) {
      for (const d of this.dates[y]) this.dates[x].add(d);
      this.dates[y] = null;
    }
  }
}

// Values grouped by key(value), in order of first appearance.
function groupBy(values, key) {
  const out = new Map();
  for (const v of values) {
    const k = key(v);
    const l = out.get(k);
    if (l) l.push(v); else out.set(k, [v]);
  }
  return out;
}

// The curve: after each signature of order (while one of groups, not dropped), the figures of
// the pairs taken alone (pairs), closed transitively (closed), and closed where the birth dates
// of the two clusters agree (consistent; with dates, record index -> birth date).
// persons: record index -> person.
export function curve(persons, groups, order, dates = null) {
  const truePairs = [...groupBy(persons, (p) => p).values()].reduce((a, l) => a + (l.length * (l.length - 1)) / 2, 0);
  const clusters = new Clusters(persons);
  const consistent = dates && new Clusters(persons, dates);
  const n = persons.length;
  const points = [];
  let same = 0, other = 0;
  for (const sig of order) {
    const g = groups.get(sig);
    if (!g) continue;
    if (g.dropped) break;
    same += g.same;
    other += g.other;
    for (const p of g.pairs) {
      clusters.union(Math.floor(p / n), p % n);
      consistent?.union(Math.floor(p / n), p % n);
    }
    points.push({ sig, same: g.same, other: g.other, pairs: pairFigures(same, same + other, truePairs),
      closed: pairFigures(clusters.correct, clusters.predicted, truePairs),
      ...(consistent && { consistent: pairFigures(consistent.correct, consistent.predicted, truePairs) }) });
  }
  return { truePairs, points };
}

// The point of best F1 whose precision (of kind, 'pairs' or 'closed') is at least min, and its
// index; index -1 (nothing taken) when none is.
export function best(points, kind, min) {
  let at = -1;
  points.forEach((p, i) => {
    if (p[kind].precision >= min && (at < 0 || p[kind].f1 > points[at][kind].f1)) at = i;
  });
  return at;
}

// Record index -> cluster after taking the first count signatures of order, closed.
function clustersAfter(persons, groups, order, count) {
  const c = new Clusters(persons);
  const n = persons.length;
  for (const sig of order.slice(0, count)) for (const p of groups.get(sig)?.pairs ?? []) c.union(Math.floor(p / n), p % n);
  return persons.map((_, i) => c.find(i));
}

// The labelled set: its entries, their records' fields and each record's person as a number.
function labelled(set, records, seed, options) {
  const entries = generate({ seed, records, set });
  const all = entries.map((e) => fields(e.record));
  if (options.rare) markRare(all, options.rare);
  const personIndex = new Map();
  const persons = entries.map((e) => {
    if (!personIndex.has(e.person)) personIndex.set(e.person, personIndex.size);
    return personIndex.get(e.person);
  });
  return { entries, all, persons };
}

// The labelled set, its records' fields and persons, and the signatures of its candidate pairs,
// counted by options.threads workers (each a stripe of the pairs over the set made anew).
async function load(set, records, seed, options) {
  const { entries, all, persons } = labelled(set, records, seed, options);
  const threads = options.threads ?? 1;
  if (threads <= 1) return { entries, all, persons, ...signatures(all, persons, options) };
  const parts = await Promise.all(Array.from({ length: threads }, (_, stripe) => new Promise((resolve, reject) => {
    const worker = new Worker(new URL(import.meta.url), { workerData: { set, records, seed, options: { ...options, stripe, stripes: threads } } });
    worker.once('message', resolve);
    worker.once('error', reject);
  })));
  const { keysOf, skipped } = blocksOf(all, options.blockCap);
  return { entries, all, persons, groups: merge(parts, options.falseCap), keysOf, skipped };
}

// A worker: the signatures of one stripe, each [sig, {same, other, dropped, pairs}], the pairs
// as a Float64Array handed over without a copy.
function stripeWorker({ set, records, seed, options }) {
  const { all, persons } = labelled(set, records, seed, options);
  const { groups } = signatures(all, persons, options);
  const out = [...groups].map(([sig, g]) => [sig, { ...g, pairs: Float64Array.from(g.pairs) }]);
  parentPort.postMessage(out, out.map(([, g]) => g.pairs.buffer));
}

const f3 = (x) => x.toFixed(4);
const row = (f) => `${f3(f.precision)} / ${f3(f.recall)} / ${f3(f.f1)}`;

async function main() {
  const args = Object.fromEntries(process.argv.slice(2).reduce((a, v, i, l) => (i % 2 ? a : [...a, [v.replace(/^--/, ''), l[i + 1]]]), []));
  const set = args.set ?? 'messy2', records = Number(args.records ?? 10000), seed = Number(args.seed ?? 1);
  const options = { blockCap: Number(args['block-cap'] ?? Infinity), falseCap: Number(args['false-cap'] ?? records), threads: Number(args.threads ?? 4),
    rare: Number(args.rare ?? 0) };
  const started = Date.now();
  const data = await load(set, records, seed, options);
  const { entries, all, persons, groups, keysOf, skipped } = data;
  let candidates = 0, candidatesSame = 0;
  for (const g of groups.values()) { candidates += g.same + g.other; candidatesSame += g.same; }
  const order = orderOf(groups);
  const { truePairs, points } = curve(persons, groups, order, all.map((n) => n.dob));
  const seconds = (Date.now() - started) / 1000;

  console.log(`# Field-agreement ceiling: ${set}, ${records} records, seed ${seed}\n`);
  console.log(`${entries.length} records, ${new Set(persons).size} persons, ${truePairs} pairs of one person; ` +
    `${candidates} candidate pairs (${candidatesSame} of one person), ${groups.size} signatures; ${seconds.toFixed(1)} s`);
  if (skipped.size) console.log(`blocks over ${options.blockCap} records left out: ${skipped.size} (${[...skipped].map((k) => k.replace('\u0000', ':')).slice(0, 8).join(', ')}${skipped.size > 8 ? ', ...' : ''})`);
  const dropped = [...groups.values()].filter((g) => g.dropped);
  if (dropped.length) console.log(`signatures over ${options.falseCap} pairs of two persons (the curve stops before them): ${dropped.length}, holding ${dropped.reduce((a, g) => a + g.same, 0)} pairs of one person`);

  if (options.rare) console.log(`R: the last names agree and each record's rarest last-name word is a name word of at most ${options.rare} records`);

  console.log('\n| precision at least | closed: P / R / F1 | signatures | pairs alone: P / R / F1 | signatures | closed where dates agree: P / R / F1 | signatures |\n|---|---|---|---|---|---|---|');
  const cuts = {};
  for (const min of [0.999, 0.998, 0.995, 0.99, 0.98, 0.95]) {
    cuts[min] = best(points, 'closed', min);
    const cell = (kind) => {
      const at = best(points, kind, min);
      return at < 0 ? '- | 0' : `${row(points[at][kind])} | ${at + 1}`;
    };
    console.log(`| ${min} | ${cell('closed')} | ${cell('pairs')} | ${cell('consistent')} |`);
  }
  const last = points.at(-1);
  console.log(`\nthe curve ends after ${points.length} signatures at pair precision ${f3(last.same / (last.same + last.other))}: pairs alone ${row(last.pairs)}, closed ${row(last.closed)}`);

  // The closed figures at the two goals, from metrics.mjs over the clusters themselves.
  for (const min of [0.995, 0.99]) {
    const at = cuts[min];
    const clusterOf = clustersAfter(persons, groups, order, at + 1);
    const q = quality(entries, new Map(entries.map((e, i) => [e.record.id, String(clusterOf[i])])));
    console.log(`\nclosed at precision >= ${min}: ${row(q.pairwise)} (${q.pairwise.predictedPairs - q.pairwise.correctPairs} pairs joined wrongly, ` +
      `${q.pairwise.truePairs - q.pairwise.correctPairs} missed); last signature taken "${describe(order[at])}" ` +
      `(${groups.get(order[at]).same} / ${groups.get(order[at]).other})`);
    // The missed pairs: no candidate (nothing shared), only in blocks left out, a signature whose
    // share of pairs of two persons is above 1 %, or a signature below it that was not taken.
    const byPerson = groupBy(persons.map((p, i) => [p, i]), ([p]) => p);
    const kinds = { none: 0, capped: 0, ambiguous: 0, notTaken: 0 };
    const ambiguous = new Map();
    for (const list of byPerson.values()) {
      for (let a = 0; a < list.length; a++) for (let b = a + 1; b < list.length; b++) {
        const [i, j] = [list[a][1], list[b][1]];
        if (clusterOf[i] === clusterOf[j]) continue;
        const shared = keysOf[i].filter((k) => keysOf[j].includes(k));
        if (shared.length === 0) kinds.none += 1;
        else if (shared.every((k) => skipped.has(k))) kinds.capped += 1;
        else {
          const sig = agreement(all[Math.min(i, j)], all[Math.max(i, j)]);
          const g = groups.get(sig);
          if (g.other / (g.same + g.other) > 0.01) {
            kinds.ambiguous += 1;
            ambiguous.set(sig, (ambiguous.get(sig) ?? 0) + 1);
          } else kinds.notTaken += 1;
        }
      }
    }
    console.log(`missed: ${kinds.none} share no block, ${kinds.capped} only blocks left out, ${kinds.ambiguous} a signature with over 1 % pairs of two persons, ${kinds.notTaken} a signature at or under 1 % not taken`);
    console.log('largest ambiguous signatures (missed pairs; pairs of one person / of two in all):');
    for (const [sig, k] of [...ambiguous].sort((a, b) => b[1] - a[1]).slice(0, 8)) {
      const g = groups.get(sig);
      console.log(`    ${String(k).padStart(6)}  ${describe(sig).padEnd(34)} ${g.same} / ${g.other} (${(100 * g.other / (g.same + g.other)).toFixed(1)} % two persons)`);
    }
  }

  if (args['fit-seed'] !== undefined) {
    const fitSeed = Number(args['fit-seed']);
    const fit = await load(set, records, fitSeed, options);
    console.log(`\n## Fitted on seed ${fitSeed}, scored on seed ${seed}\n`);
    console.log(`Signatures ordered by their precision on seed ${fitSeed} where they hold at least N pairs there, else by that of their coarse form; cut where seed ${fitSeed}'s curve had its best F1 at the precision (every signature of at least the precision of the last one taken there).\n`);
    console.log(`| N | precision at least | in-sample: ordered and cut on seed ${seed} | ordered on seed ${fitSeed}, best cut on seed ${seed} | ordered and cut on seed ${fitSeed} | the same, pairs alone | pairs of one person on seed ${seed} left unknown |\n|---|---|---|---|---|---|---|`);
    for (const minPairs of [1, 10]) {
      const score = fittedPrecision(fit.groups, minPairs);
      const fitOrder = rank([...fit.groups.keys()], score);
      const fitPoints = curve(fit.persons, fit.groups, fitOrder).points;
      const scoredOrder = rank([...groups.keys()], score);
      const scored = curve(persons, groups, scoredOrder).points;
      const unknown = [...groups].filter(([sig]) => score(sig) < 0).reduce((a, [, g]) => a + g.same, 0);
      for (const min of [0.995, 0.99]) {
        // The scored point where seed fitSeed's best point (of kind) was: every signature scored
        // at least as high as the last one taken there.
        const cut = (kind) => {
          const fitAt = best(fitPoints, kind, min);
          const threshold = fitAt < 0 ? Infinity : score(fitOrder[fitAt]);
          let at = -1;
          scored.forEach((p, i) => { if (score(p.sig) >= threshold) at = i; });
          return at < 0 ? '-' : row(scored[at][kind]);
        };
        const here = best(scored, 'closed', min);
        console.log(`| ${minPairs} | ${min} | ${row(points[cuts[min]].closed)} | ${here < 0 ? '-' : row(scored[here].closed)} | ${cut('closed')} | ${cut('pairs')} | ${unknown} |`);
      }
    }
  }
}

if (!isMainThread) stripeWorker(workerData);
else if (import.meta.url === `file://${process.argv[1]}`) await main();
