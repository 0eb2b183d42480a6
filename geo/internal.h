// Helpers shared by the files of the geo package; not for callers.
#pragma once

#include <optional>
#include <utility>

#include "geo/geo.h"

namespace geo::internal {

// pi / 180.
inline constexpr double kDegToRad = 0.017453292519943295;

// IntersectionAtLat without the error, for the grid's walks where a miss is an answer.
std::optional<std::pair<LatLng, LatLng>> TryIntersectionAtLat(const LatLng& start, double end_lat,
                                                              double distance_km);

}  // namespace geo::internal
