#include "ozt/pin/pin.h"

#include <atomic>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"

namespace ozt::pin {
namespace {

// Numbers the cached pins of the process; the first pin gets 1.
std::atomic<uint64_t> cachedPinCounter{0};

// Keys of the context entries: the addresses of these variables.
const char kCacheKey = 0;
const char kCachePoolKey = 0;

// Context values are const; the holders point at the mutable cache and pool.
struct CacheHolder {
  std::shared_ptr<PinCache> cache;
};
struct PoolHolder {
  std::shared_ptr<PinCachePool> pool;
};

platform::errors::Error MissingPin(const std::string& name) {
  return platform::errors::Errorf("pin with name {} does not exist", name);
}

}  // namespace

const Pin& Pins::Get(const std::string& name) const {
  auto it = pins_.find(name);
  if (it == pins_.end()) throw MissingPin(name);
  return it->second;
}

const Pin& Pins::MustGet(const std::string& name) const { return Get(name); }

void Pins::Verify(const std::vector<std::string>& names) const {
  if (pins_.size() > names.size()) {
    throw platform::errors::Errorf("too many pins, expected {} but has {}", names.size(),
                                   pins_.size());
  }
  for (const auto& name : names) {
    if (!Has(name)) throw MissingPin(name);
  }
}

Pins NewPins(const std::vector<std::string>& names, const std::vector<Pin>& pins) {
  if (names.size() != pins.size()) {
    throw platform::errors::Errorf("pin names and pins differ in length: {} and {}", names.size(),
                                   pins.size());
  }
  Pins result;
  for (size_t i = 0; i < names.size(); ++i) result.Set(names[i], pins[i]);
  return result;
}

Pins NewPinsWithDefault(Pin pin) {
  Pins result;
  result.Set("default", std::move(pin));
  return result;
}

Pin NewCachedPin(Pin pin) {
  const uint64_t number = ++cachedPinCounter;
  auto inner = std::make_shared<const Pin>(std::move(pin));
  return [number, inner](const Context& ctx, const Json& data) -> Json {
    std::shared_ptr<PinCache> cache = Cache(ctx);
    if (!cache) return (*inner)(ctx, data);
    if (auto it = cache->find(number); it != cache->end()) return it->second;
    Json value = (*inner)(ctx, data);
    (*cache)[number] = value;
    return value;
  };
}

Pins Cached(const Pins& pins) {
  Pins result;
  for (const auto& [name, p] : pins) result.Set(name, NewCachedPin(p));
  return result;
}

Context WithCachePool(const Context& ctx) {
  auto holder = std::make_shared<const PoolHolder>(PoolHolder{std::make_shared<PinCachePool>()});
  return ctx.WithValue(&kCachePoolKey, holder);
}

Context WithCache(const Context& ctx, const std::string& input_id) {
  std::shared_ptr<PinCache> cache;
  if (std::shared_ptr<PinCachePool> pool = CachePool(ctx)) {
    std::string type;
    try {
      type = context::RuleSetType(ctx);
    } catch (const platform::errors::Error&) {
      // No rule-set type: the pool key starts with the empty text.
    }
    auto& slot = (*pool)[type + "/" + input_id];
    if (!slot) slot = std::make_shared<PinCache>();
    cache = slot;
  } else {
    cache = std::make_shared<PinCache>();
  }
  return ctx.WithValue(&kCacheKey, std::make_shared<const CacheHolder>(CacheHolder{cache}));
}

std::shared_ptr<PinCache> Cache(const Context& ctx) {
  auto holder = ctx.ValueAs<CacheHolder>(&kCacheKey);
  return holder ? holder->cache : nullptr;
}

std::shared_ptr<PinCachePool> CachePool(const Context& ctx) {
  auto holder = ctx.ValueAs<PoolHolder>(&kCachePoolKey);
  return holder ? holder->pool : nullptr;
}

}  // namespace ozt::pin
