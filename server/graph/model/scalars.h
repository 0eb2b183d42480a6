// JSON forms of the map scalars Hits and Duplicates.
#pragma once

#include <string>

#include "server/graph/model/api.h"

namespace server::graph::model {

// The map as a JSON object of string lists: keys sorted, the characters that are special in HTML
// and U+2028/U+2029 escaped. An absent map (null) is written as null.
std::string MarshalHits(const api::Hits* hits);
std::string MarshalDuplicates(const api::Duplicates* duplicates);

}  // namespace server::graph::model
