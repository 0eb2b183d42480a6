/*
 * Names short-lived threads and reads each name back through pthread.
 */
#include "platform/concurrency/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace platform::concurrency {
namespace {

TEST(ThreadNameTest, NamesTheCallingThreadUpToTheSystemsLimit) {
  for (const std::string name : {"bulk", "a-name-longer-than-the-limit"}) {
    char seen[64] = {};
    std::thread([&] {
      NameThisThread(name);
      pthread_getname_np(pthread_self(), seen, sizeof seen);
    }).join();
    // "bulk" is expected whole, the longer name cut to "a-name-longer-t".
    EXPECT_EQ(std::string(seen), name.substr(0, 15));
  }
}

}  // namespace
}  // namespace platform::concurrency
