#include "aws-wrapper/s3/s3.h"

#include <gtest/gtest.h>

#include <iterator>

#include "platform/errors/errors.h"

namespace aws_wrapper::s3 {
namespace {

const platform::context::Context kCtx = platform::context::Context::Background();

TEST(S3Test, BucketsAndObjects) {
  auto client = std::make_shared<MemoryClient>();
  client->Put("b", "k/x.json", "content");
  auto service =
      NewWithClient(client, config::Config{.initial_retry_wait = std::chrono::milliseconds(5)});
  EXPECT_EQ(service->RetryWait(), std::chrono::milliseconds(5));
  Bucket bucket = service->GetBucket("b");
  EXPECT_EQ(bucket.Name(), "b");
  EXPECT_EQ(service->GetBucket("b").GetClient(), bucket.GetClient());

  auto reader = Object(bucket, "k/x.json").NewReader(kCtx);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*reader), {}), "content");
  try {
    Object(bucket, "missing").NewReader(kCtx);
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "NoSuchKey: the specified key does not exist: s3://b/missing");
  }
  // No cloud client in this build.
  EXPECT_THROW(New(kCtx, config::Config{}), platform::errors::Error);
}

}  // namespace
}  // namespace aws_wrapper::s3
