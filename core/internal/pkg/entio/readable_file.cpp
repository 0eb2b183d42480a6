/*
 * Reads an entity file front to back: one header value, then a sequence of record values, all
 * through one decoder over one lazily opened source. The source is opened by whichever of the
 * header or record methods is called first, and a failed open is kept as a reader that throws. The
 * header can be read once, or be skipped on the way to the records; the records can be handed out
 * once, but peeked at before that. Two flags enforce this order, and closing sets both. Text that
 * does not decode or exceeds its bound is reported as store damage naming the file and line.
 */
#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <optional>

#include "core/internal/pkg/entio/files.h"
#include "core/internal/pkg/entio/record_line.h"
#include "core/pkg/client/storedamage.h"
#include "core/pkg/e/e.h"
#include "core/pkg/resilience/resilience.h"
#include "platform/json/json.h"

namespace core::entio {

namespace errors = platform::errors;
using platform::json::Json;

namespace {

// Stands in for a source that could not be opened or prepared, so that the error reaches the
// caller at a read and not where the reader was built. Each read throws the same error again.
class FailingReader : public platform::io::ReadCloser {
 public:
  explicit FailingReader(errors::Error err) : err_(std::move(err)) {}
  size_t Read(char*, size_t) override { throw err_; }
  void Close() override {}

