// Execution plans kept in the persistent store under "plan/" + plan key, so that a plan that a
// killed process left unfinished can be found and resumed after a restart.
//
// A writer collects the plan's bytes and stores them in one write when it is closed (a writer
// dropped without Close stores nothing); until then readers see the earlier content. DeleteAsync
// reports no failure: a deletion lost to a crash of the machine only makes the plan run again,
// and running a finished plan again changes nothing.
//
// With the store's retirement (StoreOptions::entity_files) a plan's write is not flushed on its
// own and DeleteAsync hands the plan to the retirement, which deletes it in a later batch after
// flushing the entity files. A plan needs no flush: its event is in the journal, flushed before it
// was answered, and what a crash keeps of the log is a prefix, so a plan lost to a crash takes
// every later write of its run with it and the event runs from the start; an entity file written
// by such a run is named by no row that survives. Without a retirement the write is flushed
// before Close returns, whatever the store's flush_every_write, and DeleteAsync writes the
// deletion, flushed as the store says, before it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pkg/client/entitystoragerepo.h"
#include "server/internal/embedded/store.h"

namespace server::internal::embedded {

using platform::context::Context;

class ExecutionPlanRepo : public core::client::ExecutionPlanRepo {
 public:
  // Reads the highest order of the stored plans.
  explicit ExecutionPlanRepo(std::shared_ptr<Store> store);

  void DeleteAsync(const Context& ctx, const std::string& key) override;
  // Fails with "no such key found: %s" when no plan is stored under key.
  std::unique_ptr<platform::io::ReadCloser> NewReader(const Context& ctx,
                                                      const std::string& key) override;
  std::unique_ptr<platform::io::WriteCloser> NewWriter(const Context& ctx,
                                                       const std::string& key) override;
  // As a writer given text in one Write and closed, without copying text first.
  void Put(const Context& ctx, const std::string& key, std::string text) override;
  // The keys of the stored plans in the order they were first stored, the order in which their
  // runs took the locks of shared entities: a plan that finished, but whose deletion a crash took,
  // is resumed before a later plan over the same entity, so that the later one's writes are last.
  std::vector<std::string> Keys(const Context& ctx);

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<std::atomic<uint64_t>> next_;  // the order of the next plan stored
};

std::shared_ptr<ExecutionPlanRepo> NewExecutionPlanRepo(std::shared_ptr<Store> store);

}  // namespace server::internal::embedded
