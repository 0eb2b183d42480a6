#include "core/pkg/dispatcher/admission.h"

#include <variant>

namespace core::dispatcher {

namespace concurrency = platform::concurrency;
using plugin_api::dispatcher::AssembleEvent;

std::optional<std::vector<size_t>> AdmissionStripes(const concurrency::StripedLocks& locks,
                                                    const AssembleEvent& event,
                                                    const preindex::Indexes* indexes) {
  if (event.Type != plugin_api::dispatcher::kAssemble || !event.Flags.empty()) return std::nullopt;
  const auto* records =
      event.Payload ? std::get_if<std::vector<plugin_api::Record>>(&*event.Payload) : nullptr;
  if (records == nullptr || indexes == nullptr || !indexes->complete()) return std::nullopt;
  size_t count = records->size();
  indexes->ForEachKey([&count](ozt::RuleSetType type, const std::string&) {
    if (type != ozt::RuleSetConsistency) ++count;
  });
  std::vector<size_t> stripes;
  stripes.reserve(count);
  // The kinds are marked so that a record ID and a key text that happen to be equal are not the
  // same key (that would only cost a needless wait). One buffer serves every marked text.
  std::string marked;
  auto stripe_of = [&](std::string_view kind, const std::string& text) {
    marked.assign(kind);
    marked.append(text);
    stripes.push_back(locks.StripeOf(marked));
  };
  for (const plugin_api::Record& record : *records) stripe_of("r:", record.ID);
  indexes->ForEachKey([&stripe_of](ozt::RuleSetType type, const std::string& key) {
    // Consistency keys are never looked up in the store.
    if (type != ozt::RuleSetConsistency) stripe_of("k:", key);
  });
  return stripes;
}

}  // namespace core::dispatcher
