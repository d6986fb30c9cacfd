// Shapes, paths and shape groups.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"
#include "support/log.h"

namespace convert {
namespace {

// Exercises the conversion of shapes and shape groups from layer:: input to sketch:: output.
// ConvertShapeLayer reads point coordinates out of text and reports unreadable text as an error,
// while ConvertGroupPathLayer converts a list of children and turns a child's error into an empty
// slot. The small builders set the few fields a test needs and leave the rest at their defaults.
// WarningRecorder replaces the logger shared by the whole program, so it has to be installed
// before the conversion, emptied after it and then uninstalled.
layer::Layer inputOf(layer::ObjectClass cls, layer::Text id = "") {
  layer::Layer l;
  l.base.cls = cls;
  l.base.objectID = id;
  return l;
}

// Both handles default to readable text, so a parse error in a test comes from the text that test
// passes in.
layer::Point curvePoint(layer::Text point, layer::Text curveFrom = "{0, 0}",
                        layer::Text curveTo = "{0, 0}") {
  layer::Point p;
  p.cls = "curvePoint";
  p.point = point;
  p.curveFrom = curveFrom;
  p.curveTo = curveTo;
  return p;
}

// Makes the shape record even when the points are empty. That differs from a plain inputOf, which
// has no shape record, and the missing-geometry test needs both forms. The id "S" is the one that
// test expects to find in the warning.
layer::Layer shapeWithPoints(layer::ObjectClass cls, layer::Vec<layer::Point> points) {
  layer::Layer l = inputOf(cls, "S");
  layer::ShapePathLayer& shape = l.shapePathLayer.emplace();
  shape.points = std::move(points);
  return l;
}

// Records warnings while installed; uninstalling it deletes it, so a test
// takes the warnings out first.
class WarningRecorder : public logging::Log {
 public:
  struct Warning {
    std::string msg;
    std::vector<logging::Attrib> attribs;
  };

  // The logger owns the recorder after SetLogger. The returned pointer is just for reading the
  // warnings and dangles once Uninstall has run.
  static WarningRecorder* Install() {
    auto owned = std::make_unique<WarningRecorder>();
    WarningRecorder* raw = owned.get();
    logging::SetLogger(std::move(owned));
    return raw;
  }
  static void Uninstall() { logging::SetLogger(nullptr); }

  // Hands the error back unchanged, so code that returns the logger's result still returns the
  // original error.
  support::Error Error(std::string_view, support::Error err) override { return err; }
  support::Error ErrorA(std::string_view, support::Error err,
                        const std::vector<logging::Attrib>&) override {
    return err;
  }
  void Info(std::string_view) override {}
  void InfoA(std::string_view, const std::vector<logging::Attrib>&) override {}
  // Stores an empty attribute list, so both kinds of warning end up in one list, in the order they
  // were logged.
  void Warn(std::string_view msg) override { warnings.push_back({std::string(msg), {}}); }
  void WarnA(std::string_view msg, const std::vector<logging::Attrib>& attribs) override {
    warnings.push_back({std::string(msg), attribs});
  }

