// Entity files: JSON Lines with the entity header on line 1 and one record per further line,
// every line ending with a line feed.
//
// A writable file is filled by one task (WriteHeader, then WriteRecord and
// WriteRecordsFromReader in any mix, then Close) while another streams it into the storage with
// Save. The two meet in a synchronous pipe, so the file never sits whole in memory. A wrong call
// order or a write failure closes the pipe with that error, which Save then reports.
//
// A readable file opens its storage key at the first read (retrying until the context's
// deadline, which it must carry). Its header can be read once; its records once, except that a
// peek read to its end leaves them to be read again from memory. Compression is the storage's
// business (keys ending in ".gz"); this package sees plain text only.
//
// Passing over a header to reach the records checks the header's JSON grammar, so a damaged
// header fails the read. A header can be long (it lists the entity's whole graph), and the header
// a writer of this process wrote needs no such check when the file is read back unchanged: the
// writer's side takes the header's digest (HeaderDigestOf) and hands it to the reader's file
// (ExpectHeader), which then passes over a header of exactly that text unchecked. Any other
// header, a damaged one included, is checked as before.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/internal/pkg/entio/header_digest.h"
#include "core/internal/pkg/entio/line_bounds.h"
#include "core/pkg/client/entitystoragerepo.h"
#include "core/pkg/model/file.h"
#include "platform/context/context.h"
#include "platform/io/io.h"

namespace core::entio {

// The reading and the writing side of an entity storage.
using Loader = client::EntityLoader;
using Saver = client::EntitySaver;

// A new writable file.
std::shared_ptr<model::File> Create();
// A readable file over the content under key; nothing is opened yet. What it reads back is what
// this system wrote: a header or record line that does not decode, or that is longer than its
// bound (line_bounds.h), is store damage (client::IsStoreDamaged), "the store is damaged: entity
// file <file> line <n> ...", with the file as the loader describes it; so is a file without a
// header ("... is empty"). A line past its bound is refused before it is held whole.
std::shared_ptr<model::File> Open(std::shared_ptr<Loader> loader, std::string key,
                                  LineBounds bounds = {});
// Tells a readable file of Open which header it holds: reading its records then passes over a
// header of that digest without checking its grammar. No effect on other files, or once the file
// has begun to be read.
void ExpectHeader(model::File& file, HeaderDigest digest);
// The digest given to ExpectHeader, if file is a readable file that was given one.
std::optional<HeaderDigest> ExpectedHeader(const model::File& file);

// Copies src into a new storage writer for key and closes that writer, so the content is complete
// and stored when Save returns; any failure of the three steps is thrown. When src is a writable
// file and Save fails, its writing task is released: its further writes fail at once.
void Save(const platform::context::Context& ctx, Saver& saver, const std::string& key,
          platform::io::ReadCloser& src);

// Hands out the raw record lines that follow a header: drops one line feed at the very start and
// makes sure a non-empty stream ends with a line feed. An empty source stays empty.
class NormalizeLineBreakReader : public platform::io::Reader {
 public:
  explicit NormalizeLineBreakReader(std::shared_ptr<platform::io::Reader> src)
      : src_(std::move(src)) {}
  size_t Read(char* buffer, size_t size) override;

 private:
  std::shared_ptr<platform::io::Reader> src_;
  bool start_checked_ = false;  // the first byte has been seen
  bool handed_out_ = false;     // a byte was handed out after the dropped one
  char last_byte_ = 0;          // the last byte handed out
  bool ended_ = false;          // the end has been reported or is next
};

}  // namespace core::entio
