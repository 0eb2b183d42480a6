// The responses of one operation and their text, in the schema's scalar formats.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/concurrency/mutex.h"
#include "platform/context/context.h"
#include "platform/graphql/execution/execute.h"

namespace server::graph::generated {

// The response paths at which a JSON scalar (Hits, Duplicates, Map, Any) was answered while one
// response was resolved; their strings are written with HTML-safe escapes, unlike String values.
// Filled from several tasks at once.
class JSONLeaves {
 public:
  void Add(platform::graphql::language::Path path) EXCLUDES(mu_);
  bool Contains(const platform::graphql::language::Path& path) const EXCLUDES(mu_);
  bool Empty() const EXCLUDES(mu_);

 private:
  mutable platform::concurrency::Mutex mu_;
  std::set<platform::graphql::language::Path> paths_ GUARDED_BY(mu_);
};

// The registry of the response being resolved on ctx (null when there is none).
JSONLeaves* JSONLeavesOf(const platform::context::Context& ctx);
platform::context::Context WithJSONLeaves(const platform::context::Context& ctx,
                                          std::shared_ptr<JSONLeaves> leaves);

struct Response : platform::graphql::execution::Response {
  std::shared_ptr<const JSONLeaves> json_leaves;
  // Set when the response was encoded already (one shared by the subscriptions that received
  // an event): its text, which stands for everything above.
  std::shared_ptr<const std::string> encoded;
};

// {"errors":[...],"data":...,"label":...,"path":[...],"hasNext":...} with errors left out when
// there are none and label (also when empty), path and hasNext left out when absent. In data:
// floats in the Float form (shortest digits, exponent form outside 1e-4..1e5), a float that is not
// finite written as null in its place with the error "cannot marshal infinite no NaN float values"
// at its path (passed through present when given); strings in the String form, except inside JSON
// scalars, which are written by the JSON writer with HTML-safe escapes. A response encoded already
// answers its text. Throws when a JSON scalar
// holds a value that JSON cannot carry (a non-finite number): the response is then abandoned.
std::string EncodeResponse(const Response& response,
                           const std::function<platform::graphql::language::GraphQLError(
                               platform::graphql::language::GraphQLError)>& present = nullptr);

}  // namespace server::graph::generated
