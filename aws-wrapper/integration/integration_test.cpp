// Checks against the emulators and the platform's JavaScript signer and clients that run.sh
// starts; without them (ZB_PEER unset) every test skips.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "aws-wrapper/s3/http_client.h"
#include "aws-wrapper/s3/s3.h"
#include "aws-wrapper/sqs/sqs.h"
#include "aws-wrapper/wire/sigv4.h"
#include "core/pkg/client/dlqstream.h"
#include "ozt/engine.h"
#include "ozt/input.h"
#include "platform/uuid/uuid.h"

namespace {

namespace fs = std::filesystem;
using aws_wrapper::wire::HttpRequest;
using nlohmann::json;
using platform::context::Context;

const Context kCtx = Context::Background();

bool HavePeer() { return std::getenv("ZB_PEER") != nullptr; }

#define REQUIRE_PEER() \
  if (!HavePeer()) GTEST_SKIP() << "run through run.sh: no emulators"

fs::path TempDir() {
  fs::path dir = fs::temp_directory_path() / ("cloud-" + platform::uuid::New());
  fs::create_directories(dir);
  return dir;
}

// Runs the peer script with input on stdin; fails the test on a non-zero exit.
std::string Peer(const std::string& args, const std::string& input = "") {
  fs::path in = TempDir() / "stdin";
  std::ofstream(in, std::ios::binary) << input;
  std::string command = "node '" + std::string(std::getenv("ZB_PEER")) + "' '" +
                        std::getenv("ZB_NODE_MODULES") + "' " + args + " < '" + in.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = pclose(pipe);
  fs::remove_all(in.parent_path());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << out;
  return out;
}

std::string ReadAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

// ---- signing

TEST(SigningTest, SignaturesEqualThePlatformSigner) {
  REQUIRE_PEER();
  struct Case {
    std::string method, service, host, path;
    aws_wrapper::wire::Pairs query, headers;
    std::string body;
    bool escape_path;
    bool presign;
    int64_t expires;
    std::string session_token;
  };
  const std::string hello_hash = aws_wrapper::wire::Sha256Hex("hello");
  std::vector<Case> cases = {
      // Object storage, a non-ASCII key with a space, payload not signed.
      {"GET",
       "s3",
       "lists.s3.eu-west-1.amazonaws.com",
       "/a%20b/%C3%A9t%C3%A9.json",
       {},
       {{"host", "lists.s3.eu-west-1.amazonaws.com"}, {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}},
       "",
       false,
       false,
       0,
       ""},
      // Signed payload; a header value with runs of spaces; a header that is never signed.
      {"PUT",
       "s3",
       "127.0.0.1:4568",
       "/lists/v1/names.json",
       {},
       {{"host", "127.0.0.1:4568"},
        {"x-amz-content-sha256", hello_hash},
        {"Content-Type", "  text/plain;   charset=utf-8 "},
        {"User-Agent", "zembrio"}},
       "hello",
       false,
       false,
       0,
       ""},
      // Query with reserved characters and a repeated name.
      {"GET",
       "s3",
       "s3.eu-west-1.amazonaws.com",
       "/lists/",
       {{"prefix", "a b/c&d=e+f*~'()!"},
        {"list-type", "2"},
        {"tag", "b"},
        {"tag", "a"},
        {"continuation-token", "x/y=="},
        {"uploads", ""}},
       {{"host", "s3.eu-west-1.amazonaws.com"},
        {"x-amz-content-sha256", aws_wrapper::wire::Sha256Hex("")}},
       "",
       false,
       false,
       0,
       ""},
      // A service whose path is normalised and encoded twice; body hashed by the signer.
      {"POST",
       "sqs",
       "sqs.eu-west-1.amazonaws.com",
       "/a/./b/../c%20d/%C3%A9",
       {},
       {{"host", "sqs.eu-west-1.amazonaws.com"},
        {"content-type", "application/x-www-form-urlencoded; charset=utf-8"}},
       "Action=GetQueueUrl&QueueName=dlq",
       true,
       false,
       0,
       "session/token+="},
      {"DELETE",
       "s3",
       "b.s3.eu-west-1.amazonaws.com",
       "/%E2%82%AC/%F0%9F%98%80",
       {},
       {{"host", "b.s3.eu-west-1.amazonaws.com"},
        {"x-amz-content-sha256", aws_wrapper::wire::Sha256Hex("")}},
       "",
       false,
       false,
       0,
       ""},
      // Presigned addresses: download with temporary credentials, upload requiring an MD5.
      {"GET",
       "s3",
       "lists.s3.eu-west-1.amazonaws.com",
       "/%C3%BCber/k%2Bey.json",
       {{"versionId", "v 1"}},
       {{"host", "lists.s3.eu-west-1.amazonaws.com"}, {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}},
       "",
       false,
       true,
       3600,
       "token"},
      {"PUT",
       "s3",
       "127.0.0.1:4568",
       "/lists/up.json",
       {},
       {{"host", "127.0.0.1:4568"},
        {"content-md5", "XUFAKrxLKna5cZ2REBfFkg=="},
        {"x-amz-meta-owner", "me"},
        {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}},
       "",
       false,
       true,
       60,
       ""},
  };
  const int64_t time = 1767225600 + 3723;  // 2026-01-01T01:02:03Z
  json table = json::array();
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    aws_wrapper::wire::Credentials credentials{
        "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.session_token};
    aws_wrapper::wire::SigningScope scope{"eu-west-1", c.service, c.escape_path};
    HttpRequest request;
    request.method = c.method;
    request.host = c.host;
    request.path = c.path;
    request.query = c.query;
    request.headers = c.headers;
    request.body = c.body;
    auto now = std::chrono::system_clock::from_time_t(time);
    if (c.presign) {
      aws_wrapper::wire::Presign(request, credentials, scope, now, c.expires);
      std::string signature, signed_headers;
      for (const auto& [name, value] : request.query) {
        if (name == "X-Amz-Signature") signature = value;
        if (name == "X-Amz-SignedHeaders") signed_headers = value;
      }
      ours.push_back(signature + " " + signed_headers);
    } else {
      aws_wrapper::wire::Sign(request, credentials, scope, now);
      ours.push_back(request.Header("authorization"));
    }
    table.push_back({{"method", c.method},
                     {"service", c.service},
                     {"region", "eu-west-1"},
                     {"host", c.host},
                     {"path", c.path},
                     {"query", c.query},
                     {"headers", c.headers},
                     {"body", c.body},
                     {"escapePath", c.escape_path},
                     {"presign", c.presign},
                     {"expires", c.expires},
                     {"time", time},
                     {"accessKey", credentials.access_key_id},
                     {"secretKey", credentials.secret_access_key},
                     {"sessionToken", c.session_token}});
  }
  json theirs = json::parse(Peer("sign", table.dump()));
  ASSERT_EQ(theirs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string want = cases[i].presign ? theirs[i]["signature"].get<std::string>() + " " +
                                              theirs[i]["signedHeaders"].get<std::string>()
                                        : theirs[i]["authorization"].get<std::string>();
    EXPECT_EQ(ours[i], want) << "case " << i;
  }
}

// ---- object storage

std::shared_ptr<aws_wrapper::s3::S3> Service() {
  aws_wrapper::config::Config cfg;
  cfg.force_path_style = true;  // the emulator answers on one loopback address
  return aws_wrapper::s3::New(kCtx, cfg);
}

std::string Sorted(const ozt::index::Index& index) {
  std::ostringstream out;
  for (const auto& [key, values] : index.AsStrings()) {
    out << key << " =";
    for (const auto& v : values) out << " " << v;
    out << "\n";
  }
  return out.str();
}

TEST(ObjectStorageTest, ReferenceListFromStorageBuildsTheEngineOfTheLocalList) {
  REQUIRE_PEER();
  std::string list = ReadAll(
      *std::make_unique<std::ifstream>(std::string(ZB_OZT_TESTDATA) + "/reflists/v1/cities.json"));
  auto writer = Service()->GetBucket("lists").Object("tenant/v1/cities.json").NewWriter(kCtx);
  writer->Write(list);
  writer->Close();

  auto build = [&](const char* variable, const std::string& value) {
    unsetenv("REFLIST_LOCAL_PATH");
    unsetenv("REFLIST_S3_PATH");
    setenv(variable, value.c_str(), 1);
    std::ifstream rules(std::string(ZB_OZT_TESTDATA) + "/rules.json");
    auto engine = ozt::NewEngine(kCtx, rules);
    unsetenv(variable);
    return engine;
  };
  auto local = build("REFLIST_LOCAL_PATH", std::string(ZB_OZT_TESTDATA) + "/reflists");
  auto stored = build("REFLIST_S3_PATH", "/lists/tenant");
  int with_city_key = 0;
  for (const char* city : {"Berlin", "Paris", "Rome", "Oslo"}) {
    json record = {{"name", {{"first", "Anna"}, {"last", "Smith"}}}, {"address", {{"city", city}}}};
    for (auto type : {ozt::RuleSetIndex, ozt::RuleSetLink, ozt::RuleSetSearch}) {
      ozt::JsonInput a("A1", record), b("A1", record);
      std::string from_local = Sorted(local->RuleSet(type, "default").Index(kCtx, a));
      std::string from_storage = Sorted(stored->RuleSet(type, "default").Index(kCtx, b));
      EXPECT_EQ(from_storage, from_local) << city;
      if (from_local.find("byNameInCity") != std::string::npos) ++with_city_key;
    }
  }
  EXPECT_GT(with_city_key, 0);  // the list decides some keys

  // A missing object names the storage error inside the loader's own text.
  setenv("REFLIST_S3_PATH", "lists/elsewhere", 1);
  std::ifstream rules(std::string(ZB_OZT_TESTDATA) + "/rules.json");
  try {
    ozt::NewEngine(kCtx, rules);
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_NE(
        e.Text().find("failed to read S3 object s3://lists/elsewhere/v1/cities.json: NoSuchKey"),
        std::string::npos)
        << e.Text();
  }
  unsetenv("REFLIST_S3_PATH");
}

TEST(ObjectStorageTest, InteroperatesWithThePlatformClient) {
  REQUIRE_PEER();
  auto bucket = Service()->GetBucket("interop");
  // Ours to theirs: one request, and a content of several parts.
  std::string small = "{\"k\":\"é\"}";
  std::string large(aws_wrapper::s3::kPartBytes * 2 + 12345, 'x');
  for (size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>('a' + i % 26);
  for (const auto& [key, content] : {std::pair{std::string("ours-é ü+.json"), small},
                                     std::pair{std::string("ours-large.bin"), large}}) {
    auto writer = bucket.Object(key).NewWriter(kCtx);
    for (size_t at = 0; at < content.size(); at += 1 << 20) {
      writer->Write(std::string_view(content).substr(at, 1 << 20));
    }
    writer->Close();
    EXPECT_EQ(Peer("s3-get interop '" + key + "'"), content) << key;
  }
  // Theirs to ours.
  Peer("s3-put interop 'theirs/a&b.json'", "[1,2,3]");
  EXPECT_EQ(ReadAll(*bucket.Object("theirs/a&b.json").NewReader(kCtx)), "[1,2,3]");

  // Listing and removal (keys at the top: the emulator's removal of emptied directories races
  // with itself inside one batch).
  auto [metas, errors] = bucket.List(kCtx, "ours-");
  std::vector<std::string> keys;
  while (auto meta = metas->Pop()) {
    keys.push_back(meta->Key);
    if (meta->Key == "ours-large.bin") {
      EXPECT_EQ(meta->Size, static_cast<int64_t>(large.size()));
    }
    EXPECT_TRUE(meta->LastModified.has_value());
  }
  EXPECT_FALSE(errors->Pop().has_value());
  EXPECT_EQ(keys, (std::vector<std::string>{"ours-large.bin", "ours-é ü+.json"}));
  bucket.Remove(kCtx, keys);
  auto [after, after_errors] = bucket.List(kCtx, "ours-");
  EXPECT_FALSE(after->Pop().has_value());
  EXPECT_THROW(bucket.Object("ours-large.bin").NewReader(kCtx), platform::errors::Error);

  // Presigned addresses used by a plain HTTP client.
  std::string url =
      bucket.Object("theirs/a&b.json").PresignedDownloadURL(kCtx, std::chrono::minutes(5));
  EXPECT_EQ(Peer("fetch GET '" + url + "'"), "200\n[1,2,3]");
  std::string md5 = "XUFAKrxLKna5cZ2REBfFkg==";  // of "hello"
  url = bucket.Object("presigned/up.txt").PresignedUploadURL(kCtx, std::chrono::minutes(5), md5);
  EXPECT_EQ(Peer("fetch PUT '" + url + "' " + md5, "hello").substr(0, 4), "200\n");
  EXPECT_EQ(ReadAll(*bucket.Object("presigned/up.txt").NewReader(kCtx)), "hello");
}

TEST(ObjectStorageTest, AnswersAreBoundedAndErrorsHoldNoSecret) {
  REQUIRE_PEER();
  aws_wrapper::config::Config cfg;
  auto platform = cfg.AWSConfig(kCtx);
  aws_wrapper::s3::HttpClient small(platform, true, /*max_object_bytes=*/4);
  Peer("s3-put interop big.json", "[1,2,3,4,5]");
  try {
    small.GetObject(kCtx, "interop", "big.json");
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "object s3://interop/big.json is larger than the limit of 4 bytes");
  }
  platform.credentials.secret_access_key = "not-the-secret-0123456789";
  try {
    aws_wrapper::s3::HttpClient(platform, true).GetObject(kCtx, "interop", "missing.json");
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text().find("not-the-secret"), std::string::npos) << e.Text();
    EXPECT_EQ(e.Text().find("Signature="), std::string::npos) << e.Text();
  }
}

