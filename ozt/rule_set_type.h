// The purposes a rule set can serve. The numbering is fixed (0 to 4) because callers store and
// compare the values; any other value is a programming fault when its name is asked for.
#pragma once

#include <string_view>

namespace ozt {

enum RuleSetType : int {
  RuleSetIndex = 0,
  RuleSetLink = 1,
  RuleSetDeduplicate = 2,
  RuleSetSearch = 3,
  RuleSetConsistency = 4,
};

// All five types in their numeric order.
inline constexpr RuleSetType kRuleSetTypes[] = {RuleSetIndex, RuleSetLink, RuleSetDeduplicate,
                                                RuleSetSearch, RuleSetConsistency};

// "index", "link", "deduplicate", "search" or "consistency"; throws "invalid rule set type" for
// any other value.
std::string_view String(RuleSetType type);

}  // namespace ozt
