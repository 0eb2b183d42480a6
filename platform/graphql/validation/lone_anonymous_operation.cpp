// An anonymous operation must be the only operation of its document.
#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {
namespace {

// Counts the operations when the document is entered, then reports each unnamed operation if the
// count exceeds one. The count must be complete before the first operation is visited, and it is
// never reset, so an instance serves one document. Two anonymous operations give two errors.
class LoneAnonymousOperation : public Rule {
 public:
  void EnterDocument(Ctx& ctx) override {
    for (const auto& def : ctx.document().definitions) {
      if (std::holds_alternative<language::OperationDefinition>(def)) ++operations_;
    }
  }
  void EnterOperation(Ctx& ctx, const language::OperationDefinition& op) override {
    if (!op.name && operations_ > 1) {
      ctx.Report("This anonymous operation must be the only defined operation.", {op.loc});
    }
  }

 private:
  int operations_ = 0;
};

}  // namespace

std::unique_ptr<Rule> NewLoneAnonymousOperation() {
  return std::make_unique<LoneAnonymousOperation>();
}

}  // namespace platform::graphql::validation
