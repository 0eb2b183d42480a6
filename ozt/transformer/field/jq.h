// A compiled jq query over JSON-like values. The jq library is not safe for concurrent use, so
// every call into it (compiling, running, tearing down) holds JqLock::Get(), the one process-wide
// lock that every user of the library in this process must take (see jq_lock.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ozt/transformer/field/jq_dependency.h"
#include "ozt/transformer/field/jq_lock.h"
#include "platform/concurrency/mutex.h"
#include "platform/json/json.h"

namespace ozt::transformer::field {

// Bytes of text (strings and member names) that one run's input may hold. jq 1.6 spends time
// quadratic in a text's length on global regular-expression edits (`gsub`, `scan`), all of it
// under the jq lock: the bound keeps every run short, whatever the query. A record or search whose
// every text is at the bound of the GraphQL layer (256 bytes each) stays well below it.
inline constexpr size_t kMaxJqInputTextBytes = 8 * 1024;

// Results a query remembers in each of its two generations (see JqQuery::Run).
inline constexpr size_t kMaxJqMemoEntries = 4096;

class JqQuery {
 public:
  // Compiles the query and reads its dependency; throws the jq compiler's messages on a parse
  // error.
  explicit JqQuery(const std::string& query);
  ~JqQuery();
  JqQuery(const JqQuery&) = delete;
  JqQuery& operator=(const JqQuery&) = delete;

  using Results = std::optional<std::vector<platform::json::Json>>;

  // Runs the query on input and gives every result in order, or nullopt as soon as one result is
  // an error. Numbers come back as 64-bit floats. Throws, without running, for an input holding
  // more than kMaxJqInputTextBytes of text.
  //
  // A query that reads only some members of an object input (kMembers) is run on an object of
  // just those members, which gives the same results.
  //
  // With a memo key, the results are remembered under it, and a later run with an equal key gives
  // them again without running the query: the caller vouches that equal keys mean equal results
  // (see JqDependency and MemoKey). Remembered results are kept in two generations of at most
  // kMaxJqMemoEntries each: when the newer one is full it becomes the older one and the older one
  // is dropped; a result found in the older one is taken into the newer one. Many tasks may run
  // one query at once. The memo is read without the jq lock; a run takes it as bulk work or not
  // (see JqLock).
  Results Run(const platform::json::Json& input, const std::string* memo_key = nullptr,
              bool bulk = false) const;

  const JqDependency& dependency() const { return dependency_; }

  // The memo key of input for a query of the dependency: what the results depend on, as text; or
  // nullopt when they may depend on more than the input (kUnknown) or the input holds a number
  // that is not finite (the query then reads null).
  static std::optional<std::string> MemoKey(const JqDependency& dependency,
                                            const platform::json::Json& input);

 private:
  using Memo = std::unordered_map<std::string, Results>;

  Results RunQuery(const platform::json::Json& input, bool bulk) const;
  void Remember(const std::string& key, const Results& results) const REQUIRES(memo_mu_);

  struct State;
  std::unique_ptr<State> state_;
  JqDependency dependency_;
  mutable platform::concurrency::Mutex memo_mu_;
  mutable Memo memo_ GUARDED_BY(memo_mu_);      // the newer generation
  mutable Memo old_memo_ GUARDED_BY(memo_mu_);  // the older generation
};

}  // namespace ozt::transformer::field
