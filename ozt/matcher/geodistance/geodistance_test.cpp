/*
 * Checks a distance matcher from its attributes to its scores. Build parses attribute JSON and
 * goes through NewMatcher, so construction checks run in each test; Ctx and Position supply the
 * rule-set type and the resolved coordinates for Index. Fixed cases cover grid resolution, keys,
 * error texts and scores. The last test draws random near pairs and measures how often the key of
 * the stored position is among those of the searched one, without which a pair would never reach
 * scoring.
 */
#include "ozt/matcher/geodistance/geodistance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::matcher::geodistance {
namespace {

using platform::errors::Error;
using Json = platform::json::Json;
using Context = platform::context::Context;

// Knows just the two IDs and throws for others, so a test can see a provider's error come through
// NewMatcher.
resolver::Provider Resolvers() {
  return [](const std::string& id) {
    if (id != "lat" && id != "lng") throw platform::errors::Errorf("invalid resolver {}", id);
    return resolver::Resolver(id, nullptr, "");
  };
}

std::shared_ptr<Matcher> Build(const std::string& attributes) {
  return NewMatcher(Resolvers(), config::Attributes(Json::parse(attributes)));
}

// std::to_string writes six decimals, so a distance below that precision would arrive as 0; the
// smallest used here is 0.3.
std::shared_ptr<Matcher> Build(double distance) {
  return Build(R"({"latResolverID": "lat", "lngResolverID": "lng", "distance": )" +
               std::to_string(distance) + "}");
}

// The type decides between the single tile of a stored input and the tiles within reach of a
// searched one.
Context Ctx(const std::string& type) {
  return context::WithRuleSetType(Context::Background(), type);
}

// A null argument leaves its entry out of the map, which is how a coordinate comes to be absent.
resolver::Values Position(Json lat, Json lng) {
  resolver::Values values;
  if (!lat.is_null()) values["lat"] = std::move(lat);
  if (!lng.is_null()) values["lng"] = std::move(lng);
  return values;
}

using platform::errors::ErrorOf;

TEST(GeodistanceTest, GridResolutionFollowsTheDistances) {
  const std::string base = R"({"latResolverID": "lat", "lngResolverID": "lng", )";
  // 200 / 10 = 20. With an initial distance of 5, the next line gets 200 / 5 = 40, and the 10
  // plays no part.
  EXPECT_EQ(Build(base + R"("distance": 10})")->Grid().Resolution(), 20);
  EXPECT_EQ(Build(base + R"("distance": 10, "initialDistance": 5})")->Grid().Resolution(), 40);
  // The distance may be a number written as text. 200 / 3 is about 66.7 and is rounded up to 67.
  EXPECT_EQ(Build(base + R"("distance": "3"})")->Grid().Resolution(), 67);
  // The grid (and so every stored key) does not depend on "distance" when an initial one is set.
  EXPECT_EQ(Build(base + R"("distance": 500, "initialDistance": 10})")->Grid().Resolution(), 20);
  // A ratio of exactly 100 is still accepted, since only a greater one is refused.
  EXPECT_EQ(Build(base + R"("distance": 100, "initialDistance": 1})")->Grid().Resolution(), 200);
}

TEST(GeodistanceTest, ConstructionErrors) {
  const std::string base = R"({"latResolverID": "lat", "lngResolverID": "lng", )";
  struct Case {
    std::string attributes;
    std::string error;
  };
  // The cases follow the reading order of the attributes, and each one gets past the checks before
  // its own. The distance 1e-5 has ratio 1 to itself and fails at the grid with 200 / 1e-5 = 2e7.
  // The initial distance 0.001 would give an allowed resolution of 200000, but its ratio of 10000
  // is refused first.
  const Case cases[] = {
      {R"({})", "value for attribute key latResolverID does not exist"},
      {R"({"latResolverID": "x"})", "invalid resolver x"},
      {R"({"latResolverID": "lat"})", "value for attribute key lngResolverID does not exist"},
      {R"({"latResolverID": "lat", "lngResolverID": "lng"})",
       "value for attribute key distance does not exist"},
      {base + R"("distance": 0})", "invalid distance 0: must be a positive number of kilometres"},
      {base + R"("distance": -2})", "invalid distance -2: must be a positive number of kilometres"},
      {base + R"("distance": 1e-5})",
       "distance 1e-05 is too small for the grid: resolution 2e+07 above 1000000"},
      {base + R"("distance": 10, "initialDistance": "near"})",
       "invalid number \"near\": invalid syntax"},
      {base + R"("distance": 10, "initialDistance": null})",
       "invalid type <nil> for attribute key initialDistance"},
      {base + R"("distance": 10, "initialDistance": 0})",
       "invalid initialDistance 0: must be a positive number of kilometres"},
      // Tiles of a metre searched ten kilometres around would give millions of keys per search.
      {base + R"("distance": 10, "initialDistance": 0.001})",
       "distance 10 reaches more than 100 times the initial distance 0.001"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Build(c.attributes); }), c.error);
}

