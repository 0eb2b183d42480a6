// Indexes of submitted records made before their event is queued.
//
// What a rule set indexes of a record depends on the record alone (its reference and data) and the
// rule set. A submission therefore indexes its records on the request's own task (two submissions
// at a time), and the assembly worker that takes the event (one of two) uses those indexes instead
// of making them again. An index is only taken for exactly the input it was made from: the same
// rule set, the same reference and equal data; any other input (a record whose version changed, a
// record read back from the store, search parameters) is indexed as usual.
//
// Events carry no indexes themselves (they are stored and read back as JSON): a Table keeps the
// indexes of each queued event, by the event's payload, from before the event is queued until its
// worker takes them; the worker hands them to the event's work on the run's store
// (client::Store::preindexed).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ozt/index/index.h"
#include "ozt/input.h"
#include "ozt/rule_set.h"
#include "platform/concurrency/mutex.h"
#include "platform/context/context.h"
#include "plugin-api/dispatcher/event.h"
#include "plugin-api/record.h"

namespace core::preindex {

using platform::context::Context;

// The indexes of one event's records. Immutable once made; shared by every attempt at the event.
class Indexes {
 public:
  // Indexes each record of the payload under each rule set (absent ones skipped). A rule set that
  // fails on a record leaves that index out: the worker then makes it and meets the failure where
  // it is reported. Null for a payload without records.
  static std::shared_ptr<const Indexes> Make(
      const Context& ctx,
      const std::shared_ptr<const plugin_api::dispatcher::EventPayload>& payload,
      const std::vector<ozt::RuleSet>& rule_sets);

  // The index made of input under rule_set, or null when none was made of exactly that input.
  const ozt::index::Index* Find(const ozt::RuleSet& rule_set, const ozt::Input& input) const;

  size_t size() const { return entries_.size(); }
  // Whether every record was indexed under every rule set given to Make.
  bool complete() const { return complete_; }
  // Calls fn with the type of the rule set and the text of each key of every index made.
  void ForEachKey(const std::function<void(ozt::RuleSetType, const std::string&)>& fn) const;

 private:
  struct Entry {
    const ozt::RuleList* rules;  // identifies the rule set together with type
    ozt::RuleSetType type;
    std::string id;                    // the input's reference
    const plugin_api::Record* record;  // within payload_: the data the index was made of
    ozt::index::Index index;
  };

  std::shared_ptr<const plugin_api::dispatcher::EventPayload> payload_;  // keeps record alive
  std::vector<Entry> entries_;
  bool complete_ = true;
};

// The index made beforehand of input under rule_set among indexes (null: none), or null.
const ozt::index::Index* Find(const Indexes* indexes, const ozt::RuleSet& rule_set,
                              const ozt::Input& input);
// As Find, the index kept alive by the pointer (with the rest of the event's indexes), for a
// holder that may outlive the work.
std::shared_ptr<const ozt::index::Index> FindShared(std::shared_ptr<const Indexes> indexes,
                                                    const ozt::RuleSet& rule_set,
                                                    const ozt::Input& input);

// The indexes of queued events, by payload. Safe for concurrent calls.
// Invariant: an entry exists from Put until Take for its payload; the table keeps the payload
// alive meanwhile, so no other event can come by the same address.
class Table {
 public:
  // Keeps indexes for the event; a null indexes or an event without payload is ignored.
  void Put(const plugin_api::dispatcher::AssembleEvent& event,
           std::shared_ptr<const Indexes> indexes) EXCLUDES(mu_);
  // The indexes kept for the event, removed from the table; null when there are none.
  std::shared_ptr<const Indexes> Take(const plugin_api::dispatcher::AssembleEvent& event)
      EXCLUDES(mu_);
  size_t size() const EXCLUDES(mu_);
  // The indexes kept for the event, left in the table; null when there are none.
  std::shared_ptr<const Indexes> Find(const plugin_api::dispatcher::AssembleEvent& event) const
      EXCLUDES(mu_);

 private:
  mutable platform::concurrency::Mutex mu_;
  std::map<const void*, std::shared_ptr<const Indexes>> by_payload_ GUARDED_BY(mu_);
};

}  // namespace core::preindex
