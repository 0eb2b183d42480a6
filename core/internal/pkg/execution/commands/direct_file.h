// A writable entity file that goes straight into the storage on the task that fills it: no pipe
// and no second task. Lines are gathered into chunks of up to 32 KiB, each handed to the storage
// writer once full, so a large file never sits whole in memory.
//
// The file is stored complete only by Finish, which writes the last chunk and closes the storage
// writer. A failure (of the storage, or a wrong call order: records before the header, a second
// header) is thrown by the call that meets it and by every later write and Finish; the storage
// writer is then never closed, so a cut-off file never looks complete. Read-side operations fail
// as on any writable file. Used by one task; takes no lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/pkg/entio/entio.h"
#include "core/pkg/model/file.h"
#include "platform/errors/errors.h"
#include "platform/io/io.h"

namespace core::commands {

class DirectFile final : public model::File {
 public:
  explicit DirectFile(std::unique_ptr<platform::io::WriteCloser> out);

  // Writes the rest and closes the storage writer; throws the file's failure instead.
  void Finish();

  // The header's line as WriteHeader writes it, without its line break; an encoding failure is
  // thrown.
  static std::string EncodeHeader(const model::EntityHeader& header);

  void WriteHeader(const model::EntityHeader& header) override;
  // Writes a header that EncodeHeader encoded: the same as WriteHeader with that header.
  void WriteEncodedHeader(std::string_view header_json);
  // The digest of the header written, once one was.
  const std::optional<entio::HeaderDigest>& WrittenHeader() const { return written_header_; }
  void WriteRecord(const plugin_api::Record& record) override;
  void WriteRecordsFromReader(platform::io::Reader& reader) override;

  // Read side: unusable on a file being written.
  size_t Read(char* buffer, size_t size) override;
  void Close() override {}
  std::shared_ptr<model::EntityHeader> Header(const platform::context::Context& ctx,
                                              const model::DecodeOptions& options) override;
  model::RecordSequence PeekRecords(const platform::context::Context& ctx,
                                    const model::DecodeOptions& options) override;
  model::RecordSequence Records(const platform::context::Context& ctx,
                                const model::DecodeOptions& options) override;
  std::unique_ptr<platform::io::Reader> RecordsReader(
      const platform::context::Context& ctx) override;

 private:
  // Throws the failure met before, if any.
  void CheckHealthy() const;
  // Records err as the file's failure and throws it.
  [[noreturn]] void Fail(const platform::errors::Error& err);
  void Append(std::string_view bytes);
  void FlushChunk();

  std::unique_ptr<platform::io::WriteCloser> out_;  // the storage writer
  std::string chunk_;                               // written, not handed to out_ yet
  bool header_written_ = false;
  std::optional<entio::HeaderDigest> written_header_;
  bool finished_ = false;
  std::optional<platform::errors::Error> failure_;  // the first failure; the file is dead then
};

}  // namespace core::commands
