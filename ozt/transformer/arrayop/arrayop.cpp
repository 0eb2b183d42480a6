/*
 * Builds one list operation from the attributes and runs it on each input separately.
 * NewTransformer picks the operation by name and fills a State; OutputPins makes one function per
 * input name, which fetches that input, applies the operation and reports the result to the
 * debugger. The functions share the State and look their input up when called, so they may be made
 * before Configure, but Configure must run before one is called.
 */
#include "ozt/transformer/arrayop/arrayop.h"

#include <functional>
#include <map>
#include <string>

#include "ozt/transformer/arrayop/extract/extract.h"
#include "ozt/transformer/arrayop/slice/slice.h"
#include "ozt/transformer/arrayop/sort/sort.h"
#include "ozt/transformer/arrayop/unique/unique.h"
#include "ozt/transformer/arrayop/verifysize/verifysize.h"
#include "platform/errors/errors.h"

namespace ozt::transformer::arrayop {

using Json = platform::json::Json;
// From a list to a new list (or the given one), never changing its argument.
using Operation = std::function<Json(const Json& list)>;

struct Transformer::State {
  Operation operation;
  std::vector<std::string> input_names;
  pin::Pins inputs;  // bound by Configure
  std::shared_ptr<const debug::TransformerDebugger> debugger;
};

namespace {

Operation CreateOperation(const std::string& name, const config::Attributes& attributes) {
  using Constructor = std::function<Operation()>;
  // Entries build nothing until called, so only the named operation reads its attributes.
  // Capturing by reference is enough, as the call happens before this function returns.
  const std::map<std::string, Constructor> operations = {
      {"sort", [&] { return sort::NewOperation(attributes); }},
      {"slice", [&] { return slice::NewOperation(attributes); }},
      {"unique", [&] { return unique::NewOperation(attributes); }},
      {"extract", [&] { return extract::NewOperation(attributes); }},
      {"verifysize", [&] { return verifysize::NewOperation(attributes); }},
  };
  auto it = operations.find(name);
  if (it == operations.end()) throw platform::errors::Errorf("array operation {} not found", name);
  try {
    return it->second();
  } catch (const platform::errors::Error& e) {
    throw platform::errors::Wrapf(e, "could not create array operation {}: {}", name, e.Text());
  }
}

}  // namespace

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) {
  // Checked first: on a mismatch the exception leaves the earlier binding in place.
  inputs.Verify(state_->input_names);
  state_->inputs = inputs;
}

pin::Pins Transformer::OutputPins() {
  std::shared_ptr<const State> state = state_;
  pin::Pins pins;
  for (const std::string& name : state->input_names) {
    pins.Set(name, [state, name](const pin::Context& ctx, const Json& data) {
      Json value = state->inputs.MustGet(name)(ctx, data);
      // Stays null, without a call to the operation, for a value that is neither null nor a list,
      // such as "a" or 3.
      Json result;
      if (value.is_null()) {
        result = state->operation(Json::array());
      } else if (value.is_array()) {
        result = state->operation(value);
      }
      // Done before the debugger call, so that the debugger is offered the same null as the caller
      // gets.
      if (result.is_array() && result.empty()) result = Json();
      state->debugger->Add([&] { return std::make_pair(name, result); });
      return result;
    });
  }
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>();
  const std::string operation = attributes.String("operation");
  state->operation = CreateOperation(operation, attributes);
  state->input_names = attributes.StringSlice("inputPins");
  // The output functions call the debugger without a null check, so a null one is replaced here.
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::arrayop
