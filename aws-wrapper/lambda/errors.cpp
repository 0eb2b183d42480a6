#include "aws-wrapper/lambda/errors.h"

#include "aws-wrapper/errors.h"

namespace aws_wrapper::lambda {

const platform::errors::Namespace& Errors() {
  static const platform::errors::Namespace ns("lambda", &ErrorNamespace());
  return ns;
}

const platform::errors::ErrorType& FunctionError() {
  static const platform::errors::ErrorType type(Errors(), "function");
  return type;
}

const platform::errors::Property& FunctionErrorProperty() {
  static const platform::errors::Property property("function-error");
  return property;
}

const platform::errors::Property& FunctionErrorTypeProperty() {
  static const platform::errors::Property property("function-error-type");
  return property;
}

const platform::errors::Property& FunctionErrorMessageProperty() {
  static const platform::errors::Property property("function-error-message");
  return property;
}

}  // namespace aws_wrapper::lambda
