// The in-process raw-data stream: a bounded first-in, first-out queue of events with one reader
// thread that hands each event to one of process_limit worker threads, which live as long as the
// stream (it joins them all when destroyed); at most process_limit events are worked on at a
// time.
//
// A Write from outside waits while the queue is full (the system's back-pressure on submissions;
// the context is not consulted). A Write made while running one of the workers of any such stream
// (follow-up work of a running event) never waits for room: with every permit held by a worker that
// waits to write, nothing could move otherwise. Finalize refuses writes from outside at once but
// still takes follow-up work from the workers until nothing is left, so that an event's follow-ups
// are never lost to a stop. Events are taken in write order; with a process
// limit of 1 they are worked on strictly one after another. The receive function handles its own
// failures; anything that still escapes it is logged as an error with its message, and the
// worker's slot is freed for the next event.
//
// Admission: a stream may be given an admit function, which the reader calls for each event in
// queue order before it gives the event a worker slot. What it answers, the event holds until its
// receive function has returned. Events that must not run side by side answer overlapping stripes
// of a shared StripedLocks: the later one then waits in the reader until the earlier is done, so
// such events still run in write order; events that do not overlap run side by side.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/pkg/client/rawdatastream.h"
#include "platform/concurrency/striped_locks.h"

namespace core::client {

class ChannelRawDataStream : public RawDataStream {
 public:
  using Receive = std::function<void(const plugin_api::dispatcher::AssembleEvent&)>;
  // Takes what the event must hold while it is worked on, waiting until it is free; must not
  // throw. Absent: events hold nothing.
  using Admit = std::function<platform::concurrency::StripedLocks::Held(
      const plugin_api::dispatcher::AssembleEvent&)>;

  ChannelRawDataStream(size_t stream_size, size_t process_limit, Receive receive,
                       Admit admit = nullptr);
  // Finalizes the stream and joins its reader and its workers. Must not run on one of them.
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
  // Outstanding().
  std::optional<size_t> Backlog() const override { return Outstanding(); }
  // Waits until no event is waiting or being worked on; writes stay open.
  void WaitIdle() const;
  // Events waiting in the queue; not the one the reader holds nor those being worked on.
  size_t Pending() const;
  // Events written and not yet finished: waiting, held by the reader or being worked on.
  size_t Outstanding() const;

  struct State;

 private:
  // Used by the reader and the workers, whom the destructor joins before it goes.
  std::unique_ptr<State> state_;
  std::thread reader_;                // ends once the queue is closed and empty
  std::vector<std::thread> workers_;  // end once the reader has handed over its last event
};

}  // namespace core::client
