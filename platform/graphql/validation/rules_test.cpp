// Each validation rule against a small table of documents, valid and invalid, with the errors
// expected of each (testdata/rules.graphql, over the pet-shop schema). The conformance check runs
// the same table through the reference implementation, so the expected messages are its own.
//
// Table format: cases separated by lines "---"; a line "# <Rule>" names the rule a case is
// about; a line "#error <line:col>[,<line:col>...] <message>" (locations "-" for none) gives
// one expected error, in the order they are reported. A case without one is valid.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/graphql/language/parser.h"
#include "platform/graphql/type/build_schema.h"
#include "platform/graphql/validation/validate.h"

namespace platform::graphql::validation {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Case {
  std::string rule;
  std::string document;
  std::vector<std::string> errors;  // "<locations> <message>"
};

std::vector<Case> ReadTable(const std::string& text) {
  std::vector<Case> cases(1);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == "---") {
      cases.emplace_back();
      cases.back().document = "\n";  // the separator's line end belongs to the next case
      continue;
    }
    Case& c = cases.back();
    c.document += line + "\n";
    if (line.rfind("# ", 0) == 0 && c.rule.empty()) c.rule = line.substr(2);
    if (line.rfind("#error ", 0) == 0) c.errors.push_back(line.substr(7));
  }
  return cases;
}

std::string Describe(const language::GraphQLError& e) {
  std::string locations;
  for (const auto& l : e.locations) {
    locations += fmt::format("{}{}:{}", locations.empty() ? "" : ",", l.line, l.column);
  }
  return (locations.empty() ? "-" : locations) + " " + e.message;
}

TEST(RulesTest, EachRuleGivesTheExpectedErrors) {
  const type::Schema schema = type::BuildSchema(
      {{"pets.graphqls", ReadFile("../testdata/pets.graphqls")},
       {"pets_extensions.graphqls", ReadFile("../testdata/pets_extensions.graphqls")}});
  const std::vector<Case> cases = ReadTable(ReadFile("testdata/rules.graphql"));
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : Validate(schema, language::Parse(c.document))) got.push_back(Describe(e));
    EXPECT_EQ(got, c.errors) << c.rule << ":" << c.document;
  }
}

}  // namespace
}  // namespace platform::graphql::validation
