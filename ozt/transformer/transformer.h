// The transformer contract: the nodes of the value graph. Every kind is constructed from its
// attributes, asked once for its output pins, then configured once with its wired input pins,
// all while the engine is built; afterwards it is only read, by many tasks at once.
//
// Output pins are made before the input pins are bound, so they look the inputs up in the
// transformer's shared state when evaluated; they keep that state alive, so a pin stays valid after
// the transformer object itself is gone. Evaluation never fails and never changes a value it
// received: an unusable input gives null.
#pragma once

#include "ozt/pin/pin.h"

namespace ozt::transformer {

class Transformer {
 public:
  virtual ~Transformer() = default;
  // Takes the wired input pins; throws when they do not fit the kind.
  virtual void Configure(const pin::Pins& inputs) = 0;
  // Every output pin under its fixed name. Asked once, before Configure.
  virtual pin::Pins OutputPins() = 0;
};

}  // namespace ozt::transformer
