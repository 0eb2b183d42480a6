#include "core/pkg/client/channel_rawdatastream.h"

#include "platform/errors/errors.h"

namespace core::client {

using plugin_api::dispatcher::AssembleEvent;

namespace {
// Set on the threads that run a receive function.
thread_local bool tls_in_worker = false;
}  // namespace

struct ChannelRawDataStream::State {
  explicit State(size_t capacity, size_t limit, Receive fn)
      : capacity(capacity == 0 ? 1 : capacity),
        permits(limit == 0 ? 1 : limit),
        receive(std::move(fn)) {}

  const size_t capacity;
  size_t permits;  // free worker slots
  const Receive receive;

  mutable std::mutex mu;
  std::condition_variable changed;  // any change of queue, permits or in_flight
  std::deque<AssembleEvent> ch;     // the queue
  size_t in_flight = 0;             // written and not yet finished by their worker
  bool closed = false;
};

ChannelRawDataStream::ChannelRawDataStream(size_t stream_size, size_t process_limit,
                                           Receive receive)
    : state_(std::make_shared<State>(stream_size, process_limit, std::move(receive))) {
  reader_ = std::thread([s = state_] {
    for (;;) {
      AssembleEvent event;
      {
        std::unique_lock lock(s->mu);
        s->changed.wait(lock, [&] { return !s->ch.empty() || s->closed; });
        if (s->ch.empty()) return;
        event = std::move(s->ch.front());
        s->ch.pop_front();
        s->changed.notify_all();
        // Hold the event until a worker slot is free.
        s->changed.wait(lock, [&] { return s->permits > 0; });
        --s->permits;
      }
      std::thread([s, event = std::move(event)] {
        tls_in_worker = true;
        try {
          s->receive(event);
        } catch (...) {
          // The receive function handles its own failures; nothing may escape a worker.
        }
        std::lock_guard lock(s->mu);
        --s->in_flight;
        ++s->permits;
        s->changed.notify_all();
      }).detach();
    }
  });
}

ChannelRawDataStream::~ChannelRawDataStream() {
  Finalize();
  if (reader_.joinable()) reader_.join();
}

void ChannelRawDataStream::Write(const Context&, const AssembleEvent& event) {
  std::unique_lock lock(state_->mu);
  if (state_->closed) throw platform::errors::Error("raw data stream is finalized");
  if (!tls_in_worker) {
    state_->changed.wait(lock,
                         [&] { return state_->ch.size() < state_->capacity || state_->closed; });
    if (state_->closed) throw platform::errors::Error("raw data stream is finalized");
  }
  ++state_->in_flight;
  state_->ch.push_back(event);
  state_->changed.notify_all();
}

void ChannelRawDataStream::Finalize() {
  std::unique_lock lock(state_->mu);
  state_->closed = true;
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return state_->in_flight == 0; });
}

size_t ChannelRawDataStream::Pending() const {
  std::lock_guard lock(state_->mu);
  return state_->ch.size();
}

}  // namespace core::client
