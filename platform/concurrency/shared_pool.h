// The process-wide bounded pool for short fork/join work of many tasks (such as one repository
// write per key), so that such work never starts a thread per item. Sized to the machine's
// hardware threads (at least 2), made at first use and kept for the life of the process.
#pragma once

#include "platform/concurrency/thread_pool.h"

namespace platform::concurrency {

ThreadPool& SharedPool();

}  // namespace platform::concurrency
