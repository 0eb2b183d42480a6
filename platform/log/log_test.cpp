/*
 * Checks the logger through its public functions, comparing whole lines including their line
 * breaks. Most tests install a Capture, which redirects output into a vector and puts the level
 * back at the end. The tests of deferred lines and of fatal exit read standard error instead,
 * since deferral happens only there and the fatal line is written in a child process. Level and
 * output are process-wide, so tests set the level they depend on and leave no redirection behind.
 */
#include "platform/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace platform::log {
namespace {

using ::testing::ElementsAre;

// Captures the lines written while it lives and restores the previous level afterwards.
class Capture {
 public:
  Capture() : saved_(MinLevel()) {
    // The function holds this, so a Capture must outlive all logging done while it is installed.
    // The logger calls it under its own lock, so concurrent appends to lines_ are serialized.
    SetOutput([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The output is reset before lines_ is destroyed, so no later line reaches a dead vector.
  ~Capture() {
    SetOutput(nullptr);
    SetMinLevel(saved_);
  }
  // Takes no lock: read it only when no other thread is logging.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  Level saved_;
  std::vector<std::string> lines_;
};

TEST(LogTest, LineHoldsLevelFieldsErrorAndMessageInOrder) {
  Capture capture;
  SetMinLevel(Level::kInfo);
  Warn()
      .Field("attempt", 2)
      .Err(errors::Error("boom \"x\""))
      .Field("recordIDs", nlohmann::json::array({"a", "b"}))
      .Msg("trying again");
  Info("started", {{"entityID", "e1"}, {"count", 1.5}});
  // Whole floats without ".0", no HTML escapes, members of objects in key order.
  Info("values", {{"score", 2.0}, {"request", nlohmann::json::parse(R"({"b":1e21,"a":"<&>"})")}});
  EXPECT_THAT(capture.lines(),
              ElementsAre("{\"level\":\"warn\",\"attempt\":2,\"error\":\"boom \\\"x\\\"\","
                          "\"recordIDs\":[\"a\",\"b\"],\"message\":\"trying again\"}\n",
                          "{\"level\":\"info\",\"entityID\":\"e1\",\"count\":1.5,"
                          "\"message\":\"started\"}\n",
                          "{\"level\":\"info\",\"score\":2,\"request\":{\"a\":\"<&>\",\"b\":1e+21},"
                          "\"message\":\"values\"}\n"));
}

// Of five calls two get through: error (3) against a minimum of warn (2), and trace (-1) once the
// minimum is trace. Error against disabled (7) is dropped.
TEST(LogTest, LinesBelowTheMinimumLevelAreDropped) {
  Capture capture;
  SetMinLevel(Level::kWarn);
  Info("hidden");
  Debug().Field("a", 1).Msg("hidden");
  Error("shown");
  SetMinLevel(Level::kDisabled);
  Error("hidden");
  SetMinLevel(Level::kTrace);
  Trace("shown too");
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "{\"level\":\"error\",\"message\":\"shown\"}\n");
  EXPECT_EQ(capture.lines()[1], "{\"level\":\"trace\",\"message\":\"shown too\"}\n");
}

TEST(LogTest, PlainLinesCarryLocalDateAndTimeAtAnyLevel) {
  Capture capture;
  SetMinLevel(Level::kDisabled);
  // Taking the time on both sides keeps the test stable when the second changes during the call.
  std::time_t before = std::time(nullptr);
  Plain("METRIC EntityReport -2");
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string& line = capture.lines()[0];
  // "2006/01/02 15:04:05 text\n", the stamp of the local time between before and after.
  ASSERT_EQ(line.size(), 20 + std::string("METRIC EntityReport -2\n").size());
  // The date and time fill characters 0 to 18; the space after them is the 20th character counted
  // in the size check.
  EXPECT_EQ(line.substr(19), " METRIC EntityReport -2\n");
  std::tm local{};
  bool matched = false;
  // Tries every second in the span, normally one or two, since any of them may be the one stamped.
  for (std::time_t t = before; t <= after; ++t) {
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    matched = matched || line.substr(0, 19) == stamp;
  }
  EXPECT_TRUE(matched) << line;
}

// Uses no Capture, because with an output function set PlainDeferred passes each line on at once
// and nothing would wait.
TEST(LogTest, DeferredPlainLinesWaitAndKeepTheirOrder) {
  SetMinLevel(Level::kInfo);
  // Splits the output at line breaks and cuts the 20-character stamp from plain lines; a line
  // starting with '{' is JSON and is kept whole.
  auto tail = [](const std::string& out) {
    std::vector<std::string> texts;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      texts.push_back(out.substr(start, end - start).substr(out[start] == '{' ? 0 : 20));
    }
    return texts;
  };
  ::testing::internal::CaptureStderr();
  PlainDeferred("METRIC EntityReport 1");
  PlainDeferred("METRIC EntityReport 0");
  FlushDeferred();
  PlainDeferred("METRIC EntityReport -1");
  Info("after");  // the waiting line goes first
  // Enters an empty buffer, so its age is zero and it stays out of this capture.
  PlainDeferred("METRIC EntityReport 2");
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(tail(out),
              ElementsAre("METRIC EntityReport 1", "METRIC EntityReport 0",
                          "METRIC EntityReport -1", R"({"level":"info","message":"after"})"));
  // The last line still waits; the buffer's bound writes it with the lines that fill it.
  ::testing::internal::CaptureStderr();
  const std::string filler(100, 'x');
  // This makes 81 calls of 121 bytes each (20 for the stamp, 100 of filler, 1 for the line break),
  // 9801 in all, so the 8192 bound is passed. With the 42 bytes already waiting, the 68th call
  // reaches it.
  for (size_t i = 0; i < kDeferredBytes / filler.size(); ++i) PlainDeferred(filler);
  out = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> texts = tail(out);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "METRIC EntityReport 2");
  ::testing::internal::CaptureStderr();
  // Fillers added after that write are still waiting; draining them here keeps them out of later
  // tests' output.
  FlushDeferred();
  ::testing::internal::GetCapturedStderr();
}

TEST(LogTest, InvalidUtf8IsReplacedNotLost) {
  Capture capture;
  SetMinLevel(Level::kInfo);
  // The byte 0xff never occurs in UTF-8. It comes out as EF BF BD, the encoding of U+FFFD, and the
  // text around it is kept.
  Info("bad \xff byte");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], "{\"level\":\"info\",\"message\":\"bad \xEF\xBF\xBD byte\"}\n");
}

