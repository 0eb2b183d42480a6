/*
 * Computes AWS Signature Version 4 signatures with OpenSSL and writes them into a request, as
 * headers or as query parameters. Sign and Presign first complete the request; CanonicalRequest
 * then turns it into one fixed text, and Signature authenticates the hash of that text with a key
 * derived from the secret. The server repeats the calculation, so everything signed must be in
 * place before the canonical text is built and must not change afterwards. Nothing is kept between
 * calls, and the time is passed in.
 */
#include "aws-wrapper/wire/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <vector>

#include "aws-wrapper/wire/url.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace aws_wrapper::wire {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
// 604800 seconds; Presign accepts exactly this value and rejects 604801.
constexpr int64_t kMaxPresignSeconds = 7 * 24 * 3600;

std::string Hex(const unsigned char* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: the byte 0x2f gives index 2, then 15, so "2f".
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Returns the raw 32 bytes of the MAC, not hex, because Signature feeds each result back in as the
// next key.
std::string Hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
           &size) == nullptr) {
    throw platform::errors::Error("request signing failed: HMAC-SHA256 is not available");
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

// Line breaks become spaces, runs of spaces and tabs one space, no space at either end.
std::string CanonicalHeaderValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    // A space is dropped at the start or after another space, so "  a \t b " becomes "a b ". That
    // leaves at most one space at the end, which the single pop_back below removes.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Headers that proxies and clients change on the way; never signed.
bool Unsignable(const std::string& name) {
  static const char* const kNames[] = {
      "authorization", "cache-control",     "connection", "expect",     "from",
      "keep-alive",    "max-forwards",      "pragma",     "referer",    "te",
      "trailer",       "transfer-encoding", "upgrade",    "user-agent", "x-amzn-trace-id"};
  // The comparison is exact, so the caller must pass the name in lower case.
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  return name.rfind("proxy-", 0) == 0 || name.rfind("sec-", 0) == 0;
}

// With escape, resolves "." and "..", drops empty segments and encodes the result again:
// "/a/./b/../c/" becomes "/a/c/". A ".." with nothing before it is ignored. Only the signed text
// is changed; the request keeps its own path.
std::string CanonicalPath(const std::string& path, bool escape) {
  if (!escape) return path;
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string normalized = path.rfind('/', 0) == 0 ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) normalized += (i ? "/" : "") + segments[i];
  // The split discards the empty segment behind a final slash, so the slash is put back here. A
  // bare "/" has no segments and is already complete.
  if (!segments.empty() && !path.empty() && path.back() == '/') normalized += '/';
  // The path arrives encoded, so its percent signs are encoded too: "%20" is signed as "%2520".
  return UriEncode(normalized, /*keep_slash=*/true);
}

std::string CanonicalQuery(const Pairs& query) {
  // Grouping by encoded name sorts names before values. Sorting whole "name=value" strings would
  // put "a-b=1" before "a=1", because "-" sorts below "="; the map puts "a" first.
  std::map<std::string, std::vector<std::string>> by_key;
  for (const auto& [name, value] : query) {
    // A signature cannot cover itself, so one already in the query is left out.
    if (platform::text::ToLower(name) == "x-amz-signature") continue;
    by_key[UriEncode(name)].push_back(UriEncode(name) + "=" + UriEncode(value));
  }
  std::string out;
  for (auto& [key, parts] : by_key) {
    // Values of a repeated name sort as text: a=9 and a=10 give "a=10&a=9".
    std::sort(parts.begin(), parts.end());
    for (const auto& part : parts) out += (out.empty() ? "" : "&") + part;
  }
  return out;
}

// The header list travels with the text because the authorization header or X-Amz-SignedHeaders
// must quote exactly the list that was signed.
struct Canonical {
  std::string signed_headers;
  std::string request;
};

Canonical CanonicalRequest(const HttpRequest& request, const SigningScope& scope,
                           const std::string& payload_hash) {
  // The map sorts by lower-case name, giving the header lines and the signed list the same order.
  // Of a repeated header the last value wins, as it does when Transfer sets the fields.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) {
    std::string lower = platform::text::ToLower(name);
    if (Unsignable(lower)) continue;
    headers[lower] = CanonicalHeaderValue(value);
  }
  Canonical canonical;
  std::string header_lines;
  for (const auto& [name, value] : headers) {
    header_lines += name + ":" + value + "\n";
    canonical.signed_headers += (canonical.signed_headers.empty() ? "" : ";") + name;
  }
  // Each header line already ends in a line break, so the extra one after them makes the blank
  // line the format requires.
  canonical.request = request.method + "\n" + CanonicalPath(request.path, scope.escape_path) +
                      "\n" + CanonicalQuery(request.query) + "\n" + header_lines + "\n" +
                      canonical.signed_headers + "\n" + payload_hash;
  return canonical;
}

struct Dates {
  std::string long_date;   // 20260102T030405Z
  std::string short_date;  // 20260102
};

