/*
 * Tests entity files from the outside: what goes in through Create and Save is read back through
 * Open, and texts the writer would not produce are put into the storage by hand to see how they
 * fail. SaveWith hides the two-task way of writing, in which one thread fills the file while the
 * other saves it. The parameterised tests repeat on memory and directory storages, with and
 * without a .gz key; later ones use memory or a failing saver. ValueReader and
 * NormalizeLineBreakReader are tested on their own over a reader with a settable chunk size, so
 * that borders fall inside values.
 */
#include "core/internal/pkg/entio/entio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/pkg/entio/value_reader.h"
#include "core/pkg/client/fs_storage.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/client/storedamage.h"
#include "core/pkg/e/e.h"
#include "platform/errors/errors.h"
#include "platform/errors/testing.h"
#include "platform/io/file.h"

namespace core::entio {
namespace {

using platform::errors::ErrorOf;
namespace errors = platform::errors;
using platform::context::Context;
using platform::json::Json;
using plugin_api::Record;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Context Ctx() {
  // A readable file keeps retrying to open its key until the deadline, so the context has to carry
  // one.
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(5)).first;
}

Record R(const std::string& id, double x) { return Record{.ID = id, .Data = Json{{"x", x}}}; }

std::vector<std::string> IDs(model::RecordSequence seq) {
  // An error in the sequence passes through here and the IDs gathered so far are lost, so a test
  // that needs both has to loop by itself.
  std::vector<std::string> ids;
  while (auto r = seq.Next()) ids.push_back(r->ID);
  return ids;
}

// Writes a file as the system does: one task fills it, this one streams it into the storage.
void SaveWith(Saver& saver, const std::string& key, const std::function<void(model::File&)>& fill) {
  std::shared_ptr<model::File> file = Create();
  std::thread writer([&] {
    // This runs on its own thread, where an escaping exception would end the process. Faults have
    // to reach the test through the pipe and Save instead.
    fill(*file);
    file->Close();
  });
  try {
    Save(Ctx(), saver, key, *file);
  } catch (...) {
    // The thread must be joined on the failing path too: destroying a joinable std::thread
    // terminates the program, and the thread still uses file and fill by reference.
    writer.join();
    throw;
  }
  writer.join();
}

std::shared_ptr<model::EntityHeader> Header(std::vector<std::string> nodes) {
  auto h = model::NewEntityHeader();
  // Builds a star around the first name: a, b, c gives the edges a-b and a-c. Nodes come in only
  // through edges, so a single name gives a header with an empty graph.
  for (size_t i = 1; i < nodes.size(); ++i) h->AddEdge(nodes[0], nodes[i], "R", 90);
  return h;
}

// Storage kinds the files must work with: in memory, and in a directory, plain and gzip.
struct StorageCase {
  std::string name;
  bool on_disk;
  std::string suffix;
};

class EntityFileTest : public ::testing::TestWithParam<StorageCase> {
 protected:
  void SetUp() override {
    if (GetParam().on_disk) {
      char tmpl[] = "/tmp/entio_test_XXXXXX";
      // mkdtemp writes the unique name into tmpl, which is why that is a writable array and not a
      // pointer to a literal.
      dir_ = ::mkdtemp(tmpl);
      storage_ = std::make_shared<client::FSEntityStorageRepo>(dir_);
    } else {
      storage_ = std::make_shared<client::MemoryEntityStorageRepo>();
    }
  }
  void TearDown() override {
    storage_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string Key(const std::string& name) {
    // The slash places the file in a subdirectory, which a directory storage has to create by
    // itself when it writes.
    return "date=x/" + name + ".jsonl" + GetParam().suffix;
  }
  // Stores text under key as is (to build files the writer would never write).
  void Put(const std::string& key, const std::string& text) {
    auto w = storage_->NewWriter(Ctx(), key);
    w->Write(text);
    w->Close();
  }
  std::string Get(const std::string& key) {
    auto r = storage_->NewReader(Ctx(), key);
    std::string text = platform::io::ReadAll(*r);
    r->Close();
    return text;
  }

  std::string dir_;
  std::shared_ptr<client::EntityStorageRepo> storage_;
};

TEST_P(EntityFileTest, WrittenFileReadsBack) {
  const std::string key = Key("e1");
  SaveWith(*storage_, key, [](model::File& f) {
    f.WriteHeader(*Header({"a", "b"}));
    f.WriteRecord(R("a", 1));
    f.WriteRecord(R("b", 2));
  });
  std::string text = Get(key);
  // One header and two records make three lines, each closed by its own line feed.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_THAT(text, HasSubstr(R"({"id":"a","data":{"x":1},"meta":null})"
                              "\n"));

