#include "core/internal/pkg/entio/known_headers.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace core::entio {

namespace {

// 16,384 slots (128 KiB): far more than the entities being changed at one time.
constexpr size_t kSlots = size_t{1} << 14;

// Never 0, which marks an empty slot.
uint64_t Digest(std::string_view json) {
  uint64_t digest = std::hash<std::string_view>{}(json) ^ (json.size() * 0x9E3779B97F4A7C15ull);
  return digest == 0 ? 1 : digest;
}

std::array<std::atomic<uint64_t>, kSlots>& Slots() {
  static std::array<std::atomic<uint64_t>, kSlots> slots{};
  return slots;
}

}  // namespace

void RememberWellFormedHeader(std::string_view json) {
  uint64_t digest = Digest(json);
  Slots()[digest % kSlots].store(digest, std::memory_order_relaxed);
}

bool IsKnownWellFormedHeader(std::string_view json) {
  uint64_t digest = Digest(json);
  return Slots()[digest % kSlots].load(std::memory_order_relaxed) == digest;
}

}  // namespace core::entio
