#include "platform/uuid/uuid.h"

#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::uuid {
namespace {

// Random bytes from the kernel, fetched 4 KiB at a time per thread: one system call serves 256
// identifiers. A forked child drops what its parent had fetched, so the two never share bytes.
struct RandomBytes {
  static constexpr size_t kSize = 4096;
  unsigned char bytes[kSize];
  size_t used = kSize;  // nothing fetched yet
};

thread_local RandomBytes tls_random;

void ForgetInChild() { tls_random.used = RandomBytes::kSize; }

// Fills out with 16 random bytes; false when the kernel gives none.
bool Take16(unsigned char* out) {
  static const bool kRegistered = [] {
    pthread_atfork(nullptr, nullptr, ForgetInChild);
    return true;
  }();
  (void)kRegistered;
  RandomBytes& r = tls_random;
  if (r.used + 16 > RandomBytes::kSize) {
    size_t filled = 0;
    while (filled < RandomBytes::kSize) {
      ssize_t n = getrandom(r.bytes + filled, RandomBytes::kSize - filled, 0);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return false;
      }
      filled += static_cast<size_t>(n);
    }
    r.used = 0;
  }
  std::memcpy(out, r.bytes + r.used, 16);
  r.used += 16;
  return true;
}

}  // namespace

std::string New() {
  uuid_t bytes;
  if (Take16(bytes)) {
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  } else {
    uuid_generate_random(bytes);
  }
  char text[37];
  uuid_unparse_lower(bytes, text);
  return std::string(text, 36);
}

bool IsCanonical(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace platform::uuid
