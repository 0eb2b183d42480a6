#include "aws-wrapper/errors.h"

namespace aws_wrapper {

const platform::errors::Namespace& ErrorNamespace() {
  static const platform::errors::Namespace ns("cloudwrapper");
  return ns;
}

}  // namespace aws_wrapper
