#include "aws-wrapper/s3/http_client.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cctype>
#include <ctime>
#include <sstream>

#include "aws-wrapper/wire/sigv4.h"
#include "aws-wrapper/wire/url.h"
#include "aws-wrapper/wire/xml.h"

namespace aws_wrapper::s3 {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;

constexpr size_t kMaxAnswerBytes = 16 << 20;
constexpr int kMaxParts = 10000;

std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Md5Base64(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  return Base64(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Lower-case letters, digits and inner hyphens, 3 to 63 characters: usable as a host label.
bool HostCompatible(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (char c : bucket) {
    if (!std::islower(static_cast<unsigned char>(c)) &&
        !std::isdigit(static_cast<unsigned char>(c)) && c != '-') {
      return false;
    }
  }
  return bucket.front() != '-' && bucket.back() != '-';
}

std::optional<std::chrono::system_clock::time_point> ParseIsoTime(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (end == nullptr) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::optional<std::chrono::system_clock::time_point> ParseHttpTime(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (end == nullptr) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::optional<int64_t> ParseInt(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::stoll(text);
}

wire::XmlElement ParseAnswer(const wire::HttpResponse& response, std::string_view operation) {
  try {
    return wire::ParseXml(response.body);
  } catch (const Error& e) {
    throw platform::errors::Wrapf(e, "{}: {}", operation, e.Text());
  }
}

}  // namespace

HttpClient::HttpClient(config::PlatformConfig platform, bool path_style, size_t max_object_bytes)
    : platform_(std::move(platform)),
      path_style_(path_style),
      max_object_bytes_(max_object_bytes) {}

wire::HttpRequest HttpClient::NewRequest(const std::string& method, const std::string& bucket,
                                         const std::string& key) const {
  if (platform_.region.empty()) {
    throw Error("no region: set AWS_REGION or the region of the shared configuration profile");
  }
  wire::HttpRequest request;
  request.method = method;
  std::string base;
  bool host_style = !path_style_ && HostCompatible(bucket);
  if (std::string address = platform_.EndpointFor("s3"); !address.empty()) {
    wire::Endpoint endpoint = wire::ParseEndpoint(address);
    request.scheme = endpoint.scheme;
    request.host = endpoint.host;
    base = endpoint.base;
    // An address or a local name cannot carry a bucket label.
    std::string name = endpoint.host.substr(0, endpoint.host.rfind(':'));
    if (name == "localhost" || name.find_first_not_of("0123456789.") == std::string::npos ||
        name.front() == '[') {
      host_style = false;
    }
  } else {
    request.host = "s3." + platform_.region + ".amazonaws.com";
  }
  std::string encoded_key = wire::UriEncode(key, /*keep_slash=*/true);
  if (!host_style) {
    request.path = base + "/" + wire::UriEncode(bucket) + "/" + encoded_key;
  } else {
    request.host = bucket + "." + request.host;
    request.path = base + "/" + encoded_key;
  }
  return request;
}

wire::HttpResponse HttpClient::Call(const Context& ctx, wire::HttpRequest request,
                                    size_t max_body) const {
  request.SetHeader("x-amz-content-sha256", wire::Sha256Hex(request.body));
  wire::Sign(request, platform_.credentials, {platform_.region, "s3", false},
             std::chrono::system_clock::now());
  wire::HttpResponse response = wire::Send(ctx, request, {.max_body = max_body});
  if (response.status < 300) return response;
  std::string code;
  std::string message;
  try {
    wire::XmlElement error = wire::ParseXml(response.body);
    code = error.ChildText("Code");
    message = error.ChildText("Message");
  } catch (const Error&) {
    // Not the service's error document (HEAD answers have no body).
  }
  if (code.empty()) {
    switch (response.status) {
      case 404:
        code = "NotFound";
        break;
      case 403:
        code = "AccessDenied";
        break;
      default:
        code = "HttpError";
    }
  }
  if (message.empty())
    message = "the service answered with status " + std::to_string(response.status);
  throw Errorf("{}: {}", code, message);
}

std::unique_ptr<std::istream> HttpClient::GetObject(const Context& ctx, const std::string& bucket,
                                                    const std::string& key) const {
  wire::HttpResponse response;
  try {
    response = Call(ctx, NewRequest("GET", bucket, key), max_object_bytes_);
  } catch (const Error& e) {
    if (e.Text().find("larger than the limit") == std::string::npos) throw;
    throw Errorf("object s3://{}/{} is larger than the limit of {} bytes", bucket, key,
                 max_object_bytes_);
  }
  return std::make_unique<std::istringstream>(std::move(response.body));
}

void HttpClient::PutObject(const Context& ctx, const std::string& bucket, const std::string& key,
                           std::string body) const {
  wire::HttpRequest request = NewRequest("PUT", bucket, key);
  request.body = std::move(body);
  Call(ctx, std::move(request), kMaxAnswerBytes);
}

void HttpClient::Upload(const Context& ctx, const std::string& bucket, const std::string& key,
                        platform::io::Reader& content) const {
  std::string part(kPartBytes, '\0');
  size_t filled = 0;
  while (filled < part.size()) {
    size_t n = content.Read(part.data() + filled, part.size() - filled);
    if (n == 0) break;
    filled += n;
  }
  part.resize(filled);
  if (filled < kPartBytes) return PutObject(ctx, bucket, key, std::move(part));
  UploadParts(ctx, bucket, key, std::move(part), content);
}

void HttpClient::UploadParts(const Context& ctx, const std::string& bucket, const std::string& key,
                             std::string first_part, platform::io::Reader& content) const {
  wire::HttpRequest create = NewRequest("POST", bucket, key);
  create.query = {{"uploads", ""}};
  std::string upload_id =
      ParseAnswer(Call(ctx, std::move(create), kMaxAnswerBytes), "CreateMultipartUpload")
          .ChildText("UploadId");
  if (upload_id.empty()) throw Error("CreateMultipartUpload: the answer holds no upload ID");
  try {
    std::string parts_xml;
    std::string part = std::move(first_part);
    for (int number = 1;; ++number) {
      if (number > kMaxParts)
        throw Errorf("upload of s3://{}/{} exceeds {} parts", bucket, key, kMaxParts);
      wire::HttpRequest upload = NewRequest("PUT", bucket, key);
      upload.query = {{"partNumber", std::to_string(number)}, {"uploadId", upload_id}};
      upload.body = std::move(part);
      std::string etag = Call(ctx, std::move(upload), kMaxAnswerBytes).Header("etag");
      parts_xml += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>" +
                   XmlEscape(etag) + "</ETag></Part>";
      part.assign(kPartBytes, '\0');
      size_t filled = 0;
      while (filled < part.size()) {
        size_t n = content.Read(part.data() + filled, part.size() - filled);
        if (n == 0) break;
        filled += n;
      }
      part.resize(filled);
      if (filled == 0) break;
    }
    wire::HttpRequest complete = NewRequest("POST", bucket, key);
    complete.query = {{"uploadId", upload_id}};
    complete.body = "<CompleteMultipartUpload>" + parts_xml + "</CompleteMultipartUpload>";
    wire::HttpResponse done = Call(ctx, std::move(complete), kMaxAnswerBytes);
    // The service may report a failure inside a successful status.
    wire::XmlElement answer = ParseAnswer(done, "CompleteMultipartUpload");
    if (answer.name == "Error") {
      throw Errorf("{}: {}", answer.ChildText("Code"), answer.ChildText("Message"));
    }
  } catch (const Error&) {
    wire::HttpRequest abort = NewRequest("DELETE", bucket, key);
    abort.query = {{"uploadId", upload_id}};
    try {
      Call(ctx, std::move(abort), kMaxAnswerBytes);
    } catch (const Error&) {
      // The upload's own error is the one to report.
    }
    throw;
  }
}

ObjectMeta HttpClient::GetObjectAttributes(const Context& ctx, const std::string& bucket,
                                           const std::string& key) const {
  wire::HttpRequest request = NewRequest("GET", bucket, key);
  request.query = {{"attributes", ""}};
  request.SetHeader("x-amz-object-attributes", "ObjectSize");
  wire::HttpResponse response = Call(ctx, std::move(request), kMaxAnswerBytes);
  wire::XmlElement answer = ParseAnswer(response, "GetObjectAttributes");
  return ObjectMeta{key, ParseInt(answer.ChildText("ObjectSize")),
                    ParseHttpTime(response.Header("last-modified"))};
}

ListPage HttpClient::ListObjectsV2(const Context& ctx, const std::string& bucket,
                                   const std::string& prefix, const std::string& token,
                                   int max_keys) const {
  wire::HttpRequest request = NewRequest("GET", bucket, "");
  request.query = {{"list-type", "2"}, {"max-keys", std::to_string(max_keys)}, {"prefix", prefix}};
  if (!token.empty()) request.query.emplace_back("continuation-token", token);
  wire::XmlElement answer =
      ParseAnswer(Call(ctx, std::move(request), kMaxAnswerBytes), "ListObjectsV2");
  if (answer.name != "ListBucketResult") {
    throw Errorf("ListObjectsV2: unexpected answer element {}", answer.name);
  }
  ListPage page;
  for (const wire::XmlElement* contents : answer.All("Contents")) {
    page.objects.push_back(ObjectMeta{contents->ChildText("Key"),
                                      ParseInt(contents->ChildText("Size")),
                                      ParseIsoTime(contents->ChildText("LastModified"))});
  }
  if (answer.ChildText("IsTruncated") == "true") {
    page.next_token = answer.ChildText("NextContinuationToken");
    if (page.next_token.empty()) {
      throw Error("ListObjectsV2: a truncated answer without a continuation token");
    }
  }
  return page;
}

std::vector<DeleteFailure> HttpClient::DeleteObjects(const Context& ctx, const std::string& bucket,
                                                     const std::vector<std::string>& keys) const {
  wire::HttpRequest request = NewRequest("POST", bucket, "");
  request.query = {{"delete", ""}};
  request.body = "<Delete><Quiet>true</Quiet>";
  for (const auto& key : keys) request.body += "<Object><Key>" + XmlEscape(key) + "</Key></Object>";
  request.body += "</Delete>";
  request.SetHeader("content-md5", Md5Base64(request.body));
  request.SetHeader("content-type", "application/xml");
  wire::XmlElement answer =
      ParseAnswer(Call(ctx, std::move(request), kMaxAnswerBytes), "DeleteObjects");
  std::vector<DeleteFailure> failed;
  for (const wire::XmlElement* error : answer.All("Error")) {
    failed.push_back(
        {error->ChildText("Key"), error->ChildText("Code"), error->ChildText("Message")});
  }
  return failed;
}

std::string HttpClient::PresignGetObject(const Context& ctx, const std::string& bucket,
                                         const std::string& key,
                                         std::chrono::seconds expires) const {
  ctx.ThrowIfDone();
  wire::HttpRequest request = NewRequest("GET", bucket, key);
  request.SetHeader("x-amz-content-sha256", std::string(wire::kUnsignedPayload));
  wire::Presign(request, platform_.credentials, {platform_.region, "s3", false},
                std::chrono::system_clock::now(), expires.count());
  return request.Url();
}

std::string HttpClient::PresignPutObject(const Context& ctx, const std::string& bucket,
                                         const std::string& key, std::chrono::seconds expires,
                                         const std::string& content_md5) const {
  ctx.ThrowIfDone();
  wire::HttpRequest request = NewRequest("PUT", bucket, key);
  request.SetHeader("content-md5", content_md5);
  request.SetHeader("x-amz-content-sha256", std::string(wire::kUnsignedPayload));
  wire::Presign(request, platform_.credentials, {platform_.region, "s3", false},
                std::chrono::system_clock::now(), expires.count());
  return request.Url();
}

}  // namespace aws_wrapper::s3
