/*
 * Runs the bucket and object operations against a MemoryClient, so the tests need no running
 * service. Each test builds a service around such a client with NewWithClient and works through
 * the Bucket and Object it hands out. Where the requests themselves matter, the test keeps its
 * pointer to the client and looks at the recorded delete batches afterwards. Results arrive as
 * streams, thrown errors or a pair of queues, and the tests check how these end as well as what
 * they carry.
 */
#include "aws-wrapper/s3/s3.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace aws_wrapper::s3 {
namespace {

const platform::context::Context kCtx = platform::context::Context::Background();

config::Config WithRetryWait(std::chrono::milliseconds wait) {
  config::Config cfg;
  cfg.initial_retry_wait = wait;
  return cfg;
}

TEST(S3Test, BucketsAndObjects) {
  auto client = std::make_shared<MemoryClient>();
  client->Put("b", "k/x.json", "content");
  auto service = NewWithClient(client, WithRetryWait(std::chrono::milliseconds(5)));
  EXPECT_EQ(service->RetryWait(), std::chrono::milliseconds(5));
  Bucket bucket = service->GetBucket("b");
  EXPECT_EQ(bucket.Name(), "b");
  EXPECT_EQ(service->GetBucket("b").GetClient(), bucket.GetClient());

  auto reader = Object(bucket, "k/x.json").NewReader(kCtx);
  // The {} is the end-of-stream iterator, so the string takes the whole object, blanks included.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*reader), {}), "content");
  try {
    Object(bucket, "missing").NewReader(kCtx);
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "NoSuchKey: the specified key does not exist: s3://b/missing");
  }
}

TEST(S3Test, RemoveSendsBatchesOfThousandAndRetriesFailedKeysLast) {
  auto client = std::make_shared<MemoryClient>();
  std::vector<std::string> keys;
  for (int i = 0; i < 2500; ++i) keys.push_back("k" + std::to_string(i));
  // k5 lies in the first batch, so its retry has to wait behind the second batch and end the
  // third.
  client->FailDeletes({"k5"});
  Bucket bucket =
      NewWithClient(client, WithRetryWait(std::chrono::milliseconds(10)))->GetBucket("b");
  auto start = std::chrono::steady_clock::now();
  bucket.Remove(kCtx, keys);
  auto waited = std::chrono::steady_clock::now() - start;
  auto batches = client->DeleteBatches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 1000u);
  EXPECT_EQ(batches[1].size(), 1000u);
  ASSERT_EQ(batches[2].size(), 501u);  // the 500 left and the failed key at the end
  EXPECT_EQ(batches[2].back(), "k5");
  EXPECT_GE(waited, std::chrono::milliseconds(40));  // 10 ms before the second, 30 before the third
}

TEST(S3Test, ListPagesThroughTheBucketAndClosesBothQueues) {
  auto client = std::make_shared<MemoryClient>();
  // Adding 10000 gives the numbers five digits each, 10000 to 12004, so the text order of the keys
  // equals the counting order checked below. S3 lists at most 1000 keys a page, so 2005 keys need
  // a third page.
  for (int i = 0; i < 2005; ++i) client->Put("b", "p/" + std::to_string(10000 + i), "x");
  client->Put("b", "q/other", "x");
  Bucket bucket = NewWithClient(client)->GetBucket("b");
  auto [metas, errors] = bucket.List(kCtx, "p/");
  size_t count = 0;
  while (auto meta = metas->Pop()) {
    EXPECT_EQ(meta->Key, "p/" + std::to_string(10000 + count));
    ++count;
  }
  EXPECT_EQ(count, 2005u);
  // An empty Pop here means that the error queue ended without carrying an error.
  EXPECT_FALSE(errors->Pop().has_value());

  auto [none, no_errors] = bucket.List(kCtx, "z/");
  EXPECT_FALSE(none->Pop().has_value());
  EXPECT_FALSE(no_errors->Pop().has_value());
}

TEST(S3Test, WriterStoresTheContentAndRepeatsItsResult) {
  auto client = std::make_shared<MemoryClient>();
  Object object = NewWithClient(client)->GetBucket("b").Object("k");
  auto writer = object.NewWriter(kCtx);
  writer->Write("hello ");
  writer->Write("world");
  writer->Close();
  writer->Close();
  auto reader = object.NewReader(kCtx);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*reader), {}), "hello world");
  EXPECT_EQ(object.Meta(kCtx).Size, 11);

  auto [ctx, cancel] = platform::context::WithCancel(kCtx);
  cancel();
  // The context has already ended, so Close fails, and a second Close must fail again instead of
  // passing for success.
  auto failing = object.NewWriter(ctx);
  EXPECT_THROW(failing->Close(), platform::errors::Error);
  EXPECT_THROW(failing->Close(), platform::errors::Error);
}

}  // namespace
}  // namespace aws_wrapper::s3
