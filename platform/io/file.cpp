/*
 * Puts the byte streams of io.h over POSIX descriptors and reports a failed system call as an
 * error naming the operation, the path and the reason. One class owns the descriptor and can both
 * read and write; two thin adapters each show one direction of it. The open, create and wrap
 * functions build that pair, and the descriptor then lives until Close or destruction. The
 * directory and removal helpers work on paths alone and share just the error format.
 */
#include "platform/io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/errors/errors.h"

namespace platform::io {
namespace {

// The system's reason in the lower-case form of the system's other messages: "no such file or
// directory", "permission denied".
errors::Error SysError(const char* op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return errors::Errorf("{} {}: {}", op, path, reason);
}

// Closer is inherited twice, once through each base, and the single Close below overrides both.
class File : public ReadCloser, public WriteCloser {
 public:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // A failure of close is dropped here, so a writer that must know of it calls Close first.
  ~File() override {
    if (fd_ >= 0) ::close(fd_);
  }

  size_t Read(char* buffer, size_t size) override {
    // A signal that arrives before any byte was read gives EINTR, and the read is tried again.
    // Otherwise one successful read is enough, even a short one; 0 is the end of the file.
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) throw SysError("read", path_, errno);
    }
  }

  void Write(std::string_view data) override {
    // The system may take part of the data: if 4 of 10 bytes go out, the next round offers the
    // other 6. After an error, earlier parts may already be written.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SysError("write", path_, errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  void Close() override {
    if (fd_ < 0) throw errors::Errorf("close {}: file already closed", path_);
    int fd = fd_;
    // Cleared before the result is checked: if close fails and throws, the destructor must not
    // close the same number again, which may by then belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) throw SysError("close", path_, errno);
  }

 private:
  int fd_;            // open descriptor, -1 once closed
  std::string path_;  // for error texts
};

class FileReadCloser : public ReadCloser {
 public:
  explicit FileReadCloser(std::unique_ptr<File> f) : f_(std::move(f)) {}
  size_t Read(char* b, size_t n) override { return f_->Read(b, n); }
  void Close() override { f_->Close(); }

 private:
  std::unique_ptr<File> f_;
};

class FileWriteCloser : public WriteCloser {
 public:
  explicit FileWriteCloser(std::unique_ptr<File> f) : f_(std::move(f)) {}
  void Write(std::string_view d) override { f_->Write(d); }
  void Close() override { f_->Close(); }

 private:
  std::unique_ptr<File> f_;
};

}  // namespace

std::unique_ptr<ReadCloser> OpenFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SysError("open", path, errno);
  return std::make_unique<FileReadCloser>(std::make_unique<File>(fd, path));
}

std::unique_ptr<WriteCloser> CreateFile(const std::string& path, unsigned mode) {
  // The mode counts only when the file is created; an existing file is emptied and keeps its
  // permissions.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw SysError("open", path, errno);
  return std::make_unique<FileWriteCloser>(std::make_unique<File>(fd, path));
}

std::unique_ptr<ReadCloser> FileReader(int fd, std::string path) {
  return std::make_unique<FileReadCloser>(std::make_unique<File>(fd, std::move(path)));
}

std::unique_ptr<WriteCloser> FileWriter(int fd, std::string path) {
  return std::make_unique<FileWriteCloser>(std::make_unique<File>(fd, std::move(path)));
}

void MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash: "/a/b" gives "/a", then "/a/b" when no
    // slash is left and pos becomes npos, which ends the loop.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    // EEXIST is accepted, so existing parents and directories made meanwhile by another process do
    // no harm.
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      throw SysError("mkdir", partial, errno);
    }
  }
  // mkdir also reports EEXIST for a plain file, so the final path is checked to be a directory;
  // stat follows links, and a link to a directory passes.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw SysError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) throw errors::Errorf("mkdir {}: not a directory", path);
}

void RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throw SysError("remove", path, errno);
}

}  // namespace platform::io
