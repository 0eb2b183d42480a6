// Errors of outside function calls. Nothing in this server calls functions; the declarations
// keep the wrapper's error catalogue whole.
#pragma once

#include "platform/errors/errors.h"

namespace aws_wrapper::lambda {

const platform::errors::Namespace& Errors();         // "cloudwrapper.lambda"
const platform::errors::ErrorType& FunctionError();  // "function"

// Properties of a FunctionError that its text does not show.
const platform::errors::Property& FunctionErrorProperty();         // "function-error"
const platform::errors::Property& FunctionErrorTypeProperty();     // "function-error-type"
const platform::errors::Property& FunctionErrorMessageProperty();  // "function-error-message"

}  // namespace aws_wrapper::lambda
