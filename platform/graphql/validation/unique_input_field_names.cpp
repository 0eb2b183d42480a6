// An input object literal names each field at most once.
#include <fmt/format.h>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Looks for object literals that repeat a field name. The hook receives only the top-level value,
// so Check recurses through lists and objects to reach the nested ones.
class UniqueInputFieldNames : public Rule {
 public:
  void EnterValue(Ctx& ctx, const language::Value& value, const language::TypeRef*) override {
    Check(ctx, value);
  }

 private:
  void Check(Ctx& ctx, const language::Value& value) {
    if (value.kind == language::ValueKind::kList) {
      for (const auto& v : value.list) Check(ctx, v);
    } else if (value.kind == language::ValueKind::kObject) {
      // Each object gets its own map: {a: {a: 1}} is valid, while {a: 1, a: 2} is reported.
      std::map<std::string, Location> seen;
      for (const auto& f : value.fields) {
        auto [it, inserted] = seen.emplace(f.name.value, f.name.loc);
        if (!inserted) {
          ctx.Report(fmt::format("There can be only one input field named \"{}\".", f.name.value),
                     {it->second, f.name.loc});
        }
        // Repeated fields are descended into as well, so duplicates inside the second value are
        // found too.
        Check(ctx, f.value);
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewUniqueInputFieldNames() {
  return std::make_unique<UniqueInputFieldNames>();
}

}  // namespace platform::graphql::validation
