#include "core/pkg/client/channel_rawdatastream.h"

#include <atomic>
#include <deque>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/concurrency/background_priority.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_name.h"
#include "platform/concurrency/wait_group.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace core::client {

namespace concurrency = platform::concurrency;
using plugin_api::dispatcher::AssembleEvent;

namespace {

// Set on the threads that run a receive function.
thread_local bool tls_in_worker = false;
// The stream whose worker runs on this thread.
thread_local const ChannelRawDataStream::State* tls_stream = nullptr;

const platform::errors::Error& Finalized() {
  static const platform::errors::Error kFinalized("raw data stream is finalized");
  return kFinalized;
}

// An event waiting for a worker, with what it claims.
struct Waiting {
  AssembleEvent event;
  std::vector<size_t> stripes;  // normalized; unused for every stripe
  bool all = false;             // claims every stripe
};

// An event given to a worker, with what it holds until the worker is done with it.
struct Job {
  AssembleEvent event;
  concurrency::StripedLocks::Held held;
  bool all = false;  // every stripe, taken by the worker (it may have to wait)
};

}  // namespace

struct ChannelRawDataStream::State {
  State(size_t size, size_t workers, Receive fn, Admission admission_in)
      : capacity(size == 0 ? 1 : size),
        receive(std::move(fn)),
        admission(std::move(admission_in)),
        admits(admission.locks != nullptr && admission.claim != nullptr),
        pass_limit(admission.pass_limit),
        wake(workers),
        jobs(workers) {
    if (admits) blocked_mark.assign(admission.locks->count(), false);
    for (size_t i = 0; i < workers; ++i) wake[i] = std::make_unique<concurrency::CondVar>();
    idle.reserve(workers);
    for (size_t i = workers; i > 0; --i) idle.push_back(i - 1);
  }

  const size_t capacity;
  const Receive receive;
  const Admission admission;
  const bool admits;
  const size_t pass_limit;

  concurrency::WaitGroup in_flight;     // written and not yet finished by their worker
  std::atomic<uint64_t> written{0};     // events ever counted into in_flight
  std::atomic<bool> finalizing{false};  // writes from outside are refused
  uint64_t subscription = 0;            // to admission.locks' releases, when admits

  concurrency::Mutex mu;
  concurrency::CondVar not_full;                            // room among the waiting events
  std::vector<std::unique_ptr<concurrency::CondVar>> wake;  // per worker: a job or the end
  std::deque<Waiting> waiting GUARDED_BY(mu);
  std::vector<std::optional<Job>> jobs GUARDED_BY(mu);  // per worker: given, not yet taken
  // Workers without a job, the one idle for the shortest time last (the first one given a job).
  std::vector<size_t> idle GUARDED_BY(mu);
  // An event of every stripe has been given a worker and has not finished: nothing passes it.
  bool barrier GUARDED_BY(mu) = false;
  bool closed GUARDED_BY(mu) = false;
  // Stripes of the waiting events passed over in one Dispatch (marks cleared at its end).
  std::vector<bool> blocked_mark GUARDED_BY(mu);
  std::vector<size_t> blocked GUARDED_BY(mu);

  // Gives idle workers the events they may run now (see the header), in queue order, the last
  // idle worker first.
  void Dispatch() REQUIRES(mu) {
    if (barrier || idle.empty() || waiting.empty()) return;
    size_t removed = 0;
    bool passed_over = false;
    // i: the events passed over so far.
    for (size_t i = 0; i < waiting.size() && i <= pass_limit && !idle.empty();) {
      Waiting& w = waiting[i];
      std::optional<Job> job;
      if (w.all) {
        // A barrier: it runs only with nothing before it waiting, and nothing passes it.
        if (passed_over) break;
        job.emplace(Job{.event = std::move(w.event), .all = true});
        barrier = true;
      } else if (!admits) {
        job.emplace(Job{.event = std::move(w.event)});
      } else if (!MeetsBlocked(w.stripes)) {
        if (std::optional<concurrency::StripedLocks::Held> held =
                admission.locks->TryLock(w.stripes)) {
          job.emplace(Job{.event = std::move(w.event), .held = std::move(*held)});
        }
      }
      if (!job) {
        // Waits; later events that meet it must wait behind it.
        passed_over = true;
        if (admits) Block(w.stripes);
        ++i;
        continue;
      }
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      ++removed;
      const size_t worker = idle.back();
      idle.pop_back();
      jobs[worker] = std::move(job);
      wake[worker]->Signal();
      if (barrier) break;
    }
    for (size_t stripe : blocked) blocked_mark[stripe] = false;
    blocked.clear();
    // One writer waiting for room per event taken.
    for (size_t n = 0; n < removed; ++n) not_full.Signal();
  }

  bool MeetsBlocked(const std::vector<size_t>& stripes) const REQUIRES(mu) {
    if (blocked.empty()) return false;
    for (size_t stripe : stripes) {
      if (blocked_mark[stripe]) return true;
    }
    return false;
  }

