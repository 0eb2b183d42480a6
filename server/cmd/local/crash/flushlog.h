// The disk of the crash test (README.md): in a process that armed it, the calls that flush files
// to stable storage (fsync, fdatasync, syncfs, defined here for the whole program, the database
// library included) do not reach the disk; each records what it would have made durable in a log
// instead, so that another process can later cut every file back to what a power loss would have
// left of it. A process that never arms it flushes as usual.
//
// The log is a file of lines, appended with one write() each (a process that ends leaves them all
// behind, whether or not they are flushed):
//   D <file key> <length>   the file's first length bytes are durable (FileKey)
//   C <call> <file>         the process ended here, before the call flushed anything
//   anything else           notes of the process (Note)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server::cmd::local::crash {

// What syncfs makes durable: every file under the simulation's root (a file system that flushes
// what it is asked to), or nothing (one where the call does not reach the files).
enum class SyncfsMode { kAll, kNone };

struct Simulation {
  std::string root;  // the directory whose files syncfs flushes in kAll
  SyncfsMode syncfs = SyncfsMode::kAll;
  int log_fd = -1;  // opened with O_APPEND
};

// The status with which a process ends at its crash point.
inline constexpr int kCrashStatus = 86;

// From now on this process's flush calls are recorded in simulation.log_fd instead of flushing.
// Arm once, in a process of its own (a child of the test), before its other threads start.
void Arm(Simulation simulation);

// The n-th flush call from now ends the process with kCrashStatus before it flushes (a "C" line
// first); 0 ends no process. Counting starts again at every call. With under, only the calls on a
// file or directory whose path starts with it count.
void CrashAt(uint64_t n, std::string under = "");

// While paused, the calling thread's flush calls reach the disk as in a process never armed:
// neither counted nor recorded (for the test's own flushes, such as a copy of the store). The
// flush calls of every other thread are counted and recorded as before.
void Pause(bool paused);

// Flush calls since the last CrashAt (or Arm).
uint64_t FlushCalls();

// Appends line (without its newline) to the log.
void Note(std::string_view line);

// The identity of the file at path (relative to dirfd; with an empty path and AT_EMPTY_PATH in
// flags, of dirfd itself): its file handle, which names the inode and its generation, so that it
// stays the same through renames and differs for a new file that reuses a removed file's inode
// number. Absent when the file system gives none.
std::optional<std::string> FileKey(int dirfd, const char* path, int flags);

}  // namespace server::cmd::local::crash
