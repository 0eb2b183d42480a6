// Pins: the edges of the matching engine's value graph. A pin computes one value of an input from
// the input's own data; it never fails (an unusable value is null). Output pins of transformers are
// wrapped as cached pins, which compute at most once per input within one evaluation context.
//
// Within a cache pool, a cached pin whose value cannot depend on the rule-set type (see
// NewCachedPin) also keeps its value for the input under every other rule-set type, for as long as
// the input's data stays equal to the data it was computed from: indexing one record under several
// rule-set types then computes such a value once. Each rule-set type still keeps every value it has
// seen, so a change of the data leaves the values it already used as they were.
//
// A pin cache and a cache pool belong to one evaluation context and are used by one task at a time;
// pins and pin tables are read-only once the engine is built and shared by every task.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/containers/position_table.h"
#include "platform/context/context.h"
#include "platform/json/json.h"

namespace ozt::pin {

using Json = platform::json::Json;
using Context = platform::context::Context;

// Called with the evaluation context and the input's own data.
using Pin = std::function<Json(const Context& ctx, const Json& data)>;

// The pin that hands on the data it is called with, which is the input's own data. It is a type of
// its own so that a consumer that only reads its input can tell it apart (IsIdentity) and read the
// data in place instead of a copy.
struct Identity {
  Json operator()(const Context& /*ctx*/, const Json& data) const { return data; }
};

// True when pin is the Identity pin.
inline bool IsIdentity(const Pin& pin) { return pin.target<Identity>() != nullptr; }

// A named table of pins.
class Pins {
 public:
  using Map = std::map<std::string, Pin>;

  Pins() = default;

  // Throws "pin with name {} does not exist".
  const Pin& Get(const std::string& name) const;
  // Like Get, for names already checked; a missing name is a programming fault (thrown as well).
  const Pin& MustGet(const std::string& name) const;
  bool Has(const std::string& name) const { return pins_.count(name) != 0; }
  void Set(const std::string& name, Pin pin) { pins_[name] = std::move(pin); }
  Pins Copy() const { return *this; }
  // Removes the entry; a missing name changes nothing.
  void Delete(const std::string& name) { pins_.erase(name); }
  // Fails with "too many pins, expected {} but has {}" when there are more pins than names,
  // otherwise with "pin with name {} does not exist" for the first name without a pin.
  void Verify(const std::vector<std::string>& names) const;

  size_t size() const { return pins_.size(); }
  bool empty() const { return pins_.empty(); }
  Map::const_iterator begin() const { return pins_.begin(); }
  Map::const_iterator end() const { return pins_.end(); }

 private:
  Map pins_;
};

// Each pin under the name at the same position; the lists must have equal length.
Pins NewPins(const std::vector<std::string>& names, const std::vector<Pin>& pins);
// The pin under the name "default".
Pins NewPinsWithDefault(Pin pin);

// Whether a cached pin's value may serve every rule-set type: only for a pin whose value is the
// same under every type (no transformer on its way reads the type or draws random values).
enum class Sharing { kPerRuleSetType, kAcrossRuleSetTypes };

// Wraps a pin as a cached pin with the next number of the process-wide counter (the first is 1).
Pin NewCachedPin(Pin pin, Sharing sharing = Sharing::kPerRuleSetType);
// True when pin is a cached pin made with Sharing::kAcrossRuleSetTypes: for one input's data its
// value is the same under every rule-set type.
bool SharedAcrossRuleSetTypes(const Pin& pin);
// Every pin of the table wrapped as a cached pin, under the same names.
Pins Cached(const Pins& pins, Sharing sharing = Sharing::kPerRuleSetType);

// Values computed for one input under one rule-set type, by cached-pin number (nulls included),
// in the order they were set. A value never changes once computed: the caches that keep it (the
// types that took it, and the input's type-free values) share it instead of a copy each.
//
// The entries lie in one array, found through a table of their positions
// (platform::containers::LowBitsPositionTable) keyed by the pin's number: the numbers of one
// engine's pins are consecutive. Setting a value allocates only
// when the arrays grow.
class PinCache {
 public:
  using Entry = std::pair<uint64_t, std::shared_ptr<const Json>>;

  // The pin's value, or nullptr; valid until the next Set or clear.
  const std::shared_ptr<const Json>* Find(uint64_t number) const;
  // Sets the pin's value, replacing one it has.
  void Set(uint64_t number, std::shared_ptr<const Json> value);
  // Sets the pin's value unless it has one.
  void SetIfAbsent(uint64_t number, const std::shared_ptr<const Json>& value);
  // Drops every value (keeps the room).
  void clear();

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  // Whether the entry at a position is the pin's.
  auto Holds(uint64_t number) const {
    return [this, number](uint32_t position) { return entries_[position].first == number; };
  }

  std::vector<Entry> entries_;
  // Of entries_, by pin number; first made with room for the values of most records' pins (a
  // record's caches hold up to ~60).
  platform::containers::LowBitsPositionTable positions_{128};
};
// Pin caches by pool key "<rule-set type>/<input ID>".
using PinCachePool = std::unordered_map<std::string, std::shared_ptr<PinCache>>;

// The context with a new, empty cache pool; all inputs evaluated under it share the pool.
Context WithCachePool(const Context& ctx);
// The context with the pin cache for the input: the pool's cache for "<rule-set type>/<id>" when
// the context holds a pool (created on first use), otherwise a new, empty cache. With the input's
// data, type-free values are shared with the input's other rule-set types in the pool; values
// computed from other data than this are dropped first.
Context WithCache(const Context& ctx, const std::string& input_id);
Context WithCache(const Context& ctx, const std::string& input_id, const Json& data);
// The context's pin cache or cache pool, or nullptr.
std::shared_ptr<PinCache> Cache(const Context& ctx);
std::shared_ptr<PinCachePool> CachePool(const Context& ctx);
// The context's input has changed to data: the type-free values kept for it are dropped.
void DataChanged(const Context& ctx, const Json& data);
// A place beside the input's type-free values for what the engine's rule sets keep of the input
// across its rule-set types (they alone fill it, with one type of object); emptied whenever the
// type-free values are dropped. nullptr when the context has no pool or was given no data.
std::shared_ptr<void>* TypeFreeSlot(const Context& ctx);
// The context's rule-set type has taken the type-free values kept for its input (a rule set keeps
// what it resolved across the input's types beside them) instead of calling their pins: should
// the input's data change, the type keeps those values as if it had called every such pin.
void TookTypeFreeValues(const Context& ctx);

}  // namespace ozt::pin
