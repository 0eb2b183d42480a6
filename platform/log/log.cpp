/*
 * Builds log lines as text and sends them to one process-wide output guarded by a mutex. An Event
 * gathers its JSON line in its own string without locking, and Msg hands the finished line to
 * WriteLine; Plain takes the same path with a stamped text, while PlainDeferred may park its line
 * in a shared buffer. WriteLine empties that buffer before writing its own line, so order is kept.
 * The minimum level is a separate atomic consulted when an Event is constructed, which is why
 * plain lines ignore it.
 */
#include "platform/log/log.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/concurrency/mutex.h"
#include "platform/json/json.h"

namespace platform::log {
namespace {

// Relaxed access is enough because the level guards no other data; a thread may briefly see the
// previous value.
std::atomic<int> min_level{static_cast<int>(Level::kInfo)};

// The write function is called with mu held, so a function that logs would ask for mu again.
struct Output {
  concurrency::Mutex mu;
  std::function<void(std::string_view)> write GUARDED_BY(mu);  // empty: standard error
  // Lines of PlainDeferred not written yet (only with standard error as the output), and when the
  // oldest of them was made.
  std::string deferred GUARDED_BY(mu);
  // Meaningful only while deferred is not empty. The steady clock keeps the age right when the
  // wall clock is changed.
  std::chrono::steady_clock::time_point deferred_since GUARDED_BY(mu);

  // Normal exit runs this: the waiting lines are not lost.
  ~Output() {
    concurrency::MutexLock lock(mu);
    WriteDeferredLocked();
  }