  // Reads the file past the storage, because the storage unpacks what it returns; a gzip stream
  // starts with the bytes 1f 8b. The memory storage has no raw file to look at.
  if (GetParam().on_disk && !GetParam().suffix.empty()) {
    std::ifstream raw(dir_ + "/" + key, std::ios::binary);
    char magic[2] = {};
    raw.read(magic, 2);
    EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(magic[1]), 0x8b);
  }

  auto file = Open(storage_, key);
  auto header = file->Header(Ctx());
  EXPECT_THAT(header->Nodes(), ElementsAre("a", "b"));
  EXPECT_EQ(header->Edges().size(), 1u);
  auto records = file->Records(Ctx());
  auto a = records.Next();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, R("a", 1));
  EXPECT_EQ(records.Next()->ID, "b");
  EXPECT_FALSE(records.Next());
  file->Close();
}

TEST_P(EntityFileTest, RecordTextIsWrittenWithoutHtmlEscapes) {
  const std::string key = Key("e2");
  plugin_api::Record r = R("a", 1);
  r.Data["name"] = "<Tom & Jerry>";
  SaveWith(*storage_, key, [&](model::File& f) {
    f.WriteHeader(*Header({"a"}));
    f.WriteRecord(r);
  });
  // Angle brackets and the ampersand must be stored as they are, and the record must also come
  // back equal, so both the stored text and the round trip are checked.
  EXPECT_THAT(Get(key), HasSubstr(R"("name":"<Tom & Jerry>")"));
  auto file = Open(storage_, key);
  file->Header(Ctx());
  EXPECT_EQ(*file->Records(Ctx()).Next(), r);
  file->Close();
}

TEST_P(EntityFileTest, HeaderWithAndWithoutEdges) {
  const std::string plain = Key("plain");
  const std::string versions = Key("versions");
  SaveWith(*storage_, plain, [](model::File& f) { f.WriteHeader(*Header({"r1", "r2"})); });
  SaveWith(*storage_, versions, [](model::File& f) {
    f.WriteHeader(*Header({"r1", "r2", "r1:2"}));
  });

  model::DecodeOptions skip{model::SkipEdges()};
  auto h1 = Open(storage_, plain)->Header(Ctx(), skip);
  EXPECT_EQ(h1->NodeCount(), 2u);
  EXPECT_TRUE(h1->Edges().empty());
  // Skipping edges is not absolute: with r1:2 among the nodes next to r1, both edges are still
  // read (r1 to r2 and r1 to r1:2), while the plain file above gives none.
  auto h2 = Open(storage_, versions)->Header(Ctx(), skip);
  EXPECT_EQ(h2->Edges().size(), 2u);
  EXPECT_EQ(Open(storage_, plain)->Header(Ctx())->Edges().size(), 1u);
}

