#include "core/pkg/client/fs_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pkg/client/storedamage.h"
#include "platform/errors/errors.h"
#include "platform/io/beneath.h"
#include "platform/io/descriptor.h"
#include "platform/io/file.h"
#include "platform/io/gzip.h"

namespace core::client {
namespace {

bool HasGzipSuffix(const std::string& key) { return key.size() >= 3 && key.ends_with(".gz"); }

// Lexical cleaning: repeated separators collapse, "." elements drop, ".." removes the element
// before it. Returns false when ".." would climb above the start.
bool CleanRelative(const std::string& key, std::string* out) {
  std::vector<std::string> parts;
  for (std::string& part : platform::io::PathElements(key)) {
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  out->clear();
  for (const auto& p : parts) {
    if (!out->empty()) *out += '/';
    *out += p;
  }
  return !out->empty();
}

class GzipFileReader : public platform::io::ReadCloser {
 public:
  explicit GzipFileReader(std::unique_ptr<platform::io::ReadCloser> file) : file_(std::move(file)) {
    try {
      gz_ = platform::io::NewGzipReader(*file_);
    } catch (...) {
      try {
        file_->Close();
      } catch (...) {
      }
      throw;
    }
  }
  size_t Read(char* buffer, size_t size) override { return gz_->Read(buffer, size); }
  // The file first, then the stream; the file's failure wins.
  void Close() override { file_->Close(); }

 private:
  std::unique_ptr<platform::io::ReadCloser> file_;
  std::unique_ptr<platform::io::Reader> gz_;
};

class GzipFileWriter : public platform::io::WriteCloser {
 public:
  explicit GzipFileWriter(std::unique_ptr<platform::io::WriteCloser> file)
      : file_(std::move(file)), gz_(platform::io::NewGzipWriter(*file_)) {}
  void Write(std::string_view data) override { gz_->Write(data); }
  // The compressor first (it writes the trailer), then the file; both are always closed and the
  // compressor's failure wins.
  void Close() override {
    std::optional<platform::errors::Error> gz_err;
    try {
      gz_->Close();
    } catch (...) {
      gz_err = platform::errors::FromCurrentException();
    }
    try {
      file_->Close();
    } catch (...) {
      if (!gz_err) throw;
    }
    if (gz_err) throw *gz_err;
  }

 private:
  std::unique_ptr<platform::io::WriteCloser> file_;
  std::unique_ptr<platform::io::WriteCloser> gz_;
};

// A writer that runs a step after the file is closed.
class AfterCloseWriter : public platform::io::WriteCloser {
 public:
  AfterCloseWriter(std::unique_ptr<platform::io::WriteCloser> inner, std::function<void()> after)
      : inner_(std::move(inner)), after_(std::move(after)) {}
  void Write(std::string_view data) override { inner_->Write(data); }
  void Close() override {
    inner_->Close();
    if (after_) std::exchange(after_, nullptr)();
  }

 private:
  std::unique_ptr<platform::io::WriteCloser> inner_;
  std::function<void()> after_;
};

// A writer whose failures for lack of room are the store's out-of-space error.
class SpaceCheckedWriter : public platform::io::WriteCloser {
 public:
  explicit SpaceCheckedWriter(std::unique_ptr<platform::io::WriteCloser> inner)
      : inner_(std::move(inner)) {}
  void Write(std::string_view data) override {
    try {
      inner_->Write(data);
    } catch (const platform::errors::Error& err) {
      throw ClassifyOutOfSpace(err);
    }
  }
  void Close() override {
    try {
      inner_->Close();
    } catch (const platform::errors::Error& err) {
      throw ClassifyOutOfSpace(err);
    }
  }

 private:
  std::unique_ptr<platform::io::WriteCloser> inner_;
};

}  // namespace

FSEntityStorageRepo::FSEntityStorageRepo(std::string folder,
                                         std::shared_ptr<EntityFileRemovals> removals,
                                         std::shared_ptr<UnflushedFiles> unflushed)
    : folder_(std::move(folder)),
      removals_(std::move(removals)),
      unflushed_(std::move(unflushed)),
      deleter_([this] { Scavenge(); }) {}

std::unique_ptr<platform::io::WriteCloser> FSEntityStorageRepo::CreateFast(const std::string& rel) {
  constexpr platform::io::BeneathOptions kCreate{.flags = O_RDWR | O_CREAT | O_TRUNC, .mode = 0666};
  const size_t slash = rel.rfind('/');
  if (slash != std::string::npos) {
    const std::string dir = rel.substr(0, slash);
    const size_t up = dir.rfind('/');
    bool known = false;
    bool parent_known = false;
    {
      platform::concurrency::MutexLock lock(made_mu_);
      known = made_dirs_.count(dir) != 0;
      parent_known = !known && up != std::string::npos && made_dirs_.count(dir.substr(0, up)) != 0;
    }
    if (!known) {
      if (!parent_known) return nullptr;
      platform::io::Descriptor parent(MakeLastDirectory(dir, up));
      if (parent.get() < 0) return nullptr;
      NoteDirectory(rel);
      // The file is opened beneath the parent just opened, not from the root again.
      const std::string below = rel.substr(up + 1);
      const int fd = platform::io::OpenBeneathAt(parent.get(), below, kCreate);
      if (fd >= 0) return platform::io::FileWriter(fd, PathOf(rel));
      // ENOSYS: a kernel before openat2; EPERM: a sandbox that filters it.
      if (errno == ENOSYS || errno == EPERM) return CreateFromRoot(rel, kCreate);
      return nullptr;
    }
  } else if (!folder_made_.load(std::memory_order_acquire)) {
    return nullptr;
  }
  return CreateFromRoot(rel, kCreate);
}

std::unique_ptr<platform::io::WriteCloser> FSEntityStorageRepo::CreateFromRoot(
    const std::string& rel, const platform::io::BeneathOptions& options) {
  int fd = -1;
  try {
    fd = platform::io::OpenBeneath(folder_, rel, options);
  } catch (const platform::errors::Error&) {
    // The directory went away, or anything else: the full way makes it again, or reports why not.
    return nullptr;
  }
  return platform::io::FileWriter(fd, PathOf(rel));
}

int FSEntityStorageRepo::MakeLastDirectory(const std::string& dir, size_t up) {
  int parent = -1;
  try {
    parent = platform::io::OpenBeneath(folder_, dir.substr(0, up), {.flags = O_PATH | O_DIRECTORY});
  } catch (const platform::errors::Error&) {
    return -1;
  }
  // The new directory's name is one plain element: the key was cleaned, and dir is its parent.
  if (::mkdirat(parent, dir.c_str() + up + 1, kDirMode) != 0 && errno != EEXIST) {
    ::close(parent);
    return -1;
  }
  return parent;
}

void FSEntityStorageRepo::NoteDirectory(const std::string& rel) {
  platform::concurrency::MutexLock lock(made_mu_);
  // Forgetting only costs the full way again; the bound keeps a long run's memory flat.
  if (made_dirs_.size() >= kMadeDirsBound) made_dirs_.clear();
  // The directories above it exist as well: the next new directory beside it is made in one step.
  for (size_t slash = rel.rfind('/'); slash != std::string::npos && slash > 0;
       slash = rel.rfind('/', slash - 1)) {
    if (!made_dirs_.insert(rel.substr(0, slash)).second) return;
  }
}

FSEntityStorageRepo::~FSEntityStorageRepo() { Finalize(); }

std::string FSEntityStorageRepo::RelativeOf(const std::string& key) const {
  std::string rel;
  // A NUL byte would end the name the system sees: "k\0.gz" would name "k".
  if (key.empty() || key.front() == '/' || key.find('\0') != std::string::npos ||
      !CleanRelative(key, &rel)) {
    // Only the part before a NUL is shown; without one the whole key is.
    throw platform::errors::Errorf("invalid entity storage key {}",
                                   std::string_view(key).substr(0, key.find('\0')));
  }
  return rel;
}

std::string FSEntityStorageRepo::PathOf(const std::string& key) const {
  std::string rel = RelativeOf(key);
  std::string base = folder_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return folder_.empty() ? rel : "/" + rel;  // the current folder or the root
  return base + "/" + rel;
}

std::unique_ptr<platform::io::ReadCloser> FSEntityStorageRepo::NewReader(const Context&,
                                                                         const std::string& key) {
  const std::string rel = RelativeOf(key);
  const std::string shown = PathOf(rel);
  auto damaged = [&shown](std::string_view what) {
    return platform::errors::Wrapf(StoreDamaged(), "the store is damaged: entity file {} {}", shown,
                                   what);
  };
  // Opening a FIFO for reading would wait for a writer, for ever: the open does not wait, and what
  // is not a regular file is refused before anything is read.
  constexpr int kRead = O_RDONLY | O_NONBLOCK;
  int fd = -1;
  // Reading a file leaves its access time as it was: on a journaled file system the first read of
  // a new entity file would otherwise write its inode, which waits for the journal's commit in
  // progress, and one runs at every flush. The system refuses that (EPERM) for a file of another
  // user; such a file is opened as usual, and so is every later one.
  const bool no_atime = open_without_atime_.load(std::memory_order_relaxed);
  if (no_atime) {
    try {
      fd = platform::io::OpenBeneath(folder_, rel, {.flags = kRead | O_NOATIME});
    } catch (const platform::errors::Error&) {
      fd = -1;  // tried again below, which reports why
    }
  }
  if (fd < 0) {
    try {
      fd = platform::io::OpenBeneath(folder_, rel, {.flags = kRead});
    } catch (const platform::errors::Error& err) {
      // OpenBeneath's text ends with the system's reason, its first letter in lower case.
      std::string gone = std::strerror(ENOENT);
      gone[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(gone[0])));
      if (err.Text().ends_with(": " + gone)) throw damaged("is missing");
      throw;
    }
    if (no_atime) open_without_atime_.store(false, std::memory_order_relaxed);
  }
  platform::io::Descriptor held(fd);
  struct stat st {};
  if (::fstat(held.get(), &st) != 0) {
    throw platform::errors::Errorf("stat {}: {}", shown, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw damaged("is not a regular file");
  if (st.st_size == 0) throw damaged("is empty");
  // Reads of a regular file never wait anyway; the flag is cleared so that none is refused.
  const int flags = ::fcntl(held.get(), F_GETFL);
  if (flags < 0 || ::fcntl(held.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw platform::errors::Errorf("fcntl {}: {}", shown, std::strerror(errno));
  }
  std::unique_ptr<platform::io::ReadCloser> file = platform::io::FileReader(held.Release(), shown);
  if (HasGzipSuffix(key)) return std::make_unique<GzipFileReader>(std::move(file));
  return file;
}

std::string FSEntityStorageRepo::Describe(const std::string& key) const {
  try {
    return PathOf(key);
  } catch (const platform::errors::Error&) {
    return key;
  }
}

std::unique_ptr<platform::io::WriteCloser> FSEntityStorageRepo::NewWriter(const Context&,
                                                                          const std::string& key) {
  std::string rel = RelativeOf(key);
  std::unique_ptr<platform::io::WriteCloser> file = CreateFast(rel);
  if (!file) {
    try {
      // The root is the operator's own setting (links in it are followed); what lies beneath it
      // is not.
      if (!folder_.empty() && !folder_made_.load(std::memory_order_acquire)) {
        platform::io::MakeDirs(folder_, kDirMode);
        folder_made_.store(true, std::memory_order_release);
      }
      file = platform::io::CreateFileBeneath(folder_, rel, 0666, kDirMode);
    } catch (const platform::errors::Error& err) {
      throw ClassifyOutOfSpace(err);
    }
    NoteDirectory(rel);
  }
  if (HasGzipSuffix(key)) file = std::make_unique<GzipFileWriter>(std::move(file));
  if (unflushed_) {
    file = std::make_unique<AfterCloseWriter>(
        std::move(file), [unflushed = unflushed_, rel] { unflushed->Add(rel); });
  }
  return std::make_unique<SpaceCheckedWriter>(std::move(file));
}

void FSEntityStorageRepo::DeleteAsync(const Context&, const std::string& key) {
  std::string path;
  try {
    path = RelativeOf(key);
  } catch (const platform::errors::Error& e) {
    std::printf("could not remove entity file %s: %s\n", key.c_str(), e.Text().c_str());
    std::fflush(stdout);
    return;
  }
  if (removals_) {
    removals_->Remove(path);
    return;
  }
  platform::concurrency::MutexLock lock(mu_);
  while (scavenger_.size() >= kQueueSize && !closed_) cv_.Wait(mu_);
  if (closed_) return;
  ++pending_;
  scavenger_.push_back(std::move(path));
  cv_.SignalAll();
}

void FSEntityStorageRepo::Scavenge() {
  for (;;) {
    std::string path;
    {
      platform::concurrency::MutexLock lock(mu_);
      while (scavenger_.empty() && !closed_) cv_.Wait(mu_);
      if (scavenger_.empty()) return;
      path = std::move(scavenger_.front());
      scavenger_.pop_front();
      cv_.SignalAll();
    }
    try {
      platform::io::RemoveFileBeneath(folder_, path);
    } catch (const platform::errors::Error& e) {
      std::string shown = PathOf(path);
      std::printf("could not remove entity file %s: %s\n", shown.c_str(), e.Text().c_str());
      std::fflush(stdout);
    }
    platform::concurrency::MutexLock lock(mu_);
    --pending_;
    cv_.SignalAll();
  }
}

void FSEntityStorageRepo::Finalize() {
  {
    platform::concurrency::MutexLock lock(mu_);
    if (!closed_) {
      closed_ = true;
      cv_.SignalAll();
    }
  }
  if (deleter_.joinable()) deleter_.join();
}

}  // namespace core::client