 private:
  errors::Error err_;
};

// The bytes of prefix, then the rest of src.
class ConcatReader : public platform::io::Reader {
 public:
  ConcatReader(std::string prefix, std::shared_ptr<platform::io::Reader> src)
      : prefix_(std::move(prefix)), src_(std::move(src)) {}
  size_t Read(char* buffer, size_t size) override {
    // One call serves either prefix_ or src_, never both, so a read at the seam comes back short:
    // with a 10-byte prefix and a size of 8, the calls return 8, then 2, and only the third
    // reaches src_.
    if (pos_ < prefix_.size()) {
      size_t n = std::min(size, prefix_.size() - pos_);
      std::memcpy(buffer, prefix_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    return src_->Read(buffer, size);
  }

 private:
  std::string prefix_;
  size_t pos_ = 0;
  std::shared_ptr<platform::io::Reader> src_;
};

// Hands on what it reads and keeps a copy of every byte in held.
class TeeReader : public platform::io::Reader {
 public:
  TeeReader(std::shared_ptr<platform::io::Reader> src, std::shared_ptr<std::string> held)
      : src_(std::move(src)), held_(std::move(held)) {}
  size_t Read(char* buffer, size_t size) override {
    size_t n = src_->Read(buffer, size);
    held_->append(buffer, n);
    return n;
  }

 private:
  std::shared_ptr<platform::io::Reader> src_;
  std::shared_ptr<std::string> held_;
};

// Reads the bytes a peek kept, as far as they reach at the time of each read; closing it closes
// the reader that the peek replaced.
class HeldReader : public platform::io::ReadCloser {
 public:
  HeldReader(std::shared_ptr<std::string> held, std::shared_ptr<platform::io::ReadCloser> closer)
      : held_(std::move(held)), closer_(std::move(closer)) {}
  size_t Read(char* buffer, size_t size) override {
    // pos_ is an offset and not a pointer because held_ may still grow, and move its bytes, while
    // a peek goes on. Having caught up with the peek gives 0.
    size_t n = std::min(size, held_->size() - pos_);
    std::memcpy(buffer, held_->data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override { closer_->Close(); }

 private:
  std::shared_ptr<std::string> held_;
  size_t pos_ = 0;
  std::shared_ptr<platform::io::ReadCloser> closer_;
};

const errors::Error& ReadableInWriteMode() {
  static const errors::Error kError("cannot use readable file in write mode");
  return kError;
}

errors::Error Truncated() { return errors::Error("unexpected end of JSON input"); }

// The comparison ignores case, so a member spelled "Data" is dropped as well.
bool IsDataKey(const Json& key) {
  return key.is_string() && platform::json::EqualFold(key.get_ref<const std::string&>(), "data");
}

// With skip_data, the quick line reader is tried first; when it gives no record, the text goes
// through a full parse that leaves the data member out.
plugin_api::Record ParseRecord(const std::string& text, bool skip_data) {
  if (!skip_data) return plugin_api::RecordFromJson(platform::json::Parse(text));
  if (std::optional<plugin_api::Record> record = ReadRecordLineWithoutData(text)) {
    return std::move(*record);
  }
  Json json;
  try {
    json = Json::parse(text, [](int depth, Json::parse_event_t event, Json& parsed) {
      // Runs during the parse, so nesting that is too deep is refused before the whole value has
      // been built.
      if (static_cast<size_t>(depth) > platform::json::kMaxDepth)
        throw platform::errors::Error("exceeded max depth");
      // Returning false for a key discards the member with its value. Depth 1 limits this to
      // members of the record object itself; a "data" key nested deeper is kept.
      return !(event == Json::parse_event_t::key && depth == 1 && IsDataKey(parsed));
    });
  } catch (const Json::exception& ex) {
    // The reason alone, as the full reader gives it: without the library's "[json.exception...] "
    // tag.
    std::string_view what = ex.what();
    // For "[x] abc" the tag ends at index 2, so 4 characters go and "abc" remains.
    if (size_t tag_end = what.find("] "); what.starts_with('[') && tag_end != what.npos) {
      what.remove_prefix(tag_end + 2);
    }
    throw errors::Error(std::string(what));
  }
  return plugin_api::RecordFromJson(json);
}

// What was read back of a file that this system wrote and does not read as written: store damage,
// "the store is damaged: entity file <shown> line <line> <what>".
errors::Error LineDamage(const std::string& shown, int64_t line, std::string_view what) {
  return errors::Wrapf(client::StoreDamaged(), "the store is damaged: entity file {} line {} {}",
                       shown, line, what);
}

// The damage of the header line when next is not a whole value within its bound; nullopt when it
// is one.
std::optional<errors::Error> HeaderLineDamage(const std::string& shown,
                                              const ValueReader::Result& next, size_t bound) {
  if (next.status == ValueReader::Status::kTruncated) {
    return LineDamage(shown, 1, "(the header) does not decode: " + Truncated().Text());
  }
  if (next.status == ValueReader::Status::kTooLong) {
    return LineDamage(
        shown, 1,
        fmt::format("(the header) is longer than {} bytes, the bound of a header", bound));
  }
  // An empty file (kEnd) also ends up here, so each caller decides for itself what that means.
  return std::nullopt;
}

// Decodes the records that follow the header; line counts JSON values, the header being 1. A line
// that does not decode, or is longer than bound, is store damage.
model::RecordSequence DecodeRecords(std::shared_ptr<ValueReader> decoder, bool skip_data,
                                    std::string shown, size_t bound) {
  auto line = std::make_shared<int64_t>(1);
  return model::RecordSequence([decoder, line, skip_data, shown = std::move(shown),
                                bound]() -> std::optional<plugin_api::Record> {
    ValueReader::Result next = decoder->Next();  // read failures pass through unchanged
    if (next.status == ValueReader::Status::kEnd) return std::nullopt;
    ++*line;
    if (next.status == ValueReader::Status::kTruncated) {
      throw LineDamage(shown, *line, "does not decode: " + Truncated().Text());
    }
    if (next.status == ValueReader::Status::kTooLong) {
      throw LineDamage(shown, *line,
                       fmt::format("is longer than {} bytes, the bound of a record line", bound));
    }
    // Only the parse is inside the try: a failed read of the source must not be reported as
    // damage.
    try {
      return ParseRecord(next.text, skip_data);
    } catch (const errors::Error& err) {
      throw LineDamage(shown, *line, "does not decode: " + err.Text());
    }
  });
}

}  // namespace

// Nothing is read here; a missing or damaged file shows only once the header or records are asked
// for.
std::shared_ptr<model::File> Open(std::shared_ptr<Loader> loader, std::string key,
                                  LineBounds bounds) {
  return std::make_shared<ReadableFile>(std::move(loader), std::move(key), bounds);
}

void ExpectHeader(model::File& file, HeaderDigest digest) {
  if (auto* readable = dynamic_cast<ReadableFile*>(&file)) readable->ExpectHeader(digest);
}

std::optional<HeaderDigest> ExpectedHeader(const model::File& file) {
  if (const auto* readable = dynamic_cast<const ReadableFile*>(&file)) {
    return readable->ExpectedHeader();
  }
  return std::nullopt;
}

// Ignored once the header has been passed or the records handed out, since the digest is consulted
// only while skipping the header.
void ReadableFile::ExpectHeader(HeaderDigest digest) {
  if (!header_read_ && !records_read_) expected_header_ = digest;
}

size_t ReadableFile::Read(char*, size_t) { throw ReadableInWriteMode(); }

void ReadableFile::OpenSource(const platform::context::Context& ctx) {
  // A failed open also sets reader_, so the open is attempted once per file and its error stays.
  if (reader_) return;
  try {
    std::unique_ptr<platform::io::ReadCloser> opened;
    std::optional<errors::Error> damaged;
    resilience::Try(ctx, [&] {
      try {
        opened = loader_->NewReader(ctx, key_);
      } catch (const errors::Error& err) {
        // A damaged file stays damaged: trying again only holds up the one who reads it.
        if (!client::IsStoreDamaged(err)) throw;
        // Keeping the error and returning normally makes Try see a success, which ends the
        // attempts; it is thrown again below to join the other failures.
        damaged = err;
      }
    });
    if (damaged) throw *damaged;
    reader_ = std::move(opened);
  } catch (const errors::Error& err) {
    // The failure surfaces at the first read.
    reader_ = std::make_shared<FailingReader>(err);
  }
  // Starts with the header's bound. Whoever moves past the header must lower it to the record
  // bound.
  decoder_ = std::make_shared<ValueReader>(reader_, bounds_.header);
}

std::shared_ptr<model::EntityHeader> ReadableFile::Header(const platform::context::Context& ctx,
                                                          const model::DecodeOptions& options) {
  if (header_read_) throw errors::Error("tried to read header multiple times or after close");
  // Set before anything can throw, so a failed header read cannot be repeated.
  header_read_ = true;
  OpenSource(ctx);
  ValueReader::Result next = decoder_->Next();
  decoder_->SetLimit(bounds_.record);
  // An empty file is damage here, whereas PrepareReadRecords takes it as a file without records.
  if (next.status == ValueReader::Status::kEnd) {
    throw errors::Wrapf(client::StoreDamaged(), "the store is damaged: entity file {} is empty",
                        Shown());
  }
  if (auto damage = HeaderLineDamage(Shown(), next, bounds_.header)) throw *damage;
  auto header = model::NewEntityHeader();
  try {
    graph::Decoder in(next.text, options.hooks);
    header->UnmarshalJSONFrom(in);
  } catch (const errors::Error& err) {
    throw LineDamage(Shown(), 1, "(the header) does not decode: " + err.Text());
  }
  return header;
}

// Brings decoder_ to just past the header, whether or not Header was called. The records_read_
// check comes first: Close sets both flags, possibly before decoder_ exists, and the early return
// on header_read_ relies on decoder_ being there.
void ReadableFile::PrepareReadRecords(const platform::context::Context& ctx) {
  if (records_read_) throw errors::Error("tried to read records multiple times or after close");
  records_read_ = true;
  if (header_read_) return;
  OpenSource(ctx);
  header_read_ = true;
  if (expected_header_) {
    const HeaderDigest expected = *expected_header_;
    // The header as written here is valid by construction: only its text is compared.
    if (decoder_->SkipIf(expected.size, [&expected](std::string_view text) {
          return HeaderDigestOf(text) == expected;
        })) {
      decoder_->SetLimit(bounds_.record);
      return;
    }
  }
  ValueReader::Result next = decoder_->Next();  // skips the header; an empty file is accepted
  decoder_->SetLimit(bounds_.record);
  if (auto damage = HeaderLineDamage(Shown(), next, bounds_.header)) throw *damage;
  // Checks the grammar only, without building a value; the header's content is not decoded when it
  // is merely skipped.
  if (next.status == ValueReader::Status::kValue && !Json::accept(next.text)) {
    throw LineDamage(Shown(), 1, "(the header) does not decode: invalid JSON");
  }
}

const std::string& ReadableFile::Shown() {
  if (shown_.empty()) shown_ = loader_->Describe(key_);
  return shown_;
}

model::RecordSequence ReadableFile::Records(const platform::context::Context& ctx,
                                            const model::DecodeOptions& options) {
  try {
    PrepareReadRecords(ctx);
  } catch (const errors::Error& err) {
    // Failures of the preparation come out of the sequence, as decoding failures do, so callers
    // handle errors in one place.
    return model::RecordSequence::Failing(err);
  }
  return DecodeRecords(decoder_, options.skip_record_data, Shown(), bounds_.record);
}

model::RecordSequence ReadableFile::PeekRecords(const platform::context::Context& ctx,
                                                const model::DecodeOptions& options) {
  try {
    PrepareReadRecords(ctx);
  } catch (const errors::Error& err) {
    return model::RecordSequence::Failing(err);
  }
  records_read_ = false;  // the records can be read again
  auto held = std::make_shared<std::string>();
  // The peek reads what the decoder had buffered past the header, then the source. This must be
  // set up before reader_ and decoder_ are replaced below: built afterwards, it would read from
  // held, the very copy it fills.
  auto peek_source = std::make_shared<TeeReader>(
      std::make_shared<ConcatReader>(decoder_->TakeBuffered(), reader_), held);
  reader_ = std::make_shared<HeldReader>(held, reader_);
  decoder_ = std::make_shared<ValueReader>(reader_, bounds_.record);
  // The peek has a decoder of its own, while decoder_ starts again at the first held byte. Both
  // therefore count their lines from the header anew.
  return DecodeRecords(std::make_shared<ValueReader>(peek_source, bounds_.record),
                       options.skip_record_data, Shown(), bounds_.record);
}

std::unique_ptr<platform::io::Reader> ReadableFile::RecordsReader(
    const platform::context::Context& ctx) {
  try {
    PrepareReadRecords(ctx);
  } catch (const errors::Error& err) {
    return std::make_unique<FailingReader>(err);
  }
  // The raw bytes go out undecoded, so no line bound or record check applies. Bytes the decoder
  // read ahead must come first or the first records would be lost. A file of a header line and an
  // unterminated {"a":1} yields {"a":1} plus a line feed.
  return std::make_unique<NormalizeLineBreakReader>(
      std::make_shared<ConcatReader>(decoder_->TakeBuffered(), reader_));
}

void ReadableFile::Close() {
  // Both flags make later header and record calls fail, even if the file was never opened. After a
  // peek, reader_ is the HeldReader, which passes the close on to the source.
  header_read_ = true;
  records_read_ = true;
  if (reader_) reader_->Close();
}

}  // namespace core::entio
