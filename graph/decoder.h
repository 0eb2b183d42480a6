// The reader of graph members and entity headers: the JSON pull reader with decode hooks.
//
// Decode hooks let the caller skip large members unread: a member reader asks ShouldSkip with the
// tag of its own kind of member and the graph being filled; hooks registered for that tag are asked
// in order until one says skip.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/pull_reader.h"

namespace graph {

class Graph;

using platform::json::TokenKind;
using platform::json::TokenKindName;

struct DecodeHook {
  std::string tag;                         // which kind of member it decides on
  std::function<bool(const Graph&)> skip;  // true: skip the member's value unread
  // Hooks that share a non-empty group decide once per graph: the answer given for a graph's
  // first such member holds for that graph's other members of the group, whatever the graph
  // holds by then.
  std::string once_group;
};
using DecodeHooks = std::vector<DecodeHook>;

class Decoder : public platform::json::PullReader {
 public:
  // Reads the first JSON value of text, which must outlive the decoder.
  explicit Decoder(std::string_view text, DecodeHooks hooks = {})
      : PullReader(text), hooks_(std::move(hooks)) {}
  explicit Decoder(const char* text, DecodeHooks hooks = {})
      : Decoder(std::string_view(text), std::move(hooks)) {}
  // A temporary text would be gone before it is read.
  Decoder(std::string&& text, DecodeHooks hooks = {}) = delete;
  // Reads an already parsed value: Decoder(Decoder::kParsed, value).
  Decoder(Parsed, const platform::json::Json& value, DecodeHooks hooks = {})
      : PullReader(kParsed, value), hooks_(std::move(hooks)) {}

  const DecodeHooks& Hooks() const { return hooks_; }
  // Whether a hook registered for tag asks to skip the member being read into g.
  bool ShouldSkip(std::string_view tag, const Graph& g) const;

 private:
  DecodeHooks hooks_;
  // Decisions of grouped hooks, per graph being read and group. A decoder reads one value, so a
  // graph's address names it for the decoder's whole life.
  mutable std::map<std::pair<const Graph*, std::string>, bool> decisions_;
};

}  // namespace graph
