/*
 * Turns flush logs into one durable length per file key, then truncates the files on disk to those
 * lengths. Read can be called repeatedly as a log grows, and for several logs; LoseUnflushed looks
 * files up by key, so one renamed after its flush still matches.
 */
#include "server/cmd/local/crash/powerloss.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fmt/format.h"
#include "platform/errors/errors.h"
#include "server/cmd/local/crash/flushlog.h"

namespace server::cmd::local::crash {

namespace fs = std::filesystem;

void DurableLengths::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  uint64_t& done = read_[path];
  in.seekg(static_cast<std::streamoff>(done));
  std::string line;
  // A line without its newline is still being written: it is taken with the next call.
  while (std::getline(in, line) && !in.eof()) {
    // Counted before the filters, so skipped lines are not read again; the 1 is the newline
    // getline drops: "D 1.1.ab 50" advances by 12.
    done += line.size() + 1;
    if (!line.starts_with("D ")) continue;
    std::istringstream fields(line.substr(2));
    std::string key;
    uint64_t length = 0;
    if (!(fields >> key >> length)) continue;
    // Flushes of one file by several threads may log out of order; the file only grows.
    uint64_t& kept = durable_[key];
    kept = std::max(kept, length);
  }
}

std::vector<std::string> DurableLengths::LoseUnflushed(const std::string& root) const {
  std::vector<std::string> cut;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const uint64_t size = entry.file_size();
    std::optional<std::string> key = FileKey(AT_FDCWD, entry.path().c_str(), 0);
    // Taking a missing key for "never flushed" would empty the file.
    if (!key) throw platform::errors::Errorf("no file handle for {}", entry.path().string());
    auto it = durable_.find(*key);
    // The smaller value, so a file shortened after its flush is not extended: size 100 with 5120
    // durable stays 100.
    const uint64_t keep = std::min(size, it == durable_.end() ? 0 : it->second);
    if (keep == size) continue;
    fs::resize_file(entry.path(), keep);
    cut.push_back(fmt::format("{}: {} of {} bytes", entry.path().lexically_relative(root).string(),
                              keep, size));
  }
  // Directory iteration order is unspecified.
  std::sort(cut.begin(), cut.end());
  return cut;
}

}  // namespace server::cmd::local::crash
