/*
 * Carries an entity file through a pipe from the code that produces it to the code that stores it.
 * The write methods fill pipe_writer_, while Save, or another caller of Read, drains pipe_reader_.
 * The header must come first and only once. Write methods catch errors::Error and close the pipe
 * with it instead of throwing, after which is_closed_ turns later writes into no-ops.
 */
#include "core/internal/pkg/entio/files.h"

namespace core::entio {

// Entity files are written with the writer's plain settings: no HTML-safe escapes.
constexpr platform::json::WriteOptions kEntityFileJson{.escape_html = false};

namespace errors = platform::errors;

namespace {

const errors::Error& WritableInReadMode() {
  static const errors::Error kError("cannot use writable file in read mode");
  return kError;
}

// Puts the error off until the first Read, so RecordsReader itself can return normally. Every Read
// throws a copy of the kept error, whatever size is asked for.
class FailingPlainReader : public platform::io::Reader {
 public:
  explicit FailingPlainReader(errors::Error err) : err_(std::move(err)) {}
  size_t Read(char*, size_t) override { throw err_; }

 private:
  errors::Error err_;
};

}  // namespace

std::shared_ptr<model::File> Create() { return std::make_shared<WritableFile>(); }

WritableFile::WritableFile() {
  auto [r, w] = platform::io::NewPipe();
  pipe_reader_ = std::move(r);
  pipe_writer_ = std::move(w);
}

size_t WritableFile::Read(char* buffer, size_t size) { return pipe_reader_->Read(buffer, size); }

// Only the first of Close and CloseWithError acts, so a Close after a failure cannot turn the
// failed stream into a normal end.
void WritableFile::Close() {
  if (is_closed_) return;
  is_closed_ = true;
  pipe_writer_->Close();
}

void WritableFile::AbortRead(const errors::Error& err) { pipe_reader_->CloseWithError(err); }

void WritableFile::CloseWithError(const errors::Error& err) {
  if (is_closed_) return;
  is_closed_ = true;
  pipe_writer_->CloseWithError(err);
}

void WritableFile::WriteLine(std::string line) {
  if (is_closed_) return;  // the error that closed the pipe has been reported already
  line += '\n';
  try {
    pipe_writer_->Write(line);
  } catch (const errors::Error& err) {
    CloseWithError(err);
  }
}

void WritableFile::WriteHeader(const model::EntityHeader& header) {
  if (header_written_) {
    CloseWithError(errors::Error("tried to write multiple headers"));
    return;
  }
  header_written_ = true;
  if (is_closed_) return;
  platform::json::Writer w(kEntityFileJson);
  try {
    header.MarshalJSONTo(w);
  } catch (const errors::Error& err) {
    CloseWithError(err);
    return;
  }
  WriteLine(w.Take());
}

void WritableFile::WriteRecord(const plugin_api::Record& record) {
  if (!header_written_) {
    CloseWithError(errors::Error("tried to write record before header"));
    return;
  }
  if (is_closed_) return;
  // The record is encoded into w first, so one that fails to encode leaves no partial line in the
  // pipe.
  platform::json::Writer w(kEntityFileJson);
  try {
    // Entity files write lists and maps that hold nothing as [] and {}.
    plugin_api::WriteRecord(w, record, plugin_api::MarshalOptions{.empty_as_null = false});
  } catch (const errors::Error& err) {
    CloseWithError(err);
    return;
  }
  WriteLine(w.Take());
}

// Copies the bytes as they come, with no check and no newline added, so the source has to supply
// whole lines. Read errors and pipe errors reach the same catch, and either closes the file with
// its error.
void WritableFile::WriteRecordsFromReader(platform::io::Reader& reader) {
  if (!header_written_) {
    CloseWithError(errors::Error("tried to write records before header"));
    return;
  }
  if (is_closed_) return;
  try {
    char chunk[32 * 1024];
    while (size_t n = reader.Read(chunk, sizeof chunk)) {
      pipe_writer_->Write(std::string_view(chunk, n));
    }
  } catch (const errors::Error& err) {
    CloseWithError(err);
  }
}

std::shared_ptr<model::EntityHeader> WritableFile::Header(const platform::context::Context&,
                                                          const model::DecodeOptions&) {
  throw WritableInReadMode();
}

model::RecordSequence WritableFile::PeekRecords(const platform::context::Context&,
                                                const model::DecodeOptions&) {
  return model::RecordSequence::Failing(WritableInReadMode());
}

model::RecordSequence WritableFile::Records(const platform::context::Context&,
                                            const model::DecodeOptions&) {
  return model::RecordSequence::Failing(WritableInReadMode());
}

std::unique_ptr<platform::io::Reader> WritableFile::RecordsReader(
    const platform::context::Context&) {
  return std::make_unique<FailingPlainReader>(WritableInReadMode());
}

void Save(const platform::context::Context& ctx, Saver& saver, const std::string& key,
          platform::io::ReadCloser& src) {
  // Only a WritableFile has a reading end to abort; for other sources the cast gives null and this
  // does nothing.
  auto release = [&src](const errors::Error& err) {
    if (auto* file = dynamic_cast<WritableFile*>(&src)) file->AbortRead(err);
  };
  std::unique_ptr<platform::io::WriteCloser> out;
  try {
    // Opened inside the try so that a failure to open the storage also aborts src, whose producer
    // would otherwise be writing for a reader that never comes.
    out = saver.NewWriter(ctx, key);
    char chunk[32 * 1024];
    while (size_t n = src.Read(chunk, sizeof chunk)) out->Write(std::string_view(chunk, n));
  } catch (const errors::Error& err) {
    // The storage writer is left unclosed: a partial file must not look complete (a gzip
    // trailer would make it so). Dropping it releases its resources.
    release(err);
    throw;
  }
  // Reached only once src has returned 0, its end; a failure to close goes to the caller as it is.
  out->Close();
}

}  // namespace core::entio
