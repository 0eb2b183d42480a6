// Cuts a byte stream into JSON values separated by white space, without parsing them: enough
// structure (strings, escapes, nesting) to find where each value ends. Bytes fetched from the
// source but not used yet stay available, so a caller can hand the rest of the stream on as is.
//
// A value is held whole until it is handed out, so it is held only up to a limit: a value that
// does not end within the limit's bytes is refused (kTooLong) without fetching more of it.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "platform/io/io.h"

namespace core::entio {

class ValueReader {
 public:
  explicit ValueReader(std::shared_ptr<platform::io::Reader> src,
                       size_t limit = std::numeric_limits<size_t>::max())
      : src_(std::move(src)), limit_(limit) {}

  enum class Status { kValue, kEnd, kTruncated, kTooLong };
  struct Result {
    Status status;
    std::string text;  // the value's text (kValue) or what was left (kTruncated); empty otherwise
  };
  // The next value; kEnd when only white space remains; kTruncated when the input ends inside a
  // value; kTooLong when the value does not end within the limit's bytes (the reader is then
  // spent: later calls are not meant). Read errors of the source pass through.
  Result Next();
  // The limit of the values from here on.
  void SetLimit(size_t limit) { limit_ = limit; }
  // Passes over the next value when it is the next size bytes after white space and matches says
  // so of them; otherwise consumes nothing but that white space and returns false. The caller
  // vouches that text matches accepts is one whole value: its structure is not scanned.
  bool SkipIf(size_t size, const std::function<bool(std::string_view)>& matches);
  // Removes and returns the bytes fetched but not used.
  std::string TakeBuffered();
  const std::shared_ptr<platform::io::Reader>& Source() const { return src_; }

 private:
  // Appends at most room bytes from the source; false at its end (or when room is 0).
  bool Fill(size_t room = std::numeric_limits<size_t>::max());

  std::shared_ptr<platform::io::Reader> src_;
  size_t limit_;     // bytes a value may take
  std::string buf_;  // fetched bytes
  size_t pos_ = 0;   // first unused byte of buf_
};

}  // namespace core::entio
