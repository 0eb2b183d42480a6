#include "aws-wrapper/s3/s3.h"

#include <sstream>

#include "platform/errors/errors.h"

namespace aws_wrapper::s3 {

std::unique_ptr<std::istream> Object::NewReader(const platform::context::Context& ctx) const {
  return bucket_.GetClient()->GetObject(ctx, bucket_.Name(), key_);
}

Bucket S3::GetBucket(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = buckets_.find(name);
  if (it == buckets_.end()) it = buckets_.emplace(name, Bucket(client_, name)).first;
  return it->second;
}

std::shared_ptr<S3> New(const platform::context::Context& /*ctx*/, const config::Config& /*cfg*/) {
  throw platform::errors::Error("object storage is not available: no cloud client in this build");
}

std::shared_ptr<S3> NewWithClient(std::shared_ptr<const Client> client, const config::Config& cfg) {
  return std::make_shared<S3>(std::move(client), cfg.initial_retry_wait);
}

void MemoryClient::Put(const std::string& bucket, const std::string& key, std::string content) {
  objects_[{bucket, key}] = std::move(content);
}

std::unique_ptr<std::istream> MemoryClient::GetObject(const platform::context::Context& ctx,
                                                      const std::string& bucket,
                                                      const std::string& key) const {
  ctx.ThrowIfDone();
  auto it = objects_.find({bucket, key});
  if (it == objects_.end()) {
    throw platform::errors::Errorf("NoSuchKey: the specified key does not exist: s3://{}/{}",
                                   bucket, key);
  }
  return std::make_unique<std::istringstream>(it->second);
}

}  // namespace aws_wrapper::s3