TEST_P(EntityFileTest, RawRecordLinesCopyIntoANewFile) {
  const std::string old_key = Key("old");
  // Blank lines and a last line without its line feed are tolerated.
  Put(old_key, R"({"recordIDs":["a","b"],"edges":[],"duplicates":{}})"
               "\n"
               R"({"id":"a","data":{"x":1},"meta":null})"
               "\n\n"
               R"({"id":"b","data":{"x":2},"meta":null})");
  auto old_file = Open(storage_, old_key);
  // Reading the header first leaves the stream right behind its closing brace, so the raw lines
  // start with the header's line feed, which the records reader drops.
  old_file->Header(Ctx());
  auto lines = old_file->RecordsReader(Ctx());

  const std::string new_key = Key("new");
  SaveWith(*storage_, new_key, [&](model::File& f) {
    f.WriteHeader(*Header({"a", "b", "c"}));
    // The copied text ends without a line feed, and record c must still start on a line of its
    // own. The blank line between a and b is passed on untouched.
    f.WriteRecordsFromReader(*lines);
    f.WriteRecord(R("c", 3));
  });
  std::string text = Get(new_key);
  EXPECT_THAT(text, HasSubstr("\n"
                              R"({"id":"a","data":{"x":1},"meta":null})"
                              "\n\n"
                              R"({"id":"b","data":{"x":2},"meta":null})"
                              "\n"
                              R"({"id":"c","data":{"x":3},"meta":null})"
                              "\n"));
  auto file = Open(storage_, new_key);
  EXPECT_THAT(IDs(file->Records(Ctx())), ElementsAre("a", "b", "c"));
}

TEST_P(EntityFileTest, PeekLeavesRecordsToBeReadAgain) {
  const std::string key = Key("peek");
  SaveWith(*storage_, key, [](model::File& f) {
    f.WriteHeader(*Header({"a", "b"}));
    f.WriteRecord(R("a", 1));
    f.WriteRecord(R("b", 2));
  });
  auto file = Open(storage_, key);
  // Without a prior Header the header is skipped.
  EXPECT_THAT(IDs(file->PeekRecords(Ctx())), ElementsAre("a", "b"));
  // The second peek can no longer come from the stream, which the first one used up; it reads the
  // lines kept in memory.
  EXPECT_THAT(IDs(file->PeekRecords(Ctx())), ElementsAre("a", "b"));
  auto peek_without_data = file->PeekRecords(Ctx(), {.skip_record_data = true});
  auto first = peek_without_data.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ID, "a");
  EXPECT_EQ(first->Data, Json::object());
  // The peek has to run to its end, as only then can the records be read again; the loop body has
  // nothing to do.
  while (peek_without_data.Next()) {
  }
  EXPECT_THAT(IDs(file->Records(Ctx())), ElementsAre("a", "b"));
  EXPECT_THAT(ErrorOf([&] { file->Records(Ctx()).Next(); }),
              "tried to read records multiple times or after close");
  EXPECT_NO_THROW(file->Close());

  // After a peek the raw lines come from memory, exactly as stored.
  auto again = Open(storage_, key);
  EXPECT_THAT(IDs(again->PeekRecords(Ctx())), ElementsAre("a", "b"));
  EXPECT_EQ(platform::io::ReadAll(*again->RecordsReader(Ctx())),
            R"({"id":"a","data":{"x":1},"meta":null})"
            "\n"
            R"({"id":"b","data":{"x":2},"meta":null})"
            "\n");
}

TEST_P(EntityFileTest, LargeFilesReadAcrossBufferBorders) {
  // A header and record lines much larger than one read of the storage.
  std::vector<std::string> nodes;
  for (int i = 0; i < 3000; ++i) nodes.push_back("record-" + std::to_string(i));
  std::string lines;
  // Padding of 0 to 96 characters makes the line lengths drift, so that line ends fall at many
  // different offsets of the read buffers.
  for (int i = 0; i < 3000; ++i) {
    lines += R"({"id":")" + nodes[i] + R"(","data":{"s":")" + std::string(i % 97, 'x') +
             R"("},"meta":null})" + "\n";
  }
  const std::string key = Key("large");
  Put(key, platform::json::Write(Json{{"recordIDs", nodes}}) + "\n" + lines);

  auto peeked = Open(storage_, key);
  EXPECT_EQ(peeked->Header(Ctx())->NodeCount(), nodes.size());
  EXPECT_EQ(IDs(peeked->PeekRecords(Ctx())), nodes);
  EXPECT_EQ(platform::io::ReadAll(*peeked->RecordsReader(Ctx())), lines);

  // Without a peek the same content has to come straight from the stream, once decoded and once
  // raw.
  auto direct = Open(storage_, key);
  EXPECT_EQ(IDs(direct->Records(Ctx())), nodes);
  auto raw = Open(storage_, key);
  EXPECT_EQ(platform::io::ReadAll(*raw->RecordsReader(Ctx())), lines);
}

