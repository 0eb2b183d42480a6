// No fragment spreads itself, directly or through other fragments.
#include <fmt/format.h>

#include <set>

#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Runs a depth-first search over fragment spreads, starting from each fragment definition. The
// spreads followed so far form a path, and a spread that names a fragment still open on that path
// closes a cycle, which is reported with the locations of its spreads. Fragments already explored
// are not searched again, even from another starting point.
class NoFragmentCycles : public Rule {
 public:
  void EnterFragment(Ctx& ctx, const language::FragmentDefinition& f) override { Detect(ctx, f); }

 private:
  static void Spreads(const language::SelectionSet& set,
                      std::vector<const language::Selection*>& out) {
    for (const auto& sel : set.selections) {
      if (sel.kind == language::Selection::Kind::kFragmentSpread) {
        out.push_back(&sel);
      } else if (!sel.selection_set.empty()) {
        Spreads(sel.selection_set, out);
      }
    }
  }

  void Detect(Ctx& ctx, const language::FragmentDefinition& f) {
    if (visited_.count(f.name.value)) return;
    visited_.insert(f.name.value);
    std::vector<const language::Selection*> spreads;
    Spreads(f.selection_set, spreads);
    if (spreads.empty()) return;
    // Records where this fragment's outgoing spreads begin in the path, so a later spread back to
    // it can cut out just the cycle.
    path_index_[f.name.value] = path_.size();
    for (const language::Selection* spread : spreads) {
      const std::string& name = spread->name.value;
      auto cycle = path_index_.find(name);
      path_.push_back(spread);
      if (cycle == path_index_.end()) {
        if (const auto* frag = ctx.Fragment(name)) Detect(ctx, *frag);
      } else {
        std::vector<Location> locs;
        std::string via;
        // If A spreads B and B spreads A, the path holds the spreads of B and A. Both locations
        // are reported, but the last spread is the repeated name itself, so the message says "A"
        // within itself via "B".
        for (std::size_t i = cycle->second; i < path_.size(); ++i) {
          locs.push_back(path_[i]->loc);
          if (i + 1 < path_.size()) {
            via += (via.empty() ? "" : ", ") + ("\"" + path_[i]->name.value + "\"");
          }
        }
        ctx.Report(fmt::format("Cannot spread fragment \"{}\" within itself{}.", name,
                               via.empty() ? "" : " via " + via),
                   std::move(locs));
      }
      path_.pop_back();
    }
    // The fragment is no longer open; left in place, the entry would turn a later harmless spread
    // of it into a cycle.
    path_index_.erase(f.name.value);
  }

  std::set<std::string> visited_;
  std::vector<const language::Selection*> path_;
  std::map<std::string, std::size_t> path_index_;
};

}  // namespace

std::unique_ptr<Rule> NewNoFragmentCycles() { return std::make_unique<NoFragmentCycles>(); }

}  // namespace platform::graphql::validation
