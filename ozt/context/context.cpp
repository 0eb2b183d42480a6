#include "ozt/context/context.h"

#include <memory>

#include "platform/errors/errors.h"

namespace ozt::context {
namespace {
// The address of this variable is the key of the "ruleSetType" entry.
const char kRuleSetTypeKey = 0;
}  // namespace

platform::context::Context WithRuleSetType(const platform::context::Context& ctx,
                                           std::string name) {
  return ctx.WithValue(&kRuleSetTypeKey, std::make_shared<const std::string>(std::move(name)));
}

std::string RuleSetType(const platform::context::Context& ctx) {
  auto name = ctx.ValueAs<std::string>(&kRuleSetTypeKey);
  if (!name) throw platform::errors::Error("missing rule set type context");
  return *name;
}

}  // namespace ozt::context
