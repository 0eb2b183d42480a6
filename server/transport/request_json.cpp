#include "server/transport/request_json.h"

#include <string>

#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace server::transport {
namespace {

// The grant the budget had no room for: ends the parse.
class NoRoom : public platform::errors::Error {
 public:
  NoRoom() : Error(std::string(kTooManyValuesMessage)) {}
};

}  // namespace

RequestJson ReadRequestJson(std::string_view text, const Limits& limits, BudgetLease* values) {
  RequestJson out;
  platform::json::ParseOptions options{
      .max_depth = limits.max_json_depth,
      .max_values = limits.max_request_values,
      .on_values =
          [values](size_t n) {
            if (!values->Hold(n)) throw NoRoom{};
          },
  };
  try {
    out.value = platform::json::ParseOrdered(text, options);
  } catch (const NoRoom&) {
    out.outcome = RequestJson::Outcome::kBusy;
    out.error = kTooManyValuesMessage;
    values->Reset();
  } catch (const platform::errors::Error& e) {
    out.outcome = RequestJson::Outcome::kMalformed;
    out.error = e.Text();
    values->Reset();
  }
  return out;
}

}  // namespace server::transport
