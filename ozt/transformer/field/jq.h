// A compiled jq query over JSON-like values. The jq library is not safe for concurrent use, so
// every call into it (compiling, running, tearing down) holds JqMutex(), the one process-wide lock
// that every user of the library in this process must take.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "platform/json/json.h"

namespace ozt::transformer::field {

platform::concurrency::Mutex& JqMutex();

// Bytes of text (strings and member names) that one run's input may hold. jq 1.6 spends time
// quadratic in a text's length on global regular-expression edits (`gsub`, `scan`), all of it
// under JqMutex(): the bound keeps every run short, whatever the query. A record or search whose
// every text is at the bound of the GraphQL layer (256 bytes each) stays well below it.
inline constexpr size_t kMaxJqInputTextBytes = 8 * 1024;

// Results a query remembers (see JqQuery::Run); past it the remembered results are dropped.
inline constexpr size_t kMaxJqMemoEntries = 4096;

// What the results of a query can depend on, read from the query text when it is compiled:
// nothing but the whole input (kInput); nothing but the values of a few members of an object
// input, the query starting `.name |` or `[.a, .b] |` (kMembers); or also on the clock or the
// environment or the local time zone (kUnknown: `now`, `env`, `$ENV`, `input`, `inputs`,
// `localtime` and the like anywhere in the text).
struct JqDependency {
  enum class Kind { kUnknown, kInput, kMembers };
  Kind kind = Kind::kUnknown;
  std::vector<std::string> members;  // For kMembers.
};
JqDependency ReadJqDependency(const std::string& query);

class JqQuery {
 public:
  // Compiles the query; throws the jq compiler's messages on a parse error.
  explicit JqQuery(const std::string& query);
  ~JqQuery();
  JqQuery(const JqQuery&) = delete;
  JqQuery& operator=(const JqQuery&) = delete;

  using Results = std::optional<std::vector<platform::json::Json>>;

  // Runs the query on input and gives every result in order, or nullopt as soon as one result is
  // an error. Numbers come back as 64-bit floats. Throws, without running, for an input holding
  // more than kMaxJqInputTextBytes of text.
  //
  // With a memo key, the results are remembered under it, and a later run with an equal key gives
  // them again without running the query: the caller vouches that equal keys mean equal results
  // (see JqDependency and MemoKey). Many tasks may run one query at once.
  Results Run(const platform::json::Json& input, const std::string* memo_key = nullptr) const;

  // The memo key of input for a query of the dependency: what the results depend on, as text; or
  // nullopt when they may depend on more than the input (kUnknown) or the input holds a number
  // that is not finite (the query then reads null).
  static std::optional<std::string> MemoKey(const JqDependency& dependency,
                                            const platform::json::Json& input);

 private:
  Results RunQuery(const platform::json::Json& input) const;

  struct State;
  std::unique_ptr<State> state_;
  mutable platform::concurrency::Mutex memo_mu_;
  mutable std::unordered_map<std::string, Results> memo_ GUARDED_BY(memo_mu_);
};

}  // namespace ozt::transformer::field
