// What the fuzz targets of stored-data readers share. A reader given arbitrary bytes either
// succeeds or refuses them with platform::errors::Error; any other exception escapes to libFuzzer,
// which reports it like a crash. A broken promise found after a successful read (a value that
// cannot be written and read back, say) is reported with Finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Runs read; true when it succeeded, false when it refused the input with an Error.
template <typename Read>
bool Reads(Read&& read) {
  try {
    read();
    return true;
  } catch (const platform::errors::Error&) {
    return false;
  }
}

// Stops the run: libFuzzer keeps the input that led here.
[[noreturn]] inline void Finding(std::string_view what, std::string_view first = {},
                                 std::string_view second = {}) {
  std::fprintf(stderr, "finding: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!first.empty())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(first.size()), first.data());
  if (!second.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(second.size()), second.data());
  }
  std::abort();
}

// The promises of a graph (or header) a reader accepted: its queries fail never and every node it
// lists is found.
template <typename Graph>
void CheckQueries(const Graph& g) {
  (void)g.Edges();
  (void)g.Duplicates();
  (void)g.ConnectedComponents();
  for (const std::string& id : g.Nodes()) {
    if (!g.HasNode(id)) Finding("node listed but not found", id);
  }
}

// The written form of value reads back to a value that writes the same text. write(value) gives
// the text; read(text) gives a pointer to the value read. Returns the written text.
template <typename Value, typename Write, typename Read>
std::string CheckWrittenReadsBack(const Value& value, Write&& write, Read&& read) {
  std::string written = write(value);
  decltype(read(written)) back;
  if (!Reads([&] { back = read(written); })) Finding("written form cannot be read back", written);
  if (std::string again = write(*back); again != written) {
    Finding("value changed on its way back", written, again);
  }
  return written;
}

}  // namespace fuzz