INSTANTIATE_TEST_SUITE_P(Storages, EntityFileTest,
                         ::testing::Values(StorageCase{"Memory", false, ""},
                                           StorageCase{"MemoryGzipKey", false, ".gz"},
                                           StorageCase{"Directory", true, ""},
                                           StorageCase{"DirectoryGzip", true, ".gz"}),
                         [](const auto& test) { return test.param.name; });

class EntityFileReadTest : public ::testing::Test {
 protected:
  // Each call overwrites the same key, and Open is lazy, so a file has to be read before the next
  // call replaces its text. The key k is also the file name that the error texts quote.
  std::shared_ptr<model::File> FileOf(const std::string& text, LineBounds bounds = {}) {
    auto w = storage_->NewWriter(Ctx(), "k");
    w->Write(text);
    w->Close();
    return Open(storage_, "k", bounds);
  }
  std::shared_ptr<client::MemoryEntityStorageRepo> storage_ =
      std::make_shared<client::MemoryEntityStorageRepo>();
};

const char kHeader[] = R"({"recordIDs":[],"edges":[],"duplicates":{}})";

// What was read back of a file is what this system wrote: a line that does not decode, or one past
// its bound, is store damage, named by file and line.
TEST_F(EntityFileReadTest, BrokenRecordLineIsDamageNamedByItsLine) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;
    std::string error;
    size_t record_bound = kMaxRecordLineBytes;
  };
  const std::string h = kHeader;
  const std::string line3 = "the store is damaged: entity file k line 3 ";
  const std::string line2 = "the store is damaged: entity file k line 2 ";
  // The cases break in different ways: no JSON, an unclosed object, an array for a record, an ID
  // of the wrong type, nesting 10001 brackets deep, a raw control byte, a byte that is not valid
  // UTF-8, and a line over its bound. The ids are the records that must still be delivered before
  // the error.
  const Case cases[] = {
      {h + "\n{\"id\":\"a\"}\nnot json\n{\"id\":\"c\"}\n", {"a"}, line3 + "does not decode: "},
      {h + "\n\n\n{\"id\":\"a\"}\n\n{\"id\":\"b\"\n", {"a"}, line3 + "does not decode: "},
      {h + "\n[1]\n", {}, line2 + "does not decode: "},
      {h + "\n{\"id\":5}\n", {}, line2 + "does not decode: "},
      {h + "\n{\"id\":\"a\",\"data\":{\"x\":" + std::string(10001, '[') + std::string(10001, ']') +
           "}}\n",
       {},
       line2 + "does not decode: "},
      {h + "\n{\"id\":\"a\"}\n{\"id\":\"b\x01\"}\n", {"a"}, line3 + "does not decode: "},
      {h + "\n{\"id\":\"a\"}\n{\"id\":\"b\xff\"}\n", {"a"}, line3 + "does not decode: "},
      {h + "\n{\"id\":\"a\"}\n{\"id\":\"b\",\"data\":{\"n\":\"" + std::string(200, 'x') + "\"}}\n",
       {"a"},
       line3 + "is longer than 100 bytes, the bound of a record line",
       100},
  };
  for (const Case& c : cases) {
    std::string full_text;  // the error text of a full read, which one without data must match
    // The full read has to come first, since it fills full_text. The read without data is then
    // held to the very same message, so skipping data must neither hide nor reword the damage.
    for (bool skip_data : {false, true}) {
      auto seq = FileOf(c.text, {.record = c.record_bound})
                     ->Records(Ctx(), {.skip_record_data = skip_data});
      std::vector<std::string> ids;
      try {
        while (auto r = seq.Next()) ids.push_back(r->ID);
        ADD_FAILURE() << c.text;
      } catch (const errors::Error& err) {
        EXPECT_TRUE(client::IsStoreDamaged(err)) << err.Text();
        EXPECT_FALSE(errors::IsOfType(err, e::InvalidJSON())) << err.Text();
        EXPECT_THAT(err.Text(), StartsWith(c.error)) << c.text;
        if (!skip_data) full_text = err.Text();
        EXPECT_EQ(err.Text(), full_text) << c.text;
      }
      EXPECT_EQ(ids, c.ids) << c.text;
      EXPECT_FALSE(seq.Next());  // the sequence ends after its error
    }
  }
}

