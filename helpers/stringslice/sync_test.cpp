/*
 * Checks that a snapshot stays fixed after later appends and that parallel appends lose nothing.
 */
#include "helpers/stringslice/sync.h"

#include <gtest/gtest.h>

#include <thread>

namespace helpers::stringslice {
namespace {

TEST(Synchronized, SnapshotsDoNotSeeLaterAdds) {
  Synchronized s;
  EXPECT_TRUE(s.AsSlice().empty());
  s.Add({"a", "b"});
  auto before = s.AsSlice();
  // Naming the vector type selects the other Add overload; the braces above use the initializer
  // list.
  s.Add(std::vector<std::string>{"c"});
  EXPECT_EQ(before, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.AsSlice(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Synchronized, ConcurrentAddsAreAllKept) {
  Synchronized s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&s] {
      for (int i = 0; i < 100; ++i) s.Add({"x"});
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads with 100 appends each; a lost update would leave fewer.
  EXPECT_EQ(s.AsSlice().size(), 800u);
}

}  // namespace
}  // namespace helpers::stringslice
