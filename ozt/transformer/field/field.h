// The "field" transformer: brings a value of the input's data into the value graph, by a dot path
// or by a jq query, cleaned (empty parts removed) and, unless case-sensitive, lower-cased. Every
// output pin yields the same value.
//
// jq queries are compiled once at construction. The jq library is not safe for concurrent use, so
// every call into it goes through one process-wide lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"
#include "ozt/pin/pin.h"
#include "ozt/transformer/transformer.h"
#include "platform/json/json.h"

namespace ozt::transformer::field {

using Json = platform::json::Json;

class JqQuery;

class Transformer : public transformer::Transformer {
 public:
  struct State;

  explicit Transformer(std::shared_ptr<State> state);
  ~Transformer() override;

  // Takes the pin "default" by name.
  void Configure(const pin::Pins& inputs) override;
  pin::Pins OutputPins() override;

 private:
  std::shared_ptr<State> state_;  // Shared with the output pins.
};

// Attributes, in reading order: "path" (string, required), "caseSensitive" (boolean, required),
// "jqSyntax" (boolean, default false; the query is parsed right after), "jqNoArray" (boolean,
// default true), "outputPins" (list of strings, at least one).
std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger);

// The value at a dot path: object members by exact key, list elements by decimal index; anything
// that leads nowhere gives null. An empty path gives the value itself.
Json Extract(const Json& value, std::string_view path);

// A new value with empty strings and null list elements removed (lists left empty become null,
// object members keep their keys) and, unless case_sensitive, every string lower-cased.
Json Clean(const Json& value, bool case_sensitive);

}  // namespace ozt::transformer::field
