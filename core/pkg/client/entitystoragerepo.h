// Stored byte content by key: entity files and serialised execution plans.
#pragma once

#include <memory>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/io/io.h"

namespace core::client {

using platform::context::Context;

// The cause a storage gives when nothing is stored under a key: readers that expect absence tell
// it from a fault of the storage with errors::Is(err, NoSuchKey()). Text "no such key found".
inline const platform::errors::Error& NoSuchKey() {
  static const platform::errors::Error kNoSuchKey("no such key found");
  return kNoSuchKey;
}

// The deletion part of an entity storage.
class EntityDeleter {
 public:
  virtual ~EntityDeleter() = default;
  // Drops the content under the key; may complete after the call returns; reports nothing.
  virtual void DeleteAsync(const Context& ctx, const std::string& key) = 0;
};

// The reading part of an entity storage.
class EntityLoader {
 public:
  virtual ~EntityLoader() = default;
  // A stream over the content under the key, or an error when there is none.
  virtual std::unique_ptr<platform::io::ReadCloser> NewReader(const Context& ctx,
                                                              const std::string& key) = 0;
  // How messages name the content under key (a file's path, say); the key itself by default.
  virtual std::string Describe(const std::string& key) const { return key; }
};

// The writing part of an entity storage.
class EntitySaver {
 public:
  virtual ~EntitySaver() = default;
  // A stream whose bytes replace the content under the key; complete once closed, and closing
  // reports any failure to store it.
  virtual std::unique_ptr<platform::io::WriteCloser> NewWriter(const Context& ctx,
                                                               const std::string& key) = 0;
};

class EntityStorageRepo : public EntityDeleter, public EntityLoader, public EntitySaver {};

// Stored execution plans: the same three operations. NewReader of a key without a plan throws an
// error wrapping NoSuchKey ("no such key found: <key>"), so that an absent plan is told apart from
// a fault of the storage.
class ExecutionPlanRepo : public EntityStorageRepo {
 public:
  // Stores the whole serialised plan under key, replacing earlier content, as a writer from
  // NewWriter given text in one Write and then closed would (the default does just that, and
  // rethrows the writer's failure after closing it). A storage that keeps the text as it is takes
  // it over instead of copying it.
  virtual void Put(const Context& ctx, const std::string& key, std::string text) {
    std::unique_ptr<platform::io::WriteCloser> writer = NewWriter(ctx, key);
    try {
      writer->Write(text);
    } catch (...) {
      try {
        writer->Close();
      } catch (const platform::errors::Error&) {
        // The failed write is what the caller must learn.
      }
      throw;
    }
    writer->Close();
  }

  // Whether stored plans outlive the process, so that a later start resumes them. When they do
  // not, a plan is read back only by a later attempt at the same event in the same run, after an
  // execution failed; such a plan is then stored only when its execution fails
  // (execution/attempt.h).
  virtual bool OutlivesProcess() const { return true; }
};

}  // namespace core::client
