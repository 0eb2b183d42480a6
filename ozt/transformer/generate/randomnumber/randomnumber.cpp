#include "ozt/transformer/generate/randomnumber/randomnumber.h"

#include <mutex>
#include <random>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::transformer::generate::randomnumber {
namespace {

using Json = platform::json::Json;

// The process-wide source, seeded once from the system's entropy.
int64_t Draw(int64_t min, int64_t max) {
  static std::mutex mu;
  static std::mt19937_64 source{std::random_device{}()};  // guarded by mu
  std::uniform_int_distribution<int64_t> distribution(min, max);
  std::lock_guard<std::mutex> lock(mu);
  return distribution(source);
}

}  // namespace

std::function<Json()> NewStrategy(const config::Attributes& attributes) {
  const int64_t min = attributes.Int("min");
  const int64_t max = attributes.Int("max");
  if (max < min) throw platform::errors::Error("min must be less than or equal to max");
  return [min, max] { return Json(platform::text::FormatInt(Draw(min, max))); };
}

}  // namespace ozt::transformer::generate::randomnumber
