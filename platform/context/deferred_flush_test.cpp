/*
 * Records which callbacks a DeferredFlush calls on each Run, what a throwing one changes, and
 * which contexts lead to it.
 */
#include "platform/context/deferred_flush.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::context {
namespace {

// The addresses are the keys; the numbers are not read.
const int kFirst = 1;
const int kSecond = 2;

TEST(DeferredFlushTest, RunsEachKeyOnceInOrderAndForgetsThem) {
  DeferredFlush flush;
  std::vector<std::string> ran;
  flush.Add(&kFirst, [&] { ran.push_back("first"); });
  flush.Add(&kSecond, [&] { ran.push_back("second"); });
  flush.Add(&kFirst, [&] { ran.push_back("first again"); });
  flush.Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  flush.Run();
  EXPECT_EQ(ran.size(), 2u);
  // Added after a Run: the next Run carries it.
  flush.Add(&kFirst, [&] { ran.push_back("first later"); });
  flush.Run();
  EXPECT_EQ(ran.back(), "first later");
}

TEST(DeferredFlushTest, AFailureStopsNoOtherFlushAndIsRethrown) {
  DeferredFlush flush;
  bool second_ran = false;
  flush.Add(&kFirst, [] { throw errors::Error("disk gone"); });
  flush.Add(&kSecond, [&] { second_ran = true; });
  try {
    flush.Run();
    FAIL() << "a failed flush was reported as done";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Text(), "disk gone");
  }
  EXPECT_TRUE(second_ran);
  // The failed flush left the list with the others, so this Run neither retries it nor throws
  // again: its success does not undo the earlier failure.
  EXPECT_NO_THROW(flush.Run());
}

TEST(DeferredFlushTest, CarriedByDerivedContextsOnly) {
  EXPECT_EQ(DeferredFlushOf(Context::Background()), nullptr);
  auto flush = std::make_shared<DeferredFlush>();
  Context carrying = WithDeferredFlush(Context::Background(), flush);
  auto [derived, cancel] = WithCancel(carrying);
  // derived holds no value itself; the look-up climbs to carrying and gives the same object, not a
  // copy.
  EXPECT_EQ(DeferredFlushOf(derived), flush);
  cancel();
}

}  // namespace
}  // namespace platform::context
