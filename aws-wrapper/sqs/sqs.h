// Message queues: batched sending within the service's limits, a reading task, and completion of
// handled messages. The requests go through the Client seam; HttpClient speaks the service's
// HTTP query interface.
//
// A service files its queues by name; one name always yields the same queue. A queue's lock guards
// its send buffer and URL: Write and Flush hold it for the whole call, retries and waits included,
// so batches keep the order of the writes. The message queue that Read returns owns its reading
// task.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aws-wrapper/config/config.h"
#include "aws-wrapper/errors.h"
#include "platform/concurrency/bounded_queue.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/task.h"
#include "platform/context/context.h"

namespace aws_wrapper::sqs {

using platform::context::Context;

// The largest body, and the largest total of the bodies in one batch.
inline constexpr size_t kMaxMessageSize = 262144;
// Buffered messages at which a batch is sent.
inline constexpr size_t kBufferLimit = 10;

const platform::errors::Namespace& Errors();                      // "cloudwrapper.sqs"
const platform::errors::ErrorType& InvalidParameterValueError();  // "invalid-parameter-value"
const platform::errors::ErrorType& InvalidTypeError();            // "invalid-type"
const platform::errors::ErrorType& EmptyMessage();                // "empty-message"

struct BatchEntry {
  std::string Id;  // a fresh UUID, unique within the batch
  std::string MessageBody;
};

struct BatchFailure {
  std::string id;
  std::string code;
  std::string message;
};

struct ReceivedMessage {
  std::string message_id;
  std::string receipt_handle;
  std::string body;
};

// The seam to the service's requests; each throws the service's error.
class Client {
 public:
  virtual ~Client() = default;
  virtual std::string GetQueueUrl(const Context& ctx, const std::string& name) const = 0;
  // The entries the service did not take.
  virtual std::vector<BatchFailure> SendMessageBatch(
      const Context& ctx, const std::string& url, const std::vector<BatchEntry>& entries) const = 0;
  virtual std::vector<ReceivedMessage> ReceiveMessage(const Context& ctx, const std::string& url,
                                                      int wait_seconds, int max_messages) const = 0;
  virtual void DeleteMessage(const Context& ctx, const std::string& url,
                             const std::string& receipt_handle) const = 0;
};

// A message received by a reading task.
class Message : public aws_wrapper::Message {
 public:
  explicit Message(ReceivedMessage msg) : msg_(std::move(msg)) {}
  // An empty body fails with EmptyMessage "message body was empty".
  nlohmann::json Decode() const override;
  std::string ID() const override { return msg_.message_id; }
  const std::string& ReceiptHandle() const { return msg_.receipt_handle; }

 private:
  ReceivedMessage msg_;
};

using MessageQueue = platform::concurrency::BoundedQueue<std::shared_ptr<aws_wrapper::Message>>;
using LargeMessageFallback = std::function<std::string(const Context&, const std::string& body)>;

class SQS;

class Queue {
 public:
  Queue(std::shared_ptr<const Client> client, std::string name,
        std::chrono::milliseconds retry_wait);
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::string& Name() const { return name_; }
  void ConfigureLargeMessageFallback(LargeMessageFallback callback) EXCLUDES(mu_);

  // Buffers one message (its JSON text); a batch is sent first when the new body would bring the
  // buffered total over kMaxMessageSize, and after it when the buffer holds kBufferLimit. A body
  // over kMaxMessageSize fails with InvalidParameterValueError unless a fallback replaces it.
  void Write(const Context& ctx, std::string body) EXCLUDES(mu_);
  // Sends whatever is buffered; nothing buffered sends nothing.
  void Flush(const Context& ctx) EXCLUDES(mu_);
  // Starts a reading task (long polls of 20 s, up to 10 messages) and returns its queue at once;
  // the task closes it when the context ends or the returned queue is let go, whichever comes
  // first (letting go waits until the task has stopped). Messages stay in the service until
  // completed.
  std::shared_ptr<MessageQueue> Read(const Context& ctx) EXCLUDES(mu_);
  // Deletes a message of this package; others fail with InvalidTypeError.
  void Complete(const Context& ctx, const aws_wrapper::Message& message) EXCLUDES(mu_);

 private:
  std::string UrlLocked(const Context& ctx) REQUIRES(mu_);
  void SendLocked(const Context& ctx, bool force) REQUIRES(mu_);

  std::shared_ptr<const Client> client_;
  std::string name_;
  std::chrono::milliseconds retry_wait_;
  platform::concurrency::Mutex mu_;
  std::string url_ GUARDED_BY(mu_);  // empty until looked up
  LargeMessageFallback fallback_ GUARDED_BY(mu_);
  std::vector<BatchEntry> send_buffer_ GUARDED_BY(mu_);
};

class SQS {
 public:
  SQS(std::shared_ptr<const Client> client, std::chrono::milliseconds retry_wait)
      : client_(std::move(client)), retry_wait_(retry_wait) {}
  SQS(const SQS&) = delete;
  SQS& operator=(const SQS&) = delete;

  // The queue filed under name, made on first request; sends nothing and never fails.
  std::shared_ptr<Queue> GetQueue(const std::string& name) EXCLUDES(mu_);

 private:
  std::shared_ptr<const Client> client_;
  std::chrono::milliseconds retry_wait_;
  platform::concurrency::Mutex mu_;
  std::map<std::string, std::shared_ptr<Queue>> queues_ GUARDED_BY(mu_);  // by name
};

// The service over the HTTP client from the cloud configuration (AWSConfig); its failure passes
// through.
std::unique_ptr<SQS> New(const Context& ctx, const config::Config& cfg);
std::unique_ptr<SQS> NewWithClient(std::shared_ptr<const Client> client,
                                   const config::Config& cfg = {});

// The wait before receive attempt n + 1 after n failures in a row: n(n+1)/2 * 10 ms, at most 5 s.
std::chrono::milliseconds ReceiveBackoff(int failures);

}  // namespace aws_wrapper::sqs
