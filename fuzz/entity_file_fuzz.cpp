// Fuzzes the reading of entity files: the header line, the record lines (whole and without their
// data), a peek at the records followed by reading them again, and the raw record lines. The
// storage hands the bytes out in small pieces, so that values cut at any point are read too.
// Every read succeeds or throws an Error; a peek read to its end and the read after it agree.
//
// Build: make fuzz; run: make fuzz-run, or build/fuzz/fuzz/entity_file_fuzz fuzz/corpus/...
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/internal/pkg/entio/entio.h"
#include "fuzz/fuzz_support.h"

namespace {

using platform::context::Context;

// Hands out its bytes at most piece bytes per read.
class PieceReader : public platform::io::ReadCloser {
 public:
  PieceReader(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min({size, piece_, bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string_view bytes_;
  size_t piece_;
  size_t pos_ = 0;
};

class BytesLoader : public core::entio::Loader {
 public:
  BytesLoader(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  std::unique_ptr<platform::io::ReadCloser> NewReader(const Context&, const std::string&) override {
    return std::make_unique<PieceReader>(bytes_, piece_);
  }

 private:
  std::string_view bytes_;
  size_t piece_;
};

const Context& Ctx() {
  // Opening retries until the deadline; the bytes at hand never fail to open.
  static const Context kCtx =
      platform::context::WithTimeout(Context::Background(), std::chrono::hours(24 * 365)).first;
  return kCtx;
}

// The records of seq up to its end or its error.
std::vector<plugin_api::Record> Drain(core::model::RecordSequence seq, bool* complete) {
  std::vector<plugin_api::Record> records;
  *complete = fuzz::Reads([&] {
    while (auto r = seq.Next()) records.push_back(std::move(*r));
  });
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  // The input's length picks how many bytes a read of the storage hands out.
  auto loader = std::make_shared<BytesLoader>(text, 1 + size % 7 * 4);
  bool complete = false;
  {
    auto file = core::entio::Open(loader, "k");
    fuzz::Reads([&] { file->Header(Ctx()); });
    Drain(file->Records(Ctx()), &complete);
    file->Close();
  }
  {
    auto file = core::entio::Open(loader, "k");
    core::model::DecodeOptions options{core::model::SkipEdges(), true};
    fuzz::Reads([&] { file->Header(Ctx(), options); });
    Drain(file->Records(Ctx(), options), &complete);
  }
  {
    auto file = core::entio::Open(loader, "k");
    std::vector<plugin_api::Record> peeked = Drain(file->PeekRecords(Ctx()), &complete);
    if (complete) {
      bool again_complete = false;
      std::vector<plugin_api::Record> read = Drain(file->Records(Ctx()), &again_complete);
      if (!again_complete || read != peeked) {
        fuzz::Finding("records read after a full peek differ from the peek");
      }
    }
  }
  {
    auto file = core::entio::Open(loader, "k");
    fuzz::Reads([&] {
      std::unique_ptr<platform::io::Reader> lines = file->RecordsReader(Ctx());
      char buffer[64];
      while (lines->Read(buffer, sizeof buffer) > 0) {
      }
    });
  }
  return 0;
}
