#include "server/cmd/local/crash/flushlog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <system_error>

#include "fmt/format.h"
#include "platform/concurrency/mutex.h"

namespace server::cmd::local::crash {
namespace {

// The state of the simulated disk: set once by Arm, before the process's other threads start, and
// read by every flush call after. This test program's one piece of process-wide state: the flush
// calls of the database library reach nothing else.
struct Disk {
  Simulation simulation;
  std::atomic<bool> armed{false};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> crash_at{0};
  platform::concurrency::Mutex mu;
  // Where the calls counted flush (a path prefix); empty: all.
  std::string under GUARDED_BY(mu);
};

Disk& TheDisk() {
  static Disk disk;
  return disk;
}

// Set by Pause on the thread whose own flushes are the test's. Only that thread's: the server's
// threads flush meanwhile (its periodic flush, say), and what they flush must still be recorded.
thread_local bool paused_here = false;

void Append(const std::string& line) {
  const int fd = TheDisk().simulation.log_fd;
  const std::string text = line + "\n";
  // One write per line: lines of several threads do not mix.
  const ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
}

std::string PathOf(int fd) {
  char buffer[PATH_MAX];
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer));
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : link;
}

// Counts the call and ends the process at the crash point.
void Count(const char* call, int fd) {
  Disk& disk = TheDisk();
  {
    platform::concurrency::MutexLock lock(disk.mu);
    if (!disk.under.empty() && !PathOf(fd).starts_with(disk.under)) return;
  }
  const uint64_t n = disk.calls.fetch_add(1) + 1;
  if (n == disk.crash_at.load()) {
    Append(fmt::format("C {} {}", call, PathOf(fd)));
    ::_exit(kCrashStatus);
  }
}

// A flush of fd: what the file holds now is durable. Directories hold nothing to cut back.
int RecordFile(const char* call, int fd) {
  Count(call, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return 0;
  std::optional<std::string> key = FileKey(fd, "", AT_EMPTY_PATH);
  if (!key) {
    errno = EIO;
    return -1;
  }
  Append(fmt::format("D {} {}", *key, st.st_size));
  return 0;
}

int RecordFileSystem(int fd) {
  Count("syncfs", fd);
  Disk& disk = TheDisk();
  if (disk.simulation.syncfs == SyncfsMode::kNone) return 0;
  std::string lines;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(disk.simulation.root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    // A file removed meanwhile has nothing left to keep.
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (std::optional<std::string> key = FileKey(AT_FDCWD, it->path().c_str(), 0)) {
      lines += fmt::format("D {} {}\n", *key, st.st_size);
    }
  }
  if (!lines.empty()) {
    lines.pop_back();
    Append(lines);
  }
  return 0;
}

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

bool Armed() { return !paused_here && TheDisk().armed.load(std::memory_order_acquire); }

}  // namespace

void Arm(Simulation simulation) {
  Disk& disk = TheDisk();
  disk.simulation = std::move(simulation);
  disk.calls = 0;
  disk.crash_at = 0;
  disk.armed.store(true, std::memory_order_release);
}

void CrashAt(uint64_t n, std::string under) {
  Disk& disk = TheDisk();
  disk.crash_at = 0;
  disk.calls = 0;
  {
    platform::concurrency::MutexLock lock(disk.mu);
    disk.under = std::move(under);
  }
  disk.crash_at = n;
}

void Pause(bool paused) { paused_here = paused; }

uint64_t FlushCalls() { return TheDisk().calls.load(); }

void Note(std::string_view line) { Append(std::string(line)); }

std::optional<std::string> FileKey(int dirfd, const char* path, int flags) {
  alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
  auto* handle = reinterpret_cast<file_handle*>(buffer);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  if (::name_to_handle_at(dirfd, path, handle, &mount_id, flags) != 0) return std::nullopt;
  std::string key = fmt::format("{}.{}.", mount_id, handle->handle_type);
  for (unsigned i = 0; i < handle->handle_bytes; ++i) {
    key += fmt::format("{:02x}", handle->f_handle[i]);
  }
  return key;
}

}  // namespace server::cmd::local::crash

// The program's flush calls. Defined in the test program and exported from it (CMakeLists.txt),
// they take the place of the C library's for the database library as well.
extern "C" int fsync(int fd) {
  using server::cmd::local::crash::Armed;
  if (Armed()) return server::cmd::local::crash::RecordFile("fsync", fd);
  static const auto real = server::cmd::local::crash::Real<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  using server::cmd::local::crash::Armed;
  if (Armed()) return server::cmd::local::crash::RecordFile("fdatasync", fd);
  static const auto real = server::cmd::local::crash::Real<int (*)(int)>("fdatasync");
  return real(fd);
}

extern "C" int syncfs(int fd) noexcept {
  using server::cmd::local::crash::Armed;
  if (Armed()) return server::cmd::local::crash::RecordFileSystem(fd);
  static const auto real = server::cmd::local::crash::Real<int (*)(int)>("syncfs");
  return real(fd);
}