// ---- message queue

class Entry : public core::client::StreamValue {
 public:
  explicit Entry(std::string text) : json_(std::move(text)) {}
  std::string MarshalJSON() const override { return json_; }

 private:
  std::string json_;
};

TEST(MessageQueueTest, DeadLettersArriveInBatchesWithinTheLimits) {
  REQUIRE_PEER();
  std::string name = "dlq-" + platform::uuid::New().substr(0, 8);
  std::string url = Peer("sqs-create " + name);
  setenv("DEAD_LETTER_QUEUE", name.c_str(), 1);
  std::shared_ptr<core::client::Stream> stream = core::client::NewDLQStreamFromEnv();
  unsetenv("DEAD_LETTER_QUEUE");
  // 23 letters: most of 40 KB, so that size ends a batch before the count does.
  std::multiset<std::string> sent;
  for (int i = 0; i < 23; ++i) {
    json letter = {{"errorMessage", "e" + std::to_string(i) + std::string(i % 5 ? 40000 : 10, 'x')},
                   {"where", "ASSEMBLY"}};
    stream->Write(kCtx, std::make_shared<Entry>(letter.dump()));
    sent.insert(letter.dump());
  }
  stream->Flush(kCtx);
  json received = json::parse(Peer("sqs-receive '" + url + "' 23"));
  std::multiset<std::string> got(received.begin(), received.end());
  EXPECT_EQ(got, sent);
}

