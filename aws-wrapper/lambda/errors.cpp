#include "aws-wrapper/lambda/errors.h"

#include "aws-wrapper/errors.h"

namespace aws_wrapper::lambda {

const platform::errors::Namespace& Errors() {
  static const platform::errors::Namespace kNamespace("lambda", &ErrorNamespace());
  return kNamespace;
}

const platform::errors::ErrorType& FunctionError() {
  static const platform::errors::ErrorType kType(Errors(), "function");
  return kType;
}

const platform::errors::Property& FunctionErrorProperty() {
  static const platform::errors::Property kProperty("function-error");
  return kProperty;
}

const platform::errors::Property& FunctionErrorTypeProperty() {
  static const platform::errors::Property kProperty("function-error-type");
  return kProperty;
}

const platform::errors::Property& FunctionErrorMessageProperty() {
  static const platform::errors::Property kProperty("function-error-message");
  return kProperty;
}

}  // namespace aws_wrapper::lambda
