// Debuggers that transformers and comparers report their work to. The engine hands out only the
// no-op debuggers, so no debug output exists; the seam stays for tools.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/json/json.h"

namespace ozt::debug {

using Json = platform::json::Json;

class TransformerDebugger {
 public:
  virtual ~TransformerDebugger() = default;
  // fn yields an output pin's name and its value; it is called only by debuggers that record.
  virtual void Add(const std::function<std::pair<std::string, Json>()>& fn) const = 0;
};

class ComparerDebugger {
 public:
  virtual ~ComparerDebugger() = default;
  virtual void Add(const std::function<std::string()>& fn) const = 0;
};

using TransformerProvider =
    std::function<std::shared_ptr<const TransformerDebugger>(const std::string& transformer_id)>;
using ComparerProvider =
    std::function<std::shared_ptr<const ComparerDebugger>(const std::string& comparer_id)>;

// The one shared no-op debugger of each kind; Add never calls fn.
std::shared_ptr<const TransformerDebugger> TransformerNone();
std::shared_ptr<const ComparerDebugger> ComparerNone();

std::shared_ptr<const TransformerDebugger> TransformerNoneProvider(
    const std::string& transformer_id);
std::shared_ptr<const ComparerDebugger> ComparerNoneProvider(const std::string& comparer_id);

}  // namespace ozt::debug
