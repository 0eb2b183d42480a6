/*
 * Fixes the digest algorithm while the operation is built and keeps it in the returned closure, so
 * an unknown name fails at construction and not on the first text. An empty text is hashed like
 * any other and gives the algorithm's digest of no bytes.
 */
#include "ozt/transformer/stringop/hash/hash.h"

#include <openssl/evp.h>

#include "platform/errors/errors.h"

namespace ozt::transformer::stringop::hash {
namespace {

std::string Digest(const EVP_MD* md, std::string_view s) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Only an allocation failure can stop a digest; no value is then the operation's answer.
  if (EVP_Digest(s.data(), s.size(), digest, &size, md, nullptr) != 1) return std::string();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  // High half of the byte first: 0x3A becomes "3a".
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::function<std::string(std::string_view)> NewOperation(const config::Attributes& attributes) {
  const std::string fn = attributes.String("fn");
  const EVP_MD* md = nullptr;
  if (fn == "md5") {
    md = EVP_md5();
  } else if (fn == "sha1") {
    md = EVP_sha1();
  } else if (fn == "sha256") {
    md = EVP_sha256();
  } else {
    throw platform::errors::Errorf("invalid hash function: {}", fn);
  }
  // OpenSSL owns the EVP_MD object, so the closure can hold the bare pointer.
  return [md](std::string_view s) { return Digest(md, s); };
}

}  // namespace ozt::transformer::stringop::hash
