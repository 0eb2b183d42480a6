#include "aws-wrapper/config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/errors/errors.h"

namespace aws_wrapper::config {
namespace {

const platform::context::Context kCtx = platform::context::Context::Background();

class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cfg-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "credentials")
        << "[default]\naws_access_key_id = AKDEFAULT\n"
           "aws_secret_access_key = sdefault\n"
           "[ops]\naws_access_key_id=AKOPS\naws_secret_access_key=sops\n";
    std::ofstream(dir_ / "config") << "[default]\nregion = eu-west-1\n"
                                      "[profile ops]\nregion = us-west-2\n"
                                      "endpoint_url = http://localhost:4566\n";
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                             "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_PROFILE", "AWS_ENDPOINT_URL",
                             "AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL_SQS"}) {
      unsetenv(name);
    }
    setenv("AWS_SHARED_CREDENTIALS_FILE", (dir_ / "credentials").c_str(), 1);
    setenv("AWS_CONFIG_FILE", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(ConfigTest, DefaultChainAndOverrides) {
  PlatformConfig plain = Config{}.AWSConfig(kCtx);
  EXPECT_EQ(plain.credentials.access_key_id, "AKDEFAULT");
  EXPECT_EQ(plain.region, "eu-west-1");
  EXPECT_EQ(plain.endpoint, "");

  setenv("AWS_ACCESS_KEY_ID", "AKENV", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "senv", 1);
  setenv("AWS_SESSION_TOKEN", "tenv", 1);
  setenv("AWS_REGION", "ap-south-1", 1);
  setenv("AWS_ENDPOINT_URL_SQS", "http://localhost:9324", 1);
  PlatformConfig env = Config{}.AWSConfig(kCtx);
  EXPECT_EQ(env.credentials.session_token, "tenv");
  EXPECT_EQ(env.region, "ap-south-1");
  EXPECT_EQ(env.EndpointFor("sqs"), "http://localhost:9324");
  EXPECT_EQ(env.EndpointFor("s3"), "");

  // A named profile wins over the environment's keys; explicit fields win over everything.
  Config ops;
  ops.profile = "ops";
  PlatformConfig from_profile = ops.AWSConfig(kCtx);
  EXPECT_EQ(from_profile.credentials.access_key_id, "AKOPS");
  EXPECT_EQ(from_profile.region, "ap-south-1");
  EXPECT_EQ(from_profile.EndpointFor("s3"), "http://localhost:4566");
  Config full;
  full.access_key = "AKX";
  full.secret_key = "sx";
  full.region = "eu-north-1";
  full.endpoint = "https://storage.example";
  PlatformConfig explicit_config = full.AWSConfig(kCtx);
  EXPECT_EQ(explicit_config.credentials.access_key_id, "AKX");
  EXPECT_EQ(explicit_config.credentials.session_token, "");
  EXPECT_EQ(explicit_config.region, "eu-north-1");
  EXPECT_EQ(explicit_config.EndpointFor("sqs"), "https://storage.example");
}

TEST_F(ConfigTest, LoadingFailures) {
  Config missing;
  missing.profile = "nobody";
  EXPECT_THROW(missing.AWSConfig(kCtx), platform::errors::Error);
  Config bad;
  bad.endpoint = "ftp://user:secret@host";
  try {
    bad.AWSConfig(kCtx);
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text().find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace aws_wrapper::config
