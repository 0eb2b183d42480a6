// The "geodistance" matcher: two positions (latitude and longitude in degrees) match when they lie
// within a distance in kilometres of each other. Index keys are tiles of a geo::NaiveGrid: an input
// stored under the rule-set type "index" gets the key of its own tile, any other input the keys of
// every tile within the distance, so the key lookup meets each stored position within reach.
//
// The value part is the position as geo::LatLng::String writes it. The grid's resolution is
// ceil(200 / "initialDistance"), or ceil(200 / "distance") without it, and is part of the stored
// key format. The matcher is immutable; Index and Matches may run on any number of tasks at once.
#pragma once

#include <memory>

#include "geo/geo.h"
#include "ozt/config/attributes.h"
#include "ozt/matcher/matcher.h"
#include "ozt/resolver/resolver.h"

namespace ozt::matcher::geodistance {

class Matcher : public matcher::Matcher {
 public:
  // distance_km is finite and above 0.
  Matcher(resolver::Resolver lat_resolver, resolver::Resolver lng_resolver, geo::NaiveGrid grid,
          double distance_km);

  // No index when both coordinates are absent; "lat and lng values need to be both filled or both
  // empty" when only one is; the resolvers' errors and "missing rule set type context" pass
  // through, and a non-finite coordinate fails with "invalid coordinates: {}".
  IndexOutcome IndexOrAbsent(const platform::context::Context& ctx,
                             const resolver::Values& values) const override;
  // Reads one position from each side: 100 for equal positions, falling linearly with the
  // distance to 50 at half the matching distance, 50 up to the matching distance, 0 beyond.
  MatchResult Matches(Parts parts1, Parts parts2) const override;

  const geo::NaiveGrid& Grid() const { return grid_; }

 private:
  resolver::Resolver lat_resolver_;
  resolver::Resolver lng_resolver_;
  geo::NaiveGrid grid_;  // Its tile IDs are the index keys.
  double distance_km_;   // The matching distance.
};

// The most "distance" may exceed "initialDistance" by: a search gets about (2 * ratio + 1)^2 keys.
inline constexpr int kMaxReachInTiles = 100;

// Attributes, in reading order: "latResolverID" and "lngResolverID" (strings, required, taken from
// the provider), "distance" (number, required), "initialDistance" (number, optional; a present
// value that is not a number fails). Both distances must be finite and above 0 ("invalid distance
// {}: must be a positive number of kilometres", likewise "invalid initialDistance"), and a fine
// enough grid must exist for them ("distance {} is too small for the grid: resolution {} above
// {}"); "distance {} reaches more than {} times the initial distance {}" beyond kMaxReachInTiles.
std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const config::Attributes& attributes);

}  // namespace ozt::matcher::geodistance
