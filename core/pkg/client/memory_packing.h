// Packing of strings and numbers into one buffer, for the in-memory tables that hold millions of
// small items: an item is its length (LEB128) followed by its bytes; a number is its LEB128 form.
// Readers trust the bytes, which only these writers produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core::client::packing {

inline void AppendNumber(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

inline void AppendItem(std::string& out, std::string_view item) {
  AppendNumber(out, item.size());
  out.append(item);
}

// Reads the number at pos and moves pos past it.
inline uint64_t ReadNumber(const char* bytes, size_t& pos) {
  uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<unsigned char>(bytes[pos++]);
    n |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return n;
  }
}

// Reads the item at pos and moves pos past it.
inline std::string_view ReadItem(std::string_view bytes, size_t& pos) {
  size_t n = ReadNumber(bytes.data(), pos);
  std::string_view item = bytes.substr(pos, n);
  pos += n;
  return item;
}

}  // namespace core::client::packing
