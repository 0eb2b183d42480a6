// A compiled jq query over JSON-like values. The jq library is not safe for concurrent use, so
// every call into it (compiling, running, tearing down) holds JqMutex(), the one process-wide lock
// that every user of the library in this process must take.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.h"

namespace ozt::transformer::field {

std::mutex& JqMutex();

class JqQuery {
 public:
  // Compiles the query; throws the jq compiler's messages on a parse error.
  explicit JqQuery(const std::string& query);
  ~JqQuery();
  JqQuery(const JqQuery&) = delete;
  JqQuery& operator=(const JqQuery&) = delete;

  // Runs the query on input and gives every result in order, or nullopt as soon as one result is
  // an error. Numbers come back as 64-bit floats.
  std::optional<std::vector<platform::json::Json>> Run(const platform::json::Json& input) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ozt::transformer::field
