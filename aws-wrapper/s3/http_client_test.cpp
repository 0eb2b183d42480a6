/*
 * Checks what the HTTP client settles without a server's answer: how endpoint, bucket and key
 * become host and path, what a presigned address contains, and which missing settings raise
 * errors. The tests share one settings helper and vary the endpoint or clear a field.
 */
#include "aws-wrapper/s3/http_client.h"

#include <gtest/gtest.h>

namespace aws_wrapper::s3 {
namespace {

const platform::context::Context kClientCtx = platform::context::Context::Background();

// An empty endpoint leaves the host to be derived from the region. The literal "secret" is the
// marker that the presigning test looks for in the finished address.
config::PlatformConfig Platform(std::string endpoint) {
  config::PlatformConfig platform;
  platform.credentials = {"AKIDEXAMPLE", "secret", ""};
  platform.region = "eu-west-1";
  platform.endpoint = std::move(endpoint);
  return platform;
}

TEST(HttpClientTest, AddressesBucketsInTheHostOrThePath) {
  struct Case {
    std::string endpoint;
    bool path_style;
    std::string bucket;
    std::string want_host;
    std::string want_path;
  } cases[] = {
      {"", false, "lists", "lists.s3.eu-west-1.amazonaws.com", "/a%20b/%C3%A9.json"},
      {"", true, "lists", "s3.eu-west-1.amazonaws.com", "/lists/a%20b/%C3%A9.json"},
      // A name that cannot be a host label goes into the path.
      {"", false, "My.Lists", "s3.eu-west-1.amazonaws.com", "/My.Lists/a%20b/%C3%A9.json"},
      {"http://127.0.0.1:4568", true, "lists", "127.0.0.1:4568", "/lists/a%20b/%C3%A9.json"},
      {"http://localhost:4568", false, "lists", "localhost:4568", "/lists/a%20b/%C3%A9.json"},
      {"https://store.example/base/", false, "lists", "lists.store.example",
       "/base/a%20b/%C3%A9.json"},
  };
  for (const auto& c : cases) {
    HttpClient client(Platform(c.endpoint), c.path_style);
    // The key exercises three rules at once: the space becomes %20, é becomes its two UTF-8 bytes
    // %C3%A9, and the slash stays a separator.
    wire::HttpRequest request = client.NewRequest("GET", c.bucket, "a b/é.json");
    EXPECT_EQ(request.host, c.want_host) << c.endpoint << " " << c.bucket;
    EXPECT_EQ(request.path, c.want_path) << c.endpoint << " " << c.bucket;
  }
}

TEST(HttpClientTest, PresignedAddressesCarryNoSecret) {
  HttpClient client(Platform(""), false);
  std::string url = client.PresignPutObject(kClientCtx, "lists", "k.json", std::chrono::seconds(60),
                                            "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(url.rfind("https://lists.s3.eu-west-1.amazonaws.com/k.json?", 0), 0u) << url;
  // %3B is an encoded semicolon; signing content-md5 beside host binds the upload to that header's
  // value.
  EXPECT_NE(url.find("X-Amz-SignedHeaders=content-md5%3Bhost"), std::string::npos) << url;
  EXPECT_NE(url.find("X-Amz-Expires=60"), std::string::npos);
  EXPECT_EQ(url.find("secret"), std::string::npos);
  // Eight days are 691200 seconds, above Signature Version 4's limit of seven days (604800).
  EXPECT_THROW(
      client.PresignGetObject(kClientCtx, "lists", "k", std::chrono::seconds(8 * 24 * 3600)),
      platform::errors::Error);
}

TEST(HttpClientTest, MissingRegionOrCredentialsAreClearErrors) {
  config::PlatformConfig no_region = Platform("");
  no_region.region.clear();
  EXPECT_THROW(HttpClient(no_region, false).NewRequest("GET", "b", "k"), platform::errors::Error);
  config::PlatformConfig no_credentials = Platform("http://127.0.0.1:1");
  no_credentials.credentials = {};
  try {
    HttpClient(no_credentials, true).GetObject(kClientCtx, "b", "k");
    FAIL();
  } catch (const platform::errors::Error& e) {
    // Checking the text tells this error from a failed connection to the local port.
    EXPECT_NE(e.Text().find("no credentials"), std::string::npos) << e.Text();
  }
}

}  // namespace
}  // namespace aws_wrapper::s3
