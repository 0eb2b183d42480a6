#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "geo/geo.h"
#include "geo/internal.h"
#include "platform/errors/errors.h"

namespace geo {
namespace {

constexpr int kBelts = 100;
constexpr double kBeltHeight = 1.8;
constexpr int64_t kMaxBlocks = 200;

// Blocks per belt, from the south pole northwards; wide belts near the equator get more blocks so
// that tiles keep roughly the same size. Part of the stored key format.
constexpr std::array<int64_t, kBelts> kBlocksPerBelt = [] {
  std::array<int64_t, kBelts> blocks{};
  struct Run {
    int first, last;
    int64_t count;
  };
  constexpr Run kRuns[] = {
      {0, 0, 4},     {1, 1, 8},     {2, 2, 16},    {3, 3, 20},    {4, 5, 32},    {6, 7, 40},
      {8, 10, 60},   {11, 13, 80},  {14, 18, 100}, {19, 23, 120}, {24, 33, 160}, {34, 65, 200},
      {66, 75, 160}, {76, 80, 120}, {81, 85, 100}, {86, 88, 80},  {89, 91, 60},  {92, 93, 40},
      {94, 95, 32},  {96, 96, 20},  {97, 97, 16},  {98, 98, 8},   {99, 99, 4}};
  for (const Run& run : kRuns) {
    for (int b = run.first; b <= run.last; ++b) blocks[b] = run.count;
  }
  return blocks;
}();

// floor(value) as an index in [0, max]. Rounding at the edges of the globe can put a position
// just outside its belt, block or tile; clamping keeps every ID one that a search can produce.
// NaN (from an infinite reach in Neighbors) gives 0.
int64_t FloorClamped(double value, int64_t max) {
  double floored = std::floor(value);
  if (!(floored >= 0)) return 0;
  if (floored >= static_cast<double>(max)) return max;
  return static_cast<int64_t>(floored);
}

void RequireFinite(const LatLng& point) {
  if (!std::isfinite(point.Lat) || !std::isfinite(point.Lng)) {
    throw platform::errors::Errorf("invalid coordinates: {}", point.String());
  }
}

// Fields of a tile ID: runs of '-' and '/' separate, empty fields are dropped.
std::vector<std::string_view> TileFields(std::string_view id) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < id.size()) {
    while (i < id.size() && (id[i] == '-' || id[i] == '/')) ++i;
    size_t start = i;
    while (i < id.size() && id[i] != '-' && id[i] != '/') ++i;
    if (i > start) fields.push_back(id.substr(start, i - start));
  }
  return fields;
}

bool ParseIndex(std::string_view text, int64_t max, int64_t& out) {
  if (text.starts_with('+')) text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && out >= 0 &&
         out <= max;
}

}  // namespace

NaiveGrid::NaiveGrid(int64_t resolution) : resolution_(resolution) {
  if (resolution < 1 || resolution > kMaxResolution) {
    throw platform::errors::Errorf("invalid grid resolution {}", resolution);
  }
}

NaiveGrid::TilePos NaiveGrid::Locate(const LatLng& point) const {
  LatLng p = point.Valid() ? point : point.Normalize();
  TilePos pos;
  pos.belt = FloorClamped((90 + p.Lat) / kBeltHeight, kBelts - 1);
  int64_t blocks = kBlocksPerBelt[pos.belt];
  double width = 360.0 / static_cast<double>(blocks);
  double res = static_cast<double>(resolution_);
  pos.block = FloorClamped((180 + p.Lng) / width, blocks - 1);
  pos.y = FloorClamped(
      res * (((90 + p.Lat) - static_cast<double>(pos.belt) * kBeltHeight) / kBeltHeight),
      resolution_ - 1);
  pos.x = FloorClamped((((180 + p.Lng) - static_cast<double>(pos.block) * width) / width) * res,
                       resolution_ - 1);
  return pos;
}

std::string NaiveGrid::TileId(const TilePos& pos) const {
  return fmt::format("{}-{}/{}-{}", pos.belt, pos.block, pos.y, pos.x);
}

std::pair<double, double> NaiveGrid::LatBounds(int64_t belt, int64_t y) const {
  double row_height = kBeltHeight / static_cast<double>(resolution_);
  double base = static_cast<double>(belt) * kBeltHeight - 90;
  return {base + static_cast<double>(y) * row_height,
          base + static_cast<double>(y + 1) * row_height};
}

