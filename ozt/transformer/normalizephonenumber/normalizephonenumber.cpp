/*
 * Gives four text outputs for a phone number and its country, each through its own pin. Evaluate
 * reads both inputs, resolves the country to a region, and looks for a remembered parse before
 * calling the parser; the pins differ only in the PhoneNumber field they select. The transformer
 * and its pins share one State, whose input pins are set by Configure before evaluation and whose
 * map of parses is guarded by a mutex.
 */
#include "ozt/transformer/normalizephonenumber/normalizephonenumber.h"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "ozt/transformer/normalizephonenumber/country.h"
#include "ozt/transformer/normalizephonenumber/phone.h"
#include "platform/concurrency/mutex.h"

namespace ozt::transformer::normalizephonenumber {

using Json = platform::json::Json;

// Parses of the phone-number library remembered by region and number: every output pin of a
// record asks for the same parse, and parsing is the transformer's whole cost. Past the bound the
// remembered parses are dropped.
inline constexpr size_t kMaxRememberedParses = 4096;

struct Transformer::State {
  pin::Pin number_pin;   // "number"
  pin::Pin country_pin;  // "country"
  std::shared_ptr<const debug::TransformerDebugger> debugger;
  platform::concurrency::Mutex parses_mu;
  // An empty optional records a number that failed to parse, so failures are not parsed again
  // either.
  std::unordered_map<std::string, std::optional<PhoneNumber>> parses GUARDED_BY(parses_mu);
};

namespace {

// No ISO 3166-1 code and no region of the phone-number library: only numbers with "+" parse.
constexpr const char* kUnknownRegion = "ZZ";

Json Evaluate(Transformer::State& state, std::string PhoneNumber::*part, const pin::Context& ctx,
              const Json& data) {
  const Json number = state.number_pin ? state.number_pin(ctx, data) : Json();
  // Returns before the country pin is called: an empty number gives "" whatever the country is.
  if (number.is_string() && number.get_ref<const std::string&>().empty()) return "";
  const Json country = state.country_pin ? state.country_pin(ctx, data) : Json();
  // A number that is not a string, such as 4930123456, becomes empty text only here, after the
  // check above, so it goes through the parser and gives null instead of "".
  const std::string number_text = number.is_string() ? number.get<std::string>() : "";
  const std::string country_text = country.is_string() ? country.get<std::string>() : "";
  const std::string region = CountryCode(country_text).value_or(kUnknownRegion);
  // For "030 12345678" in Germany the key is "DE", a line feed, then the number as typed. Region
  // codes hold no line feed, so two different pairs cannot form the same key.
  std::string key = region + '\n' + number_text;
  {
    // The field is copied out while the lock is held, since another thread may clear the map as
    // soon as it is released.
    platform::concurrency::MutexLock lock(state.parses_mu);
    if (auto it = state.parses.find(key); it != state.parses.end()) {
      const std::optional<PhoneNumber>& parsed = it->second;
      if (!parsed || (*parsed.*part).empty()) return nullptr;
      return *parsed.*part;
    }
  }
  // Parsing runs outside the lock so that slow work does not hold up other threads. Two threads
  // may then parse the same number; emplace keeps the entry that arrives first.
  std::optional<PhoneNumber> parsed = ParsePhoneNumber(number_text, region);
  {
    platform::concurrency::MutexLock lock(state.parses_mu);
    // Checked before the insertion, so the map never holds more than 4096 entries. The whole map
    // is dropped at once, with no order of use to maintain.
    if (state.parses.size() >= kMaxRememberedParses) state.parses.clear();
    state.parses.emplace(std::move(key), parsed);
  }
  // A parsed number can still lack a part: a landline has an empty mobile field, which gives null.
  if (!parsed || (*parsed.*part).empty()) return nullptr;
  return std::move(*parsed.*part);
}

}  // namespace

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

// Both lookups throw when the pin is missing. The State is written without a lock, so this must
// finish before any output pin is evaluated.
void Transformer::Configure(const pin::Pins& inputs) {
  state_->number_pin = inputs.Get("number");
  state_->country_pin = inputs.Get("country");
}

pin::Pins Transformer::OutputPins() {
  const std::array<std::pair<std::string, std::string PhoneNumber::*>, 4> outputs = {{
      {"nationalNumber", &PhoneNumber::national_number},
      {"countryCode", &PhoneNumber::country_code},
      {"e164", &PhoneNumber::e164},
      {"mobile", &PhoneNumber::mobile},
  }};
  pin::Pins pins;
  for (const auto& [name, part] : outputs) {
    // Not const, unlike a purely read-only State, because evaluation adds to the remembered
    // parses.
    std::shared_ptr<State> state = state_;
    pins.Set(name,
             [state, name = name, part = part](const pin::Context& ctx, const Json& data) -> Json {
               Json result = Evaluate(*state, part, ctx, data);
               state->debugger->Add([&]() { return std::make_pair(name, result); });
               return result;
             });
  }
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>();
  // The pins call the debugger unchecked, so a null one is replaced here.
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::normalizephonenumber
