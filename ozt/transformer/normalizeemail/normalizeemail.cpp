/*
 * Cleans a raw e-mail text and derives seven outputs from the one address found in it. Each output
 * pin walks the whole path by itself when called: it reads the input pin, runs Clean, checks the
 * result with IsValid and applies its own function from the Outputs table. Those functions count
 * on the "@" that IsValid has found. Input that is not a string or fails the check gives null on
 * every pin.
 */
#include "ozt/transformer/normalizeemail/normalizeemail.h"

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "platform/utf8/space.h"
#include "platform/utf8/utf8.h"

namespace ozt::transformer::normalizeemail {

using Json = platform::json::Json;

// Held jointly by the transformer and its output pins, so it outlives the transformer while a pin
// is in use. Nothing locks it: Configure must be done before pins are evaluated in parallel.
struct Transformer::State {
  pin::Pin in_pin;  // "default"
  std::shared_ptr<const debug::TransformerDebugger> debugger;
  bool remove_plus = false;
};

namespace {

// Text without "<" passes unchanged. A "<" with no ">" after it gives "", which IsValid then
// rejects.
std::string CleanNameAddressFormat(std::string_view text) {
  const size_t open = text.find('<');
  if (open == std::string_view::npos) return std::string(text);
  const size_t close = text.find('>', open + 1);
  if (close == std::string_view::npos) return "";
  return std::string(text.substr(open + 1, close - open - 1));
}

std::string CleanMultipleEmails(std::string_view text) {
  return std::string(text.substr(0, text.find_first_of(",;")));
}

std::string ExtractLocal(std::string_view address) {
  return std::string(address.substr(0, address.find('@')));
}

// Without an "@", npos + 1 wraps to 0 and the whole text comes back; IsValid keeps such text away
// from here.
std::string ExtractDomain(std::string_view address) {
  return std::string(address.substr(address.find('@') + 1));
}

// The first and last name from a local part with exactly one "." or "_" inside it.
std::pair<std::string, std::string> ExtractName(const std::string& address, bool remove_plus) {
  const std::string untagged = remove_plus ? address : RemovePlusTags(address);
  const std::u32string local = platform::utf8::DecodeRunes(ExtractLocal(untagged));
  size_t separator = std::u32string::npos;
  for (size_t i = 0; i < local.size(); ++i) {
    if (local[i] != U'.' && local[i] != U'_') continue;
    if (separator != std::u32string::npos) return {};
    separator = i;
  }
  if (separator == std::u32string::npos || separator == 0 || separator + 1 == local.size()) {
    return {};
  }
  return {platform::utf8::EncodeRunes(local.substr(0, separator)),
          platform::utf8::EncodeRunes(local.substr(separator + 1))};
}

using Part =
    std::function<std::optional<std::string>(const std::string& address, bool remove_plus)>;

const std::vector<std::pair<std::string, Part>>& Outputs() {
  static const auto* const kOutputs = new std::vector<std::pair<std::string, Part>>{
      {"email", [](const std::string& a, bool) { return a; }},
      {"local", [](const std::string& a, bool) { return ExtractLocal(a); }},
      {"domain", [](const std::string& a, bool) { return ExtractDomain(a); }},
      {"sld",
       [](const std::string& a, bool) {
         std::string domain = ExtractDomain(a);
         // Only the last label goes: "b.co.uk" gives "b.co". Without a dot the domain stays whole,
         // while "tld" is null.
         return domain.substr(0, domain.rfind('.'));
       }},
      {"tld",
       [](const std::string& a, bool) -> std::optional<std::string> {
         std::string domain = ExtractDomain(a);
         const size_t dot = domain.rfind('.');
         if (dot == std::string::npos) return std::nullopt;
         return domain.substr(dot + 1);
       }},
      {"first",
       [](const std::string& a, bool remove_plus) -> std::optional<std::string> {
         auto [first, last] = ExtractName(a, remove_plus);
         if (first.empty()) return std::nullopt;
         return first;
       }},
      {"last",
       [](const std::string& a, bool remove_plus) -> std::optional<std::string> {
         auto [first, last] = ExtractName(a, remove_plus);
         if (last.empty()) return std::nullopt;
         return last;
       }},
  };
  return *kOutputs;
}

}  // namespace

std::string RemovePlusTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t plus = text.find('+', i);
    out.append(text.substr(i, plus == std::string_view::npos ? std::string_view::npos : plus - i));
    if (plus == std::string_view::npos) break;
    const size_t at = text.find('@', plus);
    if (at == std::string_view::npos) break;
    i = at;  // the "@" that ends the tag stays
  }
  return out;
}

std::string Clean(std::string_view text, bool remove_plus) {
  std::string cleaned =
      CleanMultipleEmails(CleanNameAddressFormat(platform::utf8::RemoveSpace(text)));
  return remove_plus ? RemovePlusTags(cleaned) : cleaned;
}

bool IsValid(std::string_view address) {
  if (address.size() <= 2) return false;
  const std::u32string runes = platform::utf8::DecodeRunes(address);
  int ats = 0;
  // Writing i + 1 < size instead of i < size - 1 avoids unsigned wrap-around on an empty string.
  for (size_t i = 1; i + 1 < runes.size(); ++i) ats += runes[i] == U'@' ? 1 : 0;
  return ats == 1;
}

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) { state_->in_pin = inputs.Get("default"); }

pin::Pins Transformer::OutputPins() {
  pin::Pins pins;
  for (const auto& [name, part] : Outputs()) {
    std::shared_ptr<const State> state = state_;
    // The lambda owns copies of the name, the function and the state pointer, so it does not
    // depend on the loop or the transformer staying alive.
    pins.Set(name,
             [state, name = name, part = part](const pin::Context& ctx, const Json& data) -> Json {
               const Json value = state->in_pin ? state->in_pin(ctx, data) : Json();
               Json result;
               if (value.is_string()) {
                 const std::string address =
                     Clean(value.get_ref<const std::string&>(), state->remove_plus);
                 if (IsValid(address)) {
                   std::optional<std::string> text = part(address, state->remove_plus);
                   if (text) result = std::move(*text);
                 }
               }
               state->debugger->Add([&]() { return std::make_pair(name, result); });
               return result;
             });
  }
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    std::shared_ptr<const debug::TransformerDebugger> debugger,
    const config::Attributes& attributes) {
  auto state = std::make_shared<Transformer::State>();
  // The fallback lets the pins call the debugger without a null check.
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  state->remove_plus = attributes.Bool("removePlus");
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::normalizeemail
