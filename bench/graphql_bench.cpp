// Throughput of the GraphQL runtime on request-shaped work: preparing a request (parse, validate,
// coerce variables), executing a query whose answer is a list of objects, and a bulk submission
// (a body of many aliased one-record mutation fields) from its text to its answer.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "platform/graphql/graphql.h"
#include "platform/graphql/type/build_schema.h"
#include "platform/json/json.h"

namespace {

namespace gql = platform::graphql;

// The function-local static builds the schema on the first call and hands out the same object from
// then on, so a loop calling this pays for the build at most once.
const gql::type::Schema& BenchSchema() {
  static const gql::type::Schema kSchema = gql::type::BuildSchema({{"bench.graphqls", R"(
    type Query { search(input: SearchInput!): SearchOutput! }
    input SearchInput { name: String!, city: String, page: Int = 1, kinds: [String!] }
    type SearchOutput { total: Int!, entities: [Entity!]! }
    type Entity { id: ID!, score: Float!, records: [Record!]!, edges: [String!]! }
    type Record { id: ID!, source: String!, firstName: String, lastName: String, city: String }
  )"}});
  return kSchema;
}

// The query leaves out page, which the schema defaults to 1, and $city is nullable, so a request
// may give only $name.
const char* const kQuery = R"(
  query Search($name: String!, $city: String) {
    search(input: {name: $name, city: $city, kinds: ["a", "b"]}) {
      total
      entities { id score edges records { ...R } }
    }
  }
  fragment R on Record { id source firstName lastName city })";

// No document cache is passed to Prepare here, unlike in BM_SubmissionRequest. The request is
// built once and reused by every iteration.
void BM_Prepare(benchmark::State& state) {
  gql::Request request{kQuery, "", {{"name", "Ann"}, {"city", "Bonn"}}};
  for (auto _ : state) {
    gql::Prepared p = gql::Prepare(BenchSchema(), request);
    benchmark::DoNotOptimize(p.operation);
  }
}
BENCHMARK(BM_Prepare);

// Filled by position in BM_ExecuteEntities. All members are strings, so a changed order would
// still compile and put values under the wrong fields.
struct Record {
  std::string id, source, first_name, last_name, city;
};
struct Entity {
  std::string id;
  double score;
  std::vector<Record> records;
  std::vector<std::string> edges;
};

// Gets the model object behind a field's parent. any_cast matches the exact type, so the parent's
// resolver must have stored a const T*; a plain T* or another type throws std::bad_any_cast.
template <typename T>
const T& Bound(const gql::execution::FieldCall& c) {
  return *std::any_cast<const T*>(c.parent);
}

// Entities and records are model values read by one bound resolver per field, as the server's
// executor binds them.
void BM_ExecuteEntities(benchmark::State& state) {
  using gql::execution::FieldCall;
  using gql::execution::FieldValue;
  const int count = static_cast<int>(state.range(0));
  // Sized and filled before execution, because the resolvers hand out pointers into this vector
  // and its records; growing either later could leave those pointers dangling.
  std::vector<Entity> entities(count);
  for (int e = 0; e < count; ++e) {
    entities[e].id = std::to_string(e);
    entities[e].score = 0.5;
    entities[e].edges = {"0:1:R1", "1:2:STATIC"};
    for (int r = 0; r < 10; ++r) {
      entities[e].records.push_back({std::to_string(r), "crm", "Ann", "Lee", "Bonn"});
    }
  }
  gql::execution::Bindings b;
  b.Bind("Query", "search", [&](const FieldCall&) {
    // &entities is a pointer to a non-const vector, while Bound asks for a pointer to a const one,
    // hence the cast. The resolvers below loop over const references, so their addresses already
    // have the right type.
    return FieldValue::Object(static_cast<const std::vector<Entity>*>(&entities));
  });
  b.Bind("SearchOutput", "total", [&](const FieldCall&) { return FieldValue::Leaf(count); });
  b.Bind("SearchOutput", "entities", [](const FieldCall& c) {
    std::vector<FieldValue> out;
    // The loop variable must stay a reference: the address of a copy would dangle once the loop
    // moves on.
    for (const Entity& e : Bound<std::vector<Entity>>(c)) out.push_back(FieldValue::Object(&e));
    return FieldValue::List(std::move(out));
  });
  b.Bind("Entity", "id", [](const FieldCall& c) { return FieldValue::Leaf(Bound<Entity>(c).id); });
  b.Bind("Entity", "score",
         [](const FieldCall& c) { return FieldValue::Leaf(Bound<Entity>(c).score); });
  // The whole vector of strings goes out as one leaf, without a FieldValue per edge.
  b.Bind("Entity", "edges",
         [](const FieldCall& c) { return FieldValue::Leaf(Bound<Entity>(c).edges); });
  b.Bind("Entity", "records", [](const FieldCall& c) {
    std::vector<FieldValue> out;
    for (const Record& r : Bound<Entity>(c).records) out.push_back(FieldValue::Object(&r));
    return FieldValue::List(std::move(out));
  });
  b.Bind("Record", "id", [](const FieldCall& c) { return FieldValue::Leaf(Bound<Record>(c).id); });
  b.Bind("Record", "source",
         [](const FieldCall& c) { return FieldValue::Leaf(Bound<Record>(c).source); });
  b.Bind("Record", "firstName",
         [](const FieldCall& c) { return FieldValue::Leaf(Bound<Record>(c).first_name); });
  b.Bind("Record", "lastName",
         [](const FieldCall& c) { return FieldValue::Leaf(Bound<Record>(c).last_name); });
  b.Bind("Record", "city",
         [](const FieldCall& c) { return FieldValue::Leaf(Bound<Record>(c).city); });
  // Prepared once outside the loop, so the timing covers only execution and writing the answer.
  gql::Prepared p = gql::Prepare(BenchSchema(), gql::Request{kQuery, "", {{"name", "Ann"}}});
  for (auto _ : state) {
    auto ex = gql::execution::Execute(platform::context::Context::Background(), p.operation, b,
                                      std::any());
    benchmark::DoNotOptimize(ex.initial.Write());
  }
  // Items are records: 10 is the number given to each entity above, so 100 entities count as 1000
  // items per iteration. Change both together.
  state.SetItemsProcessed(state.iterations() * count * 10);
}
BENCHMARK(BM_ExecuteEntities)->Arg(10)->Arg(100);

// The Query type is there because GraphQL requires a query root; the benchmark runs only the
// mutation.
const gql::type::Schema& SubmitSchema() {
  static const gql::type::Schema kSchema = gql::type::BuildSchema({{"submit.graphqls", R"(
    type Query { ok: Boolean }
    type Mutation { submit(input: SubmitInput!): SubmitOutput! }
    input SubmitInput { records: [RecordInput!]! }
    input RecordInput {
      id: ID!, source: String!, sourceID: String, firstName: String, lastName: String,
      dateOfBirth: String, email: String, phone: String, address: AddressInput!
    }
    input AddressInput {
      street: String, postalCode: String, city: String, country: String, lat: String, lng: String
    }
    type SubmitOutput { recordsAdded: Int! }
  )"}});
  return kSchema;
}

// A body as the load driver sends it: fields s0..s<n-1>, each submitting the one record of its
// variable, person-shaped records of the usual lengths.
std::string SubmissionBody(int n) {
  // Three strings grow side by side and are joined at the end. For n = 2, vars is "$r0:
  // RecordInput!, $r1: RecordInput!", fields holds s0 and s1, and values has the members r0 and
  // r1. The variable names must agree in all three.
  std::string vars, fields, values;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    vars += (i ? ", $r" : "$r") + k + ": RecordInput!";
    // The alias is needed: without it, the submit fields would share one response name with
    // different arguments, which GraphQL validation rejects.
    fields += " s" + k + ": submit(input: {records: [$r" + k + "]}) { recordsAdded }";
    values += (i ? ",\"r" : "\"r") + k + "\":{\"id\":\"r-1000" + k +
              "\",\"source\":\"load\",\"firstName\":\"Jennifer\",\"lastName\":\"Kowalczyk\","
              "\"dateOfBirth\":\"1975-03-14\",\"email\":\"jennifer.kowalczyk75@example.com\","
              "\"phone\":\"+1 415 555 01" +
              k +
              "\",\"address\":{\"street\":\"1428 Elm Street\","
              "\"postalCode\":\"94110\",\"city\":\"San Francisco\",\"country\":\"US\"}}";
  }
  // The query text is put into a JSON string unescaped, which works because vars and fields
  // contain no quotes, backslashes or line breaks. A string literal among the arguments would need
  // escaping.
  return "{\"query\":\"mutation(" + vars + ") {" + fields + " }\",\"variables\":{" + values + "}}";
}

// Per record: reading the body's JSON (as the server's transport reads it), preparing the operation
// (the document from the cache, the variables coerced) and running the fields, whose resolver reads
// the record's members.
void BM_SubmissionRequest(benchmark::State& state) {
  using gql::execution::FieldCall;
  using gql::execution::FieldValue;
  const int n = static_cast<int>(state.range(0));
  const std::string body = SubmissionBody(n);
  gql::execution::Bindings b;
  b.Bind("Mutation", "submit", [](const FieldCall& c) {
    size_t chars = 0;
    // The schema makes input, records and id non-null, so at() finds them in coerced arguments.
    for (const auto& r : c.arguments.at("input").at("records")) {
      chars += r.at("id").get_ref<const std::string&>().size();
    }
    // The character count becomes the parent value of SubmitOutput, so the reads have a use;
    // recordsAdded ignores it.
    return FieldValue::Object(chars);
  });
  // Constant 1, as each aliased field submits exactly one record.
  b.Bind("SubmitOutput", "recordsAdded", [](const FieldCall&) { return FieldValue::Leaf(1); });
  // Lives outside the loop so that later iterations can reuse the document; declared inside, it
  // would start empty each time.
  gql::DocumentCache documents;
  for (auto _ : state) {
    // Parsed anew in each iteration, which is part of the measured work and also needed because
    // the variables are moved out below.
    nlohmann::ordered_json json =
        platform::json::ParseOrdered(body, {.max_depth = gql::kMaxRequestJsonDepth});
    gql::Request request{json["query"].get<std::string>(), "", std::move(json["variables"])};
    gql::Prepared p = gql::Prepare(SubmitSchema(), std::move(request), {}, &documents);
    auto ex = gql::execution::Execute(platform::context::Context::Background(), p.operation, b,
                                      std::any());
    benchmark::DoNotOptimize(ex.initial.Write());
  }
  // One record per field, so an iteration counts n items.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SubmissionRequest)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
