// The power loss of the crash test (README.md): what the flush log (flushlog.h) says was durable
// is kept, the rest of every file is lost.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace server::cmd::local::crash {

// The durable length of every file a flush log named, gathered over the processes that wrote it.
class DurableLengths {
 public:
  // Takes the "D" lines of the log at path that were appended since the last call.
  void Read(const std::string& path);

  // Cuts every regular file under root to its durable length (0 for a file no flush named), as a
  // power loss would leave it. Answers one line per file cut ("db/000012.log: 5120 of 9314
  // bytes").
  std::vector<std::string> LoseUnflushed(const std::string& root) const;

 private:
  std::map<std::string, uint64_t> durable_;  // by file key
  std::map<std::string, uint64_t> read_;     // bytes of each log already taken, by path
};

}  // namespace server::cmd::local::crash
