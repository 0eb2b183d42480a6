/*
 * Pulls records one at a time from a callback, which is not called again once it has given no
 * record or thrown.
 */
#include "core/pkg/model/file.h"

namespace core::model {

RecordSequence RecordSequence::Failing(platform::errors::Error err) {
  return RecordSequence([err]() -> std::optional<plugin_api::Record> { throw err; });
}

std::optional<plugin_api::Record> RecordSequence::Next() {
  if (done_) return std::nullopt;
  try {
    std::optional<plugin_api::Record> r = next_();
    if (!r) done_ = true;
    return r;
  } catch (...) {
    done_ = true;
    throw;
  }
}

}  // namespace core::model
