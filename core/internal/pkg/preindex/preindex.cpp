#include "core/internal/pkg/preindex/preindex.h"

#include <utility>
#include <variant>

#include "ozt/pin/pin.h"
#include "ozt/transformer/field/jq_lock.h"
#include "platform/concurrency/semaphore.h"

namespace core::preindex {

namespace {

// Submissions indexing their records at once (see Indexes::Make).
constexpr size_t kIndexingTurns = 2;

// A record as an input of the rule sets, read only: the rule sets write nothing back into a
// record (the assembly's record inputs take no writes either).
class ConstRecordInput final : public ozt::Input {
 public:
  explicit ConstRecordInput(const plugin_api::Record& record) : record_(record) {}
  const ozt::Json& Data() const override { return record_.Data; }
  std::string ID() const override { return record_.IDWithVersion(); }

 private:
  const plugin_api::Record& record_;
};

}  // namespace

std::shared_ptr<const Indexes> Indexes::Make(
    const Context& ctx, const std::shared_ptr<const plugin_api::dispatcher::EventPayload>& payload,
    const std::vector<ozt::RuleSet>& rule_sets) {
  const auto* records = payload ? std::get_if<std::vector<plugin_api::Record>>(&*payload) : nullptr;
  if (records == nullptr || records->empty()) return nullptr;
  auto indexes = std::make_shared<Indexes>();
  indexes->payload_ = payload;
  // Two submissions index at a time, so that both processors the server is measured on can
  // index while the engine's queries, which run one at a time in the process, take turns. With
  // one at a time a preempted indexer held up every other; with no bound every request thread
  // indexes at once, and a search waiting for the query lock waits for its holder to get a
  // processor among them all.
  static platform::concurrency::Semaphore turns(kIndexingTurns);
  turns.Acquire();
  struct Turn {
    ~Turn() { turns.Release(); }
  } turn;
  // As in the assembly, a record's values are worked out once for all the rule sets. This is bulk
  // work: its jq runs give way to those of searches and of the worker.
  const Context pool_ctx = ozt::pin::WithCachePool(ozt::transformer::field::AsBulkWork(ctx));
  for (const plugin_api::Record& record : *records) {
    for (const ozt::RuleSet& rule_set : rule_sets) {
      if (rule_set.IsAbsent()) continue;
      ConstRecordInput input(record);
      ozt::index::Index index;
      try {
        index = rule_set.Index(pool_ctx, input);
      } catch (...) {
        // Left to the worker, which indexes the record itself and reports what it meets there.
        indexes->complete_ = false;
        continue;
      }
      indexes->entries_.push_back(Entry{.rules = &rule_set.Rules(),
                                        .type = rule_set.Type(),
                                        .id = input.ID(),
                                        .record = &record,
                                        .index = std::move(index)});
    }
  }
  return indexes;
}

const ozt::index::Index* Indexes::Find(const ozt::RuleSet& rule_set,
                                       const ozt::Input& input) const {
  if (rule_set.IsAbsent()) return nullptr;
  const ozt::RuleList* rules = &rule_set.Rules();
  std::string id;
  for (const Entry& entry : entries_) {
    if (entry.rules != rules || entry.type != rule_set.Type()) continue;
    if (id.empty()) id = input.ID();
    if (entry.id != id) continue;
    if (&entry.record->Data == &input.Data() || entry.record->Data == input.Data()) {
      return &entry.index;
    }
  }
  return nullptr;
}

void Indexes::ForEachKey(
    const std::function<void(ozt::RuleSetType, const std::string&)>& fn) const {
  for (const Entry& entry : entries_) {
    for (const auto& [key, values] : entry.index) fn(entry.type, key.Text());
  }
}

const ozt::index::Index* Find(const Indexes* indexes, const ozt::RuleSet& rule_set,
                              const ozt::Input& input) {
  return indexes != nullptr ? indexes->Find(rule_set, input) : nullptr;
}

std::shared_ptr<const ozt::index::Index> FindShared(std::shared_ptr<const Indexes> indexes,
                                                    const ozt::RuleSet& rule_set,
                                                    const ozt::Input& input) {
  const ozt::index::Index* found = indexes ? indexes->Find(rule_set, input) : nullptr;
  if (found == nullptr) return nullptr;
  return std::shared_ptr<const ozt::index::Index>(std::move(indexes), found);
}

void Table::Put(const plugin_api::dispatcher::AssembleEvent& event,
                std::shared_ptr<const Indexes> indexes) {
  if (!indexes || !event.Payload) return;
  platform::concurrency::MutexLock lock(mu_);
  by_payload_[event.Payload.get()] = std::move(indexes);
}

std::shared_ptr<const Indexes> Table::Take(const plugin_api::dispatcher::AssembleEvent& event) {
  if (!event.Payload) return nullptr;
  platform::concurrency::MutexLock lock(mu_);
  auto it = by_payload_.find(event.Payload.get());
  if (it == by_payload_.end()) return nullptr;
  std::shared_ptr<const Indexes> indexes = std::move(it->second);
  by_payload_.erase(it);
  return indexes;
}

std::shared_ptr<const Indexes> Table::Find(
    const plugin_api::dispatcher::AssembleEvent& event) const {
  if (!event.Payload) return nullptr;
  platform::concurrency::MutexLock lock(mu_);
  auto it = by_payload_.find(event.Payload.get());
  return it == by_payload_.end() ? nullptr : it->second;
}

size_t Table::size() const {
  platform::concurrency::MutexLock lock(mu_);
  return by_payload_.size();
}

}  // namespace core::preindex
