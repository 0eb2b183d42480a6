// The cloud configuration record. Every field empty stands for the platform's default credential,
// region and profile chain.
#pragma once

#include <chrono>
#include <string>

namespace aws_wrapper::config {

struct Config {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string endpoint;  // endpoint override
  std::string profile;   // named shared profile
  bool force_path_style = false;
  std::chrono::milliseconds initial_retry_wait{0};
};

}  // namespace aws_wrapper::config
