#include "aws-wrapper/errors.h"

namespace aws_wrapper {

const platform::errors::Namespace& ErrorNamespace() {
  static const platform::errors::Namespace kNamespace("cloudwrapper");
  return kNamespace;
}

}  // namespace aws_wrapper
