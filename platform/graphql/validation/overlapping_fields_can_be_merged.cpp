// Fields selected under the same response name can be merged: same field, same arguments (unless
// their parents can never be the same object) and compatible types, down through sub-selections.
// The work done is metered; a document that spends the budget aborts validation.
#include <fmt/format.h>

#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "platform/graphql/language/printer.h"
#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

using language::Selection;
using language::TypeRef;

// Flattens each selection set into fields grouped by response name plus a list of spread
// fragments, then compares fields that share a name, in pairs, and descends into their
// sub-selections. Fragments are compared by name, and a record of finished comparisons stops
// repeats and cycles. An "exclusive" flag travels down with the comparison: once two parents are
// different object types, fields and arguments may differ but types must still agree. All
// comparisons draw on this one budget, which is not refilled between selection sets.
constexpr long kBudget = 500000;
// Limits the fields kept for each side of a nested conflict, the outer field included, so at most
// 19 come from below.
constexpr std::size_t kMaxConflictNodes = 20;
// Tested after a detail is appended, so the text may run past this length by the last detail
// added.
constexpr std::size_t kMaxDetailLength = 1000;

// The definition is null when the parent type or the field is unknown; the type comparison is then
// skipped.
struct FieldDetail {
  const type::NamedType* parent;
  const Selection* node;
  const type::Field* def;
};

// Fields keep the order in which their response names first appear, which keeps the errors in a
// stable order. The compared_fragments map holds, for each fragment already compared with these
// fields, the exclusive flag used.
struct Collected {
  std::vector<std::pair<std::string, std::vector<FieldDetail>>> fields;
  std::unordered_map<std::string, std::size_t> index;  // response name -> position in fields
  std::vector<std::string> fragment_names;
  std::map<std::string, bool> compared_fragments;
};

// The two node lists keep the sides apart while nested conflicts are merged; the report joins
// them, first side first.
struct Conflict {
  std::string response_name;
  std::string reason;
  std::vector<const Selection*> fields1;
  std::vector<const Selection*> fields2;
};

class OverlappingFieldsCanBeMerged : public Rule {
 public:
  void EnterSelectionSet(Ctx& ctx, const language::SelectionSet& set, const type::NamedType* parent,
                         bool in_inline_fragment) override {
    // Inline fragments are folded into the enclosing set when it is collected, so visiting them
    // again would report the same conflicts twice.
    if (in_inline_fragment) return;
    // A lone field or spread has nothing to be paired with. A lone inline fragment may hold many
    // fields and is skipped as a set of its own, so it has to be handled here.
    if (set.selections.size() <= 1 &&
        (set.selections.empty() ||
         set.selections.front().kind != Selection::Kind::kInlineFragment)) {
      return;
    }
    // The helpers reach the schema, the fragments and the error list through this pointer, so it
    // must be set before the search starts.
    ctx_ = &ctx;
    std::vector<Conflict> conflicts = FindWithin(parent, set);
    for (Conflict& c : conflicts) {
      std::vector<Location> locs;
      for (const auto* n : c.fields1) locs.push_back(n->loc);
      for (const auto* n : c.fields2) locs.push_back(n->loc);
      ctx.Report(fmt::format("Fields \"{}\" conflict because {}. Use different aliases on the "
                             "fields to fetch both if this was intentional.",
                             c.response_name, c.reason),
                 std::move(locs));
    }
  }

 private:
  // Throws once the budget falls below zero; spending it exactly is still allowed. The error is
  // added first because the exception ends the search, and conflicts found in the current set but
  // not yet reported are lost with it.
  void Spend(long cost) {
    budget_ -= cost;
    if (budget_ < 0) {
      ctx_->errors().push_back(language::GraphQLError{"Validation aborted.", {}, {}, {}});
      throw ValidationAborted{};
    }
  }

  const type::NamedType* TypeOf(const std::string& name) { return ctx_->schema().FindType(name); }

  void CollectImpl(const type::NamedType* parent, const language::SelectionSet& set, Collected& out,
                   std::set<std::string>& names) {
    for (const Selection& sel : set.selections) {
      switch (sel.kind) {
        case Selection::Kind::kField: {
          const type::Field* def = nullptr;
          if (parent && (parent->kind == type::TypeKind::kObject ||
                         parent->kind == type::TypeKind::kInterface)) {
            def = parent->FindField(sel.name.value);
          }
          const std::string& key = sel.ResponseKey();
          // The position is taken before the new group is appended, so it equals the index that
          // group will get. For a known name emplace changes nothing and yields the earlier
          // position.
          auto [pos, inserted] = out.index.emplace(key, out.fields.size());
          if (inserted) out.fields.push_back({key, {}});
          out.fields[pos->second].second.push_back(FieldDetail{parent, &sel, def});
          break;
        }
        case Selection::Kind::kFragmentSpread:
          // A fragment spread several times in one set is listed once, as comparing it again would
          // find nothing new.
          if (names.insert(sel.name.value).second) out.fragment_names.push_back(sel.name.value);
          break;
        case Selection::Kind::kInlineFragment:
          // A type condition replaces the parent for the fields inside; without one they keep the
          // enclosing parent.
          CollectImpl(sel.type_condition ? TypeOf(sel.type_condition->value) : parent,
                      sel.selection_set, out, names);
          break;
      }
    }
  }

