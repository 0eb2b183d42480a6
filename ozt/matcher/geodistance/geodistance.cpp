#include "ozt/matcher/geodistance/geodistance.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::matcher::geodistance {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;

double ReadDistance(const config::Attributes& attributes, const std::string& key) {
  double km = attributes.Float(key);
  if (!std::isfinite(km) || km <= 0) {
    throw Errorf("invalid {} {}: must be a positive number of kilometres", key,
                 platform::text::FormatFloat(km));
  }
  return km;
}

// ceil(200 / km) as a grid, refused when the grid would be finer than the geographic library
// supports (the cast below would otherwise overflow for tiny distances).
geo::NaiveGrid GridFor(double km) {
  double resolution = std::ceil(200 / km);
  if (resolution > static_cast<double>(geo::NaiveGrid::kMaxResolution)) {
    throw Errorf("distance {} is too small for the grid: resolution {} above {}",
                 platform::text::FormatFloat(km), platform::text::FormatFloat(resolution),
                 geo::NaiveGrid::kMaxResolution);
  }
  return geo::NewNaiveGrid(static_cast<int64_t>(resolution));
}

}  // namespace

Matcher::Matcher(resolver::Resolver lat_resolver, resolver::Resolver lng_resolver,
                 geo::NaiveGrid grid, double distance_km)
    : lat_resolver_(std::move(lat_resolver)),
      lng_resolver_(std::move(lng_resolver)),
      grid_(grid),
      distance_km_(distance_km) {}

IndexOutcome Matcher::IndexOrAbsent(const platform::context::Context& ctx,
                                    const resolver::Values& values) const {
  std::optional<double> lat = lat_resolver_.Float(values, false);
  std::optional<double> lng = lng_resolver_.Float(values, false);
  if (!lat && !lng) return {};
  if (!lat || !lng) throw Error("lat and lng values need to be both filled or both empty");
  const std::string type = context::RuleSetType(ctx);
  const geo::LatLng position{*lat, *lng};
  // A NaN or infinite coordinate would give a key and value with garbage in them.
  if (!std::isfinite(position.Lat) || !std::isfinite(position.Lng)) {
    throw Errorf("invalid coordinates: {}", position.String());
  }
  const std::string value = position.String();
  index::Index idx;
  if (type == "index") {
    idx.AddNew(grid_.Tile(position), value);
    return {std::move(idx), std::nullopt};
  }
  for (const std::string& tile : grid_.Neighbors(position, distance_km_)) idx.AddNew(tile, value);
  return {std::move(idx), std::nullopt};
}

MatchResult Matcher::Matches(Parts parts1, Parts parts2) const {
  if (parts1.empty() || parts2.empty()) {
    throw Errorf("expected a position on both sides, but received {} and {} value parts",
                 parts1.size(), parts2.size());
  }
  const geo::LatLng p1 = geo::ParseLatLng(parts1.front());
  const geo::LatLng p2 = geo::ParseLatLng(parts2.front());
  const double d = geo::Distance(p1, p2);
  MatchResult result{0, parts1.subspan(1), parts2.subspan(1)};
  if (!(d <= distance_km_)) return result;  // also when d is NaN
  double score = std::round((distance_km_ - d) / distance_km_ * 100);
  result.score = static_cast<Score>(std::clamp(score, 50.0, 100.0));
  return result;
}

std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const config::Attributes& attributes) {
  resolver::Resolver lat = resolvers(attributes.String("latResolverID"));
  resolver::Resolver lng = resolvers(attributes.String("lngResolverID"));
  const double distance = ReadDistance(attributes, "distance");
  // With "initialDistance" the grid, and every stored key, stays the same when "distance" is
  // tuned later.
  const double grid_distance =
      attributes.Has("initialDistance") ? ReadDistance(attributes, "initialDistance") : distance;
  // Past the bound every search would carry tens of thousands of keys or more.
  if (distance / grid_distance > kMaxReachInTiles) {
    throw Errorf("distance {} reaches more than {} times the initial distance {}",
                 platform::text::FormatFloat(distance), kMaxReachInTiles,
                 platform::text::FormatFloat(grid_distance));
  }
  return std::make_shared<Matcher>(std::move(lat), std::move(lng), GridFor(grid_distance),
                                   distance);
}

}  // namespace ozt::matcher::geodistance