TEST_F(EntityFileReadTest, BracesAndQuotesInsideStringsDoNotEndAValue) {
  // The records follow the header on its own line, parted by nothing or by a space: a value ends
  // where its brackets close, not at a line feed. The first ID holds braces and an escaped quote,
  // and s ends in an escaped backslash, which must not be taken as escaping the quote after it.
  auto file =
      FileOf(std::string(kHeader) + R"({"id":"a}{\"","data":{"s":"]\\","t":["{"]}} {"id":"b"})"
                                    "\n");
  auto seq = file->Records(Ctx());
  auto a = seq.Next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ID, "a}{\"");
  EXPECT_EQ(a->Data["s"], "]\\");
  EXPECT_EQ(seq.Next()->ID, "b");
  EXPECT_FALSE(seq.Next());
}

TEST_F(EntityFileReadTest, BrokenHeaderIsDamage) {
  const std::string line1 = "the store is damaged: entity file k line 1 (the header) ";
  // The headers are cut short, carry a timestamp that does not decode, are an array in place of an
  // object, exceed the bound of 100, or are not there at all.
  const struct {
    std::string text;
    std::string error;
  } kCases[] = {
      {"{\"recordIDs\":[", line1 + "does not decode: "},
      {"{\"createTimestamp\":\"c\"}\n", line1 + "does not decode: "},
      {"[1]\n", line1 + "does not decode: "},
      {"{\"recordIDs\":[\"" + std::string(200, 'r') + "\"]}\n",
       line1 + "is longer than 100 bytes, the bound of a header"},
      {"", "the store is damaged: entity file k is empty"},
  };
  for (const auto& c : kCases) {
    try {
      FileOf(c.text, {.header = 100, .record = 100})->Header(Ctx());
      ADD_FAILURE() << c.text;
    } catch (const errors::Error& err) {
      EXPECT_TRUE(client::IsStoreDamaged(err)) << err.Text();
      EXPECT_THAT(err.Text(), StartsWith(c.error));
    }
  }
  // Skipping a broken header before the records fails the same way.
  std::string err = ErrorOf([&] { FileOf("{\"a\":]\n{}\n")->Records(Ctx()).Next(); });
  EXPECT_THAT(err, StartsWith(line1 + "does not decode: "));
  // The record bound of 1000 would admit this line of 204 bytes, so the failure shows that the
  // header bound of 100 also holds when the header is only skipped.
  err = ErrorOf([&] {
    FileOf("[\"" + std::string(200, 'r') + "\"]\n{}\n", {.header = 100, .record = 1000})
        ->Records(Ctx())
        .Next();
  });
  EXPECT_THAT(err, StartsWith(line1 + "is longer than 100 bytes"));
}

