// An open entity file: JSON Lines with the entity header on line 1 and one record per further
// line. A file is either writable (filled by one task while another streams it into the storage
// through Read) or readable (opened lazily at its first read). The operations of the other kind
// fail or do nothing. Record sequences and records readers borrow the file: it must outlive them.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/pkg/model/header.h"
#include "graph/decoder.h"
#include "platform/context/context.h"
#include "platform/io/io.h"
#include "plugin-api/record.h"

namespace core::model {

// Options for decoding headers and records.
struct DecodeOptions {
  graph::DecodeHooks hooks;       // headers: hooks that skip graph members (see SkipEdges)
  bool skip_record_data = false;  // records: leave each record's data empty; ID and meta are read
};

// A pull sequence of records. Next returns the next record, or nullopt at the end; a failure is
// thrown once, after which the sequence is at its end. The consumer may stop at any point.
class RecordSequence {
 public:
  using NextFn = std::function<std::optional<plugin_api::Record>()>;
  explicit RecordSequence(NextFn next) : next_(std::move(next)) {}
  // A sequence that throws err at its first Next.
  static RecordSequence Failing(platform::errors::Error err);

  std::optional<plugin_api::Record> Next();

 private:
  NextFn next_;
  bool done_ = false;
};

class File : public platform::io::ReadCloser {
 public:
  // Readable files: the header, at most once.
  virtual std::shared_ptr<EntityHeader> Header(const platform::context::Context& ctx,
                                               const DecodeOptions& options = {}) = 0;
  // Readable files: the records, leaving them to be read again once the peek is read to its end.
  virtual RecordSequence PeekRecords(const platform::context::Context& ctx,
                                     const DecodeOptions& options = {}) = 0;
  // Readable files: the records, at most once.
  virtual RecordSequence Records(const platform::context::Context& ctx,
                                 const DecodeOptions& options = {}) = 0;
  // Readable files: the raw record lines as stored, the last one ending with a line feed.
  virtual std::unique_ptr<platform::io::Reader> RecordsReader(
      const platform::context::Context& ctx) = 0;
  // Writable files: the header as line 1, then records, then raw record lines, in any mix.
  virtual void WriteHeader(const EntityHeader& header) = 0;
  virtual void WriteRecord(const plugin_api::Record& record) = 0;
  virtual void WriteRecordsFromReader(platform::io::Reader& reader) = 0;
};

}  // namespace core::model
