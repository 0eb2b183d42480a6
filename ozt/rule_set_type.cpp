/*
 * Turns a rule set type into its lower-case name.
 */
#include "ozt/rule_set_type.h"

#include "platform/errors/errors.h"

namespace ozt {

std::string_view String(RuleSetType type) {
  switch (type) {
    case RuleSetIndex:
      return "index";
    case RuleSetLink:
      return "link";
    case RuleSetDeduplicate:
      return "deduplicate";
    case RuleSetSearch:
      return "search";
    case RuleSetConsistency:
      return "consistency";
  }
  // The switch has no default, so a value cast from outside 0 to 4, such as 5, ends up here.
  throw platform::errors::Error("invalid rule set type");
}

}  // namespace ozt
