#include "ozt/pin/pin.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"

namespace ozt::pin {
namespace {

// Numbers the cached pins of the process; the first pin gets 1.
std::atomic<uint64_t> cachedPinCounter{0};

// The room for entries a pin cache makes first: enough for the values of most records' pins.
constexpr size_t kFirstEntries = 40;

// Keys of the context entries: the addresses of these variables.
const char kCacheKey = 0;
const char kCachePoolKey = 0;

// The values of an input's type-free pins in a pool, and the data they were computed from.
struct TypeFreeValues {
  Json data;
  PinCache values;
  std::shared_ptr<void> slot;  // TypeFreeSlot
  // The caches of the types that took the values without calling their pins (TookTypeFreeValues).
  std::vector<std::weak_ptr<PinCache>> takers;

  // The data changed: every type that took the values keeps them, the rest is dropped.
  void Reset(const Json& new_data) {
    for (const std::weak_ptr<PinCache>& taker : takers) {
      if (std::shared_ptr<PinCache> cache = taker.lock()) {
        for (const auto& [number, value] : values) cache->SetIfAbsent(number, value);
      }
    }
    takers.clear();
    data = new_data;
    values.clear();
    slot.reset();
  }
};

// Context values are const; the holders point at the mutable caches and pools.
struct CacheHolder {
  std::shared_ptr<PinCache> cache;
  std::shared_ptr<TypeFreeValues> type_free;  // null when not shared
};
struct PoolHolder {
  std::shared_ptr<PinCachePool> pool;
  // By input ID.
  std::shared_ptr<std::unordered_map<std::string, std::shared_ptr<TypeFreeValues>>> type_free;
};

platform::errors::Error MissingPin(const std::string& name) {
  return platform::errors::Errorf("pin with name {} does not exist", name);
}

}  // namespace

const std::shared_ptr<const Json>* PinCache::Find(uint64_t number) const {
  const uint32_t position = positions_.Find(number, Holds(number));
  return position == platform::containers::LowBitsPositionTable::kAbsent
             ? nullptr
             : &entries_[position].second;
}

void PinCache::Set(uint64_t number, std::shared_ptr<const Json> value) {
  if (entries_.empty()) entries_.reserve(kFirstEntries);
  const auto position = static_cast<uint32_t>(entries_.size());
  const auto [held, fresh] = positions_.Insert(number, position, Holds(number));
  if (fresh) {
    entries_.emplace_back(number, std::move(value));
  } else {
    entries_[held].second = std::move(value);
  }
}

void PinCache::SetIfAbsent(uint64_t number, const std::shared_ptr<const Json>& value) {
  if (Find(number) == nullptr) Set(number, value);
}

void PinCache::clear() {
  entries_.clear();
  positions_.Clear();
}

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

namespace {

// A cached pin: a type of its own, so that SharedAcrossRuleSetTypes can tell one apart.
struct CachedPin {
  uint64_t number;
  std::shared_ptr<const Pin> inner;
  bool type_free;

  Json operator()(const Context& ctx, const Json& data) const {
    std::shared_ptr<const CacheHolder> holder = ctx.ValueAs<CacheHolder>(&kCacheKey);
    if (!holder) return (*inner)(ctx, data);
    PinCache& cache = *holder->cache;
    if (const std::shared_ptr<const Json>* kept = cache.Find(number)) return **kept;
    PinCache* shared = type_free && holder->type_free ? &holder->type_free->values : nullptr;
    if (shared != nullptr) {
      if (const std::shared_ptr<const Json>* kept = shared->Find(number)) {
        // Kept for this type as well: a later change of the data must not change what it saw.
        std::shared_ptr<const Json> value = *kept;
        cache.Set(number, value);
        return *value;
      }
    }
    auto value = std::make_shared<const Json>((*inner)(ctx, data));
    cache.Set(number, value);
    if (shared != nullptr) shared->Set(number, value);
    return *value;
  }
};

}  // namespace

Pin NewCachedPin(Pin pin, Sharing sharing) {
  return CachedPin{.number = ++cachedPinCounter,
                   .inner = std::make_shared<const Pin>(std::move(pin)),
                   .type_free = sharing == Sharing::kAcrossRuleSetTypes};
}

bool SharedAcrossRuleSetTypes(const Pin& pin) {
  const CachedPin* cached = pin.target<CachedPin>();
  return cached != nullptr && cached->type_free;
}

Pins Cached(const Pins& pins, Sharing sharing) {
  Pins result;
  for (const auto& [name, p] : pins) result.Set(name, NewCachedPin(p, sharing));
  return result;
}

Context WithCachePool(const Context& ctx) {
  auto holder = std::make_shared<const PoolHolder>(PoolHolder{
      std::make_shared<PinCachePool>(),
      std::make_shared<std::unordered_map<std::string, std::shared_ptr<TypeFreeValues>>>()});
  return ctx.WithValue(&kCachePoolKey, holder);
}

namespace {

Context WithCacheOf(const Context& ctx, const std::string& input_id, const Json* data) {
  std::shared_ptr<PinCache> cache;
  std::shared_ptr<TypeFreeValues> type_free;
  if (auto pool = ctx.ValueAs<PoolHolder>(&kCachePoolKey)) {
    std::string type;
    try {
      type = context::RuleSetType(ctx);
    } catch (const platform::errors::Error&) {
      // No rule-set type: the pool key starts with the empty text.
    }
    auto& slot = (*pool->pool)[type + "/" + input_id];
    if (!slot) slot = std::make_shared<PinCache>();
    cache = slot;
    if (data != nullptr) {
      auto& shared = (*pool->type_free)[input_id];
      if (!shared) {
        shared = std::make_shared<TypeFreeValues>(TypeFreeValues{*data, {}, nullptr, {}});
      } else if (shared->data != *data) {
        shared->Reset(*data);
      }
      type_free = shared;
    }
  } else {
    cache = std::make_shared<PinCache>();
  }
  return ctx.WithValue(&kCacheKey, std::make_shared<const CacheHolder>(
                                       CacheHolder{std::move(cache), std::move(type_free)}));
}

}  // namespace

Context WithCache(const Context& ctx, const std::string& input_id) {
  return WithCacheOf(ctx, input_id, nullptr);
}

Context WithCache(const Context& ctx, const std::string& input_id, const Json& data) {
  return WithCacheOf(ctx, input_id, &data);
}

void DataChanged(const Context& ctx, const Json& data) {
  auto holder = ctx.ValueAs<CacheHolder>(&kCacheKey);
  if (!holder || !holder->type_free) return;
  holder->type_free->Reset(data);
}

void TookTypeFreeValues(const Context& ctx) {
  auto holder = ctx.ValueAs<CacheHolder>(&kCacheKey);
  if (!holder || !holder->type_free) return;
  std::vector<std::weak_ptr<PinCache>>& takers = holder->type_free->takers;
  for (const std::weak_ptr<PinCache>& taker : takers) {
    if (!taker.owner_before(holder->cache) && !holder->cache.owner_before(taker)) return;
  }
  takers.push_back(holder->cache);
}

std::shared_ptr<void>* TypeFreeSlot(const Context& ctx) {
  auto holder = ctx.ValueAs<CacheHolder>(&kCacheKey);
  if (!holder || !holder->type_free) return nullptr;
  return &holder->type_free->slot;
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
