// Opening files beneath a root directory without leaving it: a relative name that is absolute,
// climbs above the root with "..", holds a NUL byte, or passes a symbolic link that leads out (or,
// unless links inside the root are allowed, any symbolic link) is refused. The check and the open
// are one step, so a link swapped in while the name is resolved cannot escape the root.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/io.h"

namespace platform::io {

// The elements of a slash-separated relative name, empty and "." elements dropped; ".." is kept
// for the caller to judge.
std::vector<std::string> PathElements(std::string_view rel);

struct BeneathOptions {
  int flags = 0;      // open flags (O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, ...); O_CLOEXEC added
  unsigned mode = 0;  // permissions of a created file
  // Follow symbolic links that stay beneath the root. Where the kernel cannot check that in the
  // open itself, every link is refused instead.
  bool follow_links_inside = false;
};

// An open descriptor of root/rel, owned by the caller. Throws platform::errors::Error "open <rel>:
// <reason>"; an escape reads "open <rel>: path escapes from parent".
int OpenBeneath(const std::string& root, const std::string& rel, const BeneathOptions& options);
// Opens rel beneath the open directory dir in one step, as OpenBeneath does beneath its root: the
// descriptor, owned by the caller, or -1 with errno set. ENOSYS or EPERM: the kernel cannot resolve
// a name beneath a directory (or a sandbox filters the call), and the caller must take another way.
int OpenBeneathAt(int dir, const std::string& rel, const BeneathOptions& options);
// The way OpenBeneath takes where the kernel lacks openat2: one component at a time from the
// root, none of them followed if it is a link.
int OpenBeneathByComponents(const std::string& root, const std::string& rel,
                            const BeneathOptions& options);

// Files beneath root as streams, never following a link. CreateFileBeneath makes the missing
// directories of rel first (with dir_mode) and creates or truncates the file.
std::unique_ptr<ReadCloser> OpenFileBeneath(const std::string& root, const std::string& rel);
std::unique_ptr<WriteCloser> CreateFileBeneath(const std::string& root, const std::string& rel,
                                               unsigned mode, unsigned dir_mode);
// Throws "remove <rel>: <reason>" when the file cannot be removed.
void RemoveFileBeneath(const std::string& root, const std::string& rel);

}  // namespace platform::io
