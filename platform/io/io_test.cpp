/*
 * Checks the gzip streams, the file functions and the pipe through their public interfaces, mostly
 * by writing data, reading it back and comparing. In-memory readers and a string-collecting writer
 * stand at the ends of the gzip streams, so those tests need no files. The file test works in its
 * own temporary directory, and the pipe test runs its writer on a second thread because a write
 * waits for the reader.
 */
#include "platform/io/io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/errors/errors.h"
#include "platform/io/file.h"
#include "platform/io/gzip.h"
#include "platform/io/pipe.h"

namespace platform::io {
namespace {

class StringWriter : public Writer {
 public:
  void Write(std::string_view d) override { out.append(d); }
  std::string out;
};

TEST(Gzip, RoundTripAndRefusesPlainText) {
  std::string text;
  // Makes 208,890 bytes, more than three 64 KiB buffers, so reader and writer must both go round
  // their loops.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  StringWriter sink;
  auto gz = NewGzipWriter(sink);
  gz->Write(text.substr(0, 1000));
  gz->Write(text.substr(1000));
  gz->Close();
  ASSERT_GT(sink.out.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(sink.out[0]), 0x1f);
  StringReader compressed(sink.out);
  auto r = NewGzipReader(compressed);
  EXPECT_EQ(ReadAll(*r), text);

  // The first byte is not 0x1f, so making the reader already throws, before any Read.
  StringReader plain("{\"not\": \"gzip\"}\n");
  EXPECT_THROW(NewGzipReader(plain), errors::Error);
  StringReader empty("");
  EXPECT_THROW(NewGzipReader(empty), errors::Error);
}

// Hands out its bytes one at a time.
class TrickleReader : public Reader {
 public:
  explicit TrickleReader(std::string data) : data_(std::move(data)) {}
  size_t Read(char* buffer, size_t size) override {
    // One byte per call makes the gzip reader loop for the two magic bytes and refill its input at
    // every step, including the border between members.
    if (size == 0 || pos_ == data_.size()) return 0;
    buffer[0] = data_[pos_++];
    return 1;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

std::string Compress(const std::string& text) {
  StringWriter sink;
  auto gz = NewGzipWriter(sink);
  gz->Write(text);
  gz->Close();
  return sink.out;
}

TEST(Gzip, ConcatenatedMembersAndTinyReads) {
  // Two complete gzip streams back to back must read as one text.
  std::string two = Compress("first\n") + Compress("second\n");
  StringReader whole(two);
  EXPECT_EQ(ReadAll(*NewGzipReader(whole)), "first\nsecond\n");
  TrickleReader trickle(two);
  EXPECT_EQ(ReadAll(*NewGzipReader(trickle)), "first\nsecond\n");
  StringReader empty_text(Compress(""));
  EXPECT_EQ(ReadAll(*NewGzipReader(empty_text)), "");
}

TEST(Gzip, TruncatedStreamFails) {
  StringWriter sink;
  auto gz = NewGzipWriter(sink);
  gz->Write(std::string(100000, 'x'));
  gz->Close();
  // Half of the output still holds the whole gzip header, so the reader is made without error and
  // the failure comes while reading.
  StringReader cut(sink.out.substr(0, sink.out.size() / 2));
  auto r = NewGzipReader(cut);
  EXPECT_THROW(ReadAll(*r), errors::Error);
}

TEST(File, WriteReadRemoveAndErrors) {
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("io_test_" + std::to_string(::getpid()));
  std::string nested = (dir / "a" / "b").string();
  MakeDirs(nested, 0750);
  std::string path = nested + "/f.txt";
  auto w = CreateFile(path);
  w->Write("hello");
  w->Close();
  auto r = OpenFile(path);
  EXPECT_EQ(ReadAll(*r), "hello");
  r->Close();
  RemoveFile(path);
  try {
    OpenFile(path);
    // Reached only if the open did not throw.
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Text(), "open " + path + ": no such file or directory");
  }
  EXPECT_THROW(RemoveFile(path), errors::Error);
  std::filesystem::remove_all(dir);
}

TEST(Pipe, WriterWaitsForTheReaderAndErrorsCross) {
  auto [r, w] = NewPipe();
  // The thread borrows the writer by raw pointer; w stays owned by the test, which joins the
  // thread before leaving.
  std::thread writer([w = w.get()] {
    w->Write("abc");
    w->Write("def");
    w->CloseWithError(errors::Error("boom"));
  });
  // Smaller than a write on purpose: "abc" arrives as "ab" and "c", and the writer goes on to
  // "def" after the "c" was taken.
  char buf[2];
  // Declared outside the try block so that the bytes received before the error can be compared
  // afterwards.
  std::string got;
  try {
    while (size_t n = r->Read(buf, sizeof buf)) got.append(buf, n);
    FAIL() << "expected the writer's error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Text(), "boom");
  }
  writer.join();
  EXPECT_EQ(got, "abcdef");

  auto [r2, w2] = NewPipe();
  // With the reader closed, a write must fail at once instead of waiting for someone to take its
  // bytes.
  r2->Close();
  EXPECT_THROW(w2->Write("x"), errors::Error);
}

}  // namespace
}  // namespace platform::io
