// The assembly status: whether submitted work is still waiting and, when a rate is known, how
// many whole minutes (at least 1) the backlog will take.
//
// The queue-backlog form counts the events of the in-process raw-data streams that are not
// finished (waiting, held by the reader or being worked on), so READY means no submitted work is
// left. Its rate comes from the previous answer, remembered process-wide for all callers.
//
// The message-queue form asks a raw-data message queue and the metrics service about it; this
// build has no cloud client, so past its configuration check it fails clearly.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/pkg/client/store.h"
#include "platform/concurrency/mutex.h"
#include "platform/context/context.h"
#include "plugin-api/dispatcher/types.h"

namespace core::metrics {

using platform::context::Context;
using plugin_api::dispatcher::AssemblyStatusOutput;
using TimePoint = std::chrono::system_clock::time_point;

// The previous answer of the queue-backlog form: when it was computed and the backlog then.
class StatusMemory {
 public:
  // The answer for backlog counted at now; remembers (now, backlog). Reading and replacing the
  // pair is one step for concurrent callers.
  AssemblyStatusOutput Answer(int64_t backlog, TimePoint now) EXCLUDES(mu_);

 private:
  platform::concurrency::Mutex mu_;
  std::optional<TimePoint> last_time_ GUARDED_BY(mu_);  // absent: the earliest time
  int64_t last_pending_ GUARDED_BY(mu_) = 0;
};

// The one memory all callers of AssemblyStatusFromStore share.
StatusMemory& ProcessStatusMemory();

// The queue-backlog form over the store's raw-data stream and serial raw-data stream (when set),
// both of which must know their backlog (the in-process queues); otherwise throws "this feature is
// only available when using channels as a raw data stream" (or "... as a serial raw data
// stream").
AssemblyStatusOutput AssemblyStatusFromStore(const Context& ctx, const client::Store& store);

// What the message-queue form asks of the cloud platform.
class QueueMetrics {
 public:
  virtual ~QueueMetrics() = default;
  // The named attributes of the queue; an attribute the queue does not report is absent.
  virtual std::map<std::string, std::string> QueueAttributes(
      const Context& ctx, const std::string& queue_url, const std::vector<std::string>& names) = 0;
  // The "Sum" statistic of the metric "NumberOfMessagesDeleted" in "AWS/SQS" with the dimension
  // "QueueName" = queue_name, period 300 s, from start until end: one entry per data point in the
  // order received, absent where the point has no sum.
  virtual std::vector<std::optional<double>> DeletedMessageSums(const Context& ctx,
                                                                const std::string& queue_name,
                                                                TimePoint start, TimePoint end) = 0;
};

// The message-queue form for the queue named by RAW_DATA_SQS at RAW_DATA_SQS_URL (both must be
// set, else "this feature is only available when using SQS as a raw data queue").
AssemblyStatusOutput AssemblyStatus(const Context& ctx);
// The same over the given service, at now.
AssemblyStatusOutput AssemblyStatus(const Context& ctx, QueueMetrics& service,
                                    const std::string& queue_name, const std::string& queue_url,
                                    TimePoint now);

}  // namespace core::metrics
