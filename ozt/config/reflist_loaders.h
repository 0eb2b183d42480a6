// The three reference-list loaders behind NewRefListLoader: a local directory (files opened
// confined to it), object storage (behind the S3ObjectReader seam), and a fallback that tries
// loaders in order. Exposed for the engine's tests and tools; the engine itself gets them through
// NewRefListLoader.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aws-wrapper/s3/s3.h"
#include "ozt/config/reflist.h"

namespace ozt::config {

// Reads "<base>/<version>/<filename>.json"; the cleaned relative path must stay inside the base
// directory, also through symbolic links.
class LocalLoader : public RefListLoader {
 public:
  explicit LocalLoader(std::string base_path) : base_path_(std::move(base_path)) {}
  LoadedReferenceList Load(const platform::context::Context& ctx,
                           const std::string& external) const override;

 private:
  std::string base_path_;
};

// The object-storage seam of the S3 loader.
class S3ObjectReader {
 public:
  virtual ~S3ObjectReader() = default;
  virtual std::unique_ptr<std::istream> ReadObject(const platform::context::Context& ctx,
                                                   const std::string& bucket,
                                                   const std::string& key) const = 0;
};

// S3ObjectReader over the object-storage service.
class S3ClientAdapter : public S3ObjectReader {
 public:
  explicit S3ClientAdapter(std::shared_ptr<aws_wrapper::s3::S3> client)
      : client_(std::move(client)) {}
  std::unique_ptr<std::istream> ReadObject(const platform::context::Context& ctx,
                                           const std::string& bucket,
                                           const std::string& key) const override;

 private:
  std::shared_ptr<aws_wrapper::s3::S3> client_;
};

// Reads "<prefix>/<version>/<filename>.json" (no "/" before an empty prefix) from the bucket.
class S3Loader : public RefListLoader {
 public:
  S3Loader(std::string bucket, std::string prefix, std::shared_ptr<const S3ObjectReader> reader)
      : bucket_(std::move(bucket)), prefix_(std::move(prefix)), reader_(std::move(reader)) {}
  LoadedReferenceList Load(const platform::context::Context& ctx,
                           const std::string& external) const override;
  const std::string& Bucket() const { return bucket_; }
  const std::string& Prefix() const { return prefix_; }

 private:
  std::string bucket_;
  std::string prefix_;
  std::shared_ptr<const S3ObjectReader> reader_;
};

struct S3Path {
  std::string bucket;
  std::string prefix;
};

// "bucket[/prefix]" with one optional leading "/"; throws "path cannot be empty" or "bucket name
// cannot be empty".
S3Path ParseS3Path(std::string_view path);

// An S3 loader for the REFLIST_S3_PATH value, over a service built with the default cloud
// configuration, or over reader when given.
std::shared_ptr<const S3Loader> NewS3Loader(const platform::context::Context& ctx,
                                            std::string_view s3_path,
                                            std::shared_ptr<const S3ObjectReader> reader = nullptr);

// Tries the loaders in order and gives the first success; when all fail, one error holding every
// loader's error on a line of its own.
class FallbackLoader : public RefListLoader {
 public:
  explicit FallbackLoader(std::vector<std::shared_ptr<const RefListLoader>> loaders)
      : loaders_(std::move(loaders)) {}
  LoadedReferenceList Load(const platform::context::Context& ctx,
                           const std::string& external) const override;

 private:
  std::vector<std::shared_ptr<const RefListLoader>> loaders_;
};

// Lexically cleaned relative path: "." elements dropped, ".." cancelling the element before it,
// repeated "/" collapsed; "." for an empty result.
std::string CleanPath(std::string_view path);

}  // namespace ozt::config
