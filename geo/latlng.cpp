/*
 * Great-circle geometry on a spherical earth, with points in degrees and distances in kilometres.
 * Distance applies the haversine formula, and the intersection functions solve that formula for
 * longitude. Parsing does not check ranges: Valid tests them and Normalize folds a point back into
 * them.
 */
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "geo/geo.h"
#include "geo/internal.h"
#include "platform/errors/errors.h"
#include "platform/utf8/space.h"

namespace geo {
namespace {

constexpr double kEarthDiameterKm = 12742;

// Floating-point remainder as fmod: keeps the sign of a.
double WrapDegrees(double value) { return std::fmod(std::fmod(value, 360) + 540, 360) - 180; }

// "%.8f" with the non-finite values spelt NaN, +Inf and -Inf.
std::string FormatCoordinate(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.8f}", value);
}

// A finite decimal number and nothing else.
bool ParseCoordinate(std::string_view text, double& out) {
  // from_chars takes no leading plus, so it is dropped here; the second test keeps "+-5" from
  // passing as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  // The end check rejects trailing text such as "12x", and isfinite rejects the "inf" and "nan"
  // that from_chars accepts.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

}  // namespace

// Longitude is half-open, as WrapDegrees yields it: 180 becomes -180. NaN fails the comparisons.
bool LatLng::Valid() const { return Lat >= -90 && Lat <= 90 && Lng >= -180 && Lng < 180; }

LatLng LatLng::Normalize() const {
  double lat = WrapDegrees(Lat);
  double lng = Lng;
  // Past a pole the point comes down the opposite meridian: latitude 100 becomes 80 and longitude
  // turns by 180.
  if (lat > 90) {
    lat = lat - 2 * (lat - 90);
    lng = Lng + 180;
  } else if (lat < -90) {
    lat = lat - 2 * (90 + lat);
    lng = Lng + 180;
  }
  return LatLng{lat, WrapDegrees(lng)};
}

std::string LatLng::String() const { return FormatCoordinate(Lat) + ", " + FormatCoordinate(Lng); }

double Distance(const LatLng& start, const LatLng& end) {
  double phi1 = start.Lat * internal::kDegToRad;
  double phi2 = end.Lat * internal::kDegToRad;
  double delta_phi = (end.Lat - start.Lat) * internal::kDegToRad;
  double delta_lambda = (end.Lng - start.Lng) * internal::kDegToRad;
  double sin_phi = std::sin(delta_phi / 2);
  double sin_lambda = std::sin(delta_lambda / 2);
  // The squares are rounded on their own, as sin² in the formula.
  double sin2_phi = sin_phi * sin_phi;
  double sin2_lambda = sin_lambda * sin_lambda;
  double a = sin2_phi + std::cos(phi1) * std::cos(phi2) * sin2_lambda;
  return kEarthDiameterKm * std::asin(std::sqrt(a));
}

namespace internal {

std::optional<std::pair<LatLng, LatLng>> TryIntersectionAtLat(const LatLng& start, double end_lat,
                                                              double distance_km) {
  // Haversine solved for the longitude difference: k2² stands for the whole distance, k1² for the
  // part that latitude takes up.
  double k1 = std::sin(((end_lat - start.Lat) * kDegToRad) / 2);
  double k2 = std::sin(distance_km / kEarthDiameterKm);
  double delta = 2 *
                 std::asin(std::sqrt((k2 * k2 - k1 * k1) / (std::cos(end_lat * kDegToRad) *
                                                            std::cos(start.Lat * kDegToRad)))) /
                 kDegToRad;
  double lng = start.Lng + delta;
  // A latitude out of reach makes the root's argument negative, which gives NaN: from latitude 0,
  // latitude 10 is about 1112 km away, so 500 km finds nothing.
  if (!std::isfinite(lng)) return std::nullopt;
  // West point first, then east, each wrapped on its own.
  return std::pair{LatLng{end_lat, start.Lng - delta}.Normalize(),
                   LatLng{end_lat, start.Lng + delta}.Normalize()};
}

}  // namespace internal

std::pair<LatLng, LatLng> IntersectionAtLat(const LatLng& start, double end_lat,
                                            double distance_km) {
  auto points = internal::TryIntersectionAtLat(start, end_lat, distance_km);
  if (!points) throw platform::errors::Error("could not find intersection at given distance");
  return *points;
}

// Splits at the first comma, so "1,2,3" fails on "2,3".
LatLng ParseLatLng(std::string_view text) {
  size_t comma = text.find(',');
  LatLng point;
  if (comma == std::string_view::npos ||
      !ParseCoordinate(platform::utf8::TrimSpace(text.substr(0, comma)), point.Lat) ||
      !ParseCoordinate(platform::utf8::TrimSpace(text.substr(comma + 1)), point.Lng)) {
    throw platform::errors::Errorf("invalid coordinates: {}", text);
  }
  return point;
}

}  // namespace geo
