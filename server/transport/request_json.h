// Request JSON of outside origin (a POST body, a WebSocket message) read under the bounds of what
// its values cost once built: each request holds at most Limits::max_request_values values, and
// the requests being served hold at most Limits::max_parsed_values together, both counted while
// the text is read, before the value past a bound is built.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "server/transport/budget_lease.h"
#include "server/transport/options.h"

namespace server::transport {

// What reading request JSON came to: the value, or why the text was refused.
struct RequestJson {
  enum class Outcome {
    kRead,       // value holds the text's value
    kMalformed,  // no JSON, nested too deep or holding too many values: error says which
    kBusy,       // the requests being served hold too many values already: try again later
  };
  Outcome outcome = Outcome::kRead;
  nlohmann::ordered_json value;  // objects keep the client's member order
  std::string error;             // the reader's message, when refused
};

// Reads text with objects in the client's order: at most limits.max_json_depth nested arrays and
// objects and limits.max_request_values values, valid UTF-8. The values are charged to *values
// (a lease of the server's budget of parsed values) as they are read; the caller keeps the lease
// as long as it keeps the values or what they are made into. A request of at most
// limits.small_request_values values may use the budget's reserve.
RequestJson ReadRequestJson(std::string_view text, const Limits& limits, BudgetLease* values);

// The message of the kBusy outcome.
inline constexpr std::string_view kTooManyValuesMessage =
    "the server is reading too many request values; try again later";

}  // namespace server::transport
