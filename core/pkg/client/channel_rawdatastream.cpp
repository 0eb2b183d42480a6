#include "core/pkg/client/channel_rawdatastream.h"

#include <atomic>
#include <string>
#include <variant>
#include <vector>

#include "platform/concurrency/bounded_queue.h"
#include "platform/concurrency/semaphore.h"
#include "platform/concurrency/wait_group.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace core::client {

namespace concurrency = platform::concurrency;
using plugin_api::dispatcher::AssembleEvent;

namespace {

// Set on the threads that run a receive function.
thread_local bool tls_in_worker = false;

const platform::errors::Error& Finalized() {
  static const platform::errors::Error kFinalized("raw data stream is finalized");
  return kFinalized;
}

}  // namespace

// An event with what it holds until its worker is done with it.
struct Admitted {
  AssembleEvent event;
  concurrency::StripedLocks::Held held;
};

struct ChannelRawDataStream::State {
  State(size_t capacity, size_t limit, Receive fn, Admit admit_fn)
      : queue(capacity),
        permits(limit == 0 ? 1 : limit),
        handoff(limit == 0 ? 1 : limit),
        receive(std::move(fn)),
        admit(std::move(admit_fn)) {}

  concurrency::BoundedQueue<AssembleEvent> queue;
  concurrency::Semaphore permits;  // free worker slots
  // Events the reader has given a slot, for the worker threads. Workers live as long as the
  // stream: a thread per event would cost more than a small event's whole work.
  concurrency::BoundedQueue<Admitted> handoff;
  concurrency::WaitGroup in_flight;     // written and not yet finished by their worker
  std::atomic<bool> finalizing{false};  // writes from outside are refused
  const Receive receive;
  const Admit admit;  // may be absent

  void Work(Admitted admitted) {
    const AssembleEvent& event = admitted.event;
    tls_in_worker = true;
    try {
      receive(event);
    } catch (...) {
      // A fault the receive function did not turn into its own error: it must not vanish, nor
      // end the process from a worker thread.
      std::vector<std::string> ids;
      if (event.Payload) {
        if (const auto* records = std::get_if<std::vector<plugin_api::Record>>(&*event.Payload)) {
          for (const plugin_api::Record& r : *records) ids.push_back(r.ID);
        }
      }
      platform::log::Error()
          .Field("type", event.Type)
          .Field("recordIDs", ids)
          .Err(platform::errors::FromCurrentException())
          .Msg("raw data stream worker failed");
    }
    // Released before the event counts as finished: once the stream is idle, nothing is held.
    admitted.held.Reset();
    permits.Release();
    in_flight.Done();
  }
};

ChannelRawDataStream::ChannelRawDataStream(size_t stream_size, size_t process_limit,
                                           Receive receive, Admit admit)
    : state_(std::make_unique<State>(stream_size, process_limit, std::move(receive),
                                     std::move(admit))) {
  const size_t workers = process_limit == 0 ? 1 : process_limit;
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([s = state_.get()] {
      while (std::optional<Admitted> admitted = s->handoff.Pop()) s->Work(std::move(*admitted));
    });
  }
  reader_ = std::thread([s = state_.get()] {
    while (std::optional<AssembleEvent> event = s->queue.Pop()) {
      // Admitted in queue order: an event that must wait for a running one holds up the events
      // behind it, so that none overtakes it.
      concurrency::StripedLocks::Held held =
          s->admit ? s->admit(*event) : concurrency::StripedLocks::Held();
      // Hold the event until a worker slot is free.
      s->permits.Acquire();
      s->handoff.PushOverCapacity(Admitted{.event = std::move(*event), .held = std::move(held)});
    }
    // Every event has a worker; the workers end once the last one is taken.
    s->handoff.Close();
  });
}

ChannelRawDataStream::~ChannelRawDataStream() {
  Finalize();
  if (reader_.joinable()) reader_.join();
  for (std::thread& worker : workers_) worker.join();
}

void ChannelRawDataStream::Write(const Context&, const AssembleEvent& event) {
  if (state_->queue.Closed() || (state_->finalizing.load() && !tls_in_worker)) throw Finalized();
  state_->in_flight.Add();
  bool queued = tls_in_worker ? state_->queue.PushOverCapacity(event) : state_->queue.Push(event);
  if (!queued) {
    state_->in_flight.Done();
    throw Finalized();
  }
}

void ChannelRawDataStream::Finalize() {
  // Nothing but a running worker can add work from here on, and a running worker counts as in
  // flight: once the count is zero, nothing can come any more.
  state_->finalizing.store(true);
  state_->in_flight.Wait();
  state_->queue.Close();
}

void ChannelRawDataStream::WaitIdle() const { state_->in_flight.Wait(); }

size_t ChannelRawDataStream::Pending() const { return state_->queue.Size(); }

size_t ChannelRawDataStream::Outstanding() const { return state_->in_flight.Count(); }

}  // namespace core::client
