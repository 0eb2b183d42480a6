#include "geo/geo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace geo {
namespace {

using platform::errors::ErrorOf;

using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const LatLng kBerlin{52.52, 13.405};

TEST(DistanceTest, Haversine) {
  EXPECT_EQ(Distance(kBerlin, kBerlin), 0);
  EXPECT_NEAR(Distance(kBerlin, LatLng{48.8566, 2.3522}), 877.46, 0.01);
  EXPECT_NEAR(Distance(LatLng{0, 0}, LatLng{0, 1}), 111.195, 0.001);
}

TEST(LatLngTest, ValidAndNormalize) {
  struct Case {
    LatLng in;
    bool valid;
    LatLng normalized;
  };
  const Case cases[] = {
      {{95, 10}, false, {85, -170}},  {{-95, 10}, false, {-85, -170}},
      {{0, 190}, false, {0, -170}},   {{0, 180}, false, {0, -180}},
      {{90, -180}, true, {90, -180}}, {{-90, 179.5}, true, {-90, 179.5}},
      {{0, -540}, false, {0, -180}},  {{725, 0}, false, {5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.String());
    EXPECT_EQ(c.in.Valid(), c.valid);
    EXPECT_EQ(c.in.Normalize(), c.normalized);
  }
  EXPECT_FALSE((LatLng{kNaN, 0}).Valid());
}

TEST(LatLngTest, StringAndParse) {
  EXPECT_EQ(kBerlin.String(), "52.52000000, 13.40500000");
  EXPECT_EQ((LatLng{-0.5, kNaN}).String(), "-0.50000000, NaN");
  EXPECT_EQ(ParseLatLng(kBerlin.String()), kBerlin);
  EXPECT_EQ(ParseLatLng("52.5, 13.4"), (LatLng{52.5, 13.4}));
  EXPECT_EQ(ParseLatLng(" +1e1 ,\t-2 "), (LatLng{10, -2}));
  EXPECT_EQ(ParseLatLng("95,200"), (LatLng{95, 200}));  // neither validated nor normalised

  for (const char* bad : {"52.5 13.4", "1, 2, 3", "a, 1", "1,", ",1", "NaN, 1", "1, Inf",
                          "1e999, 0", "+-1, 0", "0x10, 0"}) {
    EXPECT_EQ(ErrorOf([&] { ParseLatLng(bad); }), std::string("invalid coordinates: ") + bad);
  }
}

TEST(IntersectionAtLatTest, PointsAtDistance) {
  auto [west, east] = IntersectionAtLat(kBerlin, kBerlin.Lat, 10);
  EXPECT_NEAR(west.Lat, kBerlin.Lat, 1e-12);
  EXPECT_NEAR(Distance(kBerlin, west), 10, 1e-9);
  EXPECT_NEAR(Distance(kBerlin, east), 10, 1e-9);
  EXPECT_NEAR(kBerlin.Lng - west.Lng, east.Lng - kBerlin.Lng, 1e-12);

  const std::string miss = "could not find intersection at given distance";
  EXPECT_EQ(ErrorOf([] { IntersectionAtLat(kBerlin, 60, 10); }), miss);  // out of reach
  EXPECT_EQ(ErrorOf([] { IntersectionAtLat(LatLng{90, 0}, 89.99, 5); }), miss);
}

TEST(NaiveGridTest, Tile) {
  struct Case {
    int64_t resolution;
    LatLng point;
    std::string tile;
  };
  const Case cases[] = {
      {20, kBerlin, "79-64/3-9"},
      {20, {-90, -180}, "0-0/0-0"},
      // Latitude 90 lies in the last belt, in its last row.
      {20, {90, 0}, "99-2/19-0"},
      // Longitude 180 is -180 after normalisation.
      {20, {10, 180}, "55-0/11-0"},
      // Just below 180: 180 + lng rounds to 360, yet stays in the last block and column.
      {4, {0, 179.99999999999997}, "50-199/0-3"},
      // The belt's south edge computed from this latitude rounds above it: still row 0.
      {20, {-28.800000000000004, 0}, "34-100/0-0"},
      // Positions outside the valid ranges are normalised first: (85, -170).
      {20, {95, 10}, "97-0/4-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point.String());
    EXPECT_EQ(NaiveGrid(c.resolution).Tile(c.point), c.tile);
  }
  NaiveGrid grid(20);
  EXPECT_EQ(ErrorOf([&] { grid.Tile(LatLng{kNaN, 1}); }), "invalid coordinates: NaN, 1.00000000");
  EXPECT_EQ(ErrorOf([&] { grid.Tile(LatLng{0, -kInf}); }), "invalid coordinates: 0.00000000, -Inf");
}

TEST(NaiveGridTest, EveryTileOfTheGlobeHasAnInRangeId) {
  // A sweep over a coarse lattice including the edges: every ID must parse back.
  NaiveGrid grid(3);
  for (double lat = -90; lat <= 90; lat += 0.9) {
    for (double lng = -180; lng <= 180; lng += 0.45) {
      std::string tile = grid.Tile(LatLng{lat, lng});
      EXPECT_NO_THROW(grid.Bounds(tile)) << tile;
    }
  }
}

TEST(NaiveGridTest, BoundsContainTheTile) {
  NaiveGrid grid(20);
  Bounds b = grid.Bounds("79-64/3-9");
  EXPECT_LE(b.SouthWest.Lat, kBerlin.Lat);
  EXPECT_GT(b.NorthEast.Lat, kBerlin.Lat);
  EXPECT_LE(b.SouthWest.Lng, kBerlin.Lng);
  EXPECT_GT(b.NorthEast.Lng, kBerlin.Lng);
  EXPECT_NEAR(b.NorthEast.Lat - b.SouthWest.Lat, 0.09, 1e-12);
  EXPECT_NEAR(b.NorthEast.Lng - b.SouthWest.Lng, 0.15, 1e-12);  // 3 degrees per block
  // Separator runs count as one and fields after the fourth are ignored.
  Bounds same = grid.Bounds("/79--64//3-9-extra");
  EXPECT_EQ(same.SouthWest, b.SouthWest);
  // The last tile of a belt ends at 180, which normalises to -180.
  EXPECT_EQ(NaiveGrid(1).Bounds("50-199/0-0").NorthEast.Lng, -180);

  for (const char* bad : {"79-64/3", "100-0/0-0", "79-200/0-0", "79-64/20-0", "79-64/3-x",
                          "79-64/3-99999999999999999999", ""}) {
    EXPECT_EQ(ErrorOf([&] { grid.Bounds(bad); }), std::string("invalid tile ") + bad);
  }
}

TEST(NaiveGridTest, Neighbors) {
  std::vector<std::string> berlin;
  for (int y = 2; y <= 4; ++y) {
    for (int x = 8; x <= 10; ++x)
      berlin.push_back("79-64/" + std::to_string(y) + "-" + std::to_string(x));
  }
  EXPECT_THAT(NaiveGrid(20).Neighbors(kBerlin, 10), UnorderedElementsAreArray(berlin));

  // Crosses the 180th meridian by wrapping from the belt's last block to block 0.
  EXPECT_THAT(NaiveGrid(4).Neighbors(LatLng{0, 179.99}, 50),
              UnorderedElementsAre("49-0/3-0", "49-199/3-2", "49-199/3-3", "50-0/0-0", "50-199/0-2",
                                   "50-199/0-3"));

  EXPECT_THAT(NaiveGrid(20).Neighbors(LatLng{90, 0}, 10), ::testing::IsEmpty());
  EXPECT_THAT(NaiveGrid(20).Neighbors(LatLng{-90, 45}, 10), ::testing::IsEmpty());

  // The tile of the point itself is always among its neighbours.
  NaiveGrid grid(20);
  for (LatLng p : {LatLng{0, 0}, LatLng{-33.87, 151.21}, LatLng{89.5, 10}, LatLng{40.7, -74}}) {
    EXPECT_THAT(grid.Neighbors(p, 3), ::testing::Contains(grid.Tile(p))) << p.String();
  }

  EXPECT_EQ(ErrorOf([&] {
              grid.Neighbors(LatLng{kNaN, 0}, 1);
            }),
            "invalid coordinates: NaN, 0.00000000");
  EXPECT_EQ(ErrorOf([&] { grid.Neighbors(kBerlin, kInf); }), "invalid distance inf");
}

TEST(NaiveGridTest, Resolution) {
  EXPECT_EQ(ErrorOf([] { NaiveGrid(0); }), "invalid grid resolution 0");
  EXPECT_EQ(ErrorOf([] { NaiveGrid(NaiveGrid::kMaxResolution + 1); }),
            "invalid grid resolution 1000001");
  EXPECT_EQ(NewNaiveGrid(NaiveGrid::kMaxResolution).Resolution(), NaiveGrid::kMaxResolution);
}

}  // namespace
}  // namespace geo
