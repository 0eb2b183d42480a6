// The error presenter: every error of every response is written to standard output as one line,
// "error: " and the error's text form, before it goes to the client.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/graphql/language/error.h"

namespace server::transport {

using platform::graphql::language::GraphQLError;

// "input", ":line:column" of the first location when there is one, ": ", the path and a blank
// when there is one, then the message. Control characters are escaped (\n, \r, \t, \xNN), so
// outside text (record IDs may hold line breaks) can never start a line of its own.
std::string ErrorText(const GraphQLError& error);

// Writes "error: <text>\n" with one call to out (standard output when empty) and answers the
// error unchanged.
GraphQLError PresentError(const GraphQLError& error,
                          const std::function<void(std::string_view)>& out = nullptr);

}  // namespace server::transport
