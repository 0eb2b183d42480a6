// Record and edge insights of one entity, end to end against the server program: a dozen records
// of one family (joined by their shared last name), queried through chains of filter, sort,
// limit and group with every statistic of the schema, and the edge frequencies and link matrix.
// Every expected value is worked out here from the records as submitted, and numbers are compared
// in the very text the server writes.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const h = require('./harness.cjs');

const local = process.env.E2E_KIND === 'local';

function person(id, source, fields) {
  return { id, source, lastName: 'Lindqvist', address: {}, ...fields };
}

// In entity order: the first four arrive in one submission, the others one by one. Phones and
// postal codes are numeric texts (London's is not), dates of birth plain texts, and the recorded
// times carry zones; ins-02 and ins-05 share the latest instant, ins-06 and ins-10 repeat the
// phones of ins-03 and ins-04 (duplicates), ins-05 repeats the e-mail of ins-01.
const people = [
  person('ins-01', 'crm', { firstName: 'Anna', dateOfBirth: '1984-03-12', email: 'anna@lq.se',
    phone: '+46701234501', recordedAt: '2024-03-01T09:15:00Z',
    address: { street: 'Kramgasse 49', city: 'Bern', postalCode: '3011', country: 'CH', lat: '46.948', lng: '7.4474' } }),
  person('ins-02', 'web', { firstName: 'anna', dateOfBirth: '1984-03-12', email: 'ANNA@lq.se',
    recordedAt: '2024-03-04T18:00:00+01:00',
    address: { city: 'bern', postalCode: '3012', country: 'CH', lat: '46.95', lng: '7.44' } }),
  person('ins-03', 'shop', { firstName: 'Björn', lastName: 'LINDQVIST', dateOfBirth: '1979-11-30',
    email: 'bjorn@lq.se', phone: '+46701234503',
    address: { city: 'Zürich', postalCode: '8001', country: 'CH', lat: '47.3769', lng: '8.5417' } }),
  person('ins-04', 'crm', { firstName: 'Carla', dateOfBirth: '1990-07-01', phone: '+46701234504',
    recordedAt: '2024-02-28T23:59:59.25Z',
    address: { city: 'Basel', postalCode: '4051', country: 'CH', lat: '47.5596', lng: '7.5886' } }),
  person('ins-05', 'web', { firstName: 'ANNA', email: 'anna@lq.se', phone: '+46701234505',
    recordedAt: '2024-03-04T17:00:00Z' }),
  person('ins-06', 'crm', { dateOfBirth: '2001-01-15', email: 'dag@lq.se', phone: '+46701234503',
    recordedAt: '2024-01-10T08:00:00Z',
    address: { city: 'Zürich', postalCode: '8002', country: 'CH', lat: '47.37', lng: '8.54' } }),
  person('ins-07', 'shop', { firstName: 'Eva', lastName: 'lindqvist', dateOfBirth: '1984-03-12',
    email: 'eva@lq.se', recordedAt: '2023-12-24T12:00:00Z',
    address: { city: 'London', postalCode: 'EC1A 1BB', country: 'GB', lat: '51.5072', lng: '-0.1276' } }),
  person('ins-08', 'web', { firstName: 'Frida', dateOfBirth: '1995-05-05', email: 'frida@lq.se',
    phone: '+46701234508', recordedAt: '2024-02-29T07:45:00+01:00',
    address: { city: 'Stockholm', postalCode: '11120', country: 'SE', lat: '59.3293', lng: '18.0686' } }),
  person('ins-09', 'crm', { firstName: 'björn', dateOfBirth: '1979-11-30', phone: '+46701234509',
    recordedAt: '2022-06-01T00:00:00Z',
    address: { city: 'Göteborg', postalCode: '41103', country: 'SE', lat: '57.7089', lng: '11.9746' } }),
  person('ins-10', 'shop', { firstName: 'Carla', dateOfBirth: '1990-07-01', email: 'carla@lq.se',
    phone: '+46701234504', recordedAt: '2024-02-01T10:00:00-05:00',
    address: { city: 'Basel', postalCode: '4051', country: 'CH', lat: '47.5596', lng: '7.5886' } }),
  person('ins-11', 'web', {}),
  person('ins-12', 'crm', { firstName: 'Gustav', dateOfBirth: '1968-02-29', email: 'gustav@lq.se',
    phone: '+46701234512', recordedAt: '2024-01-15T12:30:00.125+01:00',
    address: { city: 'Greenwich', postalCode: 'SE10', country: 'GB', lat: '51.4769', lng: '0.00005' } }),
];
const ids = (...numbers) => numbers.map((n) => `ins-${String(n).padStart(2, '0')}`);
const ALL = people.map((p) => p.id);
const byId = new Map(people.map((p) => [p.id, p]));

