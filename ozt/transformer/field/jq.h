// A compiled jq query over JSON-like values. The jq library is not safe for concurrent use, so
// every call into it (compiling, running, tearing down) holds JqMutex(), the one process-wide lock
// that every user of the library in this process must take.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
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

class JqQuery {
 public:
  // Compiles the query; throws the jq compiler's messages on a parse error.
  explicit JqQuery(const std::string& query);
  ~JqQuery();
  JqQuery(const JqQuery&) = delete;
  JqQuery& operator=(const JqQuery&) = delete;

  // Runs the query on input and gives every result in order, or nullopt as soon as one result is
  // an error. Numbers come back as 64-bit floats. Throws, without running, for an input holding
  // more than kMaxJqInputTextBytes of text.
  std::optional<std::vector<platform::json::Json>> Run(const platform::json::Json& input) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ozt::transformer::field