  std::vector<Warning> warnings;
};

TEST(ConvertShapeLayer, ClosedShapePath) {
  // The second point has a different number in nearly every field, so two swapped fields would
  // show. Its curveTo also covers number forms: "2e1" must be read as 20 and "-3" must keep its
  // sign.
  layer::Layer in = shapeWithPoints(
      "shapePath", {curvePoint("{0, 0}"), curvePoint("{1, 0.5}", "{0.25, 0.75}", "{2e1, -3}")});
  (*in.shapePathLayer->points)[1].cornerRadius = 4;
  (*in.shapePathLayer->points)[1].curveMode = 2;
  (*in.shapePathLayer->points)[1].hasCurveTo = true;
  in.shapePathLayer->isClosed = true;
  in.shapePathLayer->pointRadiusBehaviour = 1;
  in.shapePathLayer->fixedRadius = 8;
  in.shapePathLayer->heightIsClipped = true;

  auto got = ConvertShapeLayer(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->base.cls, "MSShapePathLayer");
  EXPECT_FALSE(got->layers);  // written null
  ASSERT_TRUE(got->shapePathLayer);
  const sketch::ShapePathLayer& part = *got->shapePathLayer;
  EXPECT_EQ(part.fixedRadius, 8);
  // Flags come out as the numbers 0 and 1 rather than as booleans, hence the unsigned literals
  // here and below.
  EXPECT_EQ(part.heightIsClipped, 1u);
  EXPECT_EQ(part.hasConvertedToNewRoundCorners, 0u);
  EXPECT_EQ(part.path.cls, "MSShapePath");
  EXPECT_EQ(part.path.isClosed, 1u);
  EXPECT_EQ(part.path.pointRadiusBehaviour, 1);
  ASSERT_TRUE(part.path.points);
  ASSERT_EQ(part.path.points->size(), 2u);
  // Checks the second point because the first is zero throughout and would hide a field that was
  // not carried over.
  const sketch::Point& p = part.path.points->at(1);
  EXPECT_EQ(p.cls, "MSCurvePoint");
  EXPECT_EQ(p.point.x, 1);
  EXPECT_EQ(p.point.y, 0.5);
  EXPECT_EQ(p.curveFrom.x, 0.25);
  EXPECT_EQ(p.curveFrom.y, 0.75);
  EXPECT_EQ(p.curveTo.x, 20);
  EXPECT_EQ(p.curveTo.y, -3);
  EXPECT_EQ(p.cornerRadius, 4);
  EXPECT_EQ(p.curveMode, 2);
  EXPECT_EQ(p.hasCurveTo, 1u);
  EXPECT_EQ(p.hasCurveFrom, 0u);
}

TEST(ConvertShapeLayer, OutputClasses) {
  const std::pair<const char*, const char*> cases[] = {
      {"rectangle", "MSRectangleShape"}, {"oval", "MSOvalShape"},
      {"star", "MSStarShape"},           {"triangle", "MSTriangleShape"},
      {"polygon", "MSPolygonShape"},     {"shapePath", "MSShapePathLayer"},
  };
  for (const auto& [cls, want] : cases) {
    SCOPED_TRACE(cls);
    // One point is enough to keep the conversion away from the missing-geometry case, which would
    // log a warning.
    auto got = ConvertShapeLayer(shapeWithPoints(cls, {curvePoint("{0, 0}")}));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->base.cls, want);
  }
}

TEST(ConvertShapeLayer, PathRecordWhenOwnPointsAreEmpty) {
  layer::Layer in = shapeWithPoints("rectangle", {});
  // The shape says open and the record says closed, so the result tells which of the two was read.
  in.shapePathLayer->isClosed = false;
  in.shapePathLayer->path =
      layer::Path{"path", true, 2, layer::Vec<layer::Point>{curvePoint("{3, 4}")}};
  auto got = ConvertShapeLayer(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const sketch::Path& path = got->shapePathLayer->path;
  EXPECT_EQ(path.cls, "MSShapePath");
  EXPECT_EQ(path.isClosed, 1u);
  EXPECT_EQ(path.pointRadiusBehaviour, 2);
  ASSERT_EQ(path.points->size(), 1u);
  EXPECT_EQ(path.points->at(0).point.x, 3);

  // The shape's own points win over the record.
  (*in.shapePathLayer->points).push_back(curvePoint("{5, 6}"));
  // The added point is the sole change to the input, yet isClosed goes from 1 to 0 and x from 3 to
  // 5. The path is therefore taken as a whole from one source and not merged field by field.
  auto own = ConvertShapeLayer(in);
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_EQ(own->shapePathLayer->path.isClosed, 0u);
  EXPECT_EQ(own->shapePathLayer->path.points->at(0).point.x, 5);
}

TEST(ConvertShapeLayer, MissingGeometryWarnsAndConverts) {
  // Geometry can be missing in two ways: a shape record with an empty list and no path record, or
  // no shape record at all. Both must give the same output and the same warning.
  layer::Layer noPoints = shapeWithPoints("rectangle", {});
  layer::Layer noShapeFields = inputOf("oval", "S");
  for (const layer::Layer* in : {&noPoints, &noShapeFields}) {
    SCOPED_TRACE(std::string(in->base.cls));
    // Installed anew for each input, so the count of one warning is not mixed with the previous
    // round.
    WarningRecorder* log = WarningRecorder::Install();
    auto got = ConvertShapeLayer(*in);
    const std::vector<WarningRecorder::Warning> warnings = std::move(log->warnings);
    // Runs before the first ASSERT, so a failed check cannot leave the recorder installed for
    // later tests.
    WarningRecorder::Uninstall();  // deletes the recorder
    ASSERT_TRUE(got.ok()) << got.error().message();
    // Also holds for the oval, whose input has no shape record: the output gets one anyway, with
    // an empty path in it.
    const sketch::Path& path = got->shapePathLayer->path;
    EXPECT_EQ(path.cls, "");
    EXPECT_EQ(path.isClosed, 0u);
    EXPECT_FALSE(path.points);  // written null
    EXPECT_FALSE(got->layers);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].msg, "layer geometry is missing");
    ASSERT_EQ(warnings[0].attribs.size(), 1u);
    EXPECT_EQ(warnings[0].attribs[0].key, "layer_id");
    // std::get pins the type as well as the text: an id logged as another type would throw here.
    EXPECT_EQ(std::get<std::string>(warnings[0].attribs[0].value), "S");
  }
}

TEST(ConvertShapeLayer, PointErrors) {
  // In the second case both texts are bad. An empty point alone gives "unexpected EOF", as the
  // third case shows, so getting the error about the space proves that curveFrom is read before
  // point.
  struct Case {
    const char* name;
    layer::Point point;
    const char* wantErr;
  } const cases[] = {
      {"no space after the comma", curvePoint("{0.5,0.5}"),
       "expected space in input to match format"},
      {"curveFrom is read first", curvePoint("", "{0.5,0.5}"),
       "expected space in input to match format"},
      {"empty point", curvePoint(""), "unexpected EOF"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The bad point comes after a good one, so the error must surface from later in the list and
    // not just from its first entry.
    auto got = ConvertShapeLayer(shapeWithPoints("star", {curvePoint("{0, 0}"), tc.point}));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), tc.wantErr);
  }
}

