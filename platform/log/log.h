// Structured logging: one JSON object per line on standard error.
//
// A line holds "level" first, then the fields in the order they were added (the error under
// "error"), and the text under "message" last; there is no time field. The minimum level is
// process-wide (info unless configured); lines below it cost only the level test. Each line is
// written with one call under a lock, so lines of concurrent tasks never interleave.
//
//   log::Warn().Field("attempt", n).Err(err).Msg("trying to execute action failed, retrying");
//   log::Info("disassembly process started", {{"request", request_json}});
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::log {

// Levels by number; a line is written when its level is at least the minimum level.
enum class Level : int8_t {
  kTrace = -1,
  kDebug = 0,
  kInfo = 1,
  kWarn = 2,
  kError = 3,
  kFatal = 4,
  kPanic = 5,
  kDisabled = 7,
};

// "trace", "debug", ...; levels without a name give their number.
std::string LevelName(Level level);

// Reads a level name (trace, debug, info, warn, error, fatal, panic, disabled; any case) or a
// whole number from -128 to 127. Throws an Error for any other text.
Level ParseLevel(std::string_view text);

Level MinLevel();
void SetMinLevel(Level level);
bool Enabled(Level level);

// Sets the minimum level from the environment variable LOG_LEVEL when it is set and not empty;
// an unreadable value keeps info and logs "invalid log level configuration" at warn level.
void ConfigureFromEnvironment();

// Replaces where lines go (each call receives one whole line with its line break); an empty
// function restores standard error. Meant for tests that inspect log lines.
void SetOutput(std::function<void(std::string_view line)> output);

using Fields = std::vector<std::pair<std::string, nlohmann::json>>;

// A plain line, not JSON: the local date and time ("2006/01/02 15:04:05"), a space, the text and
// a line break, written like the structured lines (same output, same lock) at any minimum level.
void Plain(std::string_view text);

// As Plain, for frequent lines of a busy worker: the line may wait in the process's buffer to be
// written together with others, one write for many lines. Waiting lines are written before any
// other line (so lines keep their order), when the buffer holds kDeferredBytes, at the next
// deferred line once the oldest has waited kDeferredAge, by FlushDeferred, and at normal exit.
// Lines still waiting when the process dies abnormally are lost. With an output set by SetOutput
// each line goes to it at once.
void PlainDeferred(std::string_view text);
inline constexpr size_t kDeferredBytes = 8192;
inline constexpr int kDeferredAgeMs = 1000;
// Writes the lines waiting from PlainDeferred now; for a worker about to go idle.
void FlushDeferred();

// One log line under construction; written by Msg. A line below the minimum level ignores
// everything. Fatal lines end the process after writing; panic lines throw an Error with the
// message after writing.
class Event {
 public:
  explicit Event(Level level);
  Event(Event&&) = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  Event& Field(std::string_view key, const nlohmann::json& value);
  Event& Fields(const log::Fields& fields);
  // The error's text under "error".
  Event& Err(const errors::Error& error);
  // Writes the line with message under "message".
  void Msg(std::string_view message);

 private:
  Level level_;
  bool enabled_;
  std::string line_;  // the line so far, without the closing brace
};

Event Trace();
Event Debug();
Event Info();
Event Warn();
Event Error();
Event Fatal();
Event Panic();

// Shorthands for a line with fields in one call.
void Trace(std::string_view message, const log::Fields& fields = {});
void Debug(std::string_view message, const log::Fields& fields = {});
void Info(std::string_view message, const log::Fields& fields = {});
void Warn(std::string_view message, const log::Fields& fields = {});
void Error(std::string_view message, const log::Fields& fields = {});

}  // namespace platform::log
