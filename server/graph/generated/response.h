// The response text of one executor response, in the schema's scalar formats.
#pragma once

#include <functional>
#include <string>

#include "platform/graphql/execution/execute.h"

namespace server::graph::generated {

// {"errors":[...],"data":...,"label":...,"path":[...],"hasNext":...} with errors left out when
// there are none and label, path and hasNext left out when absent. Floats in data are written in
// the Float form (shortest digits, exponent form outside 1e-4..1e5); a float that is not finite is
// written as null in its place and adds the error "cannot marshal infinite no NaN float values" at
// its path, passed through present when given. Strings are written in the String form.
std::string EncodeResponse(const platform::graphql::execution::Response& response,
                           const std::function<platform::graphql::language::GraphQLError(
                               platform::graphql::language::GraphQLError)>& present = nullptr);

}  // namespace server::graph::generated
