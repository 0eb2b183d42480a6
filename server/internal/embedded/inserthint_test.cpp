// The write buffer's insert groups: index pairs by rule and first two bytes of the key's first
// part, the journal as one group, nothing else.
#include "server/internal/embedded/inserthint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server::internal::embedded {
namespace {

using namespace std::string_literals;

TEST(InsertHint, GroupsByRuleAndFirstTwoBytesAndTheJournalOnly) {
  struct Case {
    std::string key;
    std::string group;  // empty: no group
  };
  const std::vector<Case> cases = {
      {"idx/name:ann:372\0r-1:ann"s, "idx/name:an"},
      {"idx/name:an\0r-2"s, "idx/name:an"},
      {"idx/name:al\0r-2"s, "idx/name:al"},
      {"idx/name:a\0r-3"s, "idx/name:a"},  // a first part of one byte
      {"idx/name:a:b\0r-3"s, "idx/name:a:"},
      {"idx/phoneOnly:62585436\0r-4"s, "idx/phoneOnly:62"},
      {"idx/phoneOnly:62"s, "idx/phoneOnly:62"},
      {"idx/a\\:b:c\0r"s, "idx/a\\:b:"},  // an escaped colon in a rule's ID ends it early
      {"idx/empty:\0r"s, "idx/empty:"},   // an empty first part
      {"idx/empty:"s, "idx/empty:"},
      {"idx/:x\0r"s, ""},         // no rule
      {"idx/nocolon\0r:1"s, ""},  // the colon is the value's
      {"idx/"s, ""},
      {"journal/00000000000000000007"s, "journal/"},
      {"ridx/r-1\0"s, ""},
      {"entity/e:1"s, ""},
      {"record/r:1"s, ""},
      {"plan/p:1"s, ""},
      {""s, ""},
  };
  std::shared_ptr<const rocksdb::SliceTransform> groups = NewInsertHintExtractor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const rocksdb::Slice key(c.key);
    ASSERT_EQ(groups->InDomain(key), !c.group.empty());
    if (c.group.empty()) continue;
    EXPECT_EQ(groups->Transform(key).ToString(), c.group);
  }
}

}  // namespace
}  // namespace server::internal::embedded
