/*
 * Supplies debuggers that do nothing: both Add overrides drop the callback uncalled, so the output
 * it would build is never made. The providers ignore the ID and return the one shared object of
 * their kind.
 */
#include "ozt/debug/debug.h"

namespace ozt::debug {
namespace {

class TransformerNoneDebugger : public TransformerDebugger {
 public:
  void Add(const std::function<std::pair<std::string, Json>()>&) const override {}
};

class ComparerNoneDebugger : public ComparerDebugger {
 public:
  void Add(const std::function<std::string()>&) const override {}
};

}  // namespace

std::shared_ptr<const TransformerDebugger> TransformerNone() {
  // Never deleted, so it can still be used while other static objects are destroyed at exit.
  static const auto* const kNone =
      new std::shared_ptr<const TransformerDebugger>(std::make_shared<TransformerNoneDebugger>());
  return *kNone;
}

std::shared_ptr<const ComparerDebugger> ComparerNone() {
  static const auto* const kNone =
      new std::shared_ptr<const ComparerDebugger>(std::make_shared<ComparerNoneDebugger>());
  return *kNone;
}

std::shared_ptr<const TransformerDebugger> TransformerNoneProvider(const std::string&) {
  return TransformerNone();
}

std::shared_ptr<const ComparerDebugger> ComparerNoneProvider(const std::string&) {
  return ComparerNone();
}

}  // namespace ozt::debug