  // Writes to standard error even if a write function has been set since, because the waiting
  // lines were made for standard error.
  void WriteDeferredLocked() REQUIRES(mu) {
    if (deferred.empty()) return;
    std::fwrite(deferred.data(), 1, deferred.size(), stderr);
    std::fflush(stderr);
    deferred.clear();
  }
};

Output& TheOutput() {
  // Built on first use, so logging from another static initializer finds it ready.
  static Output out;
  return out;
}

void WriteLine(std::string_view line) {
  Output& out = TheOutput();
  concurrency::MutexLock lock(out.mu);
  out.WriteDeferredLocked();
  if (out.write) {
    out.write(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// "2006/01/02 15:04:05 text\n" in local time.
std::string PlainLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The _r form fills the caller's struct, so concurrent callers share no buffer.
  localtime_r(&now, &local);
  // The stamp takes 20 characters with its trailing space, and strftime's count leaves out the
  // terminating null.
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(n + text.size() + 1);
  line.append(stamp, n);
  line += text;
  line += '\n';
  return line;
}

// Values in the system's compact JSON form (floats in their shortest digits, so 2.0 is 2), without
// HTML escapes. Invalid UTF-8 must not lose the line, so it is replaced rather than refused; NaN
// and the infinities, which JSON cannot hold, fall back to the library's form (null).
void AppendJson(std::string& out, const nlohmann::json& value) {
  try {
    out += platform::json::Write(value, platform::json::WriteOptions{.escape_html = false});
  } catch (const errors::Error&) {
    // Write threw before anything was appended, so out holds no half-written value. In this form a
    // float such as 2.0 keeps its ".0".
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

constexpr std::pair<std::string_view, Level> kNames[] = {
    {"trace", Level::kTrace}, {"debug", Level::kDebug},       {"info", Level::kInfo},
    {"warn", Level::kWarn},   {"error", Level::kError},       {"fatal", Level::kFatal},
    {"panic", Level::kPanic}, {"disabled", Level::kDisabled},
};

}  // namespace

// Level 6 has no entry in the table, for example, and gives "6".
std::string LevelName(Level level) {
  for (const auto& [name, l] : kNames) {
    if (l == level) return std::string(name);
  }
  return std::to_string(static_cast<int>(level));
}

Level ParseLevel(std::string_view text) {
  for (const auto& [name, level] : kNames) {
    if (EqualsIgnoreCase(text, name)) return level;
  }
  int value = 0;
  const char* end = text.data() + text.size();
  const char* begin = text.data();
  if (!text.empty() && text.front() == '+') ++begin;  // a sign is part of a whole number's text
  // from_chars accepts '-' but not '+', hence the skip above. "2x" stops at 'x', so ptr is not end
  // and the text is unknown. "99999999999" overflows int but is consumed to the end, so it passes
  // on to the range test.
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (text.empty() || ec == std::errc::invalid_argument || ptr != end) {
    throw errors::Errorf("unknown log level \"{}\"", text);
  }
  // On overflow value stays 0, so ec has to be tested as well as the bounds. The bounds are those
  // of int8_t, which makes the cast below lossless.
  if (ec == std::errc::result_out_of_range || value < -128 || value > 127) {
    throw errors::Errorf("log level {} is out of range", text);
  }
  return static_cast<Level>(value);
}

Level MinLevel() { return static_cast<Level>(min_level.load(std::memory_order_relaxed)); }

void SetMinLevel(Level level) {
  min_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

// The second test keeps an event made at kDisabled itself from being written, since 7 would pass
// any lower minimum.
bool Enabled(Level level) {
  return static_cast<int>(level) >= min_level.load(std::memory_order_relaxed) &&
         level != Level::kDisabled;
}

void ConfigureFromEnvironment() {
  // Resetting first drops an earlier SetMinLevel and lets the warning below through: if ParseLevel
  // throws, the level is still info.
  SetMinLevel(Level::kInfo);
  const char* value = std::getenv("LOG_LEVEL");
  if (value == nullptr || *value == '\0') return;
  try {
    SetMinLevel(ParseLevel(value));
  } catch (const errors::Error& err) {
    Warn().Err(err).Field("levelStr", value).Msg("invalid log level configuration");
  }
}

void Plain(std::string_view text) { WriteLine(PlainLine(text)); }

void PlainDeferred(std::string_view text) {
  const std::string line = PlainLine(text);
  const auto now = std::chrono::steady_clock::now();
  Output& out = TheOutput();
  concurrency::MutexLock lock(out.mu);
  if (out.write) {
    out.write(line);
    return;
  }
  // The age counts from the first line to enter an empty buffer; later lines do not renew it.
  if (out.deferred.empty()) out.deferred_since = now;
  out.deferred += line;
  // Tested after appending, so the buffer can pass the bound by part of a line. No timer runs: an
  // old line waits until another call comes.
  if (out.deferred.size() >= kDeferredBytes ||
      now - out.deferred_since >= std::chrono::milliseconds(kDeferredAgeMs)) {
    out.WriteDeferredLocked();
  }
}

void FlushDeferred() {
  Output& out = TheOutput();
  concurrency::MutexLock lock(out.mu);
  out.WriteDeferredLocked();
}

void SetOutput(std::function<void(std::string_view line)> output) {
  Output& out = TheOutput();
  concurrency::MutexLock lock(out.mu);
  // Swapping under the lock means that once this returns, no thread is still inside the previous
  // function.
  out.write = std::move(output);
}

// The level is tested once here; changing the minimum later does not affect an event already
// begun.
Event::Event(Level level) : level_(level), enabled_(Enabled(level)) {
  if (!enabled_) return;
  line_ = "{\"level\":";
  AppendJson(line_, LevelName(level));
}

// Each field brings its own leading comma, which works because "level" is already in the line.
// Keys are escaped like values, and a repeated key is written twice.
Event& Event::Field(std::string_view key, const nlohmann::json& value) {
  if (!enabled_) return *this;
  line_ += ',';
  AppendJson(line_, std::string(key));
  line_ += ':';
  AppendJson(line_, value);
  return *this;
}

Event& Event::Fields(const log::Fields& fields) {
  for (const auto& [key, value] : fields) Field(key, value);
  return *this;
}

Event& Event::Err(const errors::Error& error) { return Field("error", error.Text()); }

// This is the only place a line is written: an Event dropped without Msg leaves no output.
void Event::Msg(std::string_view message) {
  if (enabled_) {
    line_ += ",\"message\":";
    AppendJson(line_, std::string(message));
    line_ += "}\n";
    WriteLine(line_);
    line_.clear();
    enabled_ = false;  // a second Msg writes nothing
  }
  // Fatal and panic lines keep their consequence even when the level hides the line.
  if (level_ == Level::kFatal) std::exit(1);
  // The text comes from the argument, not line_, which is empty by now or was never filled.
  if (level_ == Level::kPanic) throw errors::Error(std::string(message));
}

Event Trace() { return Event(Level::kTrace); }
Event Debug() { return Event(Level::kDebug); }
Event Info() { return Event(Level::kInfo); }
Event Warn() { return Event(Level::kWarn); }
Event Error() { return Event(Level::kError); }
Event Fatal() { return Event(Level::kFatal); }
Event Panic() { return Event(Level::kPanic); }

// Trace() without arguments picks the overload returning an Event, as message has no default, so
// this does not call itself.
void Trace(std::string_view message, const log::Fields& fields) {
  Trace().Fields(fields).Msg(message);
}
void Debug(std::string_view message, const log::Fields& fields) {
  Debug().Fields(fields).Msg(message);
}
void Info(std::string_view message, const log::Fields& fields) {
  Info().Fields(fields).Msg(message);
}
void Warn(std::string_view message, const log::Fields& fields) {
  Warn().Fields(fields).Msg(message);
}
void Error(std::string_view message, const log::Fields& fields) {
  Error().Fields(fields).Msg(message);
}

}  // namespace platform::log
