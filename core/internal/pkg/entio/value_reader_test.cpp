#include "core/internal/pkg/entio/value_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

TEST(ValueReaderTest, ValuesAcrossChunkBorders) {
  // Strings with escapes and brackets, numbers and literals between brackets: the plain runs the
  // reader passes over at once must end exactly where the value's structure goes on.
  const std::vector<std::string> values = {
      R"({"a":"x\n]}","b":[1,2.5e3,-7],"c":"q\"}{\\","d":null,"e":[true,false,{}]})",
      R"(["",{"":""},[[]],"\\"])",
      R"({"id":"r1","n":12345678901234567890})",
  };
  std::string text;
  for (const std::string& v : values) text += v + "\n";
  for (size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
    ValueReader r(std::make_shared<ChunkedReader>(text, chunk));
    for (const std::string& v : values) {
      ValueReader::Result next = r.Next();
      ASSERT_EQ(next.status, ValueReader::Status::kValue) << "chunk " << chunk;
      EXPECT_EQ(next.text, v) << "chunk " << chunk;
    }
    EXPECT_EQ(r.Next().status, ValueReader::Status::kEnd) << "chunk " << chunk;
  }
  ValueReader cut(std::make_shared<ChunkedReader>(R"({"a":"b\"})", 2));
  EXPECT_EQ(cut.Next().status, ValueReader::Status::kTruncated);
}

}  // namespace
}  // namespace core::entio
