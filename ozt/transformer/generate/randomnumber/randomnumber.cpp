/*
 * Checks the bounds once and returns a function that draws a new number per call. The calls share
 * one engine, whose state is guarded by a mutex.
 */
#include "ozt/transformer/generate/randomnumber/randomnumber.h"

#include <random>

#include "platform/concurrency/mutex.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::transformer::generate::randomnumber {
namespace {

using Json = platform::json::Json;

// The process-wide source, seeded once from the system's entropy.
struct Source {
  platform::concurrency::Mutex mu;
  std::mt19937_64 engine GUARDED_BY(mu){std::random_device{}()};
};

int64_t Draw(int64_t min, int64_t max) {
  // Created on the first draw; the language makes this initialisation safe between threads.
  static Source source;
  // Requires min <= max, which NewStrategy has checked.
  std::uniform_int_distribution<int64_t> distribution(min, max);
  // Held for the whole draw, because drawing changes the engine's state.
  platform::concurrency::MutexLock lock(source.mu);
  return distribution(source.engine);
}

}  // namespace

std::function<Json()> NewStrategy(const config::Attributes& attributes) {
  const int64_t min = attributes.Int("min");
  const int64_t max = attributes.Int("max");
  if (max < min) throw platform::errors::Error("min must be less than or equal to max");
  return [min, max] { return Json(platform::text::FormatInt(Draw(min, max))); };
}

}  // namespace ozt::transformer::generate::randomnumber
