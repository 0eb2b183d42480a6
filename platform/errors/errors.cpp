/*
 * Builds error values and answers questions about them. The functions that make a new error fill
 * its fields first and run ComputeText last, so the text is fixed from then on. Causes and hidden
 * errors are shared const copies that form a chain with side branches. The queries walk this chain
 * from the outermost error inwards and differ in which links they pass.
 */
#include "platform/errors/errors.h"

namespace platform::errors {
namespace {

std::shared_ptr<const StackTrace> CaptureStack() {
  // Leaves out this function and the constructor that called it.
  return std::make_shared<const StackTrace>(StackTrace::Capture(2));
}

// The address is the identity, not the character. Copies of an error share the pointer and so keep
// the address from being reused while one of them lives.
std::shared_ptr<const char> NewIdentity() { return std::make_shared<const char>('\0'); }

}  // namespace

Namespace::Namespace(std::string name, const Namespace* parent)
    : full_name_(parent ? parent->FullName() + "." + name : std::move(name)) {}

Error::Error(std::string message) : message_(std::move(message)), identity_(NewIdentity()) {
  ComputeText();
}

// Reads type_, message_, cause_, hidden_ and decoration_, so those must be set before the call.
// For type app.bad_json, message "outer" and a cause reading "x", the result is "app.bad_json:
// outer, cause: x".
void Error::ComputeText() {
  if (decoration_) {
    text_ = cause_ ? cause_->Text() : std::string();
    return;
  }
  if (type_ == nullptr) {
    text_ = message_;
    return;
  }
  // Each separator stands only between two texts that are not empty.
  auto join = [](std::string a, std::string_view separator, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (!b.empty()) a.append(separator).append(b);
    return a;
  };
  std::string part = message_;
  if (cause_) part = join(std::move(part), ", cause: ", cause_->Text());
  if (!hidden_.empty()) {
    std::string joined;
    for (const auto& hidden : hidden_) joined = join(std::move(joined), ", ", hidden->Text());
    part = join(std::move(part), " ", "(hidden: " + joined + ")");
  }
  text_ = part.empty() ? type_->FullName() : type_->FullName() + ": " + part;
}

// Steps through decorations to the error that may hold a stack; text_ still fits, because a
// decoration has its cause's text. A plain wrapper ends the walk.
std::string Error::DetailedText() const {
  const Error* e = this;
  while (e->decoration_ && e->cause_) e = e->cause_.get();
  if (!e->stack_) return text_;
  std::string out = text_;
  for (const std::string& frame : e->stack_->Symbols()) {
    out += "\n\t";
    out += frame;
  }
  return out;
}

ErrorType::ErrorType(const Namespace& ns, std::string name, std::vector<const Trait*> traits,
                     const ErrorType* parent)
    : full_name_(ns.FullName() + "." + name), traits_(std::move(traits)), parent_(parent) {}

// Traits are compared by address, and the parent walk makes a subtype carry its ancestors' traits.
bool ErrorType::HasTrait(const Trait& trait) const {
  for (const ErrorType* t = this; t != nullptr; t = t->parent_) {
    for (const Trait* own : t->traits_) {
      if (own == &trait) return true;
    }
  }
  return false;
}

bool ErrorType::IsSubtypeOf(const ErrorType& other) const {
  for (const ErrorType* t = this; t != nullptr; t = t->parent_) {
    if (t == &other) return true;
  }
  return false;
}

Error ErrorType::New(std::string message) const {
  Error e;
  e.type_ = this;
  e.message_ = std::move(message);
  e.stack_ = CaptureStack();
  e.identity_ = NewIdentity();
  e.ComputeText();
  return e;
}

Error ErrorType::Wrap(const Error& cause, std::string message) const {
  Error e;
  e.type_ = this;
  e.message_ = std::move(message);
  e.cause_ = std::make_shared<const Error>(cause);
  e.stack_ = CaptureStack();
  e.identity_ = NewIdentity();
  e.ComputeText();
  return e;
}

Error ErrorType::WrapWithoutMessage(const Error& cause) const { return Wrap(cause, ""); }

std::optional<Error> ErrorType::WrapMany(std::string message,
                                         const std::vector<std::optional<Error>>& errors) const {
  std::vector<std::shared_ptr<const Error>> present;
  for (const auto& err : errors) {
    if (err) present.push_back(std::make_shared<const Error>(*err));
  }
  // Must precede front() and begin() + 1, which an empty vector does not allow. From {nullopt, a,
  // b}, a becomes the cause and b is hidden.
  if (present.empty()) return std::nullopt;
  Error e;
  e.type_ = this;
  e.message_ = std::move(message);
  e.cause_ = present.front();
  e.hidden_.assign(present.begin() + 1, present.end());
  e.stack_ = CaptureStack();
  e.identity_ = NewIdentity();
  e.ComputeText();
  return e;
}

Error Wrap(const Error& cause, std::string message) {
  Error e;
  e.message_ = std::move(message);
  e.cause_ = std::make_shared<const Error>(cause);
  e.identity_ = NewIdentity();
  e.ComputeText();
  return e;
}

Error Decorate(const Error& cause) {
  Error e;
  e.decoration_ = true;
  e.cause_ = std::make_shared<const Error>(cause);
  e.identity_ = NewIdentity();
  e.ComputeText();
  return e;
}

Error WithProperty(const Error& error, const Property& property, std::any value) {
  // The copy keeps identity_, so Is still matches the original, and text_ stays right because
  // properties are not part of it.
  Error e = error;
  for (auto& [p, v] : e.properties_) {
    if (p == &property) {
      v = std::move(value);
      return e;
    }
  }
  e.properties_.emplace_back(&property, std::move(value));
  return e;
}

// The recursion searches each hidden error together with its own causes. Only the target's own
// identity counts, not the identities of its causes.
bool Is(const Error& error, const Error& target) {
  for (const Error* e = &error; e != nullptr; e = e->Cause().get()) {
    if (e->Identity() == target.Identity()) return true;
    for (const auto& h : e->Hidden()) {
      if (Is(*h, target)) return true;
    }
  }
  return false;
}

bool IsOfType(const Error& error, const ErrorType& type) {
  for (const Error* e = &error; e != nullptr; e = e->Cause().get()) {
    if (e->Type() != nullptr) return e->Type()->IsSubtypeOf(type);
  }
  return false;
}

bool HasTrait(const Error& error, const Trait& trait) {
  // A decoration over an unclassified error stops the walk there, where Type() is null and the
  // answer is false.
  const Error* e = &error;
  while (e->IsDecoration() && e->Cause() && e->Cause()->IsClassified()) e = e->Cause().get();
  return e->Type() != nullptr && e->Type()->HasTrait(trait);
}

std::optional<std::any> ExtractProperty(const Error& error, const Property& property) {
  if (!error.IsClassified()) return std::nullopt;
  // The outermost decoration is searched first, so its value wins over one stored deeper under the
  // same property.
  for (const Error* e = &error; e != nullptr;) {
    for (const auto& [p, v] : e->properties_) {
      if (p == &property) return v;
    }
    if (!e->IsDecoration()) break;
    e = e->Cause().get();
    if (e == nullptr || !e->IsClassified()) break;
  }
  return std::nullopt;
}

// Call only while an exception is being handled: a bare throw with none active ends the program.
// Error must be caught before its base std::exception, or its type and causes would be lost.
Error FromCurrentException() {
  try {
    throw;
  } catch (const Error& e) {
    return e;
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unknown error");
  }
}

const Namespace& CommonErrors() {
  static const Namespace kNamespace("common");
  return kNamespace;
}

// Types are compared by address, so the function-local static gives callers one object, built on
// first use.
const ErrorType& IllegalState() {
  static const ErrorType kType(CommonErrors(), "illegal_state");
  return kType;
}

const ErrorType& Timeout() {
  static const ErrorType kType(CommonErrors(), "timeout");
  return kType;
}

const ErrorType& IllegalFormat() {
  static const ErrorType kType(CommonErrors(), "illegal_format");
  return kType;
}

}  // namespace platform::errors
