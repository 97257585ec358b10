#include "render/svg_labels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/svg_parts.h"

namespace qcli::svg {
namespace {

constexpr double kPiece = 3;     // longest piece of a curve between two of its obstacle points
constexpr double kGap = 6;       // between a label and the curve it names (a marker on it fits)
constexpr double kEnough = 16;   // room around a label beyond which one spot is as good as another
constexpr double kMarker = 4.5;  // radius of a marker
constexpr double kApart = 3;     // least room between two labels
constexpr size_t kNoCurve = std::numeric_limits<size_t>::max();

// A point that a label keeps away from: of curve `curve`, or of a marker (kNoCurve).
struct Obstacle {
  double x, y, radius;
  size_t curve;
};

double Distance(const Box& b, double x, double y) {
  const double dx = std::max({b.x0 - x, 0.0, x - b.x1}), dy = std::max({b.y0 - y, 0.0, y - b.y1});
  return std::hypot(dx, dy);
}

double Distance(const Box& a, const Box& b) {
  const double dx = std::max({a.x0 - b.x1, 0.0, b.x0 - a.x1}), dy = std::max({a.y0 - b.y1, 0.0, b.y0 - a.y1});
  return std::hypot(dx, dy);
}

// The points of every curve, no two neighbours more than kPiece apart, and the markers, sorted by x.
std::vector<Obstacle> Obstacles(const std::vector<DrawnCurve>& curves, const std::vector<Pixel>& markers) {
  std::vector<Obstacle> all;
  for (size_t c = 0; c < curves.size(); ++c) {
    const std::vector<Pixel>& path = curves[c].path;
    for (size_t i = 0; i < path.size(); ++i) {
      if (!std::isfinite(path[i].x) || !std::isfinite(path[i].y)) continue;
      all.push_back({path[i].x, path[i].y, 0, c});
      if (i + 1 == path.size() || !std::isfinite(path[i + 1].x) || !std::isfinite(path[i + 1].y)) continue;
      const double length = std::hypot(path[i + 1].x - path[i].x, path[i + 1].y - path[i].y);
      const int pieces = static_cast<int>(std::min(1000.0, std::ceil(length / kPiece)));
      for (int k = 1; k < pieces; ++k) {
        const double t = k / static_cast<double>(pieces);
        all.push_back({path[i].x + t * (path[i + 1].x - path[i].x), path[i].y + t * (path[i + 1].y - path[i].y), 0, c});
      }
    }
  }
  for (const Pixel& m : markers) all.push_back({m.x, m.y, kMarker, kNoCurve});
  std::sort(all.begin(), all.end(), [](const Obstacle& a, const Obstacle& b) { return a.x < b.x; });
  return all;
}

// How much room a box has (at most kEnough): from the curves other than `own`, and from the
// markers.
struct Room {
  double curves = kEnough, markers = kEnough;
};

Room RoomOf(const Box& b, size_t own, const std::vector<Obstacle>& obstacles) {
  Room room;
  const double reach = kEnough + kMarker;
  auto at = std::lower_bound(obstacles.begin(), obstacles.end(), b.x0 - reach,
                             [](const Obstacle& o, double x) { return o.x < x; });
  for (; at != obstacles.end() && at->x <= b.x1 + reach; ++at) {
    const double d = Distance(b, at->x, at->y) - at->radius;
    if (at->curve == kNoCurve)
      room.markers = std::min(room.markers, d);
    else if (at->curve != own)
      room.curves = std::min(room.curves, d);
  }
  return room;
}

// A place for a label and how far its curve strays from it under its width (0 for a label
// level with the end of its curve).
struct Spot {
  Box box;
  double hug;
};

// The lowest and highest y of a path over [x0, x1], when it runs over the whole of it.
std::optional<std::pair<double, double>> Span(const std::vector<Pixel>& path, double x0, double x1) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo, covered = 0;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const Pixel a = path[i], b = path[i + 1];
    if (!std::isfinite(a.x) || !std::isfinite(b.x) || !(b.x > a.x) || b.x < x0 || a.x > x1) continue;
    const double u0 = std::max(a.x, x0), u1 = std::min(b.x, x1);
    for (double u : {u0, u1}) {
      const double y = a.y + (u - a.x) / (b.x - a.x) * (b.y - a.y);
      lo = std::min(lo, y), hi = std::max(hi, y);
    }
    covered += u1 - u0;
  }
  if (covered < x1 - x0 - 0.5) return std::nullopt;
  return std::make_pair(lo, hi);
}