Dates FormatDates(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  // The short date is cut from the long one, so the two can't fall on different days around
  // midnight UTC.
  return Dates{buffer, std::string(buffer, 8)};
}

std::string Signature(const Credentials& credentials, const SigningScope& scope, const Dates& dates,
                      const std::string& canonical_request) {
  std::string credential_scope =
      dates.short_date + "/" + scope.region + "/" + scope.service + "/aws4_request";
  std::string to_sign = std::string(kAlgorithm) + "\n" + dates.long_date + "\n" + credential_scope +
                        "\n" + Sha256Hex(canonical_request);
  // The key is narrowed step by step to the day, the region, the service and the fixed ending. The
  // order must match the credential scope above.
  std::string key = Hmac("AWS4" + credentials.secret_access_key, dates.short_date);
  key = Hmac(key, scope.region);
  key = Hmac(key, scope.service);
  key = Hmac(key, "aws4_request");
  std::string mac = Hmac(key, to_sign);
  return Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

// Both callers run this before touching the request, so a throw leaves the request unchanged.
void RequireCredentials(const Credentials& credentials) {
  if (!credentials.Complete()) {
    throw platform::errors::Error(
        "no credentials: set an access key and a secret key (environment, shared credentials "
        "file or configuration)");
  }
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return Hex(digest, sizeof digest);
}

void Sign(HttpRequest& request, const Credentials& credentials, const SigningScope& scope,
          std::chrono::system_clock::time_point now) {
  RequireCredentials(credentials);
  Dates dates = FormatDates(now);
  // Host, date, token and payload hash are set before the canonical text is built, so the
  // signature covers them.
  if (request.Header("host").empty()) request.SetHeader("host", request.host);
  request.SetHeader("x-amz-date", dates.long_date);
  if (!credentials.session_token.empty()) {
    request.SetHeader("x-amz-security-token", credentials.session_token);
  }
  // A hash already present is used as it stands. After a body change, signing again needs this
  // header removed, or the old hash is signed.
  std::string payload_hash = request.Header("x-amz-content-sha256");
  if (payload_hash.empty()) {
    payload_hash = Sha256Hex(request.body);
    request.SetHeader("x-amz-content-sha256", payload_hash);
  }
  Canonical canonical = CanonicalRequest(request, scope, payload_hash);
  std::string signature = Signature(credentials, scope, dates, canonical.request);
  // Added last; CanonicalRequest skips this header, so signing again isn't affected by the old
  // value.
  request.SetHeader("authorization",
                    std::string(kAlgorithm) + " Credential=" + credentials.access_key_id + "/" +
                        dates.short_date + "/" + scope.region + "/" + scope.service +
                        "/aws4_request, SignedHeaders=" + canonical.signed_headers +
                        ", Signature=" + signature);
}

void Presign(HttpRequest& request, const Credentials& credentials, const SigningScope& scope,
             std::chrono::system_clock::time_point now, int64_t expires) {
  RequireCredentials(credentials);
  if (expires < 1 || expires > kMaxPresignSeconds) {
    throw platform::errors::Errorf("a presigned address must expire within 1 to {} seconds, not {}",
                                   kMaxPresignSeconds, expires);
  }
  Dates dates = FormatDates(now);
  if (request.Header("host").empty()) request.SetHeader("host", request.host);
  std::string payload_hash = Sha256Hex(request.body);
  Pairs kept;
  for (auto& [name, value] : request.headers) {
    // The payload hash has to stay out of both the query and the kept headers, since the receiver
    // would otherwise see a parameter or header that the address does not name.
    if (platform::text::ToLower(name) == "x-amz-content-sha256") {
      payload_hash = value;  // names the payload, is neither sent nor signed
    } else if (platform::text::ToLower(name).rfind("x-amz-", 0) == 0) {
      request.query.emplace_back(name, value);
    } else {
      kept.emplace_back(name, value);
    }
  }
  request.headers = std::move(kept);
  if (!credentials.session_token.empty()) {
    request.query.emplace_back("X-Amz-Security-Token", credentials.session_token);
  }
  request.query.emplace_back("X-Amz-Algorithm", std::string(kAlgorithm));
  request.query.emplace_back("X-Amz-Credential", credentials.access_key_id + "/" +
                                                     dates.short_date + "/" + scope.region + "/" +
                                                     scope.service + "/aws4_request");
  request.query.emplace_back("X-Amz-Date", dates.long_date);
  request.query.emplace_back("X-Amz-Expires", std::to_string(expires));
  // This first pass only yields the header list, which doesn't depend on the payload hash, hence
  // the empty one. The list must join the query before the second pass, because the signature
  // covers it.
  Canonical canonical = CanonicalRequest(request, scope, "");
  request.query.emplace_back("X-Amz-SignedHeaders", canonical.signed_headers);
  canonical = CanonicalRequest(request, scope, payload_hash);
  request.query.emplace_back("X-Amz-Signature",
                             Signature(credentials, scope, dates, canonical.request));
}

}  // namespace aws_wrapper::wire
