#include "phonetics/diacrit/diacrit.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>
#include <vector>

#include "phonetics/diacrit/mapping.h"
#include "platform/concurrency/mutex.h"
#include "platform/utf8/utf8.h"

namespace phonetics::diacrit {
namespace {

constexpr char32_t kSharpS = 0x00DF;

// The four folding stages (table mapping, NFD, removal of non-spacing marks, NFC) with buffers
// that are kept between uses. One chain serves one call at a time.
class FoldingChain {
 public:
  // False when ICU fails; out is then unspecified.
  bool Run(std::u32string_view runes, std::string* out) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;

    const auto& mapping = UnavailableMapping();
    mapped_.remove();
    for (char32_t r : runes) {
      if (r == kSharpS) {
        mapped_.append(static_cast<UChar>(u's')).append(static_cast<UChar>(u's'));
        continue;
      }
      const auto found = mapping.find(r);
      mapped_.append(static_cast<UChar32>(found == mapping.end() ? r : found->second));
    }
    nfd->normalize(mapped_, decomposed_, status);
    if (U_FAILURE(status)) return false;
    stripped_.remove();
    for (int32_t i = 0; i < decomposed_.length();) {
      const UChar32 c = decomposed_.char32At(i);
      if (u_charType(c) != U_NON_SPACING_MARK) stripped_.append(c);
      i += U16_LENGTH(c);
    }
    nfc->normalize(stripped_, composed_, status);
    if (U_FAILURE(status)) return false;
    out->clear();
    composed_.toUTF8String(*out);
    return true;
  }

 private:
  icu::UnicodeString mapped_;      // after the table mapping (and ß -> ss)
  icu::UnicodeString decomposed_;  // after NFD
  icu::UnicodeString stripped_;    // without non-spacing marks
  icu::UnicodeString composed_;    // after NFC
};

// Idle chains; grows to the number of concurrent calls.
class ChainPool {
 public:
  std::unique_ptr<FoldingChain> Take() {
    {
      platform::concurrency::MutexLock lock(mu_);
      if (!idle_.empty()) {
        auto chain = std::move(idle_.back());
        idle_.pop_back();
        return chain;
      }
    }
    return std::make_unique<FoldingChain>();
  }

  void Return(std::unique_ptr<FoldingChain> chain) {
    platform::concurrency::MutexLock lock(mu_);
    idle_.push_back(std::move(chain));
  }

 private:
  platform::concurrency::Mutex mu_;
  std::vector<std::unique_ptr<FoldingChain>> idle_ GUARDED_BY(mu_);
};

ChainPool& TransformerPool() {
  static ChainPool& pool = *new ChainPool();
  return pool;
}

// Hands a chain back to the pool on every way out of Normalize.
class Lease {
 public:
  Lease() : chain_(TransformerPool().Take()) {}
  ~Lease() { TransformerPool().Return(std::move(chain_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  FoldingChain& chain() { return *chain_; }

 private:
  std::unique_ptr<FoldingChain> chain_;
};

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string Normalize(std::string_view input) {
  // ASCII text has no sharp s, no table letter and no mark, and is its own NFD and NFC.
  if (IsAscii(input)) return std::string(input);
  const std::u32string runes = platform::utf8::DecodeRunes(input);
  std::string out;
  Lease lease;
  if (!lease.chain().Run(runes, &out)) return std::string(input);
  return out;
}

}  // namespace phonetics::diacrit
