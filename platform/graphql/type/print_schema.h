// Printing a Schema back to SDL text, without the prelude's own definitions, in the layout the
// reference implementation's schema printer uses (descriptions as block strings, types in
// definition order, a blank line between definitions).
#pragma once

#include <string>

#include "platform/graphql/type/schema.h"

namespace platform::graphql::type {

std::string PrintSchema(const Schema& schema);

}  // namespace platform::graphql::type