TEST(GeodistanceTest, IndexKeysByRuleSetType) {
  auto m = Build(10);
  auto stored = m->Index(Ctx("index"), Position(52.52, 13.405));
  ASSERT_TRUE(stored.has_value());
  // A stored input gets one key, the tile it lies in.
  EXPECT_EQ(stored->AsStrings(), (std::map<std::string, std::vector<std::string>>{
                                     {"79-64/3-9", {"52.52000000, 13.40500000"}}}));

  // A text holding a number reads like the number.
  for (const std::string type : {"search", "link", "deduplicate", "consistency"}) {
    auto searched = m->Index(Ctx(type), Position("52.52", 13.405));
    ASSERT_TRUE(searched.has_value());
    std::set<std::string> keys;
    for (const auto& [key, values] : searched->AsStrings()) {
      keys.insert(key);
      EXPECT_EQ(values, std::vector<std::string>{"52.52000000, 13.40500000"});
    }
    std::set<std::string> want;
    // Three rows by three columns around tile 3-9, nine keys in all. The stored key from above is
    // the middle one, so a search from the same position meets it.
    for (int row = 2; row <= 4; ++row) {
      for (int col = 8; col <= 10; ++col) want.insert(fmt::format("79-64/{}-{}", row, col));
    }
    EXPECT_EQ(keys, want) << type;
  }

  // The value is the position as resolved, not normalised; at a pole no tile is in reach.
  EXPECT_EQ(m->Index(Ctx("index"), Position(95.0, 10.0))->AsStrings(),
            (std::map<std::string, std::vector<std::string>>{
                {"97-0/4-8", {"95.00000000, 10.00000000"}}}));
  // The result is an index without keys, which is not the same as no index: that is kept for
  // absent coordinates.
  auto pole = m->Index(Ctx("search"), Position(90.0, 0.0));
  ASSERT_TRUE(pole.has_value());
  EXPECT_TRUE(pole->empty());
}

