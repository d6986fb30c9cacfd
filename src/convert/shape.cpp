// Shape layers (rectangles, ovals, stars, triangles, polygons, free paths)
// and their paths.
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"
#include "support/log.h"
#include "support/stdout.h"

namespace convert {
namespace {

constexpr std::string_view PathClass = "MSShapePath";
constexpr std::string_view CurvePointClass = "MSCurvePoint";
constexpr std::string_view InputCurvePointClass = "curvePoint";

struct ShapeClass {
  std::string_view input;
  sketch::ObjectClass output;
};

constexpr ShapeClass kShapeClasses[] = {
    {"rectangle", "MSRectangleShape"}, {"oval", "MSOvalShape"},
    {"star", "MSStarShape"},           {"triangle", "MSTriangleShape"},
    {"polygon", "MSPolygonShape"},     {"shapePath", "MSShapePathLayer"},
};

// The shape fields of l; a shape layer that carries none of them reads as
// one with empty fields.
const layer::ShapePathLayer& shapeOf(const layer::Layer& l) {
  return layer::OrEmpty(l.shapePathLayer);
}

// The output class of a shape, or empty for a layer that is not one.
sketch::ObjectClass shapeClassOf(std::string_view input) {
  for (const ShapeClass& c : kShapeClasses) {
    if (c.input == input) return c.output;
  }
  return {};
}

support::Result<sketch::Point> newPathPoint(const layer::Point& p) {
  std::string_view cls = p.cls ? *p.cls : std::string_view();
  if (cls != InputCurvePointClass) {
    // A point without a class is reported like any other foreign class: an
    // empty line, then the error.
    std::string line;
    line.reserve(cls.size() + 1);
    line.append(cls).push_back('\n');
    support::Stdout(line);
    return ErrUnknownPointClass;
  }
  auto curveFrom = NewXYPoint(p.curveFrom);
  if (!curveFrom.ok()) return curveFrom.error();
  auto curveTo = NewXYPoint(p.curveTo);
  if (!curveTo.ok()) return curveTo.error();
  auto point = NewXYPoint(p.point);
  if (!point.ok()) return point.error();

  sketch::Point out;
  out.cls = CurvePointClass;
  out.cornerRadius = p.cornerRadius;
  out.curveFrom = *curveFrom;
  out.curveMode = p.curveMode;
  out.curveTo = *curveTo;
  out.hasCurveFrom = NewBooleanValue(p.hasCurveFrom);
  out.hasCurveTo = NewBooleanValue(p.hasCurveTo);
  out.point = *point;
  return out;
}

support::Result<sketch::Vector<sketch::Point>> newPathPoints(const layer::List<layer::Point>& in) {
  sketch::Vector<sketch::Point> out;
  if (!in) return out;
  out.reserve(in->size());
  for (const layer::Point& p : *in) {
    auto point = newPathPoint(p);
    if (!point.ok()) return point.error();
    out.push_back(std::move(point).value());
  }
  return out;
}

support::Result<sketch::Path> newSkPath(const layer::List<layer::Point>& points, bool isClosed,
                                        int64_t pointRadiusBehaviour) {
  auto converted = newPathPoints(points);
  if (!converted.ok()) return converted.error();
  sketch::Path out;
  out.cls = PathClass;
  out.isClosed = NewBooleanValue(isClosed);
  out.pointRadiusBehaviour = pointRadiusBehaviour;
  out.points = std::move(converted).value();
  return out;
}

// Newer documents keep the points on the shape itself, older ones in a
// "path" record. A shape with neither is written with an empty path (no
// class, no points) after a warning.
support::Result<sketch::Path> newPath(const layer::Layer& l) {
  const layer::ShapePathLayer& shape = shapeOf(l);
  if (shape.points && !shape.points->empty()) {
    return newSkPath(shape.points, shape.isClosed, shape.pointRadiusBehaviour);
  }
  if (!shape.path) {
    logging::WarnA("layer geometry is missing", logging::Attribs({"layer_id", l.base.objectID}));
    return sketch::Path{};
  }
  return newSkPath(shape.path->points, shape.path->isClosed, shape.path->pointRadiusBehaviour);
}

}  // namespace

support::Result<sketch::Layer> ConvertShapeLayer(const layer::Layer& l) {
  // The base comes first: a failing style is reported before a wrong class.
  auto base = NewBaseLayer({}, l);
  if (!base.ok()) return base.error();
  sketch::ObjectClass cls = shapeClassOf(l.base.cls);
  if (cls.empty()) return ErrLayerIsNotShapeLayer;
  auto path = newPath(l);
  if (!path.ok()) return path.error();

  const layer::ShapePathLayer& shape = shapeOf(l);
  sketch::Layer out;
  out.base = std::move(base).value();
  out.base.cls = cls;
  sketch::ShapePathLayer& part = out.shapePathLayer.emplace();
  part.path = std::move(path).value();
  part.fixedRadius = shape.fixedRadius;
  part.hasConvertedToNewRoundCorners = NewBooleanValue(shape.hasConvertedToNewRoundCorners);
  part.automaticallyDrawOnUnderlyingPath = NewBooleanValue(shape.automaticallyDrawOnUnderlyingPath);
  part.dontSynchroniseWithSymbol = NewBooleanValue(shape.dontSynchroniseWithSymbol);
  part.heightIsClipped = NewBooleanValue(shape.heightIsClipped);
  // No child list: a shape is written with "layers": null.
  return out;
}

}  // namespace convert
