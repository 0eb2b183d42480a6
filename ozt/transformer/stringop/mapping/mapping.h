// The string operation that maps a text through a reference list: the list's "token" column
// holds the texts looked up (exactly, case-sensitive), its "mapping" column what they become.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ozt/config/attributes.h"
#include "ozt/config/reflist.h"

namespace ozt::transformer::stringop::mapping {

// Reads "referenceListID" (string, required), fetches the token and mapping columns (both merged
// by the token column; the provider's errors pass through), then "passthroughUnmapped" (boolean,
// default false). A later row wins over an earlier one with the same token. An unknown text gives
// itself with passthroughUnmapped, else the empty text.
std::function<std::string(std::string_view)> NewOperation(const config::RefListProvider& ref_lists,
                                                          const config::Attributes& attributes);

}  // namespace ozt::transformer::stringop::mapping