TEST(GeodistanceTest, IndexAbsentValuesAndErrors) {
  auto m = Build(10);
  // Both coordinates absent is a normal case and gives no index; one alone is an error, as the
  // first two cases below show.
  EXPECT_FALSE(m->Index(Ctx("index"), Position(nullptr, nullptr)).has_value());
  struct Case {
    resolver::Values values;
    Context ctx;
    std::string error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An empty text counts as a present but unreadable number, not as an absent one. The case
  // without a rule-set type needs both coordinates, because the type is read only after they have
  // been resolved. The non-finite cases have a type, so they get as far as the coordinate check.
  const Case cases[] = {
      {Position(52.5, nullptr), Ctx("index"),
       "lat and lng values need to be both filled or both empty"},
      {Position(nullptr, 13.4), Ctx("index"),
       "lat and lng values need to be both filled or both empty"},
      {Position("", 13.4), Ctx("index"), "invalid number \"\": invalid syntax"},
      {Position(52.5, "east"), Ctx("index"), "invalid number \"east\": invalid syntax"},
      {Position(52.5, 13.4), Context::Background(), "missing rule set type context"},
      {Position(nan, 13.4), Ctx("index"), "invalid coordinates: NaN, 13.40000000"},
      {Position(52.5, std::numeric_limits<double>::infinity()), Ctx("search"),
       "invalid coordinates: 52.50000000, +Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { m->Index(c.ctx, c.values); }), c.error);
  }
}

TEST(GeodistanceTest, Scores) {
  auto m = Build(10);
  const geo::LatLng origin{52.52, 13.405};
  // Points due north of the origin at a given distance.
  auto north = [&](double km) {
    // Arc length divided by the radius is the angle in radians, here turned into degrees. The
    // longitude stays the same, so the great-circle distance equals km.
    return geo::LatLng{origin.Lat + km / geo::kEarthRadiusKm * 180 / std::numbers::pi, origin.Lng};
  };
  struct Case {
    double km;
    Score score;
  };
  // The score is (10 - d) / 10 * 100, rounded and held between 50 and 100: 2.5 km gives 75 and 4
  // km gives 60, while 7 km would give 30 and is raised to 50. The last two cases keep off exactly
  // 10 km, where the eight decimals of the position text could tip the result either way.
  const Case cases[] = {{0, 100}, {2.5, 75}, {4, 60}, {5, 50}, {7, 50}, {9.999, 50}, {10.01, 0}};
  for (const Case& c : cases) {
    // Matches uses up one part per side. The extra "next" must come back in rest1, while the other
    // side has nothing left.
    std::vector<std::string> a = {origin.String(), "next"};
    std::vector<std::string> b = {north(c.km).String()};
    MatchResult result = m->Matches(a, b);
    EXPECT_EQ(result.score, c.score) << c.km;
    ASSERT_EQ(result.rest1.size(), 1u);
    EXPECT_EQ(result.rest1[0], "next");
    EXPECT_TRUE(result.rest2.empty());
  }
  std::vector<std::string> good = {"1, 2"};
  std::vector<std::string> bad = {"1; 2"};
  EXPECT_EQ(ErrorOf([&] { m->Matches(bad, good); }), "invalid coordinates: 1; 2");
  // The counts in the message are those of the parts received, taken before either position is
  // parsed.
  EXPECT_EQ(ErrorOf([&] { m->Matches(good, {}); }),
            "expected a position on both sides, but received 1 and 0 value parts");
}

// The point at distance km from start in the direction bearing (radians from north).
geo::LatLng Destination(const geo::LatLng& start, double bearing, double km) {
  // Solves the spherical triangle of pole, start and destination, with delta as the angle
  // travelled. atan2 keeps the sign of the longitude change, so bearings to the west work too. A
  // start near the 180th meridian can end beyond it, hence the Normalize at the end.
  const double rad = std::numbers::pi / 180;
  const double delta = km / geo::kEarthRadiusKm;
  const double phi1 = start.Lat * rad;
  const double phi2 = std::asin(std::sin(phi1) * std::cos(delta) +
                                std::cos(phi1) * std::sin(delta) * std::cos(bearing));
  const double lambda =
      start.Lng * rad + std::atan2(std::sin(bearing) * std::sin(delta) * std::cos(phi1),
                                   std::cos(delta) - std::sin(phi1) * std::sin(phi2));
  return geo::LatLng{phi2 / rad, lambda / rad}.Normalize();
}

// Recall of the blocking: a stored position and a searched one closer than the matching distance
// must share a key. Points are drawn uniformly over the sphere between latitudes -80 and 80 (the
// polar caps, where tiles are no longer near-rectangular, are left out); the partner lies at a
// uniform bearing and distance below the matching distance, also only near its edge.
TEST(GeodistanceTest, BlockingRecallOfRandomNearPairs) {
  // The fixed seed repeats the same draws with the same standard library, so a failure can be
  // reproduced.
  std::mt19937_64 random(20261214);
  std::uniform_real_distribution<double> unit(0, 1);
  const double rad = std::numbers::pi / 180;
  struct Case {
    double distance;
    double nearest;  // share of the distance below which no partner is drawn
  };
  // With a nearest share of 0.95 the partners lie in the outermost twentieth, from 9.5 to 10 km
  // for a distance of 10. There a tile missing from the searched set shows most easily.
  for (const Case& c : {Case{1, 0}, Case{10, 0}, Case{75, 0}, Case{10, 0.95}, Case{0.3, 0.95}}) {
    const double distance = c.distance;
    auto m = Build(distance);
    const int pairs = 3000;
    int found = 0;
    int drawn = 0;
    while (drawn < pairs) {
      // The area of a band on a sphere grows with the sine of the latitude, so the sine is drawn
      // uniformly. Drawing the latitude itself would crowd the points towards the poles.
      const double sin_lat = (2 * unit(random) - 1) * std::sin(80 * rad);
      const geo::LatLng stored{std::asin(sin_lat) / rad, 360 * unit(random) - 180};
      const geo::LatLng searched =
          Destination(stored, 2 * std::numbers::pi * unit(random),
                      distance * (c.nearest + (1 - c.nearest) * unit(random)));
      // A partner may leave the latitude range, or rounding may put it at the matching distance.
      // Such a pair is drawn again and not counted, so the recall rests on 3000 valid pairs.
      if (std::abs(searched.Lat) > 80 || !(geo::Distance(stored, searched) < distance)) continue;
      ++drawn;
      auto key = m->Index(Ctx("index"), Position(stored.Lat, stored.Lng));
      auto reach = m->Index(Ctx("search"), Position(searched.Lat, searched.Lng));
      ASSERT_TRUE(key.has_value() && reach.has_value());
      ASSERT_EQ(key->size(), 1u);
      // The stored input has one key, so finding that key among the searched ones decides the
      // pair.
      if (reach->Find(key->begin()->first) != nullptr) ++found;
    }
    const double recall = static_cast<double>(found) / pairs;
    std::cout << "geodistance blocking recall at " << distance << " km (partners from "
              << c.nearest * distance << " km): " << found << "/" << pairs << " = " << recall
              << "\n";
    // At least 2970 of the 3000 pairs must share a key, for each case on its own.
    EXPECT_GE(recall, 0.99) << distance;
  }
}

}  // namespace
}  // namespace ozt::matcher::geodistance
