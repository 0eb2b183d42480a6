// The dead-letter stream: where the assembly worker files work that can never succeed, chosen
// from the environment.
//
//   DEAD_LETTER_QUEUE set        the message queue of that name (DLQ_STREAM_PROVIDER is ignored)
//   DLQ_STREAM_PROVIDER "NONE"   the no-op stream
//   neither set                  the log stream: one error line per dead letter, never failing
//   any other provider           the message queue named by DEAD_LETTER_QUEUE (an empty name,
//                                which the service refuses when the stream is flushed)
#pragma once

#include <memory>

#include "aws-wrapper/sqs/sqs.h"
#include "core/pkg/client/stream.h"

namespace core::client {

using platform::context::Context;

// Throws when the queue service cannot be made.
std::shared_ptr<Stream> NewDLQStreamFromEnv();

// The queue named by DEAD_LETTER_QUEUE on the process-wide service.
std::shared_ptr<Stream> NewSQSDLQStreamFromEnv();

// The process-wide queue service, made on first use with the default cloud configuration. A
// failure is thrown and nothing is kept, so the next call tries again.
std::shared_ptr<aws_wrapper::sqs::SQS> SQSSVC();

// Writes each dead letter as one error line "dead letter written to the log" with the fields
// "recordIDs" (of the event's records), "where" and "error" (the error's text, without the call
// stack the entry's message carries); never fails.
class LogDLQStream : public Stream {
 public:
  void Flush(const Context&) override {}
  void Write(const Context& ctx, std::shared_ptr<const StreamValue> value) override;
};

// A stream over a message queue: each value's JSON is one message.
class QueueStream : public Stream {
 public:
  explicit QueueStream(std::shared_ptr<aws_wrapper::sqs::Queue> queue) : queue_(std::move(queue)) {}
  void Flush(const Context& ctx) override { queue_->Flush(ctx); }
  void Write(const Context& ctx, std::shared_ptr<const StreamValue> value) override {
    queue_->Write(ctx, value->MarshalJSON());
  }
  const std::shared_ptr<aws_wrapper::sqs::Queue>& GetQueue() const { return queue_; }

 private:
  std::shared_ptr<aws_wrapper::sqs::Queue> queue_;
};

}  // namespace core::client
