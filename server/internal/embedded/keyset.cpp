/*
 * Turns sets of matching keys into one byte string and back, and gives the database a merge
 * operator that unites such sets. Both merge paths split their inputs into views, then sort,
 * deduplicate and join them again, so a merged value has the same form as a freshly encoded one.
 * The public encoders check for zero bytes first, while the merge takes its inputs as already
 * encoded.
 */
#include "server/internal/embedded/keyset.h"

#include <algorithm>

#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "server/internal/embedded/keys.h"

namespace server::internal::embedded {
namespace {

// Reorders the caller's vector and drops duplicates from it. For "b", "a", "b" the views shrink to
// "a", "b" and the result is 4 bytes, each key with its zero byte.
std::string Encode(std::vector<std::string_view>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  size_t size = 0;
  for (std::string_view key : keys) size += key.size() + 1;
  std::string out;
  out.reserve(size);
  for (std::string_view key : keys) {
    out += key;
    out += kSep;
  }
  return out;
}

// The pieces are views into value, so they last only as long as its bytes do. "a\0b\0" and "a\0b"
// both give "a" and "b", and an empty value gives nothing.
void Split(std::string_view value, std::vector<std::string_view>& out) {
  while (!value.empty()) {
    const size_t end = value.find(kSep);
    if (end == std::string_view::npos) {
      out.push_back(value);
      return;
    }
    out.push_back(value.substr(0, end));
    value.remove_prefix(end + 1);
  }
}

std::string_view View(const rocksdb::Slice& s) { return {s.data(), s.size()}; }

class KeySetMerge : public rocksdb::MergeOperator {
 public:
  const char* Name() const override { return kKeySetMergeName; }

  bool FullMergeV2(const MergeOperationInput& in, MergeOperationOutput* out) const override {
    std::vector<std::string_view> keys;
    // There is no existing value when the key was absent or deleted, and the union then starts
    // from the operands alone.
    if (in.existing_value != nullptr) Split(View(*in.existing_value), keys);
    for (const rocksdb::Slice& operand : in.operand_list) Split(View(operand), keys);
    out->new_value = Encode(keys);
    return true;
  }

  // Operands can be combined without knowing the existing value because a union does not depend on
  // grouping or order, so a later full merge gives the same set.
  bool PartialMergeMulti(const rocksdb::Slice&, const std::deque<rocksdb::Slice>& operands,
                         std::string* new_value, rocksdb::Logger*) const override {
    std::vector<std::string_view> keys;
    for (const rocksdb::Slice& operand : operands) Split(View(operand), keys);
    *new_value = Encode(keys);
    return true;
  }
};

}  // namespace

namespace {

// Checks every key, then encodes them (views is sorted in place).
std::string CheckedEncode(std::vector<std::string_view> views) {
  for (std::string_view key : views) {
    if (key.find(kSep) != std::string_view::npos) {
      throw platform::errors::Errorf("matching key {} holds a zero byte",
                                     platform::text::Quote(key));
    }
  }
  return Encode(views);
}

}  // namespace

std::string EncodeKeySet(const std::vector<std::string>& keys) {
  return CheckedEncode(std::vector<std::string_view>(keys.begin(), keys.end()));
}

// The vector is passed on as a copy, so the sorting does not disturb the caller's order.
std::string EncodeKeySet(const std::vector<std::string_view>& keys) { return CheckedEncode(keys); }

void DecodeKeySet(std::string_view value, std::vector<std::string>& out) {
  std::vector<std::string_view> keys;
  Split(value, keys);
  for (std::string_view key : keys) out.emplace_back(key);
}

std::shared_ptr<rocksdb::MergeOperator> NewKeySetMerge() { return std::make_shared<KeySetMerge>(); }

}  // namespace server::internal::embedded
