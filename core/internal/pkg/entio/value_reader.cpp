#include "core/internal/pkg/entio/value_reader.h"

#include <algorithm>
#include <cstring>

namespace core::entio {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool EndsScalar(char c) { return IsSpace(c) || std::strchr(",:[]{}\"", c) != nullptr; }

// The position of the first byte from i on that is one of stops, or the end of buf.
template <typename... Stops>
size_t SkipPlain(const std::string& buf, size_t i, Stops... stops) {
  const char* p = buf.data() + i;
  const char* end = buf.data() + buf.size();
  while (p < end && ((*p != stops) && ...)) ++p;
  return static_cast<size_t>(p - buf.data());
}

}  // namespace

bool ValueReader::Fill(size_t room) {
  char chunk[32 * 1024];
  const size_t want = std::min(sizeof chunk, room);
  if (want == 0) return false;
  size_t n = src_->Read(chunk, want);
  if (n == 0) return false;
  buf_.append(chunk, n);
  return true;
}

std::string ValueReader::TakeBuffered() {
  std::string rest = buf_.substr(pos_);
  buf_.clear();
  pos_ = 0;
  return rest;
}

bool ValueReader::SkipIf(size_t size, const std::function<bool(std::string_view)>& matches) {
  for (;;) {
    while (pos_ < buf_.size() && IsSpace(buf_[pos_])) ++pos_;
    if (pos_ < buf_.size()) break;
    buf_.clear();
    pos_ = 0;
    if (!Fill()) return false;
  }
  buf_.erase(0, pos_);
  pos_ = 0;
  while (buf_.size() < size) {
    if (!Fill()) return false;
  }
  if (!matches(std::string_view(buf_).substr(0, size))) return false;
  pos_ = size;
  return true;
}

ValueReader::Result ValueReader::Next() {
  for (;;) {
    while (pos_ < buf_.size() && IsSpace(buf_[pos_])) ++pos_;
    if (pos_ < buf_.size()) break;
    buf_.clear();
    pos_ = 0;
    if (!Fill()) return {Status::kEnd, {}};
  }
  buf_.erase(0, pos_);
  pos_ = 0;

  const char first = buf_[0];
  const bool scalar = first != '{' && first != '[' && first != '"';
  int depth = 0;
  bool in_string = false;
  bool escape = false;
  size_t i = 0;
  size_t end = 0;
  for (;;) {
    // buf_ holds this value from its first byte: past the limit it is refused, and no more is
    // fetched than the limit leaves room for.
    if (i >= limit_) {
      buf_.clear();
      return {Status::kTooLong, {}};
    }
    if (i >= buf_.size()) {
      if (Fill(limit_ - buf_.size())) continue;
      if (scalar) {  // a number or literal may end with the input
        end = i;
        break;
      }
      Result truncated{Status::kTruncated, std::move(buf_)};
      buf_.clear();
      return truncated;
    }
    const char c = buf_[i];
    if (scalar) {
      if (i > 0 && EndsScalar(c)) {
        end = i;
        break;
      }
    } else if (in_string) {
      if (escape) {
        escape = false;
      } else if (c != '"' && c != '\\') {
        // The plain run of a string is passed over at once: a large header is mostly strings
        // and numbers.
        i = SkipPlain(buf_, i + 1, '"', '\\');
        continue;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) {
          end = i + 1;
          break;
        }
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c != '{' && c != '[' && c != '}' && c != ']') {
      // Numbers, literals, separators and white space between strings and brackets.
      i = SkipPlain(buf_, i + 1, '"', '{', '[', '}', ']');
      continue;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) {
        end = i + 1;
        break;
      }
    }
    ++i;
  }
  Result value{Status::kValue, buf_.substr(0, end)};
  pos_ = end;
  return value;
}

}  // namespace core::entio
