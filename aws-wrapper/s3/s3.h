// Object-storage service: buckets by name, and objects to read, write, describe, list, remove and
// hand out as presigned addresses. The requests go through the Client seam: HttpClient speaks the
// service's HTTP interface (see http_client.h), MemoryClient serves tests and tools.
//
// The service guards its bucket cache with its own lock; buckets and objects are plain handles
// that send nothing when made. Everything here is safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aws-wrapper/config/config.h"
#include "platform/concurrency/bounded_queue.h"
#include "platform/concurrency/mutex.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/io/io.h"

namespace aws_wrapper::s3 {

using platform::context::Context;

struct ObjectMeta {
  std::string Key;
  std::optional<int64_t> Size;  // bytes
  std::optional<std::chrono::system_clock::time_point> LastModified;
};

struct ListPage {
  std::vector<ObjectMeta> objects;
  std::string next_token;  // empty on the last page
};

// A key that a batch deletion could not remove.
struct DeleteFailure {
  std::string key;
  std::string code;
  std::string message;
};

// The seam to the service's requests. Every operation throws the service's error (missing object,
// denied access, ...) as an Error whose text starts with the service's error code.
class Client {
 public:
  virtual ~Client() = default;
  // The stream holds the whole content and is closed by destroying it.
  virtual std::unique_ptr<std::istream> GetObject(const Context& ctx, const std::string& bucket,
                                                  const std::string& key) const = 0;
  // Stores everything the reader gives, until its end, as the object (in parts when large).
  virtual void Upload(const Context& ctx, const std::string& bucket, const std::string& key,
                      platform::io::Reader& content) const = 0;
  virtual ObjectMeta GetObjectAttributes(const Context& ctx, const std::string& bucket,
                                         const std::string& key) const = 0;
  virtual ListPage ListObjectsV2(const Context& ctx, const std::string& bucket,
                                 const std::string& prefix, const std::string& token,
                                 int max_keys) const = 0;
  // One quiet batch deletion; gives the keys it failed to delete.
  virtual std::vector<DeleteFailure> DeleteObjects(const Context& ctx, const std::string& bucket,
                                                   const std::vector<std::string>& keys) const = 0;
  virtual std::string PresignGetObject(const Context& ctx, const std::string& bucket,
                                       const std::string& key,
                                       std::chrono::seconds expires) const = 0;
  virtual std::string PresignPutObject(const Context& ctx, const std::string& bucket,
                                       const std::string& key, std::chrono::seconds expires,
                                       const std::string& content_md5) const = 0;
};

class Object;
class ObjectWriter;

class Bucket {
 public:
  Bucket(std::shared_ptr<const Client> client, std::string name,
         std::chrono::milliseconds retry_wait = {})
      : client_(std::move(client)), name_(std::move(name)), retry_wait_(retry_wait) {}
  const std::string& Name() const { return name_; }
  const std::shared_ptr<const Client>& GetClient() const { return client_; }

  s3::Object Object(std::string key) const;

  using MetaQueue = platform::concurrency::BoundedQueue<ObjectMeta>;
  using ErrorQueue = platform::concurrency::BoundedQueue<platform::errors::Error>;
  // Starts a listing task over the keys with the prefix, 1000 per page, and returns at once. The
  // metas arrive in the service's order (the queue holds 10); a failed page puts its error on the
  // error queue and ends the listing. At the end the error queue closes first, then the meta
  // queue: read metas until closed, then look at the errors.
  std::pair<std::shared_ptr<MetaQueue>, std::shared_ptr<ErrorQueue>> List(
      const Context& ctx, const std::string& prefix) const;

  // Deletes the keys in batches of 1000. Keys that a batch fails to delete go to the end of the
  // remaining ones; before batch n + 1 it waits retry_wait * n * (n + 1) / 2. A failed request
  // ends it with that error.
  void Remove(const Context& ctx, const std::vector<std::string>& keys) const;

