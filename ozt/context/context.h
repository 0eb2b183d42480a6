// The rule-set type entry of the evaluation context: which kind of rule set is evaluating, so that
// components that act differently per type (flip, fork, geodistance, ...) can tell.
#pragma once

#include <string>

#include "platform/context/context.h"

namespace ozt::context {

// The context with the "ruleSetType" entry set to name (as ozt::RuleSetType prints it).
platform::context::Context WithRuleSetType(const platform::context::Context& ctx, std::string name);

// The rule-set type name; throws "missing rule set type context" when none was set.
std::string RuleSetType(const platform::context::Context& ctx);

}  // namespace ozt::context