  // Caches by parent type and by the address of the set, as the same set under another parent has
  // other field definitions. Entries are never removed, so references stay valid while deeper
  // comparisons add more. Reuse also preserves compared_fragments between calls.
  Collected& Collect(const type::NamedType* parent, const language::SelectionSet& set) {
    auto key = std::make_pair(parent, &set);
    auto it = cache_.find(key);
    if (it != cache_.end()) return *it->second;
    auto c = std::make_unique<Collected>();
    std::set<std::string> names;
    CollectImpl(parent, set, *c, names);
    Collected& ref = *c;
    cache_.emplace(key, std::move(c));
    return ref;
  }

  Collected* CollectFragment(const std::string& name) {
    const language::FragmentDefinition* frag = ctx_->Fragment(name);
    if (!frag) return nullptr;
    return &Collect(TypeOf(frag->type_condition.value), frag->selection_set);
  }

  // Finds conflicts inside one set: between its own fields, between those fields and each
  // fragment, and between each two fragments. All share one parent object, so the comparison
  // starts as not exclusive. Three fields under one name give the pairs 0-1, 0-2 and 1-2.
  std::vector<Conflict> FindWithin(const type::NamedType* parent,
                                   const language::SelectionSet& set) {
    std::vector<Conflict> conflicts;
    Collected& c = Collect(parent, set);
    for (auto& [name, fields] : c.fields) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        for (std::size_t j = i + 1; j < fields.size(); ++j) {
          if (auto conflict = FindConflict(false, name, fields[i], fields[j])) {
            conflicts.push_back(std::move(*conflict));
          }
        }
      }
    }
    // A single fragment with no fields beside it has nothing to conflict with at this level.
    if (!c.fragment_names.empty() && (!c.fields.empty() || c.fragment_names.size() > 1)) {
      std::vector<std::string> names = c.fragment_names;
      for (std::size_t i = 0; i < names.size(); ++i) {
        BetweenFieldsAndFragment(conflicts, false, c, names[i]);
        for (std::size_t j = i + 1; j < names.size(); ++j) {
          BetweenFragments(conflicts, false, names[i], names[j]);
        }
      }
    }
    return conflicts;
  }

  void BetweenFieldsAndFragment(std::vector<Conflict>& conflicts, bool exclusive, Collected& c,
                                const std::string& fragment) {
    Spend(1);
    if (c.fields.empty()) return;
    auto compared = c.compared_fragments.find(fragment);
    // A non-exclusive comparison is the stricter one and covers both cases. Work is repeated only
    // when the earlier pass was exclusive and this one is not.
    if (compared != c.compared_fragments.end() && (!compared->second || exclusive)) return;
    // Stored before following nested spreads, so that fragments spreading each other end the
    // recursion.
    c.compared_fragments[fragment] = exclusive;
    Collected* c2 = CollectFragment(fragment);
    // The fragment may lead back to the very set being compared, which needs no comparison with
    // itself.
    if (!c2 || c2 == &c) return;
    Between(conflicts, exclusive, c, *c2);
    std::vector<std::string> nested = c2->fragment_names;
    for (const std::string& n : nested) BetweenFieldsAndFragment(conflicts, exclusive, c, n);
  }

  // Applies the same rule to fragment pairs: an earlier exclusive result does not answer a
  // non-exclusive question. Ordering the two names makes A-B and B-A the same entry.
  bool PairSeen(const std::string& a, const std::string& b, bool exclusive) {
    auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
    auto it = pairs_.find(key);
    if (it == pairs_.end()) return false;
    return exclusive ? true : it->second == exclusive;
  }

  void BetweenFragments(std::vector<Conflict>& conflicts, bool exclusive, const std::string& f1,
                        const std::string& f2) {
    Spend(2);
    if (f1 == f2) return;
    if (PairSeen(f1, f2, exclusive)) return;
    pairs_[f1 < f2 ? std::make_pair(f1, f2) : std::make_pair(f2, f1)] = exclusive;
    Collected* c1 = CollectFragment(f1);
    Collected* c2 = CollectFragment(f2);
    if (!c1 || !c2) return;
    Between(conflicts, exclusive, *c1, *c2);
    // Nested spreads are crossed with the other side. If A spreads C and B spreads D, the pairs
    // visited are A-B, A-D, C-D and C-B; the second arrival at C-D is stopped by the record.
    std::vector<std::string> n2 = c2->fragment_names;
    for (const std::string& n : n2) BetweenFragments(conflicts, exclusive, f1, n);
    std::vector<std::string> n1 = c1->fragment_names;
    for (const std::string& n : n1) BetweenFragments(conflicts, exclusive, n, f2);
  }

  // Compares two sub-selections only across, never within either one: fields with fields, the
  // fields of each side with the fragments of the other, then every fragment pair across the
  // sides.
  std::vector<Conflict> BetweenSubSelections(bool exclusive, const type::NamedType* p1,
                                             const language::SelectionSet& s1,
                                             const type::NamedType* p2,
                                             const language::SelectionSet& s2) {
    std::vector<Conflict> conflicts;
    Collected& c1 = Collect(p1, s1);
    Collected& c2 = Collect(p2, s2);
    Between(conflicts, exclusive, c1, c2);
    std::vector<std::string> n1 = c1.fragment_names, n2 = c2.fragment_names;
    for (const std::string& f : n2) BetweenFieldsAndFragment(conflicts, exclusive, c1, f);
    for (const std::string& f : n1) BetweenFieldsAndFragment(conflicts, exclusive, c2, f);
    for (const std::string& a : n1) {
      for (const std::string& b : n2) BetweenFragments(conflicts, exclusive, a, b);
    }
    return conflicts;
  }

  // Only response names present on both sides are compared, each field of one with each of the
  // other, so 2 and 3 fields make 6 pairs. The field lists must not change meanwhile, as
  // references into them are held through the recursion.
  void Between(std::vector<Conflict>& conflicts, bool exclusive, Collected& c1, Collected& c2) {
    if (c1.fields.empty() || c2.fields.empty()) return;
    for (auto& entry : c1.fields) {
      const std::string& name = entry.first;
      const std::vector<FieldDetail>& fields1 = entry.second;
      auto it = c2.index.find(name);
      if (it == c2.index.end()) continue;
      const std::vector<FieldDetail>& fields2 = c2.fields[it->second].second;
      for (const FieldDetail& a : fields1) {
        for (const FieldDetail& b : fields2) {
          if (auto conflict = FindConflict(exclusive, name, a, b)) {
            conflicts.push_back(std::move(*conflict));
          }
        }
      }
    }
  }

  static std::string Stringify(const language::Value& v) {
    // Object fields are compared regardless of order.
    if (v.kind == language::ValueKind::kObject) {
      std::vector<std::pair<std::string, std::string>> parts;
      for (const auto& f : v.fields) parts.push_back({f.name.value, Stringify(f.value)});
      std::sort(parts.begin(), parts.end(),
                [](const auto& x, const auto& y) { return x.first < y.first; });
      std::string out = "{";
      for (const auto& [k, s] : parts) out += k + ":" + s + ",";
      return out + "}";
    }
    if (v.kind == language::ValueKind::kList) {
      std::string out = "[";
      for (const auto& x : v.list) out += Stringify(x) + ",";
      return out + "]";
    }
    // The kind and the block flag go in front so that values of different kinds never compare
    // equal merely because they print alike.
    std::string prefix = std::to_string(static_cast<int>(v.kind)) + (v.block ? "b" : "") + ":";
    return prefix + language::Print(v);
  }

  // Argument order does not matter, as each is looked up by name. The size check comes first
  // because the loop would not notice extra arguments in the second field.
  bool SameArguments(const Selection& a, const Selection& b) {
    if (a.arguments.size() != b.arguments.size()) return false;
    for (const auto& x : a.arguments) {
      Spend(1);
      const language::Argument* y = nullptr;
      for (const auto& arg : b.arguments) {
        if (arg.name.value == x.name.value) y = &arg;
      }
      if (!y || Stringify(x.value) != Stringify(y->value)) return false;
    }
    return true;
  }

  // Whether two type expressions are the same, without recursion (list and non-null wrappers).
  static bool SameType(const TypeRef* t1, const TypeRef* t2) {
    // Shared nodes end the loop early as equal. For [Int!] and [Int] the lists match, then
    // non-null meets a named type and the result is false.
    while (t1 && t2 && t1 != t2) {
      if (t1->kind != t2->kind) return false;
      if (t1->kind == TypeRef::Kind::kNamed) return t1->name.value == t2->name.value;
      t1 = t1->of.get();
      t2 = t2->of.get();
    }
    return t1 == t2;
  }

  // Fields of equal types never conflict and cost nothing to compare, so that a selection
  // repeated many times is measured by its sub-selections only.
  bool TypesConflict(const TypeRef& t1, const TypeRef& t2) {
    if (SameType(&t1, &t2)) return false;
    Spend(1);
    using K = TypeRef::Kind;
    // Wrappers must match level by level: [Int] against Int conflicts at once, while [Int] against
    // [String] goes on to the inner types.
    if (t1.kind == K::kList) return t2.kind == K::kList ? TypesConflict(*t1.of, *t2.of) : true;
    if (t2.kind == K::kList) return true;
    if (t1.kind == K::kNonNull) {
      return t2.kind == K::kNonNull ? TypesConflict(*t1.of, *t2.of) : true;
    }
    if (t2.kind == K::kNonNull) return true;
    const type::NamedType* n1 = TypeOf(t1.name.value);
    const type::NamedType* n2 = TypeOf(t2.name.value);
    // Int against String conflicts, and so does a leaf against an object. Two different composite
    // types do not, since their sub-selections are compared separately.
    if ((n1 && n1->IsLeaf()) || (n2 && n2->IsLeaf())) return t1.name.value != t2.name.value;
    return false;
  }

  std::optional<Conflict> FindConflict(bool parents_exclusive, const std::string& name,
                                       const FieldDetail& f1, const FieldDetail& f2) {
    // An object has exactly one object type, so different object parents never apply together. An
    // interface parent gives no such certainty, because one object may satisfy both conditions.
    bool exclusive = parents_exclusive || (f1.parent != f2.parent && f1.parent && f2.parent &&
                                           f1.parent->kind == type::TypeKind::kObject &&
                                           f2.parent->kind == type::TypeKind::kObject);
    Spend(2);
    if (!exclusive) {
      std::string reason;
      if (f1.node->name.value != f2.node->name.value) {
        reason = fmt::format("\"{}\" and \"{}\" are different fields", f1.node->name.value,
                             f2.node->name.value);
      } else if (!SameArguments(*f1.node, *f2.node)) {
        reason = "they have differing arguments";
      }
      if (!reason.empty()) return Conflict{name, reason, {f1.node}, {f2.node}};
    }
    // Checked even for exclusive parents, since a response name must keep a compatible shape
    // whichever object is returned.
    if (f1.def && f2.def && TypesConflict(*f1.def->type, *f2.def->type)) {
      return Conflict{
          name,
          fmt::format("they return conflicting types \"{}\" and \"{}\"",
                      language::TypeString(*f1.def->type), language::TypeString(*f2.def->type)),
          {f1.node},
          {f2.node}};
    }
    if (!f1.node->selection_set.empty() && !f2.node->selection_set.empty()) {
      const type::NamedType* t1 = f1.def ? TypeOf(language::InnermostName(*f1.def->type)) : nullptr;
      const type::NamedType* t2 = f2.def ? TypeOf(language::InnermostName(*f2.def->type)) : nullptr;
      // The exclusive flag is handed down because objects reached through exclusive parents are
      // never merged either.
      std::vector<Conflict> sub =
          BetweenSubSelections(exclusive, t1, f1.node->selection_set, t2, f2.node->selection_set);
      if (!sub.empty()) {
        std::string message;
        for (const Conflict& c : sub) {
          message += (message.empty() ? "" : " and ") +
                     fmt::format("subfields \"{}\" conflict because {}", c.response_name, c.reason);
          if (message.size() > kMaxDetailLength) break;
        }
        // The outer fields come first, followed by the nested ones up to the limit. Nodes are
        // taken from all nested conflicts, even those the shortened message leaves out.
        Conflict out{name, message, {f1.node}, {f2.node}};
        for (const Conflict& c : sub) {
          for (const auto* n : c.fields1) {
            if (out.fields1.size() < kMaxConflictNodes) out.fields1.push_back(n);
          }
          for (const auto* n : c.fields2) {
            if (out.fields2.size() < kMaxConflictNodes) out.fields2.push_back(n);
          }
        }
        return out;
      }
    }
    return std::nullopt;
  }

  Ctx* ctx_ = nullptr;
  long budget_ = kBudget;
  // Keys and collected fields hold addresses inside the document and schema, so both must stay in
  // place while the rule is in use.
  std::map<std::pair<const type::NamedType*, const language::SelectionSet*>,
           std::unique_ptr<Collected>>
      cache_;
  // Holds the exclusive flag of the latest comparison for each fragment pair, with the smaller
  // name first.
  std::map<std::pair<std::string, std::string>, bool> pairs_;
};

}  // namespace

std::unique_ptr<Rule> NewOverlappingFieldsCanBeMerged() {
  return std::make_unique<OverlappingFieldsCanBeMerged>();
}

}  // namespace platform::graphql::validation
