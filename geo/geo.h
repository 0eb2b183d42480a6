// Geographic arithmetic on a spherical earth: great-circle distances in kilometres, points at a
// distance on a given latitude, coordinate text and normalisation, and a fixed grid of tiles over
// the globe whose tile IDs serve as index keys.
//
// Every function is pure; a NaiveGrid never changes after construction, so any number of threads
// may share one. Tile IDs are stored in indexes: the grid layout below must never change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace geo {

// Degrees; latitude positive to the north, longitude positive to the east.
struct LatLng {
  double Lat = 0;
  double Lng = 0;

  // True when -90 <= Lat <= 90 and -180 <= Lng < 180 (false for NaN).
  bool Valid() const;
  // Folds any finite position into latitudes [-90, 90] and longitudes [-180, 180): crossing a
  // pole moves the longitude by 180 degrees. Non-finite coordinates stay non-finite.
  LatLng Normalize() const;
  // "%.8f, %.8f", e.g. "52.52000000, 13.40500000".
  std::string String() const;

  bool operator==(const LatLng&) const = default;
};

struct Bounds {
  LatLng SouthWest;
  LatLng NorthEast;
};

inline constexpr double kEarthRadiusKm = 6371;

// Haversine distance in kilometres.
double Distance(const LatLng& start, const LatLng& end);

// The western and eastern point on latitude end_lat at distance_km from start, both normalised.
// Throws "could not find intersection at given distance" when that latitude is out of reach, the
// circle is wider than the latitude's circumference, or the latitude is a pole.
std::pair<LatLng, LatLng> IntersectionAtLat(const LatLng& start, double end_lat,
                                            double distance_km);

// Reads "lat, lng": split at the first comma, white space trimmed from both parts, each a decimal
// number. Throws "invalid coordinates: {}" (the whole text) on any failure, including a coordinate
// that is not finite. The result is neither validated nor normalised.
LatLng ParseLatLng(std::string_view text);

// The globe cut into 100 belts of 1.8 degrees latitude, each belt into blocks of equal width (4 at
// the poles up to 200 at the equator), each block into resolution x resolution tiles. A tile ID is
// "belt-block/row-column", rows counted northwards and columns eastwards from 0.
class NaiveGrid {
 public:
  // Finest supported grid: tiles of 1.8e-6 degrees (about 0.2 m) still advance a latitude.
  static constexpr int64_t kMaxResolution = 1'000'000;

  // Throws "invalid grid resolution {}" unless 1 <= resolution <= kMaxResolution.
  explicit NaiveGrid(int64_t resolution);

  int64_t Resolution() const { return resolution_; }

  // The ID of the tile holding the point (normalised first when not Valid). A point on an edge of
  // the globe (latitude 90, or a longitude that rounds to 180) lies in the last row, column or
  // block. Throws "invalid coordinates: {}" for a non-finite coordinate.
  std::string Tile(const LatLng& point) const;

  // The normalised corners of a tile. Throws "invalid tile {}" for an ID that does not parse or
  // whose belt, block, row or column is out of range.
  geo::Bounds Bounds(std::string_view tile_id) const;

  // Every tile that the circle of distance_km around start reaches, each once, in no particular
  // order; none at a pole. Throws "invalid coordinates: {}" for a non-finite start and
  // "invalid distance {}" for a non-finite distance.
  std::vector<std::string> Neighbors(const LatLng& start, double distance_km) const;

 private:
  struct TilePos {
    int64_t belt, block, y, x;
  };
  TilePos Locate(const LatLng& point) const;
  std::string TileId(const TilePos& pos) const;
  std::pair<double, double> LatBounds(int64_t belt, int64_t y) const;
  std::pair<double, double> LngBounds(int64_t belt, int64_t block, int64_t x) const;
  TilePos ParseTile(std::string_view tile_id) const;
  void VerticalTiles(const LatLng& western, const LatLng& eastern, double offset,
                     std::vector<std::string>& out) const;

  int64_t resolution_;  // Tile rows per belt and tile columns per block.
};

// The constructor under the name callers of the grid use.
inline NaiveGrid NewNaiveGrid(int64_t resolution) { return NaiveGrid(resolution); }

}  // namespace geo
