#include "platform/json/pull_reader.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "platform/errors/errors.h"

namespace platform::json {
namespace {

std::string Nested(size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// Runs f on a thread with a stack of the given size, as a worker with a small stack would.
void RunOnStack(size_t stack_size, std::function<void()> f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string ReadError(PullReader& in) {
  try {
    in.SkipValue();
  } catch (const errors::Error& e) {
    return e.Text();
  }
  return "no error";
}

TEST(PullReaderTest, NestingDeeperThanTheBoundIsAReadError) {
  std::string too_deep = Nested(kMaxDepth + 1);
  PullReader text(too_deep);
  EXPECT_EQ(ReadError(text), "invalid JSON at line 1, column " + std::to_string(kMaxDepth + 1) +
                                 ": exceeded max depth");

  // A value built in memory deeper than any text may be is refused the same way when replayed.
  Json deep = 1;
  for (size_t i = 0; i <= kMaxDepth; ++i) deep = Json::array({std::move(deep)});
  PullReader parsed(PullReader::kParsed, deep);
  EXPECT_EQ(ReadError(parsed), "exceeded max depth");
  EXPECT_THROW(Write(deep), errors::Error);
}

TEST(PullReaderTest, TheDeepestValueFitsASmallThreadStack) {
  // Every recursive step a stored value goes through, at the deepest nesting allowed, on a 2 MB
  // stack: a quarter of what the system's threads get, with room for AddressSanitizer's frames.
  std::string text = Nested(kMaxDepth);
  bool done = false;
  RunOnStack(2 << 20, [&] {
    Json parsed = Parse(text);
    Json copy = parsed;
    EXPECT_EQ(copy, parsed);
    EXPECT_EQ(Write(copy), text);
    PullReader from_text(text);
    EXPECT_EQ(from_text.ReadValue(), parsed);
    PullReader from_value(PullReader::kParsed, parsed);
    EXPECT_EQ(from_value.ReadValue(), parsed);
    done = true;
  });
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace platform::json
