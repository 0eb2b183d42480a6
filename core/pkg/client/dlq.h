// The dead-letter stream: where the assembly worker files work that can never succeed.
//
// This build has no message-queue client. With neither DLQ_STREAM_PROVIDER nor DEAD_LETTER_QUEUE
// set, or the provider "NONE" and no queue, dead letters go to the no-op stream (the worker logs
// each one). Asking for a message queue (DEAD_LETTER_QUEUE set, or any provider other than
// "NONE") is refused with an Error naming the variables, so that a configuration that expects its
// dead letters to be kept is not run silently without them.
#pragma once

#include <memory>

#include "core/pkg/client/stream.h"

namespace core::client {

std::shared_ptr<Stream> NewDLQStreamFromEnv();

}  // namespace core::client
