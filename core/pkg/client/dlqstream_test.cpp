/*
 * Checks which stream the environment selects and what the log stream writes for one dead letter.
 * Both tests change process-wide state, the environment variables or the log output, and put it
 * back at their end, so they must not run in parallel within one process.
 */
#include "core/pkg/client/dlqstream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/log/log.h"

namespace core::client {
namespace {

// Hands a fixed JSON text to a stream, so a test controls exactly what Write parses.
class Value : public StreamValue {
 public:
  explicit Value(std::string json) : json_(std::move(json)) {}
  std::string MarshalJSON() const override { return json_; }

 private:
  std::string json_;
};

// A null value removes the variable, which lets the table tell unset apart from set but empty.
void SetEnv(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

TEST(DLQStreamTest, TheEnvironmentChoosesTheStream) {
  setenv("AWS_REGION", "eu-west-1", 1);
  struct Case {
    const char* provider;
    const char* queue;
    const char* want;  // "noop", "log" or the queue's name
  } cases[] = {
      {nullptr, nullptr, "log"}, {"", "", "log"},      {"NONE", nullptr, "noop"},
      {"NONE", "dlq", "dlq"},    {"SQS", nullptr, ""}, {"KINESIS", "other", "other"},
  };
  for (const auto& c : cases) {
    SetEnv("DLQ_STREAM_PROVIDER", c.provider);
    SetEnv("DEAD_LETTER_QUEUE", c.queue);
    // Both variables are set or removed for every case, so nothing carries over from the case
    // before.
    std::shared_ptr<Stream> stream = NewDLQStreamFromEnv();
    // The dynamic type shows the choice; a queue stream is reported by its queue's name, so SQS
    // without a queue yields "".
    std::string got = std::dynamic_pointer_cast<NoopStream>(stream)     ? "noop"
                      : std::dynamic_pointer_cast<LogDLQStream>(stream) ? "log"
                      : std::dynamic_pointer_cast<QueueStream>(stream)
                          ? std::dynamic_pointer_cast<QueueStream>(stream)->GetQueue()->Name()
                          : "?";
    EXPECT_EQ(got, c.want) << (c.provider ? c.provider : "unset") << "/"
                           << (c.queue ? c.queue : "unset");
  }
  // One service, one queue object per name.
  setenv("DEAD_LETTER_QUEUE", "dlq", 1);
  // Shared pointers compare by address, so equality needs the very same queue object. The provider
  // is still KINESIS from the last case, which the queue name overrides.
  EXPECT_EQ(std::dynamic_pointer_cast<QueueStream>(NewDLQStreamFromEnv())->GetQueue(),
            std::dynamic_pointer_cast<QueueStream>(NewDLQStreamFromEnv())->GetQueue());
  unsetenv("DEAD_LETTER_QUEUE");
  unsetenv("DLQ_STREAM_PROVIDER");
}

TEST(DLQStreamTest, LogStreamWritesOneLinePerDeadLetter) {
  std::vector<std::string> lines;
  platform::log::SetOutput([&](std::string_view line) { lines.emplace_back(line); });
  LogDLQStream stream;
  const Context ctx = Context::Background();
  stream.Write(
      ctx,
      std::make_shared<Value>(
          R"({"errorMessage":"e.missing_data: no records\n\t/bin/local(+0x1f) [0x5f]\n\t/bin/local(+0x2f) [0x6f]",)"
          R"("data":{"Records":[)"
          R"({"PlanKey":"p","AssembleEvent":{"type":"ASSEMBLE","payload":[{"id":"a"},)"
          R"({"id":"b"}]}},{"AssembleEvent":{"type":"DISASSEMBLE",)"
          R"("payload":{"recordIDs":["c"]}}}]},"where":"ASSEMBLY","when":"t"})"));
  stream.Flush(ctx);
  // Drops the callback before the checks, because it refers to the local vector and a failed
  // ASSERT returns at once.
  platform::log::SetOutput(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  nlohmann::json line = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(line["level"], "error");
  // IDs come in record order: a and b from the assembly payload, then c from the disassembly
  // record's recordIDs.
  EXPECT_EQ(line["recordIDs"], nlohmann::json({"a", "b", "c"}));
  EXPECT_EQ(line["error"], "e.missing_data: no records");  // the text, not the stack
  EXPECT_EQ(line["where"], "ASSEMBLY");
}

}  // namespace
}  // namespace core::client
