// The in-process raw-data stream: a bounded queue of events worked on by process_limit worker
// threads, which live as long as the stream (it joins them all when destroyed); at most
// process_limit events are worked on at a time.
//
// A Write from outside waits while stream_size events wait for a worker (the system's
// back-pressure on submissions; the context is not consulted). A Write made while running one of
// the workers of any such stream (follow-up work of a running event) never waits for room: with
// every worker waiting to write, nothing could move otherwise. Finalize refuses writes from outside
// at once but still takes follow-up work from the workers until nothing is left, so that an
// event's follow-ups are never lost to a stop. Without admission, events are given to workers in
// write order; with a process limit of 1 they are worked on strictly one after another. The receive
// function handles its own failures; anything that still escapes it is logged as an error with its
// message, and the worker goes on with the next event.
//
// Admission: a stream may be given a table of striped locks and a claim function, which names for
// each event (once, when it is written) the stripes it must hold while it is worked on, or every
// stripe. An event is given to a worker only once it holds its stripes, and holds them until its
// receive function has returned. A later event passes waiting ones (at most pass_limit of them)
// only if its stripes meet neither those of an event being worked on nor those of any earlier
// waiting event: events that share a stripe still run one after the other in write order, and
// events that share none run side by side. An event that
// claims every stripe is a barrier: no later event of its stream passes it, and it runs once every
// earlier one has finished (other streams on the same table included).
//
// A worker that finishes an event takes the next one it may run itself, before any idle worker is
// woken: a chain of events that each meet the one before stays on one worker, whose caches hold
// what the chain works on. Among idle workers, the one idle for the shortest time is woken first.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/pkg/client/rawdatastream.h"
#include "platform/concurrency/striped_locks.h"

namespace core::client {

// How a ChannelRawDataStream admits events (see above).
struct ChannelAdmission {
  // The stripes the event must hold while it is worked on (any order, duplicates allowed), or
  // nullopt for every stripe; must not throw.
  using Claim = std::function<std::optional<std::vector<size_t>>(
      const plugin_api::dispatcher::AssembleEvent&)>;

  std::shared_ptr<platform::concurrency::StripedLocks> locks;  // may be shared between streams
  Claim claim;
  size_t pass_limit = 32;  // most waiting events one may pass (0: none passes another)
};

class ChannelRawDataStream : public RawDataStream {
 public:
  using Receive = std::function<void(const plugin_api::dispatcher::AssembleEvent&)>;
  using Admission = ChannelAdmission;

  // Without admission (locks or claim absent), events hold nothing.
  ChannelRawDataStream(size_t stream_size, size_t process_limit, Receive receive,
                       Admission admission = {});
  // Finalizes the stream and joins its workers. Must not run on one of them.
  ~ChannelRawDataStream() override;
  ChannelRawDataStream(const ChannelRawDataStream&) = delete;
  ChannelRawDataStream& operator=(const ChannelRawDataStream&) = delete;

  void Flush(const Context&) override {}
  // Throws "raw data stream is finalized" after Finalize (for a worker's write: once nothing is
  // left to work on).
  void Write(const Context& ctx, const plugin_api::dispatcher::AssembleEvent& event) override;
  // Refuses writes from outside, waits until every event written so far and every follow-up the
  // workers write meanwhile has been received and its worker has returned, then closes the queue.
  void Finalize() override;
  // Finalizes streams whose workers write follow-ups into each other: refuses writes from outside
  // to all of them, waits until none of them has an event waiting or being worked on (at one
  // moment, so that no worker of one can still write into another), then closes them all. Must
  // not run on one of their workers.
  static void FinalizeTogether(const std::vector<ChannelRawDataStream*>& streams);
  // Outstanding().
  std::optional<size_t> Backlog() const override { return Outstanding(); }
  // Waits until no event is waiting or being worked on; writes stay open.
  void WaitIdle() const;
  // Events waiting for a worker.
  size_t Pending() const;
  // Events written and not yet finished: waiting or being worked on.
  size_t Outstanding() const;

  struct State;

 private:
  // Used by the workers, whom the destructor joins before it goes.
  std::unique_ptr<State> state_;
  std::vector<std::thread> workers_;  // end once the stream is closed and nothing waits
};

}  // namespace core::client
