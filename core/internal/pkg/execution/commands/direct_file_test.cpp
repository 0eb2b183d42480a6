/*
 * Checks DirectFile against the piped writable file and checks how it behaves after a failure. The
 * first test writes the same header and records through both and compares the stored text byte for
 * byte. The second provokes a wrong call order and a failing storage, and expects later calls to
 * throw and the storage writer to stay open. Collector stands in for storage and reports through
 * pointers into a CollectingSaver, which the tests read afterwards.
 */
#include "core/internal/pkg/execution/commands/direct_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/internal/pkg/entio/entio.h"
#include "platform/io/io.h"
#include "platform/json/json.h"
#include "plugin-api/record.h"

namespace core::commands::direct_file_test {
namespace {

using platform::errors::Error;
using ::testing::HasSubstr;

// Collects what is written; can fail every write from the n-th on.
struct Collector : platform::io::WriteCloser {
  // The file under test owns the collector, so results are kept outside it. The three targets have
  // to outlive the collector, which is why the tests declare the saver before the file.
  std::string* text;
  bool* closed;
  int* writes;
  // Negative means no write fails; 0 fails the first one, 2 lets two through. The count grows only
  // on success, so once a write fails all later ones fail too.
  int fail_from = -1;
  Collector(std::string* t, bool* c, int* w) : text(t), closed(c), writes(w) {}
  void Write(std::string_view bytes) override {
    if (fail_from >= 0 && *writes >= fail_from) throw Error("disk full");
    ++*writes;
    text->append(bytes);
  }
  void Close() override { *closed = true; }
};

// A saver handing out collectors, as entio::Save needs one.
struct CollectingSaver : client::EntitySaver {
  std::string text;
  bool closed = false;
  int writes = 0;
  std::unique_ptr<platform::io::WriteCloser> NewWriter(const client::Context&,
                                                       const std::string&) override {
    return std::make_unique<Collector>(&text, &closed, &writes);
  }
};

// The nodes are named r0, r1 and so on, the same IDs that R gives its records.
std::shared_ptr<model::EntityHeader> HeaderOf(int records) {
  auto h = model::NewEntityHeader();
  std::vector<std::string> nodes;
  for (int i = 0; i < records; ++i) nodes.push_back("r" + std::to_string(i));
  h->AddNodes(nodes);
  return h;
}

// The name holds a non-ASCII letter, HTML characters, quotes and a line break, so a difference in
// escaping would show in the compared text.
plugin_api::Record R(int i) {
  return plugin_api::Record{.ID = "r" + std::to_string(i),
                            .Data = {{"name", "<Zoë & \"co\">\n"}, {"n", i}},
                            .Meta = plugin_api::RecordMeta{}};
}

// The same content as the piped writable file stores, in chunks, closed only by Finish.
TEST(DirectFileTest, StoresWhatThePipedFileStores) {
  constexpr int kRecords = 1500;  // well beyond one chunk
  auto header = HeaderOf(kRecords);

  CollectingSaver piped;
  std::shared_ptr<model::File> writable = entio::Create();
  // Save reads the piped file on this thread while the other one fills it, so the join comes after
  // Save.
  std::thread writer([&] {
    writable->WriteHeader(*header);
    for (int i = 0; i < kRecords; ++i) writable->WriteRecord(R(i));
    writable->Close();
  });
  entio::Save(platform::context::Context::Background(), piped, "k", *writable);
  writer.join();

  CollectingSaver direct;
  DirectFile file(direct.NewWriter(platform::context::Context::Background(), "k"));
  file.WriteHeader(*header);
  for (int i = 0; i < kRecords / 2; ++i) file.WriteRecord(R(i));
  // The rest as raw lines, as records copied from another file arrive.
  std::string rest;
  for (int i = kRecords / 2; i < kRecords; ++i) {
    // These options have to match the ones DirectFile uses for single records, or the two halves
    // would be encoded differently.
    platform::json::Writer w(platform::json::WriteOptions{.escape_html = false});
    plugin_api::WriteRecord(w, R(i), plugin_api::MarshalOptions{.empty_as_null = false});
    rest += w.Take() + "\n";
  }
  platform::io::StringReader lines(rest);
  file.WriteRecordsFromReader(lines);
  EXPECT_FALSE(direct.closed);
  file.Finish();
  EXPECT_TRUE(direct.closed);
  EXPECT_GT(direct.writes, 1);
  EXPECT_EQ(direct.text, piped.text);
}

TEST(DirectFileTest, AFailureIsThrownAtOnceAndTheFileNeverCloses) {
  {
    CollectingSaver saver;
    DirectFile file(saver.NewWriter(platform::context::Context::Background(), "k"));
    EXPECT_THROW(
        {
          try {
            file.WriteRecord(R(0));
          } catch (const Error& err) {
            EXPECT_EQ(err.Text(), "tried to write record before header");
            // Rethrown so that EXPECT_THROW still sees the error after its text was checked.
            throw;
          }
        },
        Error);
    // This header would be valid on a fresh file; it throws because the earlier failure is kept.
    EXPECT_THROW(file.WriteHeader(*HeaderOf(1)), Error);
    EXPECT_THROW(file.Finish(), Error);
    EXPECT_FALSE(saver.closed);
  }
  {
    CollectingSaver saver;
    auto out = std::make_unique<Collector>(&saver.text, &saver.closed, &saver.writes);
    out->fail_from = 0;
    DirectFile file(std::move(out));
    // Does not throw although the storage already fails: the short header only waits in the chunk.
    file.WriteHeader(*HeaderOf(1));
    try {
      // The error comes from the record that fills the first chunk, or from Finish if none does,
      // so the try covers both.
      for (int i = 0; i < 2000; ++i) file.WriteRecord(R(i));
      file.Finish();
      ADD_FAILURE() << "no error";
    } catch (const Error& err) {
      EXPECT_THAT(err.Text(), HasSubstr("disk full"));
    }
    EXPECT_THROW(file.Finish(), Error);
    EXPECT_FALSE(saver.closed);
  }
}

}  // namespace
}  // namespace core::commands::direct_file_test