TEST(ConvertShapeLayer, UnknownPointClassIsPrinted) {
  layer::Point other = curvePoint("{0, 0}");
  other.cls = "page";
  layer::Point classless = curvePoint("{0, 0}");
  classless.cls = std::nullopt;
  const std::pair<layer::Point, const char*> cases[] = {{other, "page\n"}, {classless, "\n"}};
  for (const auto& [point, wantOut] : cases) {
    SCOPED_TRACE(wantOut);
    testing::internal::CaptureStdout();
    auto got = ConvertShapeLayer(shapeWithPoints("polygon", {point}));
    // Ends the capture before an ASSERT can leave the test. Starting another capture while one is
    // still active aborts the program.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), wantOut);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(support::Is(got.error(), ErrUnknownPointClass)) << got.error().message();
  }
}

TEST(ConvertShapeLayer, StyleErrorComesBeforeTheClassCheck) {
  // Two things are wrong with this layer: "text" is not a shape class, and an empty blur has no
  // centre text to read. The message belongs to the blur, which shows that the style is converted
  // first.
  layer::Layer in = inputOf("text");
  layer::MutableStyleOf(in.base).blur = layer::Blur{};
  auto got = ConvertShapeLayer(in);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "unexpected EOF");
}

TEST(ConvertGroupPathLayer, OneSlotPerChild) {
  layer::Layer nested = inputOf("group", "N");
  nested.layers = layer::Vec<layer::Layer>{shapeWithPoints("oval", {curvePoint("{1, 1}")})};
  // Set on the nested and the outer group, so the empty groupLayout expected from both shows that
  // the value is dropped, not that it was never there.
  nested.groupLayout = "{}";
  layer::Layer in = inputOf("shapeGroup", "G");
  in.groupLayout = "{}";
  // The child's index is its slot's index: 0 and 2 convert, 1 and 3 fail. Failed children are not
  // removed, so the later ones do not move up.
  in.layers = layer::Vec<layer::Layer>{
      shapeWithPoints("rectangle", {curvePoint("{0, 0}")}),
      shapeWithPoints("rectangle", {curvePoint("{0,0}")}),  // fails: empty slot
      nested, inputOf("text", "T"),                         // not a shape: empty slot
  };
  auto got = ConvertGroupPathLayer(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const sketch::Layer& out = *got;
  EXPECT_EQ(out.base.cls, "MSShapeGroup");
  EXPECT_EQ(out.base.objectID, "G");
  EXPECT_EQ(out.groupLayout, "");
  EXPECT_FALSE(out.shapePathLayer || out.shapeGroupLayer || out.groupLayer);
  ASSERT_TRUE(out.layers);
  ASSERT_EQ(out.layers->size(), 4u);
  EXPECT_EQ(out.layers->at(0).base.cls, "MSRectangleShape");
  // A failed slot is a blank layer that keeps nothing of its input, not even the ids "S" and "T".
  // Code that walks these children has to cope with an empty class.
  for (size_t failed : {1u, 3u}) {
    const sketch::Layer& slot = out.layers->at(failed);
    EXPECT_EQ(slot.base.cls, "");
    EXPECT_EQ(slot.base.objectID, "");
    EXPECT_FALSE(slot.shapePathLayer);
    EXPECT_FALSE(slot.layers);
  }
  const sketch::Layer& group = out.layers->at(2);
  // A plain group inside a shape group comes out as a shape group too, with its own children
  // converted the same way.
  EXPECT_EQ(group.base.cls, "MSShapeGroup");
  EXPECT_EQ(group.groupLayout, "");
  ASSERT_TRUE(group.layers);
  ASSERT_EQ(group.layers->size(), 1u);
  EXPECT_EQ(group.layers->at(0).base.cls, "MSOvalShape");
}

TEST(ConvertGroupPathLayer, EmptyAndFailing) {
  auto empty = ConvertGroupPathLayer(inputOf("shapeGroup"));
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  ASSERT_TRUE(empty->layers);  // written []
  EXPECT_TRUE(empty->layers->empty());

  // A nested group whose own style fails leaves an empty slot; the outer
  // group's style failing fails it.
  layer::Layer badNested = inputOf("group", "N");
  layer::MutableStyleOf(badNested.base).blur = layer::Blur{};
  layer::Layer in = inputOf("shapeGroup");
  in.layers = layer::Vec<layer::Layer>{badNested};
  auto got = ConvertGroupPathLayer(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->layers->at(0).base.cls, "");

  // The bad child was already in the list when the previous call succeeded, so this failure can
  // only come from the outer style.
  layer::MutableStyleOf(in.base).blur = layer::Blur{};
  auto failed = ConvertGroupPathLayer(in);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "unexpected EOF");
}

}  // namespace
}  // namespace convert