TEST_F(EntityFileReadTest, ExpectedHeaderIsPassedUncheckedAndADamagedOneStillFound) {
  SaveWith(*storage_, "w", [](model::File& f) {
    f.WriteHeader(*Header({"a", "b"}));
    f.WriteRecord(R("a", 1));
  });
  auto written = storage_->NewReader(Ctx(), "w");
  std::string text = platform::io::ReadAll(*written);
  written->Close();
  const std::string header = text.substr(0, text.find('\n'));
  const HeaderDigest digest = HeaderDigestOf(header);
  auto expecting = [&](const std::string& content) {
    auto file = FileOf(content);
    // The expectation is set before the first read because it has no effect later, as the end of
    // the test shows.
    ExpectHeader(*file, digest);
    EXPECT_EQ(ExpectedHeader(*file), digest);
    return file;
  };
  // Every way of reading the records gets past the expected header, even with leading space.
  for (const std::string& content : {text, "\n " + text}) {
    EXPECT_EQ(IDs(expecting(content)->Records(Ctx())), std::vector<std::string>{"a"});
    EXPECT_EQ(IDs(expecting(content)->PeekRecords(Ctx())), std::vector<std::string>{"a"});
    EXPECT_EQ(platform::io::ReadAll(*expecting(content)->RecordsReader(Ctx())),
              text.substr(header.size() + 1));
  }

  // The header's text changed in storage, its length kept, or cut short: no longer the one
  // expected, so it is checked and refused.
  size_t comma = header.find(',');
  ASSERT_NE(comma, std::string::npos);
  std::vector<std::string> damaged_files;
  // A semicolon and a space both break the grammar at the first comma while the header keeps its
  // length, so a comparison by length alone would let them through.
  for (char damage : {';', ' '}) {
    std::string damaged = text;
    damaged[comma] = damage;
    damaged_files.push_back(damaged);
  }
  // Here the closing brace is missing, and the line feed and the records with it, so the value
  // never ends.
  damaged_files.push_back(header.substr(0, header.size() - 1));
  for (const std::string& damaged : damaged_files) {
    for (bool expected : {false, true}) {
      std::string err = ErrorOf(
          [&] { (expected ? expecting(damaged) : FileOf(damaged))->Records(Ctx()).Next(); });
      EXPECT_THAT(err, HasSubstr("line 1 (the header) does not decode")) << damaged;
    }
  }
  // A different header that is valid JSON is read past as before.
  const std::string other = std::string(kHeader) + "\n{\"id\":\"b\"}\n";
  EXPECT_EQ(IDs(expecting(other)->Records(Ctx())), std::vector<std::string>{"b"});

  // Once reading has begun, the expectation no longer applies.
  auto started = FileOf(text);
  started->Header(Ctx());
  ExpectHeader(*started, digest);
  EXPECT_EQ(ExpectedHeader(*started), std::nullopt);
}

TEST_F(EntityFileReadTest, RecordsReaderNormalisesTheLastLineFeed) {
  auto read_lines = [&](const std::string& text) {
    auto file = FileOf(text);
    return platform::io::ReadAll(*file->RecordsReader(Ctx()));
  };
  EXPECT_EQ(read_lines(std::string(kHeader) + "\n{\"id\":\"a\"}"), "{\"id\":\"a\"}\n");
  EXPECT_EQ(read_lines(std::string(kHeader) + "\n{\"id\":\"a\"}\n"), "{\"id\":\"a\"}\n");
  // A lone line feed after the header is kept, since a stream that is not empty has to end with
  // one.
  EXPECT_EQ(read_lines(std::string(kHeader) + "\n"), "\n");
  EXPECT_EQ(read_lines(std::string(kHeader)), "");  // nothing follows the header at all
  EXPECT_EQ(read_lines(""), "");
}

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
  size_t consumed() const { return pos_; }

 private:
  std::string text_;
  size_t chunk_;
  size_t pos_ = 0;
};

// A line past its bound is refused before it is held: the reader fetches no more of it than the
// bound.
TEST(ValueReaderTest, ALongValueIsRefusedWithinItsLimit) {
  const std::string text = "{\"a\":\"" + std::string(1 << 20, 'x') + "\"}";
  auto counted = std::make_shared<ChunkedReader>(text, 1000);
  // The string alone is 1 MiB against a limit of 4096. At 1000 bytes a read, four full reads reach
  // 4000, so a fifth may fetch no more than 96.
  ValueReader r(counted, 4096);
  EXPECT_EQ(r.Next().status, ValueReader::Status::kTooLong);
  EXPECT_LE(counted->consumed(), 4096u);
  // The limit is inclusive: the first value is exactly 7 bytes long and passes. It applies to each
  // value, not to the whole input of 11 bytes.
  ValueReader fits(std::make_shared<ChunkedReader>("{\"a\":1} [2]", 3), 7);
  EXPECT_EQ(fits.Next().text, "{\"a\":1}");
  EXPECT_EQ(fits.Next().text, "[2]");
}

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
  // Chunks of one byte put a border between any two characters, such as a backslash and what it
  // escapes, while 4096 holds the whole text at once.
  for (size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
    ValueReader r(std::make_shared<ChunkedReader>(text, chunk));
    for (const std::string& v : values) {
      ValueReader::Result next = r.Next();
      ASSERT_EQ(next.status, ValueReader::Status::kValue) << "chunk " << chunk;
      EXPECT_EQ(next.text, v) << "chunk " << chunk;
    }
    EXPECT_EQ(r.Next().status, ValueReader::Status::kEnd) << "chunk " << chunk;
  }
  // The escaped quote does not end the string, so the brace belongs to it and the input stops
  // inside an open value.
  ValueReader cut(std::make_shared<ChunkedReader>(R"({"a":"b\"})", 2));
  EXPECT_EQ(cut.Next().status, ValueReader::Status::kTruncated);
}

