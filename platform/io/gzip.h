// gzip streams over other streams (zlib). The reader reads the gzip header when it is made, so a
// stream that is not gzip fails at once.
#pragma once

#include <memory>

#include "platform/io/io.h"

namespace platform::io {

// Decompresses from source; the reader owns nothing: closing it does not close source.
std::unique_ptr<Reader> NewGzipReader(Reader& source);
// Compresses into sink at the default level; Close writes the remaining output and the trailer
// but does not close sink.
std::unique_ptr<WriteCloser> NewGzipWriter(Writer& sink);

}  // namespace platform::io
