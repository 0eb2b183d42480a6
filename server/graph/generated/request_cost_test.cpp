#include "server/graph/generated/request_cost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/graphql/graphql.h"
#include "server/graph/generated/executable_schema.h"

namespace server::graph::generated {
namespace {

QueryCost Cost(const std::string& query) {
  platform::graphql::Prepared p =
      platform::graphql::Prepare(ParsedSchema(), platform::graphql::Request{query, "", nullptr});
  EXPECT_TRUE(p.errors.empty()) << p.errors.front().message;
  return p.operation ? CostOf(*p.operation) : QueryCost{};
}

std::string Aliases(int n, const std::string& field) {
  std::string q;
  for (int i = 0; i < n; ++i) q += " a" + std::to_string(i) + ": " + field;
  return q;
}

// The lane of a query: ordinary searches and look-ups are not heavy; many searches, many
// entities, aliases of lists and unpaged searches of many fields are.
TEST(QueryCostTest, HeavyQueries) {
  const std::string search =
      R"(search(input: {parameters: {source: "s", address: {}}, pageSize: 10}))";
  const std::string paged = R"(search(input: {parameters: {source: "s", address: {}}, page: 1}))";
  struct Case {
    const char* name;
    std::string query;
    bool heavy;
    bool heavy_when_metered;  // when the work of its reads is metered as they run
  };
  const std::string all_fields =
      "entities { id edges duplicates hits score consistency hitScore records { id source "
      "sourceID firstName lastName dateOfBirth email phone recordedAt address { street postalCode "
      "city country lat lng } } }";
  const std::vector<Case> cases = {
      {"an unpaged search of IDs", "{ " + search + " { totalCount entities { id } } }", false,
       false},
      {"a page of records", "{ " + paged + " { entities { id records { id lastName } } } }", false,
       false},
      {"a look-up of records",
       R"({ entity(input: {id: "e"}) { entity { records { id firstName lastName email } } } })",
       false, false},
      {"ten paged searches", "{" + Aliases(10, paged + " { totalCount }") + " }", false, false},
      {"eleven paged searches", "{" + Aliases(11, paged + " { totalCount }") + " }", true, true},
      {"a page of 1,001 entities",
       R"({ search(input: {parameters: {source: "s", address: {}}, page: 1, pageSize: 1001}) { totalCount } })",
       true, true},
      {"aliases of a list",
       R"({ entity(input: {id: "e"}) { entity {)" + Aliases(120, "records { id }") + " } } }", true,
       true},
      // What it answers is told by what it matches: metered, it starts as an ordinary read.
      {"an unpaged search of records",
       "{ " + search + " { entities { id records { id firstName lastName } } } }", true, false},
      {"two unpaged searches of records",
       "{" + Aliases(2, search + " { entities { id records { id firstName lastName } } }") + " }",
       true, false},
      // Even one page of its entities would build more than an ordinary read.
      {"an unpaged search of every field", "{ " + search + " { " + all_fields + " } }", true, true},
  };
  for (const Case& c : cases) {
    const QueryCost cost = Cost(c.query);
    EXPECT_EQ(IsHeavy(cost), c.heavy) << c.name;
    EXPECT_EQ(IsHeavyWhenMetered(cost), c.heavy_when_metered) << c.name;
  }
}

}  // namespace
}  // namespace server::graph::generated
