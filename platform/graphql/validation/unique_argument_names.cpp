// An argument is given at most once per field or directive.
#include <fmt/format.h>

#include <unordered_map>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Groups the arguments of one field or directive by name and reports each repeated name once, with
// all its locations. The groups are local to the call, so equal names on different nodes do not
// clash.
class UniqueArgumentNames : public Rule {
 public:
  void EnterArguments(Ctx& ctx, const std::vector<language::Argument>& args, const type::Field*,
                      const type::NamedType*, const type::DirectiveDef*, Location) override {
    std::vector<std::pair<std::string, std::vector<Location>>> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& a : args) {
      // The group count is the index a new group will take; for a repeated name emplace keeps the
      // old index. Given a, b, a, group 0 gets two locations.
      auto [it, inserted] = index.emplace(a.name.value, groups.size());
      if (inserted) groups.push_back({a.name.value, {}});
      groups[it->second].second.push_back(a.name.loc);
    }
    for (auto& [name, locs] : groups) {
      if (locs.size() > 1) {
        ctx.Report(fmt::format("There can be only one argument named \"{}\".", name),
                   std::move(locs));
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> NewUniqueArgumentNames() { return std::make_unique<UniqueArgumentNames>(); }

}  // namespace platform::graphql::validation
