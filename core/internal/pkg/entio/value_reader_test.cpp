#include "core/internal/pkg/entio/value_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/io/io.h"

namespace core::entio {
namespace {

// Hands out its text a few bytes per read, to exercise the reader across chunk borders.
class ChunkedReader : public platform::io::Reader {
 public:
  ChunkedReader(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min({size, chunk_, text_.size() - pos_});
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Everything the reader has not handed out yet: what it buffered, then the rest of the source.
std::string Rest(ValueReader& r) {
  std::string rest = r.TakeBuffered();
  char buf[7];
  while (size_t n = r.Source()->Read(buf, sizeof buf)) rest.append(buf, n);
  return rest;
}

TEST(ValueReaderTest, SkipLineIfTakesOnlyAnAcceptedWholeLine) {
  const std::string header = R"({"a":"x\n]}","b":[1,2]})";
  struct Case {
    std::string text;
    bool accept;
    bool skipped;
  };
  const Case cases[] = {
      {" \n" + header + "\n{\"id\":1}\n", true, true},
      {header + "\n{\"id\":1}\n", false, false},  // refused: Next reads the value as ever
      {header, true, false},                      // no line feed: never taken
      {header + " \n{\"id\":1}\n", true, false},  // the line is more than the value
  };
  for (const Case& c : cases) {
    for (size_t chunk : {1u, 3u, 4096u}) {
      ValueReader r(std::make_shared<ChunkedReader>(c.text, chunk));
      bool skipped =
          r.SkipLineIf([&](std::string_view line) { return c.accept && line == header; });
      EXPECT_EQ(skipped, c.skipped) << c.text << " chunk " << chunk;
      if (skipped) {
        EXPECT_EQ(Rest(r), "\n{\"id\":1}\n");
        continue;
      }
      ValueReader::Result next = r.Next();
      EXPECT_EQ(next.status, ValueReader::Status::kValue);
      EXPECT_EQ(next.text, header) << c.text << " chunk " << chunk;
    }
  }
}

}  // namespace
}  // namespace core::entio