TEST(LogTest, PanicLineThrowsAfterWriting) {
  Capture capture;
  SetMinLevel(Level::kInfo);
  // The captured line proves the order: Msg writes first and throws afterwards.
  EXPECT_THROW(Panic().Msg("gone wrong"), errors::Error);
  EXPECT_THAT(capture.lines(), ElementsAre("{\"level\":\"panic\",\"message\":\"gone wrong\"}\n"));
}

TEST(LogTest, FatalLineEndsTheProcess) {
  // The statement runs in a child process, so its exit does not end the test run. The pattern is a
  // regular expression matched against the child's standard error, hence the escaped braces.
  EXPECT_EXIT(Fatal().Field("port", "x").Msg("could not start"), ::testing::ExitedWithCode(1),
              "\\{\"level\":\"fatal\",\"port\":\"x\",\"message\":\"could not start\"\\}");
}

TEST(LogTest, ParseLevel) {
  struct Case {
    std::string text;
    Level want;
  };
  // 127 and -128 are the ends of the accepted range and have no name of their own.
  for (const Case& c : std::vector<Case>{{"DEBUG", Level::kDebug},
                                         {"Trace", Level::kTrace},
                                         {"warn", Level::kWarn},
                                         {"disabled", Level::kDisabled},
                                         {"-1", Level::kTrace},
                                         {"3", Level::kError},
                                         {"127", static_cast<Level>(127)},
                                         {"-128", static_cast<Level>(-128)}}) {
    EXPECT_EQ(ParseLevel(c.text), c.want) << c.text;
  }
  // "128" and "-129" lie one step outside the range, and the last text does not even fit an int.
  // "1.5" and "2x" begin with a valid number but do not end with it.
  for (const char* bad : {"verbose", "", "128", "-129", "1.5", "2x", "99999999999"}) {
    EXPECT_THROW(ParseLevel(bad), errors::Error) << bad;
  }
}

TEST(LogTest, ConfigureFromEnvironment) {
  Capture capture;
  setenv("LOG_LEVEL", "DeBuG", 1);
  ConfigureFromEnvironment();
  EXPECT_EQ(MinLevel(), Level::kDebug);
  EXPECT_TRUE(capture.lines().empty());

  setenv("LOG_LEVEL", "verbose", 1);
  // The level was debug until here, so finding info afterwards shows that a bad value resets it
  // rather than keeping the previous one.
  ConfigureFromEnvironment();
  EXPECT_EQ(MinLevel(), Level::kInfo);
  ASSERT_EQ(capture.lines().size(), 1u);
  auto line = nlohmann::json::parse(capture.lines()[0]);
  EXPECT_EQ(line["level"], "warn");
  EXPECT_EQ(line["message"], "invalid log level configuration");
  EXPECT_EQ(line["levelStr"], "verbose");
  EXPECT_TRUE(line.contains("error"));

  setenv("LOG_LEVEL", "2", 1);
  ConfigureFromEnvironment();
  EXPECT_EQ(MinLevel(), Level::kWarn);
  // Clears the variable for later tests too; the level falls from warn back to info.
  unsetenv("LOG_LEVEL");
  ConfigureFromEnvironment();
  EXPECT_EQ(MinLevel(), Level::kInfo);
}

TEST(LogTest, ConcurrentLinesStayWhole) {
  Capture capture;
  SetMinLevel(Level::kInfo);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Info().Field("thread", t).Field("i", i).Msg("tick");
    });
  }
  // All threads must end before lines() is read; 4 threads of 200 lines give 800.
  for (auto& th : threads) th.join();
  ASSERT_EQ(capture.lines().size(), 800u);
  for (const auto& line : capture.lines()) {
    // Two lines mixed together would not parse as a single JSON object.
    EXPECT_NO_THROW(nlohmann::json::parse(line)) << line;
  }
}

}  // namespace
}  // namespace platform::log
