/*
 * Builds a string operation from its attributes and applies it to the JSON values that flow
 * through the transformer's pins. NewTransformer gets the operation from CreateOperation,
 * Configure binds the inputs, and each output pin reads the input pin of the same name when it is
 * evaluated. All of them work on one shared State. Output pins may be created before Configure
 * runs, because they look up their input at evaluation, but an input that is not bound by then
 * gives null. Nothing locks the State, so Configure must not run while a pin is being evaluated.
 */
#include "ozt/transformer/stringop/stringop.h"

#include <cstdint>
#include <map>
#include <string>

#include "names/nocommonnames/nocommonnames.h"
#include "ozt/transformer/stringop/hash/hash.h"
#include "ozt/transformer/stringop/mapping/mapping.h"
#include "ozt/transformer/stringop/normalizespaces/normalizespaces.h"
#include "ozt/transformer/stringop/onlynumbers/onlynumbers.h"
#include "ozt/transformer/stringop/ordinalnumberstostring/ordinalnumberstostring.h"
#include "ozt/transformer/stringop/removenumbers/removenumbers.h"
#include "ozt/transformer/stringop/removespaces/removespaces.h"
#include "ozt/transformer/stringop/replace/replace.h"
#include "ozt/transformer/stringop/substring/substring.h"
#include "phonetics/diacrit/diacrit.h"
#include "platform/errors/errors.h"

namespace ozt::transformer::stringop {

using Json = platform::json::Json;
using platform::errors::Error;

struct Transformer::State {
  Operation operation;
  // Serve as the names of the output pins too.
  std::vector<std::string> input_pin_names;
  pin::Pins in_pins;  // Bound by Configure.
  std::shared_ptr<const debug::TransformerDebugger> debugger;
};

namespace {

// An empty result counts as no value and becomes null. In an array, elements that are not strings
// and empty results are dropped, so positions can shift: removing digits from ["a1", 5, "22"]
// gives ["a"], and from ["22"] gives null. Any other kind of value gives null.
Json Apply(const Operation& operation, const Json& value) {
  if (value.is_string()) {
    std::string result = operation(value.get_ref<const std::string&>());
    return result.empty() ? Json() : Json(std::move(result));
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) {
      if (!element.is_string()) continue;
      std::string result = operation(element.get_ref<const std::string&>());
      if (!result.empty()) out.push_back(std::move(result));
    }
    return out.empty() ? Json() : out;
  }
  return Json();
}

}  // namespace

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) {
  inputs.Verify(state_->input_pin_names);
  state_->in_pins = inputs;
}

pin::Pins Transformer::OutputPins() {
  pin::Pins pins;
  for (const std::string& name : state_->input_pin_names) {
    // The closure holds the State and not the Transformer, so a pin keeps working after the
    // Transformer is destroyed.
    std::shared_ptr<const State> state = state_;
    pins.Set(name, [state, name](const pin::Context& ctx, const Json& data) -> Json {
      if (!state->in_pins.Has(name)) return Json();
      const Json input = state->in_pins.MustGet(name)(ctx, data);
      // Returns before the debugger is reached, so a null input leaves no entry there.
      if (input.is_null()) return input;
      Json value = Apply(state->operation, input);
      // The callback refers to local variables and is valid only during this call.
      state->debugger->Add([&]() { return std::make_pair(name, value); });
      return value;
    });
  }
  return pins;
}

Operation CreateOperation(const std::string& name, const config::RefListProvider& ref_lists,
                          const config::Attributes& attributes) {
  using Constructor = std::function<Operation()>;
  // The entries capture the arguments by reference, which works because the map does not outlive
  // this call. Only the chosen entry runs, so attributes of other operations are not asked for.
  const std::map<std::string, Constructor> registry = {
      {"hash", [&] { return hash::NewOperation(attributes); }},
      {"mapping", [&] { return mapping::NewOperation(ref_lists, attributes); }},
      {"normalizediacritics",
       [] {
         return Operation([](std::string_view s) { return phonetics::diacrit::Normalize(s); });
       }},
      {"normalizespaces", [] { return Operation(normalizespaces::Normalize); }},
      {"nocommonnames",
       [&] {
         // Separate statements fix the order in which missing attributes are reported; as call
         // arguments the two reads would have no set order.
         std::string preset = attributes.String("preset");
         int64_t top_n = attributes.Int("topN");
         return Operation(names::nocommonnames::NewOperation(preset, top_n));
       }},
      {"onlynumbers", [] { return Operation(onlynumbers::Keep); }},
      {"ordinalnumberstostring", [&] { return ordinalnumberstostring::NewOperation(attributes); }},
      {"removenumbers", [] { return Operation(removenumbers::Remove); }},
      {"removespaces", [] { return Operation(removespaces::Remove); }},
      {"replace", [&] { return replace::NewOperation(attributes); }},
      {"substring", [&] { return substring::NewOperation(attributes); }},
  };
  auto it = registry.find(name);
  // Thrown outside the try block, so an unknown name does not get the "could not create" prefix.
  if (it == registry.end()) throw platform::errors::Errorf("string operation {} not found", name);
  try {
    return it->second();
  } catch (const Error& e) {
    throw platform::errors::Wrapf(e, "could not create string operation {}: {}", name, e.Text());
  }
}

std::shared_ptr<Transformer> NewTransformer(
    const config::RefListProvider& ref_lists, const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>();
  state->operation = CreateOperation(attributes.String("operation"), ref_lists, attributes);
  state->input_pin_names = attributes.StringSlice("inputPins");
  // Replaces a null debugger, since the output pins call it without a check.
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::stringop
