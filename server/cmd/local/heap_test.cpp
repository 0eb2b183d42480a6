#include "server/cmd/local/heap.h"

#include <gtest/gtest.h>

#include <string>

namespace server::cmd::local {
namespace {

TEST(TunablesToRunWith, AddsOnlyTheSettingsTheCurrentOnesLeaveOut) {
  const std::string ours(kHeapTunables[0]);
  struct Case {
    const char* current;
    std::optional<std::string> want;
  } cases[] = {
      {nullptr, ours},
      {"", ours},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:" + ours},
      // The user's own value stands, wherever it is among the settings.
      {"glibc.malloc.tcache_count=7", std::nullopt},
      {"glibc.malloc.mxfast=0:glibc.malloc.tcache_count=0", std::nullopt},
      // A name is matched whole, not by its prefix or within a value.
      {"glibc.malloc.tcache_count_x=1", "glibc.malloc.tcache_count_x=1:" + ours},
      {"glibc.malloc.tcache", "glibc.malloc.tcache:" + ours},
      {"x=glibc.malloc.tcache_count", "x=glibc.malloc.tcache_count:" + ours},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TunablesToRunWith(c.current), c.want) << (c.current ? c.current : "(unset)");
  }
}

TEST(TunablesToRunWith, WhatItReturnsNeedsNothingMore) {
  // The program executes itself again only while something is missing: never twice.
  for (const char* current : {static_cast<const char*>(nullptr), "glibc.malloc.arena_max=2"}) {
    std::optional<std::string> once = TunablesToRunWith(current);
    ASSERT_TRUE(once);
    EXPECT_EQ(TunablesToRunWith(once->c_str()), std::nullopt);
  }
}

}  // namespace
}  // namespace server::cmd::local
