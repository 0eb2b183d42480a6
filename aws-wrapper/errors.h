// The cloud-service wrapper's root: its error namespace and the contract of a received message.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/errors/errors.h"

namespace aws_wrapper {

// "cloudwrapper"; the queue and function packages classify their errors beneath it.
const platform::errors::Namespace& ErrorNamespace();

// A message received from a queue.
class Message {
 public:
  virtual ~Message() = default;
  // The body read as JSON; an empty body or malformed JSON throws.
  virtual nlohmann::json Decode() const = 0;
  virtual std::string ID() const = 0;
};

}  // namespace aws_wrapper
