/*
 * Collects a stream into a string in pieces of up to 64 KiB, and serves a string as a stream from
 * an advancing position.
 */
#include "platform/io/io.h"

#include <algorithm>
#include <cstring>

namespace platform::io {

std::string ReadAll(Reader& r) {
  std::string out;
  char buf[64 * 1024];
  while (size_t n = r.Read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

size_t StringReader::Read(char* buffer, size_t size) {
  size_t n = std::min(size, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace platform::io
