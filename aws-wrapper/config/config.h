// The cloud configuration record and the platform configuration it resolves to. Every field of
// Config left empty stands for the default chain: the standard environment variables, then the
// shared credentials and configuration files. There is no instance-metadata look-up.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "aws-wrapper/wire/sigv4.h"
#include "aws-wrapper/wire/url.h"
#include "platform/context/context.h"

namespace aws_wrapper::config {

// What the service clients run on: credentials, region and an optional endpoint override.
struct PlatformConfig {
  wire::Credentials credentials;  // may be incomplete; requests then fail with "no credentials"
  std::string region;             // may be empty; requests then fail with "no region"
  std::string profile;            // the shared-file profile that was read
  std::string endpoint;           // override of every service's address, or empty
  std::string s3_endpoint;        // AWS_ENDPOINT_URL_S3, when endpoint is not set
  std::string sqs_endpoint;       // AWS_ENDPOINT_URL_SQS, when endpoint is not set

  // The address override for a service ("s3", "sqs"), or empty for the service's own address.
  std::string EndpointFor(std::string_view service) const;
};

struct Config {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string endpoint;  // endpoint override
  std::string profile;   // named shared profile
  bool force_path_style = false;
  std::chrono::milliseconds initial_retry_wait{0};

  // Resolves the default chain with these overrides: static credentials only when both keys are
  // set, then region, endpoint and profile each when set. Throws an Error for an unreadable
  // shared file, a named profile that no file holds, or a malformed endpoint.
  PlatformConfig AWSConfig(const platform::context::Context& ctx) const;
};

}  // namespace aws_wrapper::config
