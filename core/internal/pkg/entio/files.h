// The two kinds of entity file behind entio::Create and entio::Open.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/internal/pkg/entio/entio.h"
#include "core/internal/pkg/entio/value_reader.h"
#include "platform/io/pipe.h"

namespace core::entio {

// Written by one task, read through Read by the task that runs Save. is_closed_ and
// header_written_ are touched by the writing task only.
class WritableFile final : public model::File {
 public:
  WritableFile();

  size_t Read(char* buffer, size_t size) override;
  void Close() override;
  std::shared_ptr<model::EntityHeader> Header(const platform::context::Context& ctx,
                                              const model::DecodeOptions& options) override;
  model::RecordSequence PeekRecords(const platform::context::Context& ctx,
                                    const model::DecodeOptions& options) override;
  model::RecordSequence Records(const platform::context::Context& ctx,
                                const model::DecodeOptions& options) override;
  std::unique_ptr<platform::io::Reader> RecordsReader(
      const platform::context::Context& ctx) override;
  void WriteHeader(const model::EntityHeader& header) override;
  void WriteRecord(const plugin_api::Record& record) override;
  void WriteRecordsFromReader(platform::io::Reader& reader) override;

  // Called by the reading side when it gives up: the writer's pending and later writes fail.
  void AbortRead(const platform::errors::Error& err);

 private:
  void WriteLine(std::string line);
  void CloseWithError(const platform::errors::Error& err);

  std::unique_ptr<platform::io::PipeReader> pipe_reader_;  // what Read hands out
  std::unique_ptr<platform::io::PipeWriter> pipe_writer_;  // where the lines go
  bool is_closed_ = false;       // the writing end was closed, normally or with an error
  bool header_written_ = false;  // WriteHeader was called
};

// Used by one task at a time; takes no lock.
class ReadableFile final : public model::File {
 public:
  ReadableFile(std::shared_ptr<Loader> loader, std::string key, LineBounds bounds = {})
      : loader_(std::move(loader)), key_(std::move(key)), bounds_(bounds) {}

  size_t Read(char* buffer, size_t size) override;
  void Close() override;
  std::shared_ptr<model::EntityHeader> Header(const platform::context::Context& ctx,
                                              const model::DecodeOptions& options) override;
  model::RecordSequence PeekRecords(const platform::context::Context& ctx,
                                    const model::DecodeOptions& options) override;
  model::RecordSequence Records(const platform::context::Context& ctx,
                                const model::DecodeOptions& options) override;
  std::unique_ptr<platform::io::Reader> RecordsReader(
      const platform::context::Context& ctx) override;
  void WriteHeader(const model::EntityHeader&) override {}
  void WriteRecord(const plugin_api::Record&) override {}
  void WriteRecordsFromReader(platform::io::Reader&) override {}

  // See entio::ExpectHeader.
  void ExpectHeader(HeaderDigest digest);
  const std::optional<HeaderDigest>& ExpectedHeader() const { return expected_header_; }

 private:
  void OpenSource(const platform::context::Context& ctx);
  void PrepareReadRecords(const platform::context::Context& ctx);
  // How damage messages name the file (the loader's Describe), worked out at the first use.
  const std::string& Shown();

  std::shared_ptr<Loader> loader_;                    // where the file is read from
  std::string key_;                                   // its storage key
  LineBounds bounds_;                                 // past these a line is damage
  std::string shown_;                                 // Shown(), once worked out
  std::shared_ptr<platform::io::ReadCloser> reader_;  // the opened file, absent until first use
  std::shared_ptr<ValueReader> decoder_;              // over reader_, absent until first use
  bool header_read_ = false;   // the header was read or skipped, or the file closed
  bool records_read_ = false;  // the records were handed out, or the file closed
  std::optional<HeaderDigest> expected_header_;  // a header of this digest is passed unchecked
};

}  // namespace core::entio
