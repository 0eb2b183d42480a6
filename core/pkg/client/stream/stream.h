// Outgoing streams of values (entity events, dead letters): the contract alone, so that the
// value types written to streams need nothing else of the operation store.
//
// Callers write values one after another, stop at the first error, and Flush once at the end.
// A value is shared, never changed after it was written, and knows its own JSON form.
#pragma once

#include <memory>
#include <string>

#include "platform/context/context.h"

namespace core::client::stream {

using platform::context::Context;

class StreamValue {
 public:
  virtual ~StreamValue() = default;
  virtual std::string MarshalJSON() const = 0;
};

class Stream {
 public:
  virtual ~Stream() = default;
  virtual void Flush(const Context& ctx) = 0;
  virtual void Write(const Context& ctx, std::shared_ptr<const StreamValue> value) = 0;
};

// Does nothing; never fails.
class NoopStream : public Stream {
 public:
  void Flush(const Context&) override {}
  void Write(const Context&, std::shared_ptr<const StreamValue>) override {}
};

}  // namespace core::client::stream
