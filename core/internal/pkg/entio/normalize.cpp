#include <cstring>

#include "core/internal/pkg/entio/entio.h"

namespace core::entio {

size_t NormalizeLineBreakReader::Read(char* buffer, size_t size) {
  if (ended_ || size == 0) return 0;
  for (;;) {
    size_t n = src_->Read(buffer, size);
    if (n == 0) {
      ended_ = true;
      if (!start_checked_) return 0;  // an empty source stays empty
      if (handed_out_ && last_byte_ == '\n') return 0;
      buffer[0] = '\n';  // the last line always ends with a line feed
      return 1;
    }
    if (!start_checked_) {
      start_checked_ = true;
      if (buffer[0] == '\n') {  // the line feed that ends the header line
        std::memmove(buffer, buffer + 1, n - 1);
        --n;
        if (n == 0) continue;
      }
    }
    handed_out_ = true;
    last_byte_ = buffer[n - 1];
    return n;
  }
}

}  // namespace core::entio
