// Compiled regular expressions of jq queries, kept for the life of the process.
//
// jq compiles the regular expression of `test`, `match`, `capture`, `sub`, `gsub`, `split`... on
// every call (onig_new), searches with it and frees it (onig_free); for the short texts of records
// the compiling is most of the cost. This program defines both functions: the jq library's calls
// land here (the program's own definitions come first in the dynamic linker's search), a pattern
// seen before gives the expression compiled the first time, and onig_free leaves kept expressions
// alone. Everything else goes on to the regular-expression library (dlsym RTLD_NEXT).
//
// A compiled expression is read-only while searching, so handing the same one out again gives the
// same matches. jq is the only user of the regular-expression library in this program, and its
// calls are serialised by the jq lock (JqLock), so no kept expression is searched by two tasks at
// once. At most kMaxKeptRegexes are kept (by pattern, options, encoding and syntax); past it,
// expressions are compiled and freed as before. Kept expressions are never freed, so none is freed
// while in use.
#include "ozt/transformer/field/jq_regex.h"

extern "C" {
#include <dlfcn.h>
#include <oniguruma.h>
}

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/concurrency/mutex.h"

namespace ozt::transformer::field {
namespace {

using NewFunction = int (*)(OnigRegex*, const OnigUChar*, const OnigUChar*, OnigOptionType,
                            OnigEncoding, OnigSyntaxType*, OnigErrorInfo*);
using FreeFunction = void (*)(OnigRegex);

struct Library {
  NewFunction onig_new = nullptr;
  FreeFunction onig_free = nullptr;
};

const Library& Next() {
  static const Library kLibrary = [] {
    Library l;
    l.onig_new = reinterpret_cast<NewFunction>(dlsym(RTLD_NEXT, "onig_new"));
    l.onig_free = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "onig_free"));
    return l;
  }();
  return kLibrary;
}

class Kept {
 public:
  // The kept expression for key, or null.
  OnigRegex Find(std::string_view key) const EXCLUDES(mu_) {
    platform::concurrency::MutexLock lock(mu_);
    auto it = by_key_.find(key);
    return it == by_key_.end() ? nullptr : it->second;
  }
  // Keeps regex under key unless the bound is reached; false when not kept.
  bool Keep(std::string_view key, OnigRegex regex) EXCLUDES(mu_) {
    platform::concurrency::MutexLock lock(mu_);
    if (by_key_.size() >= kMaxKeptRegexes) return false;
    by_key_.emplace(key, regex);
    kept_.insert(regex);
    return true;
  }
  bool IsKept(OnigRegex regex) const EXCLUDES(mu_) {
    platform::concurrency::MutexLock lock(mu_);
    return kept_.count(regex) != 0;
  }
  size_t size() const EXCLUDES(mu_) {
    platform::concurrency::MutexLock lock(mu_);
    return by_key_.size();
  }

 private:
  // Lets Find look up a key without building a string.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  mutable platform::concurrency::Mutex mu_;
  std::unordered_map<std::string, OnigRegex, Hash, std::equal_to<>> by_key_ GUARDED_BY(mu_);
  std::unordered_set<OnigRegex> kept_ GUARDED_BY(mu_);
};

Kept& KeptRegexes() {
  static Kept& kept = *new Kept;
  return kept;
}

}  // namespace

bool JqRegexesKept() {
  static const bool kKept = Next().onig_new != nullptr && Next().onig_free != nullptr &&
                            dlsym(RTLD_DEFAULT, "onig_new") == reinterpret_cast<void*>(&::onig_new);
  return kKept;
}

size_t KeptJqRegexes() { return KeptRegexes().size(); }

}  // namespace ozt::transformer::field

extern "C" int onig_new(OnigRegex* regex, const OnigUChar* pattern, const OnigUChar* pattern_end,
                        OnigOptionType option, OnigEncoding encoding, OnigSyntaxType* syntax,
                        OnigErrorInfo* error) {
  using ozt::transformer::field::KeptRegexes;
  using ozt::transformer::field::Next;
  // The key: options, encoding and syntax (by address: the library's own tables), then the
  // pattern's bytes. Made on the stack for the usual short pattern (a look-up then allocates
  // nothing), else on the heap.
  constexpr size_t kHead = sizeof(option) + sizeof(encoding) + sizeof(syntax);
  const size_t size = kHead + static_cast<size_t>(pattern_end - pattern);
  char on_stack[512];
  std::string on_heap;
  char* text = on_stack;
  if (size > sizeof(on_stack)) {
    on_heap.resize(size);
    text = on_heap.data();
  }
  std::memcpy(text, &option, sizeof(option));
  std::memcpy(text + sizeof(option), &encoding, sizeof(encoding));
  std::memcpy(text + sizeof(option) + sizeof(encoding), &syntax, sizeof(syntax));
  std::memcpy(text + kHead, pattern, size - kHead);
  const std::string_view key(text, size);
  if (OnigRegex kept = KeptRegexes().Find(key); kept != nullptr) {
    *regex = kept;
    return ONIG_NORMAL;
  }
  const int status = Next().onig_new(regex, pattern, pattern_end, option, encoding, syntax, error);
  if (status == ONIG_NORMAL) KeptRegexes().Keep(key, *regex);
  return status;
}

extern "C" void onig_free(OnigRegex regex) {
  using ozt::transformer::field::KeptRegexes;
  using ozt::transformer::field::Next;
  if (regex == nullptr || KeptRegexes().IsKept(regex)) return;
  Next().onig_free(regex);
}
