// Cuts a byte stream into JSON values separated by white space, without parsing them: enough
// structure (strings, escapes, nesting) to find where each value ends. Bytes fetched from the
// source but not used yet stay available, so a caller can hand the rest of the stream on as is.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/io/io.h"

namespace core::entio {

class ValueReader {
 public:
  explicit ValueReader(std::shared_ptr<platform::io::Reader> src) : src_(std::move(src)) {}

  enum class Status { kValue, kEnd, kTruncated };
  struct Result {
    Status status;
    std::string text;  // the value's text (kValue) or what was left (kTruncated)
  };
  // The next value; kEnd when only white space remains; kTruncated when the input ends inside a
  // value. Read errors of the source pass through.
  Result Next();
  // Passes over the next value when it is the next size bytes after white space and matches says
  // so of them; otherwise consumes nothing but that white space and returns false. The caller
  // vouches that text matches accepts is one whole value: its structure is not scanned.
  bool SkipIf(size_t size, const std::function<bool(std::string_view)>& matches);
  // Removes and returns the bytes fetched but not used.
  std::string TakeBuffered();
  const std::shared_ptr<platform::io::Reader>& Source() const { return src_; }

 private:
  bool Fill();

  std::shared_ptr<platform::io::Reader> src_;
  std::string buf_;  // fetched bytes
  size_t pos_ = 0;   // first unused byte of buf_
};

}  // namespace core::entio
