/*
 * Makes one pool on the first call, sized 2 when hardware_concurrency reports 0 or 1.
 */
#include "platform/concurrency/shared_pool.h"

#include <algorithm>
#include <thread>

namespace platform::concurrency {

ThreadPool& SharedPool() {
  static ThreadPool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace platform::concurrency
