// The lock conflict: the expected outcome of taking an entity's lock that another run holds.
//
// Everything that locks entities (the entity repositories, the locking finders, the resumption of
// a stored plan) returns a conflict as a value, never as an exception, and stops at the first one;
// the locks it took before stay taken and listed in the store, for the caller to release. The
// attempt (core/internal/pkg/execution/attempt.h) is what decides what a conflict means.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/errors/errors.h"

namespace core::client {

// Another run holds entity_id's lock.
struct LockConflict {
  std::string entity_id;
  // The run holding the lock; empty when the look-ahead of often locked entities
  // (LockedEntitiesCache) only expects one to.
  std::string holder;

  // The conflict as the error reported once nobody repeats the work: e.Locked "entity {} is
  // already locked ({})" (without a holder: "entity {} is probably locked"), with e.EntityID set.
  platform::errors::Error AsError() const;

  bool operator==(const LockConflict&) const = default;
};

// Thrown by Locking::operator* on a conflict: a broken invariant (e::BrokenInvariant).
[[noreturn]] void ThrowUnexpectedConflict(const LockConflict& conflict);

// The outcome of a step that locks: its value, or the conflict that stopped it. Converts
// implicitly from either, so a step that cannot conflict (a plain look-up) serves where a locking
// one is expected.
template <typename T>
class [[nodiscard]] Locking {
 public:
  Locking(T value) : outcome_(std::move(value)) {}                   // NOLINT(runtime/explicit)
  Locking(LockConflict conflict) : outcome_(std::move(conflict)) {}  // NOLINT(runtime/explicit)

  // The conflict that stopped the step, or null when it has its value.
  const LockConflict* conflict() const { return std::get_if<LockConflict>(&outcome_); }

  // The value; a conflict here is a broken invariant.
  T& operator*() & {
    if (const LockConflict* c = conflict()) ThrowUnexpectedConflict(*c);
    return std::get<T>(outcome_);
  }
  T&& operator*() && { return std::move(**this); }
  T* operator->() { return &**this; }

 private:
  std::variant<T, LockConflict> outcome_;
};

}  // namespace core::client
