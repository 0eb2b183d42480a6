/*
 * Turns a backlog count into a ready or in-progress answer, with minutes left when a rate is
 * known. One form sums the store's streams and takes its rate from the backlog of the previous
 * call, held in shared memory; the other reads queue attributes and the deletions of one
 * five-minute window. Both answer ready at a backlog of zero and leave the estimate out when they
 * have no positive rate.
 */
#include "core/internal/pkg/metrics/metrics.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace core::metrics {

namespace errors = platform::errors;
using plugin_api::dispatcher::AssemblyState;

namespace {

AssemblyStatusOutput Ready() {
  return {.State = AssemblyState::kReady, .EstimatedTimeRemaining = {}};
}

AssemblyStatusOutput InProgress(std::optional<int64_t> minutes) {
  return {.State = AssemblyState::kInProgress, .EstimatedTimeRemaining = minutes};
}

// backlog / rate in whole minutes, cut toward zero, at least 1.
int64_t Estimate(int64_t backlog, double per_minute) {
  const double minutes = std::trunc(static_cast<double>(backlog) / per_minute);
  // The negated test also catches NaN. Casting a double beyond the int64_t range is undefined, so
  // such values give the largest count instead.
  if (!(minutes < static_cast<double>(std::numeric_limits<int64_t>::max()))) {
    return std::numeric_limits<int64_t>::max();
  }
  // A backlog of 1 at 100 a minute truncates to 0 and is raised to 1.
  return std::max<int64_t>(1, static_cast<int64_t>(minutes));
}

// A null stream and one that does not know its backlog end in the same error, whose text is
// completed by what.
int64_t Outstanding(const client::RawDataStream* stream, const char* what) {
  const std::optional<size_t> backlog = stream ? stream->Backlog() : std::nullopt;
  if (!backlog) {
    throw errors::Errorf("this feature is only available when using channels as a {}", what);
  }
  return static_cast<int64_t>(*backlog);
}

int64_t ParseCount(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "12x" yields 12 but fails the
  // end check.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw errors::Errorf("invalid queue message count {}", platform::text::Quote(text));
  }
  return value;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

}  // namespace

AssemblyStatusOutput StatusMemory::Answer(int64_t backlog, TimePoint now) {
  platform::concurrency::MutexLock lock(mu_);
  // Stored ahead of the returns below, so a ready answer, too, becomes the baseline of the next
  // call.
  const std::optional<TimePoint> last_time = std::exchange(last_time_, now);
  const int64_t shrink = last_pending_ - backlog;
  last_pending_ = backlog;
  if (backlog == 0) return Ready();
  // The system clock can be set back, and two equal times would divide by zero, so a rate needs
  // time that moved forward.
  if (!last_time || shrink <= 0 || now <= *last_time) return InProgress(std::nullopt);
  const double elapsed_minutes =
      std::chrono::duration<double, std::ratio<60>>(now - *last_time).count();
  // For 10 and then 6 two minutes later, 4 events in 2 minutes is 2 a minute, and 6 / 2 gives 3.
  return InProgress(Estimate(backlog, static_cast<double>(shrink) / elapsed_minutes));
}

StatusMemory& ProcessStatusMemory() {
  static StatusMemory memory;
  return memory;
}

AssemblyStatusOutput AssemblyStatusFromStore(const Context&, const client::Store& store) {
  int64_t backlog = Outstanding(store.Deps().raw_data_stream.get(), "raw data stream");
  if (store.Deps().serial_raw_data_stream) {
    backlog += Outstanding(store.Deps().serial_raw_data_stream.get(), "serial raw data stream");
  }
  return ProcessStatusMemory().Answer(backlog, std::chrono::system_clock::now());
}

AssemblyStatusOutput AssemblyStatus(const Context&) {
  const std::string name = Env("RAW_DATA_SQS");
  const std::string url = Env("RAW_DATA_SQS_URL");
  if (name.empty() || url.empty()) {
    throw errors::Error("this feature is only available when using SQS as a raw data queue");
  }
  throw errors::Error("message queue is not available: no cloud client in this build");
}

AssemblyStatusOutput AssemblyStatus(const Context& ctx, QueueMetrics& service,
                                    const std::string& queue_name, const std::string& queue_url,
                                    TimePoint now) {
  const std::map<std::string, std::string> attributes = service.QueueAttributes(
      ctx, queue_url, {"ApproximateNumberOfMessages", "ApproximateNumberOfMessagesNotVisible"});
  auto visible = attributes.find("ApproximateNumberOfMessages");
  // A missing visible count becomes empty text, which ParseCount rejects, so this attribute is
  // required while the one in flight is optional.
  int64_t backlog = ParseCount(visible == attributes.end() ? "" : visible->second);
  if (auto in_flight = attributes.find("ApproximateNumberOfMessagesNotVisible");
      in_flight != attributes.end()) {
    try {
      backlog += ParseCount(in_flight->second);
    } catch (const errors::Error&) {
      // An unreadable count of messages in flight counts as none.
    }
  }
  if (backlog == 0) return Ready();

  constexpr auto kPeriod = std::chrono::minutes(5);
  const TimePoint end = now - now.time_since_epoch() % kPeriod;  // cut down to 5 minutes
  std::optional<double> per_minute;
  for (const std::optional<double>& sum :
       service.DeletedMessageSums(ctx, queue_name, end - kPeriod, end)) {
    // Later points overwrite earlier ones, so the last with a sum decides; 50 deletions in the
    // 5-minute period are 10 a minute.
    if (sum) per_minute = *sum / 5;
  }
  if (per_minute && *per_minute > 0) return InProgress(Estimate(backlog, *per_minute));
  return InProgress(std::nullopt);
}

}  // namespace core::metrics