std::pair<double, double> NaiveGrid::LngBounds(int64_t belt, int64_t block, int64_t x) const {
  double width = 360.0 / static_cast<double>(kBlocksPerBelt[belt]);
  double column_width = width / static_cast<double>(resolution_);
  double base = width * static_cast<double>(block) - 180;
  return {base + static_cast<double>(x) * column_width,
          base + static_cast<double>(x + 1) * column_width};
}

NaiveGrid::TilePos NaiveGrid::ParseTile(std::string_view tile_id) const {
  std::vector<std::string_view> fields = TileFields(tile_id);
  TilePos pos;
  if (fields.size() < 4 || !ParseIndex(fields[0], kBelts - 1, pos.belt) ||
      !ParseIndex(fields[1], kMaxBlocks - 1, pos.block) ||
      !ParseIndex(fields[2], resolution_ - 1, pos.y) ||
      !ParseIndex(fields[3], resolution_ - 1, pos.x)) {
    throw platform::errors::Errorf("invalid tile {}", tile_id);
  }
  return pos;
}

std::string NaiveGrid::Tile(const LatLng& point) const {
  RequireFinite(point);
  return TileId(Locate(point));
}

geo::Bounds NaiveGrid::Bounds(std::string_view tile_id) const {
  TilePos pos = ParseTile(tile_id);
  auto [south, north] = LatBounds(pos.belt, pos.y);
  auto [west, east] = LngBounds(pos.belt, pos.block, pos.x);
  return geo::Bounds{LatLng{south, west}.Normalize(), LatLng{north, east}.Normalize()};
}

void NaiveGrid::VerticalTiles(const LatLng& western, const LatLng& eastern, double offset,
                              std::vector<std::string>& out) const {
  TilePos pos = Locate(LatLng{western.Lat + offset, western.Lng});
  TilePos end = Locate(LatLng{eastern.Lat + offset, eastern.Lng});
  int64_t blocks = kBlocksPerBelt[pos.belt];
  // Both points share a latitude and so a belt; should rounding ever part them, the walk still
  // ends, at the latest after one full turn around the belt.
  end.block = std::min(end.block, blocks - 1);
  int64_t remaining = blocks * resolution_;
  while (true) {
    out.push_back(TileId(pos));
    if ((pos.block == end.block && pos.x == end.x) || --remaining == 0) break;
    if (++pos.x == resolution_) {
      pos.x = 0;
      if (++pos.block == blocks) pos.block = 0;
    }
  }
}

std::vector<std::string> NaiveGrid::Neighbors(const LatLng& start, double distance_km) const {
  RequireFinite(start);
  if (!std::isfinite(distance_km)) {
    throw platform::errors::Errorf("invalid distance {}", distance_km);
  }
  TilePos origin = Locate(start);
  double reach = distance_km / internal::kDegToRad / kEarthRadiusKm;
  TilePos south = Locate(LatLng{start.Lat - reach, start.Lng});
  TilePos north = Locate(LatLng{start.Lat + reach, start.Lng});
  double step = kBeltHeight / static_cast<double>(resolution_);
  auto [start_south, start_north] = LatBounds(origin.belt, origin.y);
  double south_edge = LatBounds(south.belt, south.y).first;
  double north_edge = LatBounds(north.belt, north.y).second;

  std::vector<std::string> tiles;
  if (auto points = internal::TryIntersectionAtLat(start, start.Lat, distance_km)) {
    VerticalTiles(points->first, points->second, 0, tiles);
  }
  // At every row boundary from the southernmost reached row up to the start's row, the row just
  // south of the boundary; then from the northernmost down, the row just north of it.
  for (double lat = south_edge; lat <= start_north + 1e-9; lat += step) {
    if (auto points = internal::TryIntersectionAtLat(start, lat, distance_km)) {
      VerticalTiles(points->first, points->second, -step / 2, tiles);
    }
  }
  for (double lat = north_edge; lat >= start_south - 1e-9; lat -= step) {
    if (auto points = internal::TryIntersectionAtLat(start, lat, distance_km)) {
      VerticalTiles(points->first, points->second, step / 2, tiles);
    }
  }
  std::sort(tiles.begin(), tiles.end());
  tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
  return tiles;
}

}  // namespace geo
