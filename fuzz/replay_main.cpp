// Replays the seed inputs of every fuzz target under the normal compiler: each file of
// <corpus>/<target>/ goes through the target's entry point once. A target that crashes, reports a
// finding (abort) or lets an exception escape fails the run. Usage: fuzz_replay <corpus directory>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_replay_targets.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  int failed = 0;
  for (const fuzz::ReplayTarget& target : fuzz::kReplayTargets) {
    const fs::path dir = fs::path(argv[1]) / target.name;
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      std::fprintf(stderr, "%s: no seeds in %s\n", target.name, dir.c_str());
      ++failed;
      continue;
    }
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      try {
        target.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s: exception: %s\n", target.name, file.c_str(), e.what());
        ++failed;
      }
    }
    std::printf("%s: %zu seeds\n", target.name, files.size());
  }
  return failed == 0 ? 0 : 1;
}
