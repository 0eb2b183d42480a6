// Stored byte content by key: entity files and serialised execution plans.
#pragma once

#include <memory>
#include <string>

#include "platform/context/context.h"
#include "platform/io/io.h"

namespace core::client {

using platform::context::Context;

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

// Stored execution plans: the same three operations.
class ExecutionPlanRepo : public EntityStorageRepo {};

}  // namespace core::client
