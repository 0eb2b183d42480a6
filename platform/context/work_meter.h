// The work one request's reads do, counted as they learn it. What a query costs cannot always be
// told from its text: a search that asks for one person may match five entities or twenty
// thousand. A request whose context carries a WorkMeter has its reads charge it with the work
// they are about to do (a search: the records its look-up matched, the entity files it reads),
// and whoever runs the request can tell from the meter what it cost, or bound it: past the bound
// the read that charges throws, so that the request ends before doing that work (the caller may
// then run it again where heavy work runs).
//
// Invariants: the total only grows; once past the bound, Passed() stays true and every later
// Charge throws, until Unbind ends the bound: from then on charges only count, and Passed()
// keeps what it was. Safe for concurrent calls (a request's fields may run on several threads).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/context/context.h"

namespace platform::context {

class WorkMeter {
 public:
  // bound: the units a request may charge before Charge throws; 0 for no bound.
  explicit WorkMeter(size_t bound = 0) : bound_(bound) {}
  WorkMeter(const WorkMeter&) = delete;
  WorkMeter& operator=(const WorkMeter&) = delete;

  // Adds units to the total. With a bound, throws an errors::Error when the total passes it (or
  // has passed it before).
  void Charge(size_t units);

  size_t Total() const { return total_.load(std::memory_order_relaxed); }
  // True once a Charge took the total past the bound.
  bool Passed() const { return passed_.load(std::memory_order_acquire); }

  // From now on Charge only counts: for a request that can no longer be run again elsewhere
  // (part of its answer went out), whose reads must not fail for a bound it cannot act on.
  void Unbind() { bound_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<size_t> bound_;
  std::atomic<size_t> total_{0};
  std::atomic<bool> passed_{false};
};

// A context whose reads charge meter.
Context WithWorkMeter(const Context& ctx, std::shared_ptr<WorkMeter> meter);
// Charges the meter that ctx carries, if it carries one (see WorkMeter::Charge).
void ChargeWork(const Context& ctx, size_t units);

}  // namespace platform::context
