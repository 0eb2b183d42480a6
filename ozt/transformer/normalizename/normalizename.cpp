/*
 * Turns one name into ten text outputs, each an output pin that evaluates on its own. A pin's call
 * goes to Evaluate, which reads the input pins, gets a normaliser from State::For, normalises the
 * name and applies that output's derivation from the Outputs table. The pins hold the State
 * jointly with the transformer, so they can be handed out before Configure fills in the inputs,
 * but Configure must have finished before they are evaluated. After that only the map of
 * normalisers changes, under its mutex.
 */
#include "ozt/transformer/normalizename/normalizename.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "name-translit/namestranslit.h"
#include "platform/concurrency/mutex.h"
#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

namespace ozt::transformer::normalizename {

using Json = platform::json::Json;

struct Transformer::State {
  pin::Pin in_pin;        // "default"
  pin::Pin language_pin;  // "language", when wired
  // Tells an unwired language pin from a wired one, so that Evaluate never calls an empty
  // function.
  bool has_language_pin = false;
  std::shared_ptr<const debug::TransformerDebugger> debugger;
  namestranslit::Normalizer default_normalizer;

  // Mutable because the output pins see the State as const, yet the first use of a language has to
  // add its normaliser.
  mutable platform::concurrency::Mutex mu;
  // Normalisers by the three-letter code of their language; only added to.
  mutable std::map<std::string, namestranslit::Normalizer> normalizers GUARDED_BY(mu);

  explicit State(namestranslit::Normalizer english) : default_normalizer(std::move(english)) {}

  // The normaliser for the language text: the default one unless the text names a known language.
  namestranslit::Normalizer For(const std::string& language_text) const {
    namestranslit::Language language;
    try {
      language = namestranslit::LanguageByName(language_text);
    } catch (const platform::errors::Error&) {
      // Needs no lock: the default normaliser is set in the constructor and not changed
      // afterwards.
      return default_normalizer;  // an unknown or missing language reads as English
    }
    // Held while a missing normaliser is made, so two threads asking for a new language at once
    // make it only once. The result is returned as a copy, which lets the caller normalise after
    // the lock is released.
    platform::concurrency::MutexLock lock(mu);
    // The key is the code and not the caller's text, so different spellings that resolve to one
    // language share an entry.
    auto it = normalizers.find(language.iso6392);
    if (it != normalizers.end()) return it->second;
    namestranslit::Normalizer made =
        namestranslit::NewNormalizer({namestranslit::WithLanguage(language)});
    normalizers.emplace(language.iso6392, made);
    return made;
  }
};

namespace {

using Derive = std::function<std::string(const namestranslit::NormalizedName&)>;

// The canonical forms of the titles that pass, sorted by bytes and joined with single spaces.
std::string Titles(const namestranslit::NormalizedName& name,
                   const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> forms;
  for (const auto& title : name.titles) {
    if (keep(title.type)) forms.push_back(title.normalized);
  }
  // Sorting makes the result independent of the order in the name: "Prof. Dr." gives "dr prof".
  // Repeated titles stay, so "mr mr" remains two words.
  std::sort(forms.begin(), forms.end());
  std::string out;
  for (const auto& form : forms) out += (out.empty() ? "" : " ") + form;
  return out;
}

// Makes a derivation that reads one optional field through a member pointer. An absent part
// becomes "", which Evaluate later turns into null.
Derive Part(std::optional<std::string> namestranslit::NormalizedName::*part) {
  return [part](const namestranslit::NormalizedName& name) { return (name.*part).value_or(""); };
}

// The first character of a first name longer than one byte.
std::string FirstInitial(const namestranslit::NormalizedName& name) {
  // The size is in bytes: "j" gives no initial, "j." gives "j", and "é", a single character of two
  // bytes, gives "é".
  if (!name.first_name || name.first_name->size() <= 1) return "";
  int width = 1;
  // Decoding sets width to the byte length of the first character, so the cut below never splits a
  // multi-byte one.
  platform::utf8::DecodeRune(*name.first_name, &width);
  return name.first_name->substr(0, static_cast<size_t>(width));
}

const std::vector<std::pair<std::string, Derive>>& Outputs() {
  using Name = namestranslit::NormalizedName;
  // Built on first use and deliberately never freed, so it stays valid for pins evaluated during
  // program shutdown. "title" takes every type other than the two with outputs of their own, so a
  // title lands in exactly one of the three groups.
  static const auto* const kOutputs = new std::vector<std::pair<std::string, Derive>>{
      {"fullName", [](const Name& name) { return name.full_name; }},
      {"title",
       [](const Name& name) {
         return Titles(name, [](const std::string& type) {
           return type != "academic" && type != "nobility";
         });
       }},
      {"academicTitle",
       [](const Name& name) {
         return Titles(name, [](const std::string& type) { return type == "academic"; });
       }},
      {"nobilityTitle",
       [](const Name& name) {
         return Titles(name, [](const std::string& type) { return type == "nobility"; });
       }},
      {"firstInitial", FirstInitial},
      {"firstName", Part(&Name::first_name)},
      {"secondName", Part(&Name::second_name)},
      {"thirdName", Part(&Name::third_name)},
      {"lastName", Part(&Name::last_name)},
      {"suffix", Part(&Name::suffix)},
  };
  return *kOutputs;
}

Json Evaluate(const Transformer::State& state, const Derive& derive, const pin::Context& ctx,
              const Json& data) {
  // Checked before any pin is called, so null data costs no evaluation of the inputs.
  if (data.is_null()) return nullptr;
  // Before Configure the input pin is an empty function; the output is then null instead of a
  // failed call.
  const Json value = state.in_pin ? state.in_pin(ctx, data) : Json();
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return nullptr;
  std::string language;
  if (state.has_language_pin) {
    Json language_value = state.language_pin(ctx, data);
    // A language that is not a string, such as the number 7, is treated like an absent one and
    // does not raise an error.
    if (language_value.is_string()) language = language_value.get<std::string>();
  }
  const namestranslit::NormalizedName name =
      state.For(language).Normalize(value.get_ref<const std::string&>());
  std::string result = derive(name);
  // Derivations return "" for "nothing there"; mapping it to null here keeps that rule in one
  // place for all ten outputs.
  return result.empty() ? Json() : Json(std::move(result));
}

}  // namespace

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

// Writes the shared State without a lock, so it must not run while output pins are being
// evaluated. A missing "default" throws from Get before the language fields are touched.
void Transformer::Configure(const pin::Pins& inputs) {
  state_->in_pin = inputs.Get("default");
  state_->has_language_pin = inputs.Has("language");
  if (state_->has_language_pin) state_->language_pin = inputs.Get("language");
}

pin::Pins Transformer::OutputPins() {
  pin::Pins pins;
  for (const auto& [name, derive] : Outputs()) {
    // Each pin captures its own shared pointer, so the State outlives the transformer for as long
    // as a pin exists.
    std::shared_ptr<const State> state = state_;
    pins.Set(
        name,
        [state, name = name, derive = derive](const pin::Context& ctx, const Json& data) -> Json {
          Json result = Evaluate(*state, derive, ctx, data);
          // The pair is built inside a callable, so its copies are made only if the debugger calls
          // it. It captures the result by reference and is therefore handed over before the
          // return.
          state->debugger->Add([&]() { return std::make_pair(name, result); });
          return result;
        });
  }
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>(namestranslit::NewNormalizer());
  // A null debugger is replaced here, which is why the pins can call it without a check.
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::normalizename
