// The error library: one exception type for every failure in the system.
//
// An Error is either plain (a message, optionally wrapping a cause whose text the message already
// holds) or classified (it belongs to an ErrorType inside a Namespace tree, may carry Traits
// through its type and Properties of its own, and prints as "namespace.type: message, cause: ...").
// A decoration is a transparent wrapper that adds properties only and prints as its cause.
// Errors are immutable values; causes are shared, so copying an Error is cheap.
#pragma once

#include <fmt/format.h>

#include <any>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/stack.h"

namespace platform::errors {

class ErrorType;

// A node of the tree of error namespaces. Namespaces live for the whole process.
class Namespace {
 public:
  explicit Namespace(std::string name, const Namespace* parent = nullptr);
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  // Dotted name from the root, e.g. "zembrio.integration.snowflake".
  const std::string& FullName() const { return full_name_; }

 private:
  std::string full_name_;
};

// A label that a type may carry ("permanent", "public").
class Trait {
 public:
  explicit Trait(std::string label) : label_(std::move(label)) {}
  Trait(const Trait&) = delete;
  Trait& operator=(const Trait&) = delete;
  const std::string& Label() const { return label_; }

 private:
  std::string label_;
};

// A key under which an error carries a value that never appears in its text.
class Property {
 public:
  explicit Property(std::string label) : label_(std::move(label)) {}
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  const std::string& Label() const { return label_; }

 private:
  std::string label_;
};

class Error : public std::exception {
 public:
  // A plain error with a message only.
  explicit Error(std::string message);

  const char* what() const noexcept override { return text_.c_str(); }
  // The full text: what() as a string.
  const std::string& Text() const { return text_; }
  // The message as given, without type name or cause.
  const std::string& Message() const { return message_; }
  // The type, or nullptr for plain errors and decorations.
  const ErrorType* Type() const { return type_; }
  const std::shared_ptr<const Error>& Cause() const { return cause_; }
  const std::vector<std::shared_ptr<const Error>>& Hidden() const { return hidden_; }
  bool IsDecoration() const { return decoration_; }
  bool IsClassified() const { return type_ != nullptr || decoration_; }
  // Text followed by the call stack recorded when a classified error was made.
  std::string DetailedText() const;

  // Identity for sentinel comparisons: copies of one error share it.
  const void* Identity() const { return identity_.get(); }

 private:
  friend class ErrorType;
  friend Error Wrap(const Error& cause, std::string message);
  friend Error Decorate(const Error& cause);
  friend Error WithProperty(const Error& error, const Property& property, std::any value);
  friend std::optional<std::any> ExtractProperty(const Error& error, const Property& property);
  Error() = default;
  void ComputeText();

  const ErrorType* type_ = nullptr;
  bool decoration_ = false;
  std::string message_;
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::vector<std::shared_ptr<const Error>> hidden_;
  std::vector<std::pair<const Property*, std::any>> properties_;
  std::shared_ptr<const StackTrace> stack_;  // where a classified error was made
  std::shared_ptr<const char> identity_;
};

// A classified error type: a name in a namespace, a parent type (for subtype tests) and traits.
class ErrorType {
 public:
  ErrorType(const Namespace& ns, std::string name, std::vector<const Trait*> traits = {},
            const ErrorType* parent = nullptr);
  ErrorType(const ErrorType&) = delete;
  ErrorType& operator=(const ErrorType&) = delete;

  // "namespace.full.name.type".
  const std::string& FullName() const { return full_name_; }
  bool HasTrait(const Trait& trait) const;
  bool IsSubtypeOf(const ErrorType& other) const;

  Error New(std::string message) const;
  Error Wrap(const Error& cause, std::string message) const;
  Error WrapWithoutMessage(const Error& cause) const;
  // Absent errors are dropped; nullopt when none remain; otherwise the first is the cause and the
  // rest are hidden underlying errors.
  std::optional<Error> WrapMany(std::string message,
                                const std::vector<std::optional<Error>>& errors) const;

  template <typename... Args>
  Error Newf(fmt::format_string<Args...> format, Args&&... args) const {
    return New(fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) const {
    return Wrap(cause, fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  std::string full_name_;
  std::vector<const Trait*> traits_;
  const ErrorType* parent_;
};

// A plain error from a format, e.g. Errorf("entity {} not found", id).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// A plain error whose message already contains the cause's text (as Wrapf(cause, "...: {}",
// cause.Text()) writes it); the cause stays attached for identity and type tests.
Error Wrap(const Error& cause, std::string message);
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(cause, fmt::format(format, std::forward<Args>(args)...));
}

// A transparent wrapper that prints exactly as its cause and keeps its type and traits.
Error Decorate(const Error& cause);
// A copy of a classified error (or decoration) with one more property.
Error WithProperty(const Error& error, const Property& property, std::any value);

// True when error or any cause in its chain is (a copy of) target.
bool Is(const Error& error, const Error& target);
// Walks plain wraps and decorations to the first typed error; true when its type is type or a
// subtype. Errors without a typed error in their chain are of no type.
bool IsOfType(const Error& error, const ErrorType& type);
// Only the outermost error decides: a plain wrapper has no traits.
bool HasTrait(const Error& error, const Trait& trait);
// The property's value on a classified error or through its decorations.
std::optional<std::any> ExtractProperty(const Error& error, const Property& property);

// Converts the exception being handled into an Error: Errors pass through, other std::exceptions
// become plain errors with their what(), anything else an "unknown error".
Error FromCurrentException();

// The error library's own namespace "common" with its types.
const Namespace& CommonErrors();
const ErrorType& IllegalState();   // common.illegal_state
const ErrorType& Timeout();        // common.timeout
const ErrorType& IllegalFormat();  // common.illegal_format

}  // namespace platform::errors

template <>
struct fmt::formatter<platform::errors::Error> : fmt::formatter<std::string_view> {
  auto format(const platform::errors::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