  void Block(const std::vector<size_t>& stripes) REQUIRES(mu) {
    for (size_t stripe : stripes) {
      if (!blocked_mark[stripe]) {
        blocked_mark[stripe] = true;
        blocked.push_back(stripe);
      }
    }
  }

  void Run(const AssembleEvent& event) const {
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
  }

  void Work(size_t worker) {
    tls_in_worker = true;
    tls_stream = this;
    concurrency::MutexLock lock(mu);
    while (true) {
      while (!jobs[worker] && !closed) wake[worker]->Wait(mu);
      if (!jobs[worker]) return;
      Job job = std::move(*jobs[worker]);
      jobs[worker].reset();
      lock.Unlock();
      if (job.all) job.held = admission.locks->LockAll();
      Run(job.event);
      // Released before the event counts as finished: once the stream is idle, nothing is held.
      // A release by this stream's own worker wakes no other worker of it: this one looks for
      // the next event itself, just below.
      job.held.Reset();
      lock.Lock();
      if (job.all) barrier = false;
      idle.push_back(worker);
      Dispatch();  // this worker first
      lock.Unlock();
      in_flight.Done();
      lock.Lock();
    }
  }
};

ChannelRawDataStream::ChannelRawDataStream(size_t stream_size, size_t process_limit,
                                           Receive receive, Admission admission) {
  const size_t workers = process_limit == 0 ? 1 : process_limit;
  state_ = std::make_unique<State>(stream_size, workers, std::move(receive), std::move(admission));
  if (state_->admits) {
    // Stripes released by another stream's events (or by a writer's) may let waiting events run.
    state_->subscription = state_->admission.locks->Subscribe([s = state_.get()] {
      if (tls_stream == s) return;
      concurrency::MutexLock lock(s->mu);
      s->Dispatch();
    });
  }
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([s = state_.get(), i] {
      concurrency::NameThisThread("assembly");
      // Bulk work, as the submissions that feed it: reads go first when both wait for a core.
      concurrency::RunAsBackgroundWork();
      s->Work(i);
    });
  }
}

ChannelRawDataStream::~ChannelRawDataStream() {
  Finalize();
  for (std::thread& worker : workers_) worker.join();
  if (state_->admits) state_->admission.locks->Unsubscribe(state_->subscription);
}

void ChannelRawDataStream::Write(const Context&, const AssembleEvent& event) {
  State& s = *state_;
  if (s.finalizing.load() && !tls_in_worker) throw Finalized();
  Waiting waiting{.event = event};
  if (s.admits) {
    std::optional<std::vector<size_t>> stripes = s.admission.claim(event);
    if (stripes) {
      s.admission.locks->Normalize(*stripes);
      waiting.stripes = std::move(*stripes);
    } else {
      waiting.all = true;
    }
  }
  s.in_flight.Add();
  s.written.fetch_add(1);
  concurrency::MutexLock lock(s.mu);
  if (!tls_in_worker) {
    while (!s.closed && s.waiting.size() >= s.capacity) s.not_full.Wait(s.mu);
  }
  if (s.closed) {
    lock.Unlock();
    s.in_flight.Done();
    throw Finalized();
  }
  s.waiting.push_back(std::move(waiting));
  s.Dispatch();
}

void ChannelRawDataStream::Finalize() {
  // Nothing but a running worker can add work from here on, and a running worker counts as in
  // flight: once the count is zero, nothing can come any more.
  State& s = *state_;
  s.finalizing.store(true);
  s.in_flight.Wait();
  {
    concurrency::MutexLock lock(s.mu);
    s.closed = true;
  }
  s.not_full.SignalAll();
  for (const auto& wake : s.wake) wake->SignalAll();
}

void ChannelRawDataStream::FinalizeTogether(const std::vector<ChannelRawDataStream*>& streams) {
  for (ChannelRawDataStream* stream : streams) stream->state_->finalizing.store(true);
  // Only running workers can still write, each into any of the streams. Idle together: every
  // stream was seen idle, and no stream counted a write from before the first look to after the
  // last one, so each stayed idle from its look on.
  for (;;) {
    std::vector<uint64_t> before;
    for (ChannelRawDataStream* stream : streams) before.push_back(stream->state_->written.load());
    bool idle = true;
    for (ChannelRawDataStream* stream : streams) {
      stream->state_->in_flight.Wait();
    }
    for (size_t i = 0; i < streams.size(); ++i) {
      idle = idle && streams[i]->state_->written.load() == before[i];
    }
    if (idle) break;
  }
  for (ChannelRawDataStream* stream : streams) stream->Finalize();
}

void ChannelRawDataStream::WaitIdle() const { state_->in_flight.Wait(); }

size_t ChannelRawDataStream::Pending() const {
  concurrency::MutexLock lock(state_->mu);
  return state_->waiting.size();
}

size_t ChannelRawDataStream::Outstanding() const { return state_->in_flight.Count(); }

}  // namespace core::client