// The value at a dotted path of a submitted record, null when missing.
function at(id, path) {
  let v = byId.get(id);
  for (const part of path.split('.')) v = v == null ? undefined : v[part];
  return v ?? null;
}

// Numbers as the server writes a Float: the shortest digits that read back to the same value,
// plain for decimal exponents from -4 to 5, else mantissa, e, sign and two or more digits.
function F(x) {
  if (x === null) return null;
  const [mantissa, e] = x.toExponential().split('e');
  const exp = Number(e);
  if (exp >= -4 && exp <= 5) return String(x);
  return `${mantissa}e${exp < 0 ? '-' : '+'}${String(Math.abs(exp)).padStart(2, '0')}`;
}
const I = (n) => String(n);

// The response with every number kept as the text that was written, so that formats are compared
// and not only values.
function rawNumbers(body) {
  return JSON.parse(body.replace(/"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/g,
    (m) => (m[0] === '"' ? m : `"${m}"`)));
}

const STATS = ['sum', 'average', 'median', 'min', 'max', 'standardDeviation'];
const statsOf = (path) => `count ${STATS.map((s) => `${s}(field: "${path}")`).join(' ')}`;

// The numeric statistics of a path over records, worked out in visit order: sum, sum over count,
// the middle of the sorted values (mean of the two middle ones for an even count), the extremes,
// and the population standard deviation.
function expectedStats(recordIds, path) {
  const xs = recordIds.map((id) => at(id, path)).filter((v) => v !== null).map(Number);
  const out = { count: I(recordIds.length) };
  if (xs.length === 0) {
    for (const s of STATS) out[s] = null;
    return out;
  }
  const n = xs.length;
  let sum = 0;
  for (const x of xs) sum += x;
  const mean = sum / n;
  const sorted = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(n / 2);
  let squares = 0;
  for (const x of xs) squares += (x - mean) * (x - mean);
  return {
    ...out,
    sum: F(sum),
    average: F(mean),
    median: F(n % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) * 0.5),
    min: F(Math.min(...xs)),
    max: F(Math.max(...xs)),
    standardDeviation: F(Math.sqrt(squares / n)),
  };
}

const recs = (list) => list.map((id) => ({ id }));

async function query(port, text, variables) {
  const r = await h.post(port, { query: text, variables });
  assert.equal(r.status, 200, r.body);
  return { raw: rawNumbers(r.body), json: r.json };
}

let server;
let entityId;

