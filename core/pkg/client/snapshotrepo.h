// Snapshots of entities and records. This system keeps none: NoopSnapshotRepo does nothing.
#pragma once

#include <string>

#include "platform/context/context.h"

namespace core::client {

using platform::context::Context;

class SnapshotRepo {
 public:
  virtual ~SnapshotRepo() = default;
  virtual void DeleteEntity(const Context& ctx, const std::string& id) = 0;
  virtual void DeleteRecord(const Context& ctx, const std::string& id) = 0;
};

class NoopSnapshotRepo : public SnapshotRepo {
 public:
  void DeleteEntity(const Context&, const std::string&) override {}
  void DeleteRecord(const Context&, const std::string&) override {}
};

}  // namespace core::client
