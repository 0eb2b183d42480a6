#include "core/pkg/dispatcher/admission.h"

#include <variant>

namespace core::dispatcher {

namespace concurrency = platform::concurrency;
using plugin_api::dispatcher::AssembleEvent;

std::optional<std::vector<std::string>> AdmissionKeys(const AssembleEvent& event,
                                                      const preindex::Indexes* indexes) {
  if (event.Type != plugin_api::dispatcher::kAssemble || !event.Flags.empty()) return std::nullopt;
  const auto* records =
      event.Payload ? std::get_if<std::vector<plugin_api::Record>>(&*event.Payload) : nullptr;
  if (records == nullptr || indexes == nullptr || !indexes->complete()) return std::nullopt;
  std::vector<std::string> keys;
  keys.reserve(records->size());
  // The kinds are marked so that a record ID and a key text that happen to be equal are not the
  // same key (that would only cost a needless wait).
  for (const plugin_api::Record& record : *records) keys.push_back("r:" + record.ID);
  indexes->ForEachKey([&keys](ozt::RuleSetType type, const std::string& key) {
    // Consistency keys are never looked up in the store.
    if (type != ozt::RuleSetConsistency) keys.push_back("k:" + key);
  });
  return keys;
}

std::optional<std::vector<size_t>> AdmissionStripes(const concurrency::StripedLocks& locks,
                                                    const AssembleEvent& event,
                                                    const preindex::Indexes* indexes) {
  std::optional<std::vector<std::string>> keys = AdmissionKeys(event, indexes);
  if (!keys) return std::nullopt;
  std::vector<size_t> stripes;
  stripes.reserve(keys->size());
  for (const std::string& key : *keys) stripes.push_back(locks.StripeOf(key));
  return stripes;
}

}  // namespace core::dispatcher