TEST(MessageQueueTest, InteroperatesWithThePlatformClient) {
  REQUIRE_PEER();
  std::string name = "interop-" + platform::uuid::New().substr(0, 8);
  std::string url = Peer("sqs-create " + name);
  Peer("sqs-send '" + url + "'", "{\"n\":1}\n{\"n\":2}\n{\"n\":\"é\"}\n");
  auto queue = aws_wrapper::sqs::New(kCtx, {})->GetQueue(name);
  auto [ctx, cancel] = platform::context::WithCancel(kCtx);
  auto messages = queue->Read(ctx);
  auto [wait, stop_waiting] = platform::context::WithDeadline(
      kCtx, platform::context::Clock::now() + std::chrono::seconds(20));
  std::vector<json> bodies;
  while (bodies.size() < 3) {
    auto message = messages->Pop(wait);
    ASSERT_TRUE(message.has_value());
    bodies.push_back((*message)->Decode());
    queue->Complete(kCtx, **message);
  }
  cancel();
  EXPECT_EQ(bodies, (std::vector<json>{{{"n", 1}}, {{"n", 2}}, {{"n", "é"}}}));
  while (messages->Pop()) {
  }  // the reading task closes its queue once the context ends

  // Ours to theirs, and nothing left of what was completed.
  queue->Write(kCtx, "{\"from\":\"ours\"}");
  queue->Flush(kCtx);
  EXPECT_EQ(json::parse(Peer("sqs-receive '" + url + "' 1")), json({"{\"from\":\"ours\"}"}));
}

}  // namespace
