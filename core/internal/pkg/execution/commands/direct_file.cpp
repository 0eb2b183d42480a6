/*
 * Turns a header and records into JSON lines and passes them to the storage writer in pieces. Both
 * kinds of line go through Append, which fills chunk_; FlushChunk hands that to out_ once it is
 * large enough, and Finish hands over the rest. Errors met while encoding, reading or storing are
 * kept in failure_, which CheckHealthy rethrows at the start of each later write. The header has
 * to come first, then records, single or as raw bytes in any mix, then one Finish.
 */
#include "core/internal/pkg/execution/commands/direct_file.h"

#include "platform/json/json.h"

namespace core::commands {
namespace {

namespace errors = platform::errors;

constexpr size_t kChunkBytes = 32 * 1024;

// Entity files are written with the writer's plain settings: no HTML-safe escapes.
constexpr platform::json::WriteOptions kFileJson{.escape_html = false};

const errors::Error& WriteOnly() {
  static const errors::Error kError("cannot use writable file in read mode");
  return kError;
}

// Lets RecordsReader return normally: the error appears at the first Read, not when the reader is
// made.
class FailingRecordsReader : public platform::io::Reader {
 public:
  size_t Read(char*, size_t) override { throw WriteOnly(); }
};

}  // namespace

DirectFile::DirectFile(std::unique_ptr<platform::io::WriteCloser> out) : out_(std::move(out)) {}

void DirectFile::CheckHealthy() const {
  if (failure_) throw *failure_;
  if (finished_) throw errors::Error("write to an entity file after it was finished");
}

void DirectFile::Fail(const errors::Error& err) {
  // The first failure wins. An error from Append inside WriteRecordsFromReader passes through here
  // twice, and the second pass leaves it unchanged.
  if (!failure_) failure_ = err;
  throw *failure_;
}

void DirectFile::FlushChunk() {
  if (chunk_.empty()) return;
  try {
    out_->Write(chunk_);
  } catch (const errors::Error& err) {
    Fail(err);
  }
  chunk_.clear();
}

void DirectFile::Append(std::string_view bytes) {
  chunk_.append(bytes);
  // Checked after the append, so a line is not split here: 30000 bytes waiting plus a line of 5000
  // go out as one write of 35000.
  if (chunk_.size() >= kChunkBytes) FlushChunk();
}

std::string DirectFile::EncodeHeader(const model::EntityHeader& header) {
  platform::json::Writer w(kFileJson);
  header.MarshalJSONTo(w);
  return w.Take();
}

void DirectFile::WriteHeader(const model::EntityHeader& header) {
  CheckHealthy();
  if (header_written_) Fail(errors::Error("tried to write multiple headers"));
  std::string json;
  try {
    json = EncodeHeader(header);
  } catch (const errors::Error& err) {
    header_written_ = true;
    Fail(err);
  }
  WriteEncodedHeader(json);
}

void DirectFile::WriteEncodedHeader(std::string_view header_json) {
  CheckHealthy();
  if (header_written_) Fail(errors::Error("tried to write multiple headers"));
  header_written_ = true;
  Append(header_json);
  Append("\n");
  // The digest covers the JSON without its line break, and stays unset if an Append above throws.
  written_header_ = entio::HeaderDigestOf(header_json);
}

void DirectFile::WriteRecord(const plugin_api::Record& record) {
  CheckHealthy();
  if (!header_written_) Fail(errors::Error("tried to write record before header"));
  platform::json::Writer w(kFileJson);
  try {
    // Entity files write lists and maps that hold nothing as [] and {}.
    plugin_api::WriteRecord(w, record, plugin_api::MarshalOptions{.empty_as_null = false});
  } catch (const errors::Error& err) {
    Fail(err);
  }
  std::string line = w.Take();
  line += '\n';
  Append(line);
}

void DirectFile::WriteRecordsFromReader(platform::io::Reader& reader) {
  CheckHealthy();
  if (!header_written_) Fail(errors::Error("tried to write records before header"));
  // Bytes are copied as they come, so the reader has to supply whole lines with their line breaks.
  // Errors of the reader and of the storage both end the file.
  try {
    char buffer[32 * 1024];
    while (size_t n = reader.Read(buffer, sizeof buffer)) Append(std::string_view(buffer, n));
  } catch (const errors::Error& err) {
    Fail(err);
  }
}

void DirectFile::Finish() {
  CheckHealthy();
  FlushChunk();
  // Set before Close, so that out_ is closed at most once even when Close throws.
  finished_ = true;
  try {
    out_->Close();
  } catch (const errors::Error& err) {
    failure_ = err;
    throw;
  }
}

size_t DirectFile::Read(char*, size_t) { throw WriteOnly(); }

std::shared_ptr<model::EntityHeader> DirectFile::Header(const platform::context::Context&,
                                                        const model::DecodeOptions&) {
  throw WriteOnly();
}

model::RecordSequence DirectFile::PeekRecords(const platform::context::Context&,
                                              const model::DecodeOptions&) {
  return model::RecordSequence::Failing(WriteOnly());
}

model::RecordSequence DirectFile::Records(const platform::context::Context&,
                                          const model::DecodeOptions&) {
  return model::RecordSequence::Failing(WriteOnly());
}

std::unique_ptr<platform::io::Reader> DirectFile::RecordsReader(const platform::context::Context&) {
  return std::make_unique<FailingRecordsReader>();
}

}  // namespace core::commands
