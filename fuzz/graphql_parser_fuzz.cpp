// Fuzzes the GraphQL request path with arbitrary text: parsing, validation against a fixture
// schema and, for valid documents, execution with JSON-bound default resolvers. Any input must
// end in a value or a GraphQL error, never in a crash, a hang or unbounded recursion.
//
// Build: make fuzz (clang, libFuzzer, ASan and UBSan); run:
//   build/fuzz/fuzz/graphql_parser_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/graphql/graphql.h"
#include "platform/graphql/language/printer.h"
#include "platform/graphql/type/build_schema.h"

namespace {

const platform::graphql::type::Schema& FuzzSchema() {
  static const platform::graphql::type::Schema kSchema = platform::graphql::type::BuildSchema({{
      "fuzz.graphqls",
      R"(type Query { a(x: Int, s: String, l: [In!]): Int, q: Query, u: U, i: I, e: E }
         type O implements I { id: ID!, o: O }
         interface I { id: ID! }
         union U = O
         enum E { A B }
         input In { n: In, v: [Int!]! = [1], e: E }
         type Mutation { m(i: In): Int }
         type Subscription { s: Int })",
  }});
  return kSchema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace gql = platform::graphql;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  gql::Limits limits;
  limits.parse.max_tokens = 5000;
  gql::Prepared prepared =
      gql::Prepare(FuzzSchema(), gql::Request{std::string(text), "", nullptr}, limits);
  if (prepared.operation &&
      prepared.operation->operation->operation != gql::language::OperationType::kSubscription) {
    gql::execution::Bindings bindings;
    auto root = nlohmann::json{{"a", 1}, {"q", nlohmann::json::object()}, {"e", "A"}};
    auto ex = gql::execution::Execute(platform::context::Context::Background(), prepared.operation,
                                      bindings, std::any(root));
    (void)ex.initial.Write();
    while (ex.NextDeferred()) {
    }
  }
  try {
    (void)gql::language::Print(gql::language::Parse(text, limits.parse));
  } catch (const gql::language::RequestError&) {
  }
  return 0;
}
