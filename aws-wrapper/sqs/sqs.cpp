/*
 * Sends messages in batches, receives them through a background task and deletes them once
 * handled. Write and Flush both end in SendLocked, which empties the buffer through the Client and
 * repeats refused entries. Read starts a task that polls the Client and pushes into a bounded
 * queue owned together with the task. Write, Flush, Read and Complete share the queue address that
 * UrlLocked looks up on first need, and SQS keeps one Queue per name.
 */
#include "aws-wrapper/sqs/sqs.h"

#include <algorithm>
#include <typeinfo>

#include "aws-wrapper/sqs/http_client.h"
#include "platform/log/log.h"
#include "platform/uuid/uuid.h"

namespace aws_wrapper::sqs {
namespace {

// Both are the largest values the service accepts for one receive; long polls keep the number of
// empty answers low.
constexpr int kReceiveWaitSeconds = 20;
constexpr int kReceiveMaxMessages = 10;

}  // namespace

const platform::errors::Namespace& Errors() {
  // Built on first use, so the parent namespace is ready whatever order the files' static objects
  // are initialised in.
  static const platform::errors::Namespace kNamespace("sqs", &ErrorNamespace());
  return kNamespace;
}

const platform::errors::ErrorType& InvalidParameterValueError() {
  static const platform::errors::ErrorType kType(Errors(), "invalid-parameter-value");
  return kType;
}

const platform::errors::ErrorType& InvalidTypeError() {
  static const platform::errors::ErrorType kType(Errors(), "invalid-type");
  return kType;
}

const platform::errors::ErrorType& EmptyMessage() {
  static const platform::errors::ErrorType kType(Errors(), "empty-message");
  return kType;
}

nlohmann::json Message::Decode() const {
  // Checked before parsing, because the parser also rejects empty text and callers could then not
  // tell an empty message from a malformed one.
  if (msg_.body.empty()) throw EmptyMessage().New("message body was empty");
  try {
    return nlohmann::json::parse(msg_.body);
  } catch (const nlohmann::json::exception& e) {
    throw platform::errors::Errorf("message {} is not JSON: {}", msg_.message_id, e.what());
  }
}

Queue::Queue(std::shared_ptr<const Client> client, std::string name,
             std::chrono::milliseconds retry_wait)
    : client_(std::move(client)), name_(std::move(name)), retry_wait_(retry_wait) {}

void Queue::ConfigureLargeMessageFallback(LargeMessageFallback callback) {
  platform::concurrency::MutexLock lock(mu_);
  fallback_ = std::move(callback);
}

std::string Queue::UrlLocked(const Context& ctx) {
  // A lookup that throws leaves url_ empty, so the next call tries again; after a success no
  // further lookup is made.
  if (url_.empty()) url_ = client_->GetQueueUrl(ctx, name_);
  return url_;
}

void Queue::Write(const Context& ctx, std::string body) {
  if (body.size() > kMaxMessageSize) {
    LargeMessageFallback fallback;
    {
      // The callback is copied under the lock and run outside it, so a slow fallback does not hold
      // up other users of the queue.
      platform::concurrency::MutexLock lock(mu_);
      fallback = fallback_;
    }
    std::string message =
        fmt::format("message body must be shorter than {} bytes, but was {} bytes", kMaxMessageSize,
                    body.size());
    if (!fallback) throw InvalidParameterValueError().New(message);
    try {
      body = fallback(ctx, body);
    } catch (...) {
      throw InvalidParameterValueError().Wrap(platform::errors::FromCurrentException(), message);
    }
  }
  BatchEntry entry{platform::uuid::New(), std::move(body)};
  platform::concurrency::MutexLock lock(mu_);
  size_t buffered = 0;
  for (const auto& e : send_buffer_) buffered += e.MessageBody.size();
  // The size check runs before the entry is added, the count check after it. With 200000 bytes
  // buffered, a body of 100000 would make 300000, over 262144, so the buffer goes out first; a
  // total of exactly 262144 stays together.
  if (buffered + entry.MessageBody.size() > kMaxMessageSize) SendLocked(ctx, /*force=*/true);
  send_buffer_.push_back(std::move(entry));
  SendLocked(ctx, /*force=*/false);
}

void Queue::Flush(const Context& ctx) {
  platform::concurrency::MutexLock lock(mu_);
  SendLocked(ctx, /*force=*/true);
}

void Queue::SendLocked(const Context& ctx, bool force) {
  if (send_buffer_.empty() || (!force && send_buffer_.size() < kBufferLimit)) return;
  // Each round sends the whole buffer and then shrinks it to the refused entries. There is no
  // limit on the rounds: the loop ends when the buffer is empty or something throws.
  for (int64_t attempts = 0;;) {
    std::vector<BatchFailure> failures;
    try {
      failures = client_->SendMessageBatch(ctx, UrlLocked(ctx), send_buffer_);
    } catch (...) {
      send_buffer_.clear();  // a failed send drops the batch: nothing carries over to later calls
      throw;
    }
    ++attempts;
    std::vector<BatchEntry> again;
    for (const auto& failure : failures) {
      auto it = std::find_if(send_buffer_.begin(), send_buffer_.end(),
                             [&](const BatchEntry& e) { return e.Id == failure.id; });
      if (it == send_buffer_.end()) continue;
      // The service would refuse such an entry again, so it ends the call instead of being
      // repeated, and the other entries still buffered are dropped with it.
      if (failure.code == "InvalidParameterValue") {
        send_buffer_.clear();
        throw InvalidParameterValueError().New(failure.message);
      }
      again.push_back(*it);
    }
    send_buffer_ = std::move(again);
    if (send_buffer_.empty()) return;
    // The waits grow by triangular numbers: with retry_wait_ at 100 ms they are 100, 300 and 600
    // ms. A wait of zero sends again at once.
    if (retry_wait_.count() > 0) ctx.SleepFor(retry_wait_ * (attempts * (attempts + 1) / 2));
  }
}

std::chrono::milliseconds ReceiveBackoff(int failures) {
  // Widened to 64 bits because n * (n + 1) would overflow an int from n = 46341 on, before the cap
  // applies. 31 failures give 4960 ms; 32 would give 5280 and are cut to 5000.
  int64_t n = failures;
  return std::min(std::chrono::milliseconds(n * (n + 1) / 2 * 10), std::chrono::milliseconds(5000));
}

std::shared_ptr<MessageQueue> Queue::Read(const Context& ctx) {
  std::string url;
  {
    platform::concurrency::MutexLock lock(mu_);
    // Looked up before the task starts, so a failing lookup throws to the caller of Read instead
    // of ending up in the task's log.
    url = UrlLocked(ctx);
  }
  // The queue and the task that fills it, which ends (cancelled and joined) before the queue.
  struct Reading {
    MessageQueue messages{1};
    std::optional<platform::concurrency::Task> task;
  };
  auto reading = std::make_shared<Reading>();
  MessageQueue* messages = &reading->messages;
  // The task holds the client and a copy of the address, not the Queue, which may be gone before
  // it. It gets the message queue as a raw pointer: a shared one would make Reading own itself
  // through its task, and letting go would never stop it.
  reading->task.emplace(ctx, [client = client_, url, messages](const Context& task_ctx) {
    int failures = 0;
    while (!task_ctx.Done()) {
      std::vector<ReceivedMessage> received;
      try {
        received = client->ReceiveMessage(task_ctx, url, kReceiveWaitSeconds, kReceiveMaxMessages);
      } catch (...) {
        // An error after the context has ended is the expected end of a poll, so it is not logged.
        if (task_ctx.Done()) break;
        platform::log::Warn()
            .Err(platform::errors::FromCurrentException())
            .Msg("Failed to receive messages from SQS.");
        if (!task_ctx.SleepFor(ReceiveBackoff(++failures))) break;
        continue;
      }
      failures = 0;
      bool open = true;
      try {
        for (auto& msg : received) {
          if (!messages->Push(task_ctx, std::make_shared<Message>(std::move(msg)))) {
            open = false;
            break;
          }
        }
      } catch (const platform::errors::Error&) {
        break;  // the context ended while the queue was full
      }
      if (!open) break;
    }
    // The exits from the loop above all lead here, so a consumer blocked in Pop learns that
    // nothing more will come.
    messages->Close();
  });
  // Points at the queue but owns the whole Reading, so dropping the last reference also stops the
  // task.
  return std::shared_ptr<MessageQueue>(reading, messages);
}

void Queue::Complete(const Context& ctx, const aws_wrapper::Message& message) {
  const auto* own = dynamic_cast<const Message*>(&message);
  if (own == nullptr) {
    throw InvalidTypeError().Newf(
        "invalid type {} for message {} while completing the message processing",
        typeid(message).name(), message.ID());
  }
  std::string url;
  {
    platform::concurrency::MutexLock lock(mu_);
    url = UrlLocked(ctx);
  }
  // Deletion goes by the receipt handle of this delivery, not the message ID, and runs without the
  // lock.
  client_->DeleteMessage(ctx, url, own->ReceiptHandle());
}

std::shared_ptr<Queue> SQS::GetQueue(const std::string& name) {
  platform::concurrency::MutexLock lock(mu_);
  // The lookup inserts an empty pointer for a new name, filled on the next line under the same
  // lock, so concurrent first requests get one Queue.
  auto& queue = queues_[name];
  if (!queue) queue = std::make_shared<Queue>(client_, name, retry_wait_);
  return queue;
}

std::unique_ptr<SQS> New(const Context& ctx, const config::Config& cfg) {
  return std::make_unique<SQS>(std::make_shared<HttpClient>(cfg.AWSConfig(ctx)),
                               cfg.initial_retry_wait);
}

std::unique_ptr<SQS> NewWithClient(std::shared_ptr<const Client> client,
                                   const config::Config& cfg) {
  return std::make_unique<SQS>(std::move(client), cfg.initial_retry_wait);
}

}  // namespace aws_wrapper::sqs
