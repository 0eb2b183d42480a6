#include "server/cmd/local/heap.h"

#include <malloc.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZB_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZB_OWN_ALLOCATOR 1
#endif
#endif

namespace server::cmd::local {
namespace {

constexpr const char* kVariable = "GLIBC_TUNABLES";

// Whether settings (name=value:name=value...) set the tunable name.
bool Names(std::string_view settings, std::string_view name) {
  while (!settings.empty()) {
    const size_t end = settings.find(':');
    const std::string_view setting = settings.substr(0, end);
    if (setting.substr(0, setting.find('=')) == name) return true;
    if (end == std::string_view::npos) break;
    settings.remove_prefix(end + 1);
  }
  return false;
}

// Executes the program again with GLIBC_TUNABLES set to what it should run with, when the C
// library is the allocator and honours the variable in this process.
void RunWithTunables(char** argv) {
#if defined(__GLIBC__) && !defined(ZB_OWN_ALLOCATOR)
  if (getauxval(AT_SECURE) != 0) return;
  const char* current = std::getenv(kVariable);
  std::optional<std::string> wanted = TunablesToRunWith(current);
  if (!wanted) return;
  const std::string before = current ? current : "";
  // The program's own path rather than /proc/self/exe, whose name process listings would show.
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  if (setenv(kVariable, wanted->c_str(), 1) != 0) return;
  execv(path, argv);
  // Not executed (the file was replaced or removed, for instance): run on as started.
  if (current) {
    setenv(kVariable, before.c_str(), 1);
  } else {
    unsetenv(kVariable);
  }
#else
  (void)argv;
#endif
}

}  // namespace

std::optional<std::string> TunablesToRunWith(const char* current) {
  std::string settings = current ? current : "";
  bool added = false;
  for (std::string_view tunable : kHeapTunables) {
    if (Names(settings, tunable.substr(0, tunable.find('=')))) continue;
    if (!settings.empty()) settings += ':';
    settings += tunable;
    added = true;
  }
  if (!added) return std::nullopt;
  return settings;
}

void TuneHeap(char** argv) {
  RunWithTunables(argv);
  // Each setting also turns off the library's own adjustment of the mapping threshold.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace server::cmd::local
