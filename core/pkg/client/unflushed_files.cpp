#include "core/pkg/client/unflushed_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/pkg/client/storedamage.h"
#include "platform/io/beneath.h"

namespace core::client {
namespace {

using platform::concurrency::MutexLock;
using platform::errors::Error;

std::string ParentOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

}  // namespace

UnflushedFiles::UnflushedFiles(std::string folder, size_t threads)
    : folder_(std::move(folder)), threads_(threads == 0 ? 1 : threads), pool_(threads_ - 1) {}

void UnflushedFiles::Add(const std::string& rel) {
  MutexLock lock(mu_);
  if (holding_) {
    ++held_back_;
    while (holding_) released_.Wait(mu_);
    --held_back_;
  }
  added_.push_back(rel);
}

size_t UnflushedFiles::HeldBack() const {
  MutexLock lock(mu_);
  return held_back_;
}

size_t UnflushedFiles::Waiting() const {
  MutexLock lock(mu_);
  return added_.size();
}

void UnflushedFiles::Flush() {
  MutexLock flush(flush_mu_);
  std::vector<std::string> files;
  {
    MutexLock lock(mu_);
    files.swap(added_);
  }
  FlushBatch(std::move(files));
}

void UnflushedFiles::FlushThen(const std::function<void()>& step) {
  MutexLock flush(flush_mu_);
  std::vector<std::string> files;
  {
    MutexLock lock(mu_);
    files.swap(added_);
  }
  // Most of the files are flushed while others are still being added; only the few added
  // meanwhile (at most one file a thread, or what a few rounds left) are flushed with Add held
  // back, which the step then needs.
  for (int round = 0;; ++round) {
    FlushBatch(std::move(files));
    files.clear();
    MutexLock lock(mu_);
    files.swap(added_);
    if (files.size() <= threads_ || round + 1 >= kUnheldRounds) {
      holding_ = true;
      break;
    }
  }
  struct Release {
    UnflushedFiles& self;
    ~Release() {
      {
        MutexLock lock(self.mu_);
        self.holding_ = false;
      }
      self.released_.SignalAll();
    }
  } release{*this};
  FlushBatch(std::move(files));
  step();
}

void UnflushedFiles::FlushOne(const std::string& rel, bool directory) const {
  int fd = -1;
  if (rel.empty()) {
    fd = ::open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw platform::errors::Errorf("open {}: {}", folder_, std::strerror(errno));
  } else {
    try {
      // A file replaced by a FIFO would make the open wait for a writer: it does not wait.
      fd = platform::io::OpenBeneath(
          folder_, rel, {.flags = directory ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK});
    } catch (const Error&) {
      // Removed since it was added: nothing of it needs to reach stable storage. Any other reason
      // is the flush's failure.
      const std::string path = folder_.empty() ? rel : folder_ + "/" + rel;
      if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        return;
      }
      throw;
    }
  }
  struct stat st {};
  if (!directory && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    // No longer the file written here: nothing of it is left to flush (its readers find it
    // damaged).
    ::close(fd);
    return;
  }
  const int rc = directory ? ::fsync(fd) : ::fdatasync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) {
    throw ClassifyOutOfSpace(platform::errors::Errorf(
        "flush {}{}{}: {}", folder_, rel.empty() ? "" : "/", rel, std::strerror(err)));
  }
}

void UnflushedFiles::FlushBatch(std::vector<std::string> files) {
  if (failed_) {
    throw platform::errors::Wrapf(*failed_, "entity files could not be flushed: {}",
                                  failed_->Text());
  }
  if (files.empty()) return;
  // Every file's directory holds a new name; a directory not flushed before may be new itself,
  // its entry in its parent then new too, and so on up to the first flushed before.
  std::set<std::string> dirs;
  std::set<std::string> entered;  // directories whose entry this batch flushes
  for (const std::string& rel : files) {
    std::string dir = ParentOf(rel);
    dirs.insert(dir);
    while (!dir.empty() && flushed_dirs_.count(dir) == 0 && entered.insert(dir).second) {
      dir = ParentOf(dir);
      dirs.insert(dir);
    }
  }
  std::vector<Job> jobs;
  jobs.reserve(files.size() + dirs.size());
  for (std::string& rel : files) jobs.push_back(Job{.rel = std::move(rel), .directory = false});
  for (const std::string& dir : dirs) jobs.push_back(Job{.rel = dir, .directory = true});

  if (std::optional<Error> failed = RunJobs(jobs)) {
    failed_ = *failed;
    throw *failed;
  }
  // Forgetting only costs flushes again; the bound keeps a long run's memory flat.
  if (flushed_dirs_.size() + entered.size() > kFlushedDirsBound) flushed_dirs_.clear();
  flushed_dirs_.insert(entered.begin(), entered.end());
}

std::optional<Error> UnflushedFiles::Take(const std::vector<Job>& jobs,
                                          std::atomic<size_t>& next) const {
  std::optional<Error> first;
  for (size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
    try {
      FlushOne(jobs[i].rel, jobs[i].directory);
    } catch (const Error& err) {
      if (!first) first = err;
    }
  }
  return first;
}

std::optional<Error> UnflushedFiles::RunJobs(const std::vector<Job>& jobs) {
  const size_t lanes = std::min(threads_, jobs.size());
  std::vector<std::optional<Error>> failed(lanes);
  std::atomic<size_t> next{0};
  pool_.ParallelFor(lanes, [&](size_t lane) { failed[lane] = Take(jobs, next); });
  for (std::optional<Error>& f : failed) {
    if (f) return std::move(f);
  }
  return std::nullopt;
}

}  // namespace core::client
