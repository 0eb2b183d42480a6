#include "platform/io/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/io/descriptor.h"
#include "platform/io/file.h"

namespace platform::io {
namespace {

// The system's reason in the lower-case form of the system's other messages.
std::string Reason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

errors::Error OpenError(const std::string& path, int err) {
  if (err == EXDEV) return errors::Errorf("open {}: path escapes from parent", path);
  return errors::Errorf("open {}: {}", path, Reason(err));
}

void CheckName(const std::string& rel) {
  // The system call would end the name at the first NUL: "k\0.gz" would open "k".
  if (rel.find('\0') != std::string::npos) {
    throw errors::Errorf("open {}: invalid argument", std::string_view(rel.data(), rel.find('\0')));
  }
  if (rel.empty()) throw OpenError(rel, ENOENT);
  if (rel.front() == '/') throw OpenError(rel, EXDEV);
}

int OpenRoot(const std::string& root) {
  int dir = ::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throw OpenError(root, errno);
  return dir;
}

// The elements of a relative name; ".." refused.
std::vector<std::string> Components(const std::string& rel, const std::string& shown) {
  std::vector<std::string> parts = PathElements(rel);
  for (const std::string& part : parts) {
    // Going up would need the path walked so far; the names handed here are cleaned already.
    if (part == "..") throw OpenError(shown, EXDEV);
  }
  if (parts.empty()) throw OpenError(shown, EISDIR);
  return parts;
}

// root/rel, as error texts name a file.
std::string Shown(const std::string& root, const std::string& rel) {
  if (root.empty()) return rel;
  return root.back() == '/' ? root + rel : root + "/" + rel;
}

// The directory that holds the last component of rel, opened beneath root; its missing
// directories made when dir_mode is given.
int OpenParent(const std::string& root, const std::string& rel, const std::string& shown,
               std::string* name, const unsigned* dir_mode) {
  std::vector<std::string> parts = Components(rel, shown);
  *name = parts.back();
  if (parts.size() == 1) return OpenRoot(root);
  std::string dir_rel;
  Descriptor dir(OpenRoot(root));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!dir_rel.empty()) dir_rel += '/';
    dir_rel += parts[i];
    if (dir_mode != nullptr && ::mkdirat(dir.get(), parts[i].c_str(), *dir_mode) != 0 &&
        errno != EEXIST) {
      throw errors::Errorf("mkdir {}: {}", dir_rel, Reason(errno));
    }
    // One component below a directory already beneath root, not followed if it is a link.
    int next = ::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) throw OpenError(shown, errno);
    dir.Reset(next);
  }
  return dir.Release();
}

}  // namespace

std::vector<std::string> PathElements(std::string_view rel) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t next = rel.find('/', pos);
    if (next == std::string_view::npos) next = rel.size();
    std::string_view part = rel.substr(pos, next - pos);
    pos = next + 1;
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  return parts;
}

int OpenBeneathByComponents(const std::string& root, const std::string& rel,
                            const BeneathOptions& options) {
  CheckName(rel);
  std::vector<std::string> parts = Components(rel, rel);
  Descriptor dir(OpenRoot(root));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) throw OpenError(rel, errno);
    dir.Reset(next);
  }
  int fd = ::openat(dir.get(), parts.back().c_str(), options.flags | O_NOFOLLOW | O_CLOEXEC,
                    options.mode);
  if (fd < 0) throw OpenError(rel, errno);
  return fd;
}

int OpenBeneathAt(int dir, const std::string& rel, const BeneathOptions& options) {
  if (rel.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(options.flags | O_CLOEXEC);
  if ((options.flags & O_CREAT) != 0) how.mode = options.mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (!options.follow_links_inside) how.resolve |= RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how));
}

int OpenBeneath(const std::string& root, const std::string& rel, const BeneathOptions& options) {
  CheckName(rel);
  Descriptor dir(OpenRoot(root));
  const int fd = OpenBeneathAt(dir.get(), rel, options);
  if (fd >= 0) return fd;
  // ENOSYS: a kernel before openat2; EPERM: a sandbox that filters it.
  if (errno != ENOSYS && errno != EPERM) throw OpenError(rel, errno);
  return OpenBeneathByComponents(root, rel, options);
}

std::unique_ptr<ReadCloser> OpenFileBeneath(const std::string& root, const std::string& rel) {
  return FileReader(OpenBeneath(root, rel, {.flags = O_RDONLY}), Shown(root, rel));
}

std::unique_ptr<WriteCloser> CreateFileBeneath(const std::string& root, const std::string& rel,
                                               unsigned mode, unsigned dir_mode) {
  CheckName(rel);
  std::string shown = Shown(root, rel);
  std::string name;
  Descriptor dir(OpenParent(root, rel, shown, &name, &dir_mode));
  int fd =
      ::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw OpenError(shown, errno);
  return FileWriter(fd, shown);
}

void RemoveFileBeneath(const std::string& root, const std::string& rel) {
  CheckName(rel);
  std::string shown = Shown(root, rel);
  std::string name;
  int err = 0;
  try {
    Descriptor dir(OpenParent(root, rel, shown, &name, nullptr));
    // unlinkat removes a link itself, never what it points to.
    if (::unlinkat(dir.get(), name.c_str(), 0) == 0) return;
    err = errno;
  } catch (const errors::Error& e) {
    std::string text = e.Text();
    if (text.starts_with("open ")) text.replace(0, 4, "remove");
    throw errors::Error(text);
  }
  throw errors::Errorf("remove {}: {}", shown, Reason(err));
}

}  // namespace platform::io
