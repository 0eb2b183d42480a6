/*
 * Passes the database's warnings and errors to the standard log as single plain lines and drops
 * the rest. The level picks the line's prefix first, so a dropped message is never formatted; a
 * kept one is formatted in full, whatever its length, and loses its trailing line breaks.
 */
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/log/log.h"
#include "server/internal/embedded/rocks.h"

namespace server::internal::embedded {
namespace {

// Errors and warnings of the database go to the standard log; its chatter does not.
class QuietLogger : public rocksdb::Logger {
 public:
  QuietLogger() : rocksdb::Logger(rocksdb::InfoLogLevel::WARN_LEVEL) {}

  // Lines without a level are informational.
  void Logv(const char*, va_list) override {}

  void Logv(const rocksdb::InfoLogLevel level, const char* format, va_list ap) override {
    const char* prefix = nullptr;
    if (level == rocksdb::InfoLogLevel::WARN_LEVEL) {
      prefix = "rocksdb WARNING: ";
    } else if (level == rocksdb::InfoLogLevel::ERROR_LEVEL ||
               level == rocksdb::InfoLogLevel::FATAL_LEVEL) {
      prefix = "rocksdb ERROR: ";
    } else {
      return;
    }
    std::string line(prefix);
    line += Format(format, ap);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    platform::log::Plain(line);
  }

 private:
  static std::string Format(const char* format, va_list ap) {
    // Formatting takes two passes, and the first uses up the list it reads, so it measures on a
    // copy and leaves ap for the second.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    // The extra byte holds the terminator vsnprintf writes: "abc" gives n = 3, a buffer of 4, then
    // a resize back to 3.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, ap);
    out.resize(static_cast<size_t>(n));
    return out;
  }
};

}  // namespace

std::shared_ptr<rocksdb::Logger> NewQuietLogger() { return std::make_shared<QuietLogger>(); }

}  // namespace server::internal::embedded
