/*
 * Turns a "filename@version" reference into a decoded list by fetching "<version>/<filename>.json"
 * from a directory or a bucket. LocalLoader and S3Loader take the same steps: split the reference
 * with ParseExternal, build the location, read the whole content into memory and hand it to
 * DecodeReferenceListFile. Reading and decoding are wrapped separately, so the error text tells
 * which of the two failed and for which location. FallbackLoader depends on these failures being
 * thrown as Error, the type it catches before it tries its next loader.
 */
#include "ozt/config/reflist_loaders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>

#include "aws-wrapper/config/config.h"
#include "platform/errors/errors.h"
#include "platform/io/beneath.h"
#include "platform/io/descriptor.h"
#include "platform/text/text.h"

namespace ozt::config {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;
using platform::errors::Wrapf;

// Reads from the descriptor's current position to end of file. The descriptor stays open and
// belongs to the caller; rel serves the error text alone.
std::string ReadAll(int fd, const std::string& rel) {
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal can interrupt read before it delivers a byte. Nothing was consumed then, so the
      // call is repeated.
      if (errno == EINTR) continue;
      throw Errorf("read {}: {}", rel, std::strerror(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  // These are views into path, which must outlive them; the text is copied when out is built.
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view element = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (element.empty() || element == ".") {
      // dropped
    } else if (element == "..") {
      // An ordinary element is cancelled, but a ".." that was kept must stay: "a/../../b" drops a,
      // keeps the second ".." and gives "../b". An absolute path has nothing above its root, so
      // there the surplus ".." is discarded.
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!absolute) {
        elements.push_back(element);
      }
    } else {
      elements.push_back(element);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += '/';
    out += elements[i];
  }
  return out.empty() ? "." : out;
}

LoadedReferenceList LocalLoader::Load(const platform::context::Context& /*ctx*/,
                                      const std::string& external) const {
  ExternalReference ref = ParseExternal(external);
  // Cleaning runs on the joined path, so ".." in the filename can cancel the version: "../v/ok@v"
  // becomes "v/ok.json". A surplus ".." stays in front, as in "../secret.json" for "secret@..",
  // and opening the file beneath the base is what refuses it.
  const std::string rel = CleanPath(ref.version + "/" + ref.filename + ".json");
  std::string content;
  try {
    // Links that stay inside the base are followed; none is where the kernel cannot check that.
    platform::io::Descriptor file(platform::io::OpenBeneath(
        base_path_, rel, {.flags = O_RDONLY, .mode = 0, .follow_links_inside = true}));
    content = ReadAll(file.get(), rel);
  } catch (const Error& e) {
    throw Wrapf(e, "failed to read local file {}: {}", rel, e.Text());
  }
  try {
    return DecodeReferenceListFile(content);
  } catch (const Error& e) {
    throw Wrapf(e, "failed to parse local file {}: {}", rel, e.Text());
  }
}

std::unique_ptr<std::istream> S3ClientAdapter::ReadObject(const platform::context::Context& ctx,
                                                          const std::string& bucket,
                                                          const std::string& key) const {
  aws_wrapper::s3::Object object(client_->GetBucket(bucket), key);
  return object.NewReader(ctx);
}

LoadedReferenceList S3Loader::Load(const platform::context::Context& ctx,
                                   const std::string& external) const {
  ExternalReference ref = ParseExternal(external);
  std::string key = prefix_.empty() ? "" : prefix_ + "/";
  // Unlike the local path, the key is not cleaned: a prefix "lists/" gives
  // "lists//latest/names.json", which is a different object key from the one with a single slash.
  key += ref.version + "/" + ref.filename + ".json";
  std::unique_ptr<std::istream> stream;
  try {
    stream = reader_->ReadObject(ctx, bucket_, key);
  } catch (const Error& e) {
    throw Wrapf(e, "failed to read S3 object s3://{}/{}: {}", bucket_, key, e.Text());
  }
  std::string content((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
  if (stream->bad()) {
    throw Errorf("failed to read S3 object content s3://{}/{}: stream read error", bucket_, key);
  }
  stream.reset();  // closes the stream
  try {
    return DecodeReferenceListFile(content);
  } catch (const Error& e) {
    throw Wrapf(e, "failed to parse S3 object s3://{}/{}: {}", bucket_, key, e.Text());
  }
}

S3Path ParseS3Path(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) throw Error("path cannot be empty");
  size_t slash = path.find('/');
  S3Path result;
  // Without a slash, substr takes the whole rest as the bucket. For "//lists" one slash is already
  // gone and the next sits at position 0, so the bucket comes out empty and is refused below.
  result.bucket = std::string(path.substr(0, slash));
  if (slash != std::string_view::npos) result.prefix = std::string(path.substr(slash + 1));
  if (result.bucket.empty()) throw Error("bucket name cannot be empty");
  return result;
}

std::shared_ptr<const S3Loader> NewS3Loader(const platform::context::Context& ctx,
                                            std::string_view s3_path,
                                            std::shared_ptr<const S3ObjectReader> reader) {
  S3Path parsed;
  try {
    // Parsing comes before the client is built, so a malformed path is reported without loading
    // any cloud configuration.
    parsed = ParseS3Path(s3_path);
  } catch (const Error& e) {
    throw Wrapf(e, "invalid {}: {}", "REFLIST_S3_PATH", e.Text());
  }
  if (!reader) {
    std::shared_ptr<aws_wrapper::s3::S3> client;
    try {
      client = aws_wrapper::s3::New(ctx, aws_wrapper::config::Config{});
    } catch (const Error& e) {
      throw Wrapf(e, "failed to create S3 client: {}", e.Text());
    }
    reader = std::make_shared<S3ClientAdapter>(std::move(client));
  }
  return std::make_shared<S3Loader>(std::move(parsed.bucket), std::move(parsed.prefix),
                                    std::move(reader));
}

LoadedReferenceList FallbackLoader::Load(const platform::context::Context& ctx,
                                         const std::string& external) const {
  std::vector<Error> errors;
  for (const auto& loader : loaders_) {
    try {
      return loader->Load(ctx, external);
    } catch (const Error& e) {
      // Errors are kept in loader order. An exception of another type is not caught here and ends
      // the search at once.
      errors.push_back(e);
    }
  }
  std::string joined;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += errors[i].Text();
  }
  const std::string message =
      fmt::format("failed to load reference list {}: {}", platform::text::Quote(external), joined);
  // With no loaders there is no first error to wrap, so the message stands alone. Otherwise the
  // first loader's error is wrapped, while the text carries them all.
  if (errors.empty()) throw Error(message);
  throw platform::errors::Wrap(errors.front(), message);
}

}  // namespace ozt::config
