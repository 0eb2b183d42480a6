// Object-storage service: buckets by name and readers of objects. The wire client sits behind the
// Client seam; this build has no cloud client yet, so New fails with a clear error, and
// MemoryClient serves tests and tools.
//
// The service guards its bucket cache with its own lock; buckets and objects are plain values.
#pragma once

#include <chrono>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "aws-wrapper/config/config.h"
#include "platform/context/context.h"

namespace aws_wrapper::s3 {

// The seam to the platform's object-storage requests.
class Client {
 public:
  virtual ~Client() = default;
  // One get-object request; the stream holds the content and is closed by destroying it. Throws
  // the platform's request error (missing object, denied access, ...).
  virtual std::unique_ptr<std::istream> GetObject(const platform::context::Context& ctx,
                                                  const std::string& bucket,
                                                  const std::string& key) const = 0;
};

class Bucket {
 public:
  Bucket(std::shared_ptr<const Client> client, std::string name)
      : client_(std::move(client)), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  const std::shared_ptr<const Client>& GetClient() const { return client_; }

 private:
  std::shared_ptr<const Client> client_;
  std::string name_;
};

// A bucket handle and an object key.
class Object {
 public:
  Object(Bucket bucket, std::string key) : bucket_(std::move(bucket)), key_(std::move(key)) {}
  const std::string& Key() const { return key_; }
  // Sends one get-object request and gives the content as a stream; the request error passes
  // through unchanged.
  std::unique_ptr<std::istream> NewReader(const platform::context::Context& ctx) const;

 private:
  Bucket bucket_;
  std::string key_;
};

class S3 {
 public:
  S3(std::shared_ptr<const Client> client, std::chrono::milliseconds retry_wait)
      : client_(std::move(client)), retry_wait_(retry_wait) {}
  S3(const S3&) = delete;
  S3& operator=(const S3&) = delete;

  // The handle filed under name, created on first request. Sends nothing and never fails.
  Bucket GetBucket(const std::string& name);
  std::chrono::milliseconds RetryWait() const { return retry_wait_; }

 private:
  std::shared_ptr<const Client> client_;
  std::chrono::milliseconds retry_wait_;
  std::mutex mu_;                          // Guards buckets_.
  std::map<std::string, Bucket> buckets_;  // Bucket cache by name.
};

// Builds the service from the cloud configuration. This build carries no cloud client: it throws
// "object storage is not available: no cloud client in this build".
std::shared_ptr<S3> New(const platform::context::Context& ctx, const config::Config& cfg);

// A service over a given client (tests and tools).
std::shared_ptr<S3> NewWithClient(std::shared_ptr<const Client> client,
                                  const config::Config& cfg = {});

// An in-memory client: objects by bucket and key. A missing object fails with
// "NoSuchKey: the specified key does not exist: s3://%s/%s". Not for concurrent writes.
class MemoryClient : public Client {
 public:
  void Put(const std::string& bucket, const std::string& key, std::string content);
  std::unique_ptr<std::istream> GetObject(const platform::context::Context& ctx,
                                          const std::string& bucket,
                                          const std::string& key) const override;

 private:
  std::map<std::pair<std::string, std::string>, std::string> objects_;
};

}  // namespace aws_wrapper::s3
