#include "platform/errors/fault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace platform::errors {
namespace {

using ::testing::StartsWith;

const Namespace kApp("app");
const ErrorType kPanic(kApp, "panic");

// A guard as the system writes one: the fault it caught, described where it was caught.
template <typename Throw>
Fault Guard(Throw fault) {
  try {
    fault();
  } catch (...) {
    return Fault::Current();
  }
  ADD_FAILURE() << "nothing was thrown";
  return Fault(nullptr);
}

struct Oddity {};  // neither an Error nor a standard exception

TEST(FaultTest, SaysWhatTheFaultIsAndWhereTheGuardCaughtIt) {
  const Error classified = kPanic.New("broken");
  struct Case {
    std::string name;
    Fault fault;
    std::string what;
    std::string detail_prefix;  // the detail also holds the stack of a classified Error
  } cases[] = {
      {"standard exception", Guard([] { throw std::logic_error("no record list"); }),
       "no record list", "no record list"},
      {"plain error", Guard([] { throw Error("disk gone"); }), "disk gone", "disk gone"},
      {"classified error", Guard([&] { throw classified; }), "app.panic: broken",
       "app.panic: broken\n\t"},
      {"anything else", Guard([] { throw Oddity{}; }), "unknown fault", "unknown fault"},
      {"nothing", Fault(nullptr), "unknown fault", "unknown fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fault.What(), c.what);
    EXPECT_THAT(c.fault.Detail(), StartsWith(c.detail_prefix));
    EXPECT_FALSE(c.fault.Stack().empty());
    EXPECT_EQ(c.fault.Report(), c.fault.Detail() + "\n\n" + c.fault.Stack() + "\n");

    const Error internal = c.fault.ToError(kPanic);
    EXPECT_TRUE(IsOfType(internal, kPanic));
    EXPECT_EQ(internal.Message(),
              "recovering from panic: " + c.what + ", stack: " + c.fault.Stack());
  }
}

}  // namespace
}  // namespace platform::errors