 private:
  std::shared_ptr<const Client> client_;
  std::string name_;
  std::chrono::milliseconds retry_wait_;
};

// A bucket handle and an object key.
class Object {
 public:
  Object(Bucket bucket, std::string key) : bucket_(std::move(bucket)), key_(std::move(key)) {}
  const std::string& Key() const { return key_; }
  // Sends one get-object request and gives the content as a stream; the request error passes
  // through unchanged.
  std::unique_ptr<std::istream> NewReader(const Context& ctx) const;
  // Starts the upload and returns at once; see ObjectWriter.
  std::unique_ptr<ObjectWriter> NewWriter(const Context& ctx) const;
  ObjectMeta Meta(const Context& ctx) const;
  std::string PresignedDownloadURL(const Context& ctx, std::chrono::seconds expires) const;
  // The address requires the header Content-MD5 with content_md5 (Base64 of the MD5 digest).
  std::string PresignedUploadURL(const Context& ctx, std::chrono::seconds expires,
                                 const std::string& content_md5) const;

 private:
  Bucket bucket_;
  std::string key_;
};

// The writing end of an upload. Write returns when the upload task has taken the bytes, and fails
// once the upload has failed; Close ends the content and gives the upload's result, the same on
// every later call. Destroying an unclosed writer closes it and ignores the result.
class ObjectWriter : public platform::io::WriteCloser {
 public:
  ObjectWriter(const Context& ctx, std::shared_ptr<const Client> client, std::string bucket,
               std::string key);
  ~ObjectWriter() override;
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  void Write(std::string_view data) override;
  void Close() override;

 private:
  struct Upload;
  std::unique_ptr<Upload> upload_;  // the pipe and the upload task, joined by Close
  bool closed_ = false;
  std::optional<platform::errors::Error> last_error_;  // the upload's result once closed
};

class S3 {
 public:
  S3(std::shared_ptr<const Client> client, std::chrono::milliseconds retry_wait)
      : client_(std::move(client)), retry_wait_(retry_wait) {}
  S3(const S3&) = delete;
  S3& operator=(const S3&) = delete;

  // The handle filed under name, created on first request. Sends nothing and never fails.
  Bucket GetBucket(const std::string& name) EXCLUDES(mu_);
  std::chrono::milliseconds RetryWait() const { return retry_wait_; }

 private:
  std::shared_ptr<const Client> client_;
  std::chrono::milliseconds retry_wait_;
  platform::concurrency::Mutex mu_;
  std::map<std::string, Bucket> buckets_ GUARDED_BY(mu_);  // Bucket cache by name.
};

// Builds the service over the HTTP client from the cloud configuration (AWSConfig); its failure
// passes through. Buckets are addressed in the host name unless cfg.force_path_style.
std::unique_ptr<S3> New(const Context& ctx, const config::Config& cfg);

// A service over a given client (tests and tools).
std::unique_ptr<S3> NewWithClient(std::shared_ptr<const Client> client,
                                  const config::Config& cfg = {});

// An in-memory client: objects by bucket and key. A missing object fails with
// "NoSuchKey: the specified key does not exist: s3://%s/%s". Put is not for concurrent use with
// the other operations; presigned addresses are "memory://bucket/key".
class MemoryClient : public Client {
 public:
  void Put(const std::string& bucket, const std::string& key, std::string content);
  // Keys that DeleteObjects reports as failed the next times it meets them (once per entry).
  void FailDeletes(const std::vector<std::string>& keys);
  // The key batches DeleteObjects received, in order.
  std::vector<std::vector<std::string>> DeleteBatches() const;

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

 private:
  mutable platform::concurrency::Mutex mu_;
  mutable std::map<std::pair<std::string, std::string>, std::string> objects_ GUARDED_BY(mu_);
  mutable std::vector<std::string> fail_deletes_ GUARDED_BY(mu_);
  mutable std::vector<std::vector<std::string>> delete_batches_ GUARDED_BY(mu_);
};

}  // namespace aws_wrapper::s3