describe('insights of one entity', { skip: !local && 'needs the server program' }, () => {
  before(async () => {
    const rules = h.path.join(process.env.E2E_REPO, 'server/cmd/local/testdata/insights_rules.json');
    server = await h.startServer({}, [], [rules]);
    const entityOf = async (id) => {
      const r = await h.post(server.port, { query: `query($id: ID!) { entityByRecord(input: {id: $id})
        { entity { id records { id } } } }`, variables: { id } });
      assert.equal(r.json.errors, undefined, r.body);
      return r.json.data.entityByRecord.entity;
    };
    // One submission of four, then one at a time, each assembled before the next arrives.
    const batches = [people.slice(0, 4), ...people.slice(4).map((p) => [p])];
    for (const batch of batches) {
      const sub = await h.submit(server.port, batch);
      assert.deepEqual(sub, { data: { submit: { recordsAdded: batch.length } } });
      const last = batch[batch.length - 1].id;
      await h.waitFor(last, () => entityOf(last), 30000);
    }
    await h.waitFor('assembly to be ready', async () => {
      const r = await h.post(server.port, { query: '{ metrics { assemblyStatus { state } } }' });
      return r.json.data.metrics.assemblyStatus.state === 'READY';
    });
    const entity = await entityOf('ins-01');
    assert.deepEqual(entity.records, recs(ALL));
    entityId = entity.id;
  });
  after(async () => { if (server) await h.stopServer(server); });

  it('answers values, counts, distributions and statistics over all records', async () => {
    const { raw, json } = await query(server.port, `query($id: ID!) { entity(input: {id: $id}) {
      entity { records { id } recordInsights {
        __typename count records { id } first { id } last { id }
        newest(field: "recordedAt") { id recordedAt } oldest(field: "recordedAt") { id recordedAt }
        countDistinct(fields: ["firstName"])
        namesCase: countDistinct(fields: ["firstName"], caseSensitive: true)
        nameAndCity: countDistinct(fields: ["firstName", "address.city"])
        noFields: countDistinct(fields: [])
        values(field: "address.city")
        valuesDistinct(field: "address.city")
        citiesCase: valuesDistinct(field: "address.city", caseSensitive: true)
        names: frequencyDistribution(field: "firstName") { value frequency percentage }
        namesDesc: frequencyDistribution(field: "firstName", direction: DESC, top: 2) { value frequency percentage }
        namesCaseTop: frequencyDistribution(field: "firstName", caseSensitive: true, direction: DESC, top: 1) { value frequency percentage }
        namesNone: frequencyDistribution(field: "firstName", top: 0) { value }
        births: frequencyDistribution(field: "dateOfBirth", direction: ASC, top: -1) { value frequency percentage }
        confidence(field: "firstName")
        confidenceCase: confidence(field: "firstName", caseSensitive: true)
        confidenceNowhere: confidence(field: "address.nowhere")
        flatten(field: "address.nowhere") flattenDistinct(field: "nowhere.at.all")
        phone: filter(conditions: []) { ${statsOf('phone')} }
        lat: filter(conditions: []) { ${statsOf('address.lat')} }
        meridian: filter(conditions: [{field: "address.lng", greaterThan: -0.001, lessThan: 0.001}]) {
          records { id } ${statsOf('address.lng')} }
      } } } }`, { id: entityId });
    assert.equal(json.errors, undefined, JSON.stringify(json.errors));
    const ri = raw.data.entity.entity.recordInsights;
    // The records of the entity and of its insights are the same, in the same order.
    assert.deepEqual(raw.data.entity.entity.records, recs(ALL));
    assert.deepEqual(ri.records, recs(ALL));
    assert.equal(ri.__typename, 'RecordInsights');
    assert.equal(ri.count, '12');
    assert.deepEqual([ri.first, ri.last], [{ id: 'ins-01' }, { id: 'ins-12' }]);
    // ins-02 (18:00+01:00) and ins-05 (17:00Z) share the latest instant: the earlier record wins.
    assert.deepEqual(ri.newest, { id: 'ins-02', recordedAt: '2024-03-04T18:00:00+01:00' });
    assert.deepEqual(ri.oldest, { id: 'ins-09', recordedAt: '2022-06-01T00:00:00Z' });

    // First names, case ignored: anna ×3, björn ×2, carla ×2, eva, frida, gustav; two missing.
    assert.equal(ri.countDistinct, '6');
    // Case kept: Anna, anna, ANNA, Björn, björn, Carla, Eva, Frida, Gustav.
    assert.equal(ri.namesCase, '9');
    // anna|bern (ins-01, ins-02), björn|zürich, carla|basel (ins-04, ins-10), anna|- (ins-05),
    // -|zürich (ins-06), eva|london, frida|stockholm, björn|göteborg, gustav|greenwich; ins-11
    // has neither and adds nothing.
    assert.equal(ri.nameAndCity, '9');
    assert.equal(ri.noFields, '0');
    const cities = ALL.map((id) => at(id, 'address.city')).filter((c) => c !== null);
    assert.deepEqual(ri.values, cities);
    assert.deepEqual(ri.valuesDistinct, ['Bern', 'Zürich', 'Basel', 'London', 'Stockholm', 'Göteborg', 'Greenwich']);
    assert.deepEqual(ri.citiesCase, ['Bern', 'bern', 'Zürich', 'Basel', 'London', 'Stockholm', 'Göteborg', 'Greenwich']);

    // Least frequent first, ties in the order of their first record; each value as first met.
    const e = (value, frequency, n) => ({ value, frequency: I(frequency), percentage: F(frequency / n) });
    assert.deepEqual(ri.names, [e('Eva', 1, 10), e('Frida', 1, 10), e('Gustav', 1, 10),
      e('Björn', 2, 10), e('Carla', 2, 10), e('Anna', 3, 10)]);
    assert.deepEqual(ri.namesDesc, [e('Anna', 3, 10), e('Björn', 2, 10)]);
    // Case kept, only Carla occurs twice.
    assert.deepEqual(ri.namesCaseTop, [e('Carla', 2, 10)]);
    assert.deepEqual(ri.namesNone, []);
    assert.deepEqual(ri.births, [e('2001-01-15', 1, 10), e('1995-05-05', 1, 10), e('1968-02-29', 1, 10),
      e('1979-11-30', 2, 10), e('1990-07-01', 2, 10), e('1984-03-12', 3, 10)]);
    // Each text form adds its count times its share, the sum over the non-null count; the forms
    // in order of first occurrence.
    assert.equal(ri.confidence,
      F((3 * (3 / 10) + 2 * (2 / 10) + 2 * (2 / 10) + 1 * (1 / 10) + 1 * (1 / 10) + 1 * (1 / 10)) / 10));
    // Anna, anna, Björn, Carla ×2, ANNA, Eva, Frida, björn, Gustav.
    assert.equal(ri.confidenceCase,
      F((1 * (1 / 10) + 1 * (1 / 10) + 1 * (1 / 10) + 2 * (2 / 10) + 1 * (1 / 10) + 1 * (1 / 10)
        + 1 * (1 / 10) + 1 * (1 / 10) + 1 * (1 / 10)) / 10));
    assert.equal(ri.confidenceNowhere, null);
    assert.deepEqual([ri.flatten, ri.flattenDistinct], [[], []]);

    // Phones read as numbers (the sum is written in exponent form), latitudes as decimals; the
    // one longitude near the meridian is below 1e-4.
    assert.deepEqual(ri.phone, expectedStats(ALL, 'phone'));
    assert.match(ri.phone.sum, /^\d\.\d+e\+11$/);
    assert.deepEqual(ri.lat, expectedStats(ALL, 'address.lat'));
    assert.deepEqual(ri.meridian, { records: recs(ids(12)), ...expectedStats(ids(12), 'address.lng') });
    assert.equal(ri.meridian.sum, '5e-05');
    assert.equal(ri.meridian.standardDeviation, '0');
  });

  it('chains filter, sort, limit and group several levels deep', async () => {
    const { raw, json } = await query(server.port, `query($id: ID!) { entity(input: {id: $id}) {
      entity { recordInsights {
        byCountry: sort(criteria: [{field: "address.country"}, {field: "address.lat", direction: DESC}]) {
          records { id } }
        chSe: filter(conditions: [{field: "address.country", likeRegex: "^(ch|se)$"}]) {
          records { id } postal: filter(conditions: []) { ${statsOf('address.postalCode')} }
          sort(criteria: [{field: "address.postalCode", direction: DESC}]) {
            records { id }
            limit(count: 5, offset: 1) {
              records { id }
              filter(conditions: [{field: "recordedAt", isNull: true, invert: true},
                                  {field: "recordedAt", before: "2024-02-29T00:00:00Z"}]) {
                records { id }
                sort(criteria: [{field: "recordedAt", direction: DESC}]) {
                  records { id } last { id }
                  limit(count: 1) { count first { id firstName address { city } } }
                  group(fields: ["address.city"]) { count records { id } ${statsOf('phone')} }
                } } } } }
        byName: group(fields: ["firstName"]) { records { id } ${statsOf('address.lat')} }
        byNameCase: group(fields: ["firstName"], caseSensitive: true) { records { id } }
        bySource: group(fields: ["source"]) { records { id } confidence(field: "email") }
        oneGroup: group(fields: []) { count }
        emails: filter(conditions: [{field: "email", endsWith: "@LQ.SE"}]) { records { id } }
        bj: filter(conditions: [{field: "firstName", startsWith: "bj"}]) { records { id } }
        bjCase: filter(conditions: [{field: "firstName", startsWith: "bj", caseSensitive: true}]) { records { id } }
        basel: filter(conditions: [{field: "address.postalCode", equals: 4051}]) { records { id } }
        zurich: filter(conditions: [{field: "address.city", equals: "ZÜRICH"}]) { records { id } }
        latest: filter(conditions: [{field: "recordedAt", since: "2024-03-04T18:00:00+01:00"}]) { records { id } }
        noBirth: filter(conditions: [{field: "dateOfBirth", isNull: true}]) { records { id } }
        tail: limit(count: 3, offset: 10) { records { id } }
        zero: limit(count: 0) { count }
        negative: limit(count: 3, offset: -1) { count }
        past: limit(count: 3, offset: 12) { count }
      } } } }`, { id: entityId });
    assert.equal(json.errors, undefined, JSON.stringify(json.errors));
    const ri = raw.data.entity.entity.recordInsights;

    // Country ascending (missing last), then latitude descending (ties keep their order).
    assert.deepEqual(ri.byCountry.records, recs(ids(4, 10, 3, 6, 2, 1, 7, 12, 8, 9, 5, 11)));

    const chSe = ids(1, 2, 3, 4, 6, 8, 9, 10);
    assert.deepEqual(ri.chSe.records, recs(chSe));
    // Every Swiss and Swedish postal code reads as a number.
    assert.deepEqual(ri.chSe.postal, expectedStats(chSe, 'address.postalCode'));
    const byPostal = ri.chSe.sort;
    assert.deepEqual(byPostal.records, recs(ids(9, 8, 6, 3, 4, 10, 2, 1)));
    assert.deepEqual(byPostal.limit.records, recs(ids(8, 6, 3, 4, 10)));
    // ins-08 is 2024-02-29T06:45Z, ins-03 has no time.
    const early = byPostal.limit.filter;
    assert.deepEqual(early.records, recs(ids(6, 4, 10)));
    // Times are not numbers: the sort compares their texts.
    const byTime = early.sort;
    assert.deepEqual(byTime.records, recs(ids(4, 10, 6)));
    assert.deepEqual(byTime.last, { id: 'ins-06' });
    assert.deepEqual(byTime.limit, { count: '1', first: { id: 'ins-04', firstName: 'Carla', address: { city: 'Basel' } } });
    assert.deepEqual(byTime.group, [
      { records: recs(ids(4, 10)), ...expectedStats(ids(4, 10), 'phone') },
      { records: recs(ids(6)), ...expectedStats(ids(6), 'phone') },
    ]);
    assert.equal(byTime.group[0].sum, '9.3402469008e+10');

    assert.deepEqual(ri.byName, [ids(1, 2, 5), ids(3, 9), ids(4, 10), ids(6, 11), ids(7), ids(8), ids(12)]
      .map((g) => ({ records: recs(g), ...expectedStats(g, 'address.lat') })));
    assert.deepEqual(ri.byNameCase.map((g) => g.records),
      [ids(1), ids(2), ids(3), ids(4, 10), ids(5), ids(6, 11), ids(7), ids(8), ids(9), ids(12)].map(recs));
    // Confidence of the e-mails per source: crm anna, dag, gustav (three forms of three); web
    // anna twice (ANNA@lq.se too) and frida; shop bjorn, eva, carla.
    assert.deepEqual(ri.bySource, [
      { records: recs(ids(1, 4, 6, 9, 12)), confidence: F((1 * (1 / 3) + 1 * (1 / 3) + 1 * (1 / 3)) / 3) },
      { records: recs(ids(2, 5, 8, 11)), confidence: F((2 * (2 / 3) + 1 * (1 / 3)) / 3) },
      { records: recs(ids(3, 7, 10)), confidence: F((1 * (1 / 3) + 1 * (1 / 3) + 1 * (1 / 3)) / 3) },
    ]);
    assert.deepEqual(ri.oneGroup, [{ count: '12' }]);

    assert.deepEqual(ri.emails.records, recs(ids(1, 2, 3, 5, 6, 7, 8, 10, 12)));
    assert.deepEqual(ri.bj.records, recs(ids(3, 9)));
    assert.deepEqual(ri.bjCase.records, recs(ids(9)));
    // 4051 equals the texts 4051 as numbers; London's EC1A 1BB is compared as text, no error.
    assert.deepEqual(ri.basel.records, recs(ids(4, 10)));
    assert.deepEqual(ri.zurich.records, recs(ids(3, 6)));
    // The same instant in another zone; records without a time fail the bound.
    assert.deepEqual(ri.latest.records, recs(ids(2, 5)));
    assert.deepEqual(ri.noBirth.records, recs(ids(5, 11)));
    assert.deepEqual(ri.tail.records, recs(ids(11, 12)));
    assert.deepEqual([ri.zero, ri.negative, ri.past], [{ count: '0' }, { count: '0' }, { count: '0' }]);
  });

  it('answers nulls, zeros and empty lists over an empty selection', async () => {
    const { raw, json } = await query(server.port, `query($id: ID!) { entity(input: {id: $id}) {
      entity { recordInsights { none: filter(conditions: [{field: "address.city", equals: "Oslo"}]) {
        count records { id } first { id } last { id }
        newest(field: "recordedAt") { id } oldest(field: "recordedAt") { id }
        countDistinct(fields: ["firstName"]) values(field: "firstName")
        valuesDistinct(field: "firstName") frequencyDistribution(field: "firstName") { value }
        confidence(field: "firstName") ${STATS.map((s) => `${s}(field: "phone")`).join(' ')}
        flatten(field: "firstName") flattenDistinct(field: "firstName")
        group(fields: ["source"]) { count } oneGroup: group(fields: []) { count }
        limit(count: 3) { count } sort(criteria: [{field: "phone"}]) { count }
      } } } } }`, { id: entityId });
    assert.equal(json.errors, undefined, JSON.stringify(json.errors));
    assert.deepEqual(raw.data.entity.entity.recordInsights.none, {
      count: '0', records: [], first: null, last: null, newest: null, oldest: null,
      countDistinct: '0', values: [], valuesDistinct: [], frequencyDistribution: [],
      confidence: null, sum: null, average: null, median: null, min: null, max: null,
      standardDeviation: null, flatten: [], flattenDistinct: [],
      group: [], oneGroup: [{ count: '0' }], limit: { count: '0' }, sort: { count: '0' },
    });
  });

  it('reports values that the statistics cannot read', async () => {
    // A failing Float field is null beside its answered siblings.
    const stats = await query(server.port, `query($id: ID!) { entity(input: {id: $id}) { entity {
      recordInsights { count postal: max(field: "address.postalCode") whole: average(field: "address") } } } }`,
    { id: entityId });
    assert.deepEqual(stats.raw.data.entity.entity.recordInsights, { count: '12', postal: null, whole: null });
    const got = stats.json.errors.map((e) => [e.path.join('.'), e.message]).sort();
    assert.deepEqual(got, [
      ['entity.entity.recordInsights.postal', 'invalid number "EC1A 1BB": invalid syntax'],
      ['entity.entity.recordInsights.whole', 'invalid type while extracting number from path address, '
        + 'expected numeric value but received map[string]any'],
    ]);
    // A failing list or selection field is non-null: the null reaches the nullable entity.
    for (const [selection, path, message] of [
      ['flatten(field: "firstName")', 'flatten',
        'invalid type while extracting array from path firstName, received string'],
      ['filter(conditions: [{field: "firstName", greaterThan: 1}]) { count }', 'filter',
        'invalid number "Anna": invalid syntax'],
      ['filter(conditions: [{field: "dateOfBirth", after: "2000-01-01T00:00:00Z"}]) { count }', 'filter', null],
    ]) {
      const r = await query(server.port, `query($id: ID!) { entity(input: {id: $id}) {
        entity { id recordInsights { count ${selection} } } } }`, { id: entityId });
      assert.deepEqual(r.json.data, { entity: { entity: null } }, selection);
      assert.equal(r.json.errors.length, 1, selection);
      assert.equal(r.json.errors[0].path.join('.'), `entity.entity.recordInsights.${path}`);
      if (message) assert.equal(r.json.errors[0].message, message);
    }
  });

  it('counts rules and tabulates links of the edges', async () => {
    const { raw, json } = await query(server.port, `query($id: ID!) { entity(input: {id: $id}) {
      entity { edges duplicates edgeInsights {
        __typename count
        asc: frequencyDistribution { value frequency percentage }
        desc: frequencyDistribution(direction: DESC) { value frequency percentage }
        top: frequencyDistribution(direction: DESC, top: 1) { value frequency percentage }
        none: frequencyDistribution(top: 0) { value }
        matrix { a b links }
        chosen: matrix(links: ["sameEmail", "duplicate", "unknown"]) { a b links }
        empty: matrix(links: []) { a }
      } } } }`, { id: entityId });
    assert.equal(json.errors, undefined, JSON.stringify(json.errors));
    const { edges, duplicates, edgeInsights: ei } = json.data.entity.entity;
    const rawEi = raw.data.entity.entity.edgeInsights;

    // What the rules make of the records: the one submission of four is linked pair by pair, a
    // repeated phone makes a duplicate, and duplicates get no link edges.
    assert.deepEqual(duplicates, { 'ins-03': ['ins-06'], 'ins-04': ['ins-10'] });
    const split = (e) => {
      const i = e.indexOf(':');
      const j = e.indexOf(':', i + 1);
      return [e.slice(0, i), e.slice(i + 1, j), e.slice(j + 1)];
    };
    const parts = edges.map(split);
    assert.deepEqual(parts.filter(([, , r]) => r === 'STATIC').map(([a, b]) => [a, b].sort().join(' ')).sort(),
      ['ins-01 ins-02', 'ins-01 ins-03', 'ins-01 ins-04', 'ins-02 ins-03', 'ins-02 ins-04', 'ins-03 ins-04']);
    for (const [a, b, rule] of parts) {
      assert.ok(['STATIC', 'sameFamily', 'sameEmail'].includes(rule), rule);
      assert.ok(byId.has(a) && byId.has(b) && a !== b, `${a} ${b}`);
      assert.ok(![a, b].includes('ins-06') && ![a, b].includes('ins-10'), `${a} ${b}`);
    }
    for (const pair of ['ins-01:ins-05', 'ins-02:ins-05']) {
      assert.ok(edges.some((e) => [`${pair}:sameEmail`, `${pair.split(':').reverse().join(':')}:sameEmail`].includes(e)), pair);
    }

    assert.equal(ei.count, edges.length);
    assert.equal(rawEi.__typename, 'EdgeInsights');
    // Rule frequencies by hand; entries of equal share have no fixed order.
    const counts = new Map();
    for (const [, , rule] of parts) counts.set(rule, (counts.get(rule) || 0) + 1);
    const expected = [...counts].map(([value, n]) => ({ value, frequency: I(n), percentage: F(n / edges.length) }));
    const byValue = (list) => [...list].sort((x, y) => (x.value < y.value ? -1 : 1));
    const share = (entry) => Number(entry.percentage);
    for (const [list, ascending] of [[rawEi.asc, true], [rawEi.desc, false]]) {
      assert.deepEqual(byValue(list), byValue(expected));
      for (let i = 1; i < list.length; i++) {
        assert.ok(ascending ? share(list[i - 1]) <= share(list[i]) : share(list[i - 1]) >= share(list[i]));
      }
    }
    assert.equal(rawEi.top.length, 1);
    assert.equal(share(rawEi.top[0]), Math.max(...expected.map(share)));
    assert.deepEqual(rawEi.none, []);

    // The link matrix by hand: one row per linked pair (lower ID first), every link ID a key.
    const matrix = (links) => {
      const linkIds = links ?? [...new Set([...parts.map(([, , r]) => r),
        ...Object.keys(duplicates).map((k) => (k.includes(':') ? `${k.slice(0, k.indexOf(':'))}:duplicate` : 'duplicate'))])];
      const rows = new Map();
      const row = (x, y) => {
        const [a, b] = Buffer.compare(Buffer.from(x), Buffer.from(y)) <= 0 ? [x, y] : [y, x];
        if (!rows.has(`${a} ${b}`)) rows.set(`${a} ${b}`, { a, b, links: Object.fromEntries(linkIds.map((l) => [l, false])) });
        return rows.get(`${a} ${b}`);
      };
      for (const [x, y, rule] of parts) if (linkIds.includes(rule)) row(x, y).links[rule] = true;
      for (const [key, list] of Object.entries(duplicates)) {
        const i = key.indexOf(':');
        const link = i < 0 ? 'duplicate' : `${key.slice(0, i)}:duplicate`;
        if (!linkIds.includes(link)) continue;
        for (const d of list) row(i < 0 ? key : key.slice(i + 1), d).links[link] = true;
      }
      return [...rows.values()];
    };
    const byPair = (list) => [...list].sort((x, y) => (`${x.a} ${x.b}` < `${y.a} ${y.b}` ? -1 : 1));
    assert.deepEqual(byPair(ei.matrix), byPair(matrix(undefined)));
    assert.deepEqual(byPair(ei.chosen), byPair(matrix(['sameEmail', 'duplicate', 'unknown'])));
    assert.ok(ei.matrix.some((r) => r.a === 'ins-04' && r.b === 'ins-10' && r.links.duplicate === true));
    assert.deepEqual(ei.empty, []);
  });
  it('chains selections to any depth', async () => {
    // Twelve times: drop the first record, keep those whose ID starts with ins-, sort by ID (the
    // order they already have); each level answers the rest of the list.
    const levels = 12;
    let text = 'count';
    for (let k = 0; k < levels; k++) {
      text = `limit(count: 20, offset: 1) { count first { id } filter(conditions: [{field: "id",
        startsWith: "INS-"}]) { sort(criteria: [{field: "id"}]) { ${text} } } }`;
    }
    const { raw, json } = await query(server.port, `query($id: ID!) { entity(input: {id: $id}) {
      entity { recordInsights { ${text} } } } }`, { id: entityId });
    assert.equal(json.errors, undefined, JSON.stringify(json.errors));
    let level = raw.data.entity.entity.recordInsights;
    for (let k = 1; k <= levels; k++) {
      level = level.limit;
      assert.equal(level.count, I(ALL.length - k), `level ${k}`);
      assert.deepEqual(level.first, k < ALL.length ? { id: ALL[k] } : null, `level ${k}`);
      level = level.filter.sort;
    }
    assert.deepEqual(level, { count: '0' });
  });

  it('keeps statistics of huge and non-finite values finite or fails them clearly', async () => {
    const sub = await h.submit(server.port, [
      person('big-1', 'crm', { lastName: 'Overflow', address: { lat: '1e308', lng: 'NaN' } }),
      person('big-2', 'crm', { lastName: 'Overflow', address: { lat: '1.5e308', lng: '1' } }),
    ]);
    assert.equal(sub.errors, undefined, JSON.stringify(sub.errors));
    const entity = await h.waitFor('the second entity', async () => {
      const r = await h.post(server.port, { query: '{ entityByRecord(input: {id: "big-2"}) { entity { id } } }' });
      return r.json.data.entityByRecord.entity;
    });
    const r = await h.post(server.port, { query: `query($id: ID!) { entity(input: {id: $id}) {
      entity { recordInsights { count ${STATS.map((s) => `${s}(field: "address.lat")`).join(' ')}
        lng: sum(field: "address.lng") lngValues: values(field: "address.lng") } } } }`,
    variables: { id: entity.id } });
    assert.equal(r.status, 200, r.body);
    const ri = rawNumbers(r.body).data.entity.entity.recordInsights;
    // 1e308 + 1.5e308 is beyond the float range: the sum fails, the mean, median and deviation
    // (1.25e308 and 2.5e307) do not.
    assert.deepEqual([ri.count, ri.sum, ri.min, ri.max, ri.lng, ri.lngValues],
      ['2', null, '1e+308', '1.5e+308', null, ['NaN', '1']]);
    for (const [got, want] of [[ri.average, 1.25e308], [ri.median, 1.25e308], [ri.standardDeviation, 2.5e307]]) {
      assert.ok(Math.abs(Number(got) - want) <= want * 1e-15, `${got} against ${want}`);
    }
    assert.deepEqual(r.json.errors.map((e) => [e.path.join('.'), e.message]).sort(), [
      ['entity.entity.recordInsights.lng', 'value NaN at path address.lng is not a finite number'],
      ['entity.entity.recordInsights.sum', 'sum of the values at path address.lat is beyond the range of a 64-bit float'],
    ]);
  });
});
