// Request signing, Signature Version 4: a signature in the Authorization header, or a presigned
// address that carries it in the query.
//
// The canonical path is the request's encoded path as it stands (object storage), or normalised
// and encoded once more (every other service). The payload hash is the value of the header
// x-amz-content-sha256 when the request carries one, else the SHA-256 of the body.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "aws-wrapper/wire/http.h"

namespace aws_wrapper::wire {

// Never printed: no error text or log line of the wrapper holds the secret key or the token.
struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // temporary credentials only

  bool Complete() const { return !access_key_id.empty() && !secret_access_key.empty(); }
};

struct SigningScope {
  std::string region;
  std::string service;      // "s3", "sqs"
  bool escape_path = true;  // false for object storage
};

inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

std::string Sha256Hex(std::string_view data);

// Adds host, x-amz-date, x-amz-content-sha256 (when absent), x-amz-security-token (with
// temporary credentials) and authorization.
void Sign(HttpRequest& request, const Credentials& credentials, const SigningScope& scope,
          std::chrono::system_clock::time_point now);

// Turns the request into a presigned one: x-amz-* headers move into the query, the signing
// parameters and the signature join them; the other headers (host, content-md5, ...) stay signed
// and must be sent by whoever uses the address. A header x-amz-content-sha256 is dropped and names
// the payload hash (UNSIGNED-PAYLOAD for an address whose user sends any content); without it
// the body's hash is signed. expires is in seconds, 1 to 604800; anything else throws an Error.
void Presign(HttpRequest& request, const Credentials& credentials, const SigningScope& scope,
             std::chrono::system_clock::time_point now, int64_t expires);

}  // namespace aws_wrapper::wire
