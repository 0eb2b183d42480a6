// The "idlist" matcher: two inputs match when their ID lists (string-keyed maps of string values,
// resolved through StringMap) meet under a strategy:
//   "any"    share at least one entry ("key/value" text) - key-only;
//   "exact"  have equal lists, whatever the order - key-only;
//   "subset" share an entry and agree on every key both hold - carries the list in its values.
// An absent ID list counts as empty, and an empty list indexes under the empty key.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ozt/config/attributes.h"
#include "ozt/matcher/matcher.h"
#include "ozt/resolver/resolver.h"

namespace ozt::matcher::idlist {

using IdList = std::map<std::string, std::string>;

struct ValuesResult {
  IdList list;
  Parts rest;
};

// How ID lists are indexed and compared. Implementations hold no state.
class Strategy {
 public:
  virtual ~Strategy() = default;
  virtual index::Index Index(const IdList& list) const = 0;
  virtual bool IsKeyOnly() const = 0;
  virtual bool Matches(const IdList& list1, const IdList& list2) const = 0;
  // Reads the strategy's own value parts back into an ID list; throws on malformed parts.
  virtual ValuesResult Values(Parts parts) const = 0;
};

// The strategy of that name, or nullptr when there is none.
std::unique_ptr<Strategy> NewStrategy(const std::string& name);

class Matcher : public matcher::Matcher, public matcher::KeyOnlyMatcher {
 public:
  Matcher(resolver::Resolver resolver, bool must_exist, std::unique_ptr<Strategy> strategy)
      : resolver_(std::move(resolver)), must_exist_(must_exist), strategy_(std::move(strategy)) {}

  IndexOutcome IndexOrAbsent(const platform::context::Context& ctx,
                             const resolver::Values& values) const override;
  MatchResult Matches(Parts parts1, Parts parts2) const override;
  bool IsKeyOnly() const override { return strategy_->IsKeyOnly(); }

 private:
  resolver::Resolver resolver_;         // Whose value is the ID list.
  bool must_exist_;                     // An absent or malformed list is an error.
  std::unique_ptr<Strategy> strategy_;  // Never null.
};

// Attributes: "resolverID" (string, required; taken from the provider), "mustExist" (boolean,
// default true), "strategy" (string, required; unknown names fail with "unknown index strategy for
// matching strategy {}").
std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const config::Attributes& attributes);

}  // namespace ozt::matcher::idlist
