// Entity file headers known to be well-formed JSON, so that skipping a header this process wrote
// (or already checked) needs no second grammar pass.
//
// A header is remembered by a 64-bit digest of its exact text and length, in a fixed table of
// slots (a later header may take an earlier one's slot: a forgotten header is checked in full
// again). Only texts that are well-formed may be remembered: those the entity header encoder
// produced, and those that passed a full check. A damaged header differs from every remembered
// text and so is still checked, unless its digest equals one of them (one chance in 2^64 per
// remembered text). Safe for concurrent use; takes no lock.
#pragma once

#include <string_view>

namespace core::entio {

// Remembers json, which must be well-formed JSON.
void RememberWellFormedHeader(std::string_view json);
// Whether json is a header text remembered and not forgotten since.
bool IsKnownWellFormedHeader(std::string_view json);

}  // namespace core::entio
