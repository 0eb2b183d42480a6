// Outgoing streams of values, as the operation store names them; the contract itself lives in
// core/pkg/client/stream so that value types can implement it without depending on the store.
#pragma once

#include "core/pkg/client/stream/stream.h"

namespace core::client {

using stream::NoopStream;
using stream::Stream;
using stream::StreamValue;

}  // namespace core::client
