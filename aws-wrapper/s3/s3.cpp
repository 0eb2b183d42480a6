/*
 * Turns bucket and object handles into client calls, adding background work where a single call is
 * not enough. Listing runs a task that pages through the keys and feeds two bounded queues, while
 * writing runs a thread that uploads whatever arrives through a pipe. Removal loops over batches
 * in the caller's thread until no key is left. The client is shared by the service, its handles
 * and their tasks, so it lives as long as the last of them. The in-memory client at the end keeps
 * its objects in one sorted map under a lock, and that order is what its paging relies on.
 */
#include "aws-wrapper/s3/s3.h"

#include <algorithm>
#include <sstream>
#include <thread>
#include <tuple>

#include "aws-wrapper/s3/http_client.h"
#include "platform/concurrency/task.h"
#include "platform/io/pipe.h"

namespace aws_wrapper::s3 {
namespace {

// The service accepts at most 1000 keys in one batch deletion.
constexpr size_t kDeleteBatch = 1000;
constexpr int kListPage = 1000;

}  // namespace

s3::Object Bucket::Object(std::string key) const { return s3::Object(*this, std::move(key)); }

std::pair<std::shared_ptr<Bucket::MetaQueue>, std::shared_ptr<Bucket::ErrorQueue>> Bucket::List(
    const Context& ctx, const std::string& prefix) const {
  // The two queues and the task that fills them, which ends (cancelled and joined) before them.
  struct Listing {
    MetaQueue metas{10};
    ErrorQueue errors{1};
    std::optional<platform::concurrency::Task> task;
  };
  auto listing = std::make_shared<Listing>();
  // The task gets raw pointers because capturing the shared listing would form a cycle: the
  // listing owns the task, whose closure would then keep the listing alive.
  MetaQueue* metas = &listing->metas;
  ErrorQueue* errors = &listing->errors;
  listing->task.emplace(
      ctx, [client = client_, bucket = name_, prefix, metas, errors](const Context& task_ctx) {
        std::string token;
        try {
          do {
            ListPage page = client->ListObjectsV2(task_ctx, bucket, prefix, token, kListPage);
            for (auto& meta : page.objects) {
              // A refused push becomes the context's error if the context is done, which leaves
              // both loops for the handler below.
              if (!metas->Push(task_ctx, std::move(meta))) task_ctx.ThrowIfDone();
            }
            token = std::move(page.next_token);
          } while (!token.empty());
        } catch (...) {
          // This push needs no context: the queue has room for one error and receives at most one,
          // so it cannot block on a full queue.
          errors->Push(platform::errors::FromCurrentException());
        }
        // Closing errors first means that a reader who has seen the metas end finds the outcome
        // already settled.
        errors->Close();
        metas->Close();
      });
  // Both pointers share ownership of the whole listing, so the task is stopped only when the
  // caller has dropped both. Holding either one keeps it running, or waiting on a full meta queue.
  return {std::shared_ptr<MetaQueue>(listing, metas), std::shared_ptr<ErrorQueue>(listing, errors)};
}

// The loop ends only when no key remains or a call throws. With a retry wait of 100 ms, the pauses
// before the second, third and fourth batches are 100, 300 and 600 ms, whether a batch holds new
// keys or failed ones.
void Bucket::Remove(const Context& ctx, const std::vector<std::string>& keys) const {
  std::vector<std::string> remaining = keys;
  for (int64_t sent = 0;; ++sent) {
    if (sent > 0 && retry_wait_.count() > 0) {
      ctx.SleepFor(retry_wait_ * (sent * (sent + 1) / 2));
    }
    size_t take = std::min(remaining.size(), kDeleteBatch);
    std::vector<std::string> batch(remaining.begin(), remaining.begin() + take);
    std::vector<DeleteFailure> failed = client_->DeleteObjects(ctx, name_, batch);
    // The batch is dropped before its failures are appended. With 1500 keys and 2 failures in the
    // first batch, 500 + 2 = 502 remain and the second batch takes them all.
    remaining.erase(remaining.begin(), remaining.begin() + take);
    for (auto& failure : failed) remaining.push_back(std::move(failure.key));
    if (remaining.empty()) return;
  }
}

std::unique_ptr<std::istream> Object::NewReader(const Context& ctx) const {
  return bucket_.GetClient()->GetObject(ctx, bucket_.Name(), key_);
}

std::unique_ptr<ObjectWriter> Object::NewWriter(const Context& ctx) const {
  return std::make_unique<ObjectWriter>(ctx, bucket_.GetClient(), bucket_.Name(), key_);
}

ObjectMeta Object::Meta(const Context& ctx) const {
  ObjectMeta meta = bucket_.GetClient()->GetObjectAttributes(ctx, bucket_.Name(), key_);
  // The handle's key replaces whatever the client reported, so the result does not depend on the
  // client filling it in.
  meta.Key = key_;
  return meta;
}

std::string Object::PresignedDownloadURL(const Context& ctx, std::chrono::seconds expires) const {
  return bucket_.GetClient()->PresignGetObject(ctx, bucket_.Name(), key_, expires);
}

std::string Object::PresignedUploadURL(const Context& ctx, std::chrono::seconds expires,
                                       const std::string& content_md5) const {
  return bucket_.GetClient()->PresignPutObject(ctx, bucket_.Name(), key_, expires, content_md5);
}

// The pipe's ends and the task that uploads what the reading end gives. The task alone touches
// reader and result until Close has joined it.
struct ObjectWriter::Upload {
  std::unique_ptr<platform::io::PipeReader> reader;
  std::unique_ptr<platform::io::PipeWriter> writer;
  // Stays empty when the upload succeeds.
  std::optional<platform::errors::Error> result;
  std::thread task;
};

// The pipe must exist before the thread starts reading from it. The thread holds a plain pointer
// to the upload state, which stays valid because that state sits on the heap and Close joins the
// thread before it is destroyed.
ObjectWriter::ObjectWriter(const Context& ctx, std::shared_ptr<const Client> client,
                           std::string bucket, std::string key)
    : upload_(std::make_unique<Upload>()) {
  std::tie(upload_->reader, upload_->writer) = platform::io::NewPipe();
  upload_->task = std::thread([ctx, client = std::move(client), bucket = std::move(bucket),
                               key = std::move(key), upload = upload_.get()] {
    try {
      client->Upload(ctx, bucket, key, *upload->reader);
    } catch (...) {
      upload->result = platform::errors::FromCurrentException();
      upload->reader->CloseWithError(*upload->result);  // later writes fail
    }
  });
}

// Blocks until the upload ends. The join is essential, since destroying a std::thread that is
// still joinable terminates the program.
ObjectWriter::~ObjectWriter() {
  if (closed_) return;
  try {
    Close();
  } catch (const platform::errors::Error&) {
    // Nobody is left to tell.
  }
}

void ObjectWriter::Write(std::string_view data) { upload_->writer->Write(data); }

void ObjectWriter::Close() {
  if (!closed_) {
    closed_ = true;
    // The content must end before the join: the upload reads until the end of the pipe, so joining
    // first would wait forever. Only after the join may the result be read.
    upload_->writer->Close();
    upload_->task.join();
    last_error_ = upload_->result;
  }
  if (last_error_) throw *last_error_;
}

Bucket S3::GetBucket(const std::string& name) {
  platform::concurrency::MutexLock lock(mu_);
  auto it = buckets_.find(name);
  if (it == buckets_.end()) it = buckets_.emplace(name, Bucket(client_, name, retry_wait_)).first;
  // Returns a copy, so callers use their handle without holding the lock.
  return it->second;
}

std::unique_ptr<S3> New(const Context& ctx, const config::Config& cfg) {
  config::PlatformConfig platform = cfg.AWSConfig(ctx);
  return std::make_unique<S3>(
      std::make_shared<HttpClient>(std::move(platform), cfg.force_path_style),
      cfg.initial_retry_wait);
}

std::unique_ptr<S3> NewWithClient(std::shared_ptr<const Client> client, const config::Config& cfg) {
  return std::make_unique<S3>(std::move(client), cfg.initial_retry_wait);
}

void MemoryClient::Put(const std::string& bucket, const std::string& key, std::string content) {
  platform::concurrency::MutexLock lock(mu_);
  objects_[{bucket, key}] = std::move(content);
}

// Entries add up: a key listed twice fails its next two deletions.
void MemoryClient::FailDeletes(const std::vector<std::string>& keys) {
  platform::concurrency::MutexLock lock(mu_);
  fail_deletes_.insert(fail_deletes_.end(), keys.begin(), keys.end());
}

std::vector<std::vector<std::string>> MemoryClient::DeleteBatches() const {
  platform::concurrency::MutexLock lock(mu_);
  return delete_batches_;
}

std::unique_ptr<std::istream> MemoryClient::GetObject(const Context& ctx, const std::string& bucket,
                                                      const std::string& key) const {
  ctx.ThrowIfDone();
  platform::concurrency::MutexLock lock(mu_);
  auto it = objects_.find({bucket, key});
  if (it == objects_.end()) {
    throw platform::errors::Errorf("NoSuchKey: the specified key does not exist: s3://{}/{}",
                                   bucket, key);
  }
  // The stream gets its own copy of the content, so it stays valid after the lock is released and
  // the object is replaced or removed.
  return std::make_unique<std::istringstream>(it->second);
}

void MemoryClient::Upload(const Context& ctx, const std::string& bucket, const std::string& key,
                          platform::io::Reader& content) const {
  std::string data;
  char buffer[4096];
  while (size_t n = content.Read(buffer, sizeof buffer)) data.append(buffer, n);
  // The reader is drained before the lock is taken, because it may be a pipe waiting for its
  // writer. A context that is done by now leaves the stored object untouched.
  ctx.ThrowIfDone();
  platform::concurrency::MutexLock lock(mu_);
  objects_[{bucket, key}] = std::move(data);
}

ObjectMeta MemoryClient::GetObjectAttributes(const Context& ctx, const std::string& bucket,
                                             const std::string& key) const {
  ctx.ThrowIfDone();
  platform::concurrency::MutexLock lock(mu_);
  auto it = objects_.find({bucket, key});
  if (it == objects_.end()) {
    throw platform::errors::Errorf("NoSuchKey: the specified key does not exist: s3://{}/{}",
                                   bucket, key);
  }
  return ObjectMeta{key, static_cast<int64_t>(it->second.size()), std::nullopt};
}

ListPage MemoryClient::ListObjectsV2(const Context& ctx, const std::string& bucket,
                                     const std::string& prefix, const std::string& token,
                                     int max_keys) const {
  ctx.ThrowIfDone();
  platform::concurrency::MutexLock lock(mu_);
  ListPage page;
  // The token is the last key of the previous page, and upper_bound resumes just after it. With
  // keys a, b, c and a limit of 2, the first page holds a and b with token "b"; the second holds c
  // and no token.
  for (auto it = objects_.upper_bound({bucket, token}); it != objects_.end(); ++it) {
    if (it->first.first != bucket) break;
    if (it->first.second.rfind(prefix, 0) != 0) continue;
    // Tested only once a further matching key turns up, so a last page that is exactly full still
    // has an empty token.
    if (static_cast<int>(page.objects.size()) == max_keys) {
      page.next_token = page.objects.back().Key;
      break;
    }
    page.objects.push_back({it->first.second, static_cast<int64_t>(it->second.size()), {}});
  }
  return page;
}

std::vector<DeleteFailure> MemoryClient::DeleteObjects(const Context& ctx,
                                                       const std::string& bucket,
                                                       const std::vector<std::string>& keys) const {
  ctx.ThrowIfDone();
  platform::concurrency::MutexLock lock(mu_);
  delete_batches_.push_back(keys);
  std::vector<DeleteFailure> failed;
  for (const auto& key : keys) {
    auto fail = std::find(fail_deletes_.begin(), fail_deletes_.end(), key);
    if (fail != fail_deletes_.end()) {
      // Using up the entry lets a later retry of the same key succeed, which is how Remove's loop
      // can finish.
      fail_deletes_.erase(fail);
      failed.push_back({key, "InternalError", "injected failure"});
    } else {
      // Erasing an absent key does nothing and counts as deleted.
      objects_.erase({bucket, key});
    }
  }
  return failed;
}

std::string MemoryClient::PresignGetObject(const Context&, const std::string& bucket,
                                           const std::string& key, std::chrono::seconds) const {
  return "memory://" + bucket + "/" + key;
}

std::string MemoryClient::PresignPutObject(const Context&, const std::string& bucket,
                                           const std::string& key, std::chrono::seconds,
                                           const std::string&) const {
  return "memory://" + bucket + "/" + key;
}

}  // namespace aws_wrapper::s3
