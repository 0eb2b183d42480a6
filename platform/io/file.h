// Files as byte streams. Errors read like "open <path>: no such file or directory".
#pragma once

#include <memory>
#include <string>

#include "platform/io/io.h"

namespace platform::io {

// Opens path for reading. Closing a file a second time fails with "close <path>: file already
// closed".
std::unique_ptr<ReadCloser> OpenFile(const std::string& path);
// Creates or truncates path for writing with the given permissions (less the umask).
std::unique_ptr<WriteCloser> CreateFile(const std::string& path, unsigned mode = 0666);
// Creates every missing directory of path with the given permissions.
void MakeDirs(const std::string& path, unsigned mode);
// Streams over a descriptor already open (owned from now on); path names it in error texts.
std::unique_ptr<ReadCloser> FileReader(int fd, std::string path);
std::unique_ptr<WriteCloser> FileWriter(int fd, std::string path);
// Removes a file; throws "remove <path>: <reason>" on failure.
void RemoveFile(const std::string& path);

}  // namespace platform::io
