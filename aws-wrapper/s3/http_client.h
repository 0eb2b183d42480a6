// The object-storage client over the service's HTTP interface: every request signed (Signature
// Version 4, payload signed), sent on its own connection, and its answer bounded in size.
#pragma once

#include <cstddef>

#include "aws-wrapper/config/config.h"
#include "aws-wrapper/s3/s3.h"
#include "aws-wrapper/wire/http.h"

namespace aws_wrapper::s3 {

// The largest object a reader takes in; larger ones fail with a clear error.
inline constexpr size_t kDefaultMaxObjectBytes = 256 << 20;
// Uploads go in one request up to this size, in parts of this size beyond.
inline constexpr size_t kPartBytes = 5 << 20;

class HttpClient : public Client {
 public:
  // Buckets are addressed in the host name, unless path_style, or the bucket's name cannot be a
  // host label (upper-case letters, dots, underscores, ...), or the endpoint override is an IP
  // address or localhost.
  HttpClient(config::PlatformConfig platform, bool path_style,
             size_t max_object_bytes = kDefaultMaxObjectBytes);

  std::unique_ptr<std::istream> GetObject(const Context& ctx, const std::string& bucket,
                                          const std::string& key) const override;
  void Upload(const Context& ctx, const std::string& bucket, const std::string& key,
              platform::io::Reader& content) const override;
  ObjectMeta GetObjectAttributes(const Context& ctx, const std::string& bucket,
                                 const std::string& key) const override;
  ListPage ListObjectsV2(const Context& ctx, const std::string& bucket, const std::string& prefix,
                         const std::string& token, int max_keys) const override;
  std::vector<DeleteFailure> DeleteObjects(const Context& ctx, const std::string& bucket,
                                           const std::vector<std::string>& keys) const override;
  std::string PresignGetObject(const Context& ctx, const std::string& bucket,
                               const std::string& key, std::chrono::seconds expires) const override;
  std::string PresignPutObject(const Context& ctx, const std::string& bucket,
                               const std::string& key, std::chrono::seconds expires,
                               const std::string& content_md5) const override;

  // The unsigned request for a bucket and key (key empty: the bucket itself). Public for tests of
  // the addressing.
  wire::HttpRequest NewRequest(const std::string& method, const std::string& bucket,
                               const std::string& key) const;

 private:
  // Signs and sends; a status of 300 or more throws the service's error.
  wire::HttpResponse Call(const Context& ctx, wire::HttpRequest request, size_t max_body) const;
  void PutObject(const Context& ctx, const std::string& bucket, const std::string& key,
                 std::string body) const;
  void UploadParts(const Context& ctx, const std::string& bucket, const std::string& key,
                   std::string first_part, platform::io::Reader& content) const;

  config::PlatformConfig platform_;
  bool path_style_;
  size_t max_object_bytes_;
};

}  // namespace aws_wrapper::s3