// The places for a label of width w and height h beside a curve: just above or below every
// stretch of the curve as wide as the label (clear of the curve, which may fall away from the
// label by `hug`), and level with either end of the curve.
std::vector<Spot> Spots(const std::vector<Pixel>& path, double w, double h, const Box& panel) {
  std::vector<Spot> spots;
  for (double x0 = panel.x1 - 2 - w; x0 >= panel.x0 + 2; x0 -= kPiece) {
    const auto span = Span(path, x0, x0 + w);
    if (!span) continue;
    const auto [lo, hi] = *span;
    spots.push_back({{x0, lo - kGap - h, x0 + w, lo - kGap}, hi - lo});
    spots.push_back({{x0, hi + kGap, x0 + w, hi + kGap + h}, hi - lo});
  }
  auto finite = [](const Pixel& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  const auto last = std::find_if(path.rbegin(), path.rend(), finite);
  const auto first = std::find_if(path.begin(), path.end(), finite);
  if (last != path.rend())
    spots.push_back({{last->x + kGap + 2, last->y - h / 2, last->x + kGap + 2 + w, last->y + h / 2}, 0});
  if (first != path.end())
    spots.push_back({{first->x - kGap - 2 - w, first->y - h / 2, first->x - kGap - 2, first->y + h / 2}, 0});
  return spots;
}

bool Inside(const Box& b, const Box& panel) {
  return b.x0 >= panel.x0 + 2 && b.x1 <= panel.x1 - 2 && b.y0 >= panel.y0 + 2 && b.y1 <= panel.y1 - 2;
}

// What a spot must satisfy at each level of compromise: how far its curve may fall away under
// it, how much room the other curves must leave it, and whether it must keep clear of the
// markers and of the labels placed before.
struct Demand {
  double hug, room;
  bool apart;
};

constexpr Demand kBeside[] = {{12, kGap + 3, true}, {40, kGap + 2, true}};
constexpr Demand kAnywhere[] = {{1e9, -1e9, true}, {1e9, -1e9, false}};

// The best spot for a label of series `series` that meets `demand`: the most room, and among
// equals the one nearest the right.
std::optional<Box> BestSpot(size_t series, double w, double h, const Box& panel, const std::vector<DrawnCurve>& curves,
                            const std::vector<Obstacle>& obstacles, const std::vector<Box>& placed,
                            const Demand& demand) {
  std::optional<Box> best;
  double best_room = -std::numeric_limits<double>::infinity();
  for (size_t c = 0; c < curves.size(); ++c) {
    if (curves[c].series != series) continue;
    for (const Spot& spot : Spots(curves[c].path, w, h, panel)) {
      if (!Inside(spot.box, panel) || spot.hug > demand.hug) continue;
      double apart = kEnough;
      for (const Box& q : placed) apart = std::min(apart, Distance(spot.box, q));
      const Room r = RoomOf(spot.box, c, obstacles);
      if (demand.apart && (apart < kApart || r.markers < 0)) continue;
      const double room = std::min(r.curves, apart);
      if (room < demand.room) continue;
      if (room > best_room + 1e-9 || (room > best_room - 1e-9 && best && spot.box.x0 > best->x0))
        best_room = room, best = spot.box;
    }
  }
  return best;
}

// The points of the curves of a series where they stand farthest from every other curve
// (within 0.7 of the farthest): where a leader can point at one curve and no other.
std::vector<Pixel> Targets(size_t series, const std::vector<DrawnCurve>& curves,
                           const std::vector<Obstacle>& obstacles) {
  constexpr double kReach = 40;
  std::vector<std::pair<double, Pixel>> separated;
  double most = 0;
  for (const Obstacle& o : obstacles) {
    if (o.curve == kNoCurve || curves[o.curve].series != series) continue;
    double nearest = kReach;
    auto at = std::lower_bound(obstacles.begin(), obstacles.end(), o.x - kReach,
                               [](const Obstacle& q, double x) { return q.x < x; });
    for (; at != obstacles.end() && at->x <= o.x + kReach; ++at)
      if (at->curve != kNoCurve && at->curve != o.curve)
        nearest = std::min(nearest, std::hypot(at->x - o.x, at->y - o.y));
    separated.push_back({nearest, {o.x, o.y}});
    most = std::max(most, nearest);
  }
  std::vector<Pixel> targets;
  for (const auto& [d, p] : separated)
    if (d >= 0.7 * most) targets.push_back(p);
  return targets;
}

// A label in free space (room from every curve, clear of the markers and the other labels) with
// a leader to a point of a curve of its series that no other curve comes near: the box whose
// leader is the shortest.
std::optional<PlacedLabel> WithLeader(size_t series, double w, double h, const Box& panel,
                                      const std::vector<DrawnCurve>& curves, const std::vector<Obstacle>& obstacles,
                                      const std::vector<Box>& placed) {
  const std::vector<Pixel> targets = Targets(series, curves, obstacles);
  std::optional<PlacedLabel> best;
  double best_length = std::numeric_limits<double>::infinity();
  for (double y0 = panel.y0 + 4; y0 + h <= panel.y1 - 4; y0 += kPiece * 2)
    for (double x0 = panel.x0 + 4; x0 + w <= panel.x1 - 4; x0 += kPiece * 2) {
      const Box b{x0, y0, x0 + w, y0 + h};
      const Room r = RoomOf(b, kNoCurve, obstacles);
      double apart = kEnough;
      for (const Box& q : placed) apart = std::min(apart, Distance(b, q));
      if (r.curves < 12 || r.markers < 1 || apart < kApart) continue;
      for (const Pixel& to : targets) {
        const double length = Distance(b, to.x, to.y);
        if (length >= best_length) continue;
        best_length = length;
        best = PlacedLabel{b, true, {std::clamp(to.x, b.x0, b.x1), std::clamp(to.y, b.y0, b.y1)}, to};
      }
    }
  return best;
}

std::optional<PlacedLabel> Place(size_t series, double w, double h, const Box& panel,
                                 const std::vector<DrawnCurve>& curves, const std::vector<Obstacle>& obstacles,
                                 const std::vector<Box>& placed) {
  for (const Demand& demand : kBeside)
    if (auto box = BestSpot(series, w, h, panel, curves, obstacles, placed, demand)) return PlacedLabel{*box};
  if (auto label = WithLeader(series, w, h, panel, curves, obstacles, placed)) return label;
  for (const Demand& demand : kAnywhere)
    if (auto box = BestSpot(series, w, h, panel, curves, obstacles, placed, demand)) return PlacedLabel{*box};
  return std::nullopt;
}

}  // namespace

std::vector<std::optional<PlacedLabel>> PlaceSeriesLabels(const Box& panel, const std::vector<DrawnCurve>& curves,
                                                          const std::vector<Pixel>& markers,
                                                          const std::vector<std::string>& labels, double size) {
  const std::vector<Obstacle> obstacles = Obstacles(curves, markers);
  std::vector<std::optional<PlacedLabel>> labelled(labels.size());
  std::vector<Box> placed;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].empty()) continue;
    const double w = TextWidth(labels[i], size) + 2, h = 1.05 * size;
    labelled[i] = Place(i, w, h, panel, curves, obstacles, placed);
    if (labelled[i]) placed.push_back(labelled[i]->box);
  }
  return labelled;
}

}  // namespace qcli::svg