TEST(ValueReaderTest, SkipIfPassesOverAMatchingValueOnly) {
  const std::string first = R"({"a":[1,2],"b":"}"})";
  const std::string second = R"(["x"])";
  const std::string text = " \n" + first + "\n" + second + "\n";
  for (size_t chunk : {1u, 3u, 4096u}) {
    auto is_first = [&](std::string_view v) { return v == first; };
    ValueReader skips(std::make_shared<ChunkedReader>(text, chunk));
    // Space ahead of a value does not count towards its size: first.size() must match although the
    // text begins with a space and a line feed.
    EXPECT_TRUE(skips.SkipIf(first.size(), is_first)) << "chunk " << chunk;
    EXPECT_EQ(skips.Next().text, second) << "chunk " << chunk;
    // A mismatch, or a value longer than what is left, consumes nothing.
    ValueReader keeps(std::make_shared<ChunkedReader>(text, chunk));
    EXPECT_FALSE(keeps.SkipIf(first.size(), [](std::string_view) { return false; }));
    EXPECT_FALSE(keeps.SkipIf(text.size(), is_first));
    EXPECT_EQ(keeps.Next().text, first) << "chunk " << chunk;
    EXPECT_EQ(keeps.Next().text, second) << "chunk " << chunk;
  }
  ValueReader empty(std::make_shared<ChunkedReader>("  ", 1));
  EXPECT_FALSE(empty.SkipIf(0, [](std::string_view) { return true; }));
  EXPECT_EQ(empty.Next().status, ValueReader::Status::kEnd);
}

TEST(NormalizeLineBreakReaderTest, DropsTheLeadingLineFeedAndEndsWithOne) {
  // In the third case the leading line feed is dropped, the text from a to b passes through, and a
  // line feed is added because b came last. A single line feed still yields one, because the
  // source was not empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"\n", "\n"},       {"\na\nb", "a\nb\n"},
      {"\na\n", "a\n"}, {"a\n\n", "a\n\n"}, {"\n\n", "\n"},
  };
  for (const auto& [in, want] : cases) {
    for (size_t chunk : {1u, 2u, 64u}) {
      NormalizeLineBreakReader r(std::make_shared<ChunkedReader>(in, chunk));
      std::string got;
      char buf[3];
      while (size_t n = r.Read(buf, chunk < 3 ? chunk : 3)) got.append(buf, n);
      EXPECT_EQ(got, want) << "input " << in << " chunk " << chunk;
    }
  }
}

TEST_F(EntityFileReadTest, CallOrderFaults) {
  auto file = FileOf(std::string(kHeader) + "\n{\"id\":\"a\"}\n");
  file->Header(Ctx());
  EXPECT_EQ(ErrorOf([&] { file->Header(Ctx()); }),
            "tried to read header multiple times or after close");
  char buf[4];
  EXPECT_EQ(ErrorOf([&] { file->Read(buf, 4); }), "cannot use readable file in write mode");
  file->Close();
  // Next is part of the call so that a fault which shows only when the sequence is advanced is
  // caught as well.
  EXPECT_EQ(ErrorOf([&] { file->Records(Ctx()).Next(); }),
            "tried to read records multiple times or after close");
  EXPECT_EQ(ErrorOf([&] { platform::io::ReadAll(*file->RecordsReader(Ctx())); }),
            "tried to read records multiple times or after close");

  auto empty = FileOf("");
  // An empty file has no records to give, which is no error here; asked for its header, the same
  // content is damage.
  EXPECT_FALSE(empty->Records(Ctx()).Next());
  EXPECT_THAT(ErrorOf([&] { FileOf("")->Header(Ctx()); }), HasSubstr("empty"));

  auto writable = Create();
  EXPECT_EQ(ErrorOf([&] { writable->Header(Ctx()); }), "cannot use writable file in read mode");
  EXPECT_EQ(ErrorOf([&] { writable->Records(Ctx()).Next(); }),
            "cannot use writable file in read mode");
  EXPECT_EQ(ErrorOf([&] { writable->RecordsReader(Ctx())->Read(buf, 4); }),
            "cannot use writable file in read mode");
}

