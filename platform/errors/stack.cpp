/*
 * Takes return addresses with backtrace, drops the innermost ones, and leaves the symbol lookup to
 * Symbols.
 */
#include "platform/errors/stack.h"

#include <execinfo.h>

#include <algorithm>
#include <cstdlib>

namespace platform::errors {
namespace {

// On deeper stacks the outermost frames are cut off.
constexpr int kMaxFrames = 64;

}  // namespace

StackTrace StackTrace::Capture(int skip) {
  void* frames[kMaxFrames];
  const int n = backtrace(frames, kMaxFrames);
  // Capture itself is the innermost frame.
  const int first = std::min(n, 1 + std::max(skip, 0));
  StackTrace trace;
  // With 10 frames and skip 2, first is 3 and 7 remain; a skip past the end leaves none.
  trace.frames_.assign(frames + first, frames + n);
  return trace;
}

std::vector<std::string> StackTrace::Symbols() const {
  std::vector<std::string> out;
  if (frames_.empty()) return out;
  // NOLINTNEXTLINE: backtrace_symbols hands out one malloc'ed block.
  char** symbols = backtrace_symbols(frames_.data(), static_cast<int>(frames_.size()));
  out.reserve(frames_.size());
  for (size_t i = 0; i < frames_.size(); ++i) out.emplace_back(symbols ? symbols[i] : "?");
  std::free(symbols);  // NOLINT
  return out;
}

}  // namespace platform::errors
