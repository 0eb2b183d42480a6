#include "platform/concurrency/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <string>

namespace platform::concurrency {

void NameThisThread(std::string_view name) {
  constexpr size_t kMaxBytes = 15;  // the kernel's limit without the terminating zero
  const std::string kept(name.substr(0, std::min(name.size(), kMaxBytes)));
  pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace platform::concurrency