TEST_F(EntityFileReadTest, MissingKeyFailsAtTheFirstRead) {
  auto file = Open(storage_, "missing");
  // A missing key is retried until the deadline, so a short one of 50 ms keeps the test quick.
  // Open itself has not failed.
  std::string err = ErrorOf([&] {
    file->Header(
        platform::context::WithTimeout(Context::Background(), std::chrono::milliseconds(50)).first);
  });
  EXPECT_THAT(err, HasSubstr("cancelled retry execution before deadline"));
}

TEST(EntityFileWriteTest, WrongCallOrderFailsTheSave) {
  struct Case {
    std::function<void(model::File&)> fill;
    std::string error;
  };
  // Save must report the first fault: in the last case a record follows the second header, and the
  // error still names the headers.
  const Case cases[] = {
      {[](model::File& f) { f.WriteRecord(R("a", 1)); }, "tried to write record before header"},
      {[](model::File& f) {
         platform::io::StringReader lines("{}\n");
         f.WriteRecordsFromReader(lines);
       },
       "tried to write records before header"},
      {[](model::File& f) {
         f.WriteHeader(*Header({"a"}));
         f.WriteHeader(*Header({"a"}));
         f.WriteRecord(R("a", 1));
       },
       "tried to write multiple headers"},
  };
  for (const Case& c : cases) {
    client::MemoryEntityStorageRepo storage;
    EXPECT_EQ(ErrorOf([&] { SaveWith(storage, "k", c.fill); }), c.error);
  }
}

// A storage whose writers fail: at creation, on a write or when closed.
class FailingSaver : public Saver {
 public:
  enum Mode { kNewWriter, kWrite, kClose };
  explicit FailingSaver(Mode mode) : mode_(mode) {}
  std::unique_ptr<platform::io::WriteCloser> NewWriter(const Context&,
                                                       const std::string&) override {
    if (mode_ == kNewWriter) throw errors::Error("storage unavailable");
    struct W : platform::io::WriteCloser {
      Mode mode;
      void Write(std::string_view) override {
        if (mode == kWrite) throw errors::Error("disk full");
      }
      void Close() override {
        if (mode == kClose) throw errors::Error("flush failed");
      }
    };
    auto w = std::make_unique<W>();
    // A local struct cannot reach the saver's members, so the mode is copied in. It has no default
    // and must be set before the writer is used.
    w->mode = mode_;
    return w;
  }

 private:
  Mode mode_;
};

TEST(EntityFileWriteTest, StorageFailuresFailTheSaveAndReleaseTheWriter) {
  const std::pair<FailingSaver::Mode, std::string> cases[] = {
      {FailingSaver::kNewWriter, "storage unavailable"},
      {FailingSaver::kWrite, "disk full"},
      {FailingSaver::kClose, "flush failed"},
  };
  for (const auto& [mode, message] : cases) {
    FailingSaver saver(mode);
    // The writing task writes many lines; it must not stay blocked once the save gave up.
    EXPECT_EQ(ErrorOf([&] {
                // With kWrite the save gives up while records may still be waiting to be written.
                // With kClose the content goes through and only closing fails, so Save has to
                // report that step as well.
                SaveWith(saver, "k", [](model::File& f) {
                  f.WriteHeader(*Header({"a"}));
                  for (int i = 0; i < 100; ++i) f.WriteRecord(R("r" + std::to_string(i), i));
                });
              }),
              message);
  }
}

}  // namespace
}  // namespace core::entio
