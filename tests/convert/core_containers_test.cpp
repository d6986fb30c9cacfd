// Dispatch, the child conversion rule, artboards and groups.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory_resource>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"
#include "output/sketch_json.h"
#include "text/text.h"

namespace convert {
namespace {

// Builds small input trees and checks how ConvertLayer picks a converter by exact class and how
// containers treat their children. An error that IsSkippable accepts drops just that child, while
// another error fails the containers above it. The helpers make good, skippable and failing
// layers, which the tests mix to see which of these rules applies. The last tests add a task
// runner, a tree memory and extreme nesting; the first two compare their result with a plain
// one-argument ConvertLayer call, using the encoded text of the whole tree.
layer::Layer inputOf(layer::ObjectClass cls, layer::Text id = "") {
  layer::Layer l;
  l.base.cls = cls;
  l.base.objectID = id;
  return l;
}

// An empty list still engages the optional, so a layer made here with no children differs from a
// bare inputOf layer, which has no list at all. ConvertGroupLayer is tested with both.
layer::Layer withChildren(layer::Layer l, layer::Vec<layer::Layer> children) {
  l.layers = std::move(children);
  return l;
}

// A layer that converts without trouble.
layer::Layer hotspot(layer::Text id) { return inputOf("MSImmutableHotspotLayer", id); }

// A bitmap whose empty clipping mask fails it.
layer::Layer brokenBitmap() {
  layer::Layer l = inputOf("bitmap", "broken");
  l.bitmapLayer.emplace();
  return l;
}

// A layer whose gradient point lacks its braces, which fails it.
layer::Layer badGradient() {
  layer::Layer l = hotspot("s");
  layer::Gradient gradient;
  // The missing brace gives "input does not match format", while brokenBitmap gives "unexpected
  // EOF", so a test using both can tell which failure was reported.
  gradient.from = "0.5, 0.5";
  gradient.to = "{0.5, 1}";
  layer::MutableStyleOf(l.base).fills.emplace().emplace_back().gradient = std::move(gradient);
  return l;
}

std::vector<std::string> idsOf(const sketch::Layer& l) {
  std::vector<std::string> ids;
  // An absent list and an empty one both give no ids; a test that cares about the difference has
  // to look at layers itself.
  if (l.layers) {
    for (const sketch::Layer& c : *l.layers) ids.emplace_back(c.base.objectID);
  }
  return ids;
}

TEST(ConvertLayer, DispatchByExactClass) {
  layer::Layer bitmap = inputOf("bitmap");
  // The bitmap and the text each need a readable rectangle, because an empty one fails the
  // conversion before the class can be compared.
  bitmap.bitmapLayer.emplace().clippingMask = "{{0, 0}, {1, 1}}";
  layer::Layer text = inputOf("text");
  text.textLayer.emplace().glyphBounds = "{{0, 0}, {1, 1}}";
  const std::pair<layer::Layer, const char*> cases[] = {
      {inputOf("artboard"), "MSArtboardGroup"},
      {withChildren(inputOf("group"), {hotspot("h")}), "MSLayerGroup"},
      {inputOf("shapeGroup"), "MSShapeGroup"},
      {bitmap, "MSBitmapLayer"},
      {text, "MSTextLayer"},
      {inputOf("slice"), "MSSliceLayer"},
      {inputOf("MSImmutableHotspotLayer"), "MSImmutableHotspotLayer"},
      {inputOf("rectangle"), "MSRectangleShape"},
      {inputOf("triangle"), "MSTriangleShape"},
      {inputOf("polygon"), "MSPolygonShape"},
      {inputOf("oval"), "MSOvalShape"},
      {inputOf("star"), "MSStarShape"},
      {inputOf("shapePath"), "MSShapePathLayer"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(std::string(in.base.cls));
    auto got = ConvertLayer(in);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->base.cls, want);
  }
  // Matching is exact: another letter case, a trailing blank or an empty class must be refused
  // just like a class that has no converter.
  for (const char* cls : {"path", "MSJSONFileReference", "page", "Artboard", "artboard ", ""}) {
    SCOPED_TRACE(cls);
    auto got = ConvertLayer(inputOf(cls));
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(support::Is(got.error(), ErrUnknownLayerClass)) << got.error().message();
  }
}

// Each converter checks the class itself, even when it is called without going through
// ConvertLayer. The class symbolInstance belongs to none of them, so one input serves the whole
// table.
TEST(ConvertLayer, ConvertersRefuseOtherClasses) {
  using Converter = support::Result<sketch::Layer> (*)(const layer::Layer&);
  const std::pair<Converter, const support::Error*> cases[] = {
      {ConvertArtboardLayer, &ErrLayerIsNotArtboardLayer},
      {ConvertGroupLayer, &ErrLayerIsNotGroupLayer},
      {ConvertGroupPathLayer, &ErrLayerIsNotShapeGroupLayer},
      {ConvertShapeLayer, &ErrLayerIsNotShapeLayer},
      {ConvertBitmapLayer, &ErrLayerIsNotBitmapLayer},
      {ConvertSliceLayer, &ErrLayerIsNotSliceLayer},
      {ConvertHotspotLayer, &ErrLayerIsNotHotspotLayer},
      {ConvertTextLayer, &ErrLayerIsNotTextLayer},
  };
  for (const auto& [convert, want] : cases) {
    SCOPED_TRACE(want->message());
    auto got = convert(inputOf("symbolInstance"));
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(support::Is(got.error(), *want)) << got.error().message();
  }
}

TEST(IsSkippable, ByIdentity) {
  EXPECT_TRUE(IsSkippable(ErrUnknownLayerClass));
  EXPECT_TRUE(IsSkippable(ErrEmptyGroupLayer));
  // Both the error from namespace text and the one visible in convert must be accepted.
  EXPECT_TRUE(IsSkippable(text::ErrInvalidAttributedString));
  EXPECT_TRUE(IsSkippable(ErrInvalidAttributedString));
  // The same words in another error value do not count.
  EXPECT_FALSE(IsSkippable(support::New("unknown layer class")));
  EXPECT_FALSE(IsSkippable(ErrLayerIsNotShapeLayer));
  // A default-constructed Error matches none of the skippable values.
  EXPECT_FALSE(IsSkippable(support::Error()));
}

// Of the five children in the first list, two survive. The group g2 is not empty in the input but
// becomes so once its only child is skipped, so children have to be converted before a group can
// be judged empty.
TEST(ConvertChildren, SkipsOnlySkippableErrors) {
  // An unknown class and an empty group are left out silently, in place.
  auto kept = ConvertChildren(layer::Vec<layer::Layer>{
      hotspot("a"), inputOf("path", "p"), inputOf("group", "g"),
      withChildren(inputOf("group", "g2"), {inputOf("MSJSONFileReference")}), hotspot("b")});
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ(kept->at(0).base.objectID, "a");
  EXPECT_EQ(kept->at(1).base.objectID, "b");

  // Any other error fails the whole list.
  auto failed =
      ConvertChildren(layer::Vec<layer::Layer>{hotspot("a"), brokenBitmap(), hotspot("b")});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "unexpected EOF");

  // An absent list counts as an empty one and is not an error.
  auto none = ConvertChildren(std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(ConvertArtboardLayer, ChildrenAndParts) {
  layer::Layer in = inputOf("artboard", "ART");
  // The colour's numbers run alpha, blue, green, red, with 1 as the full value of a channel: 1, 0,
  // 0, 1 is opaque red and is written as 255, 0, 0.
  in.background = layer::Background{{std::nullopt, 1, 0, 0, 1}, true};
  in.include = layer::Include{true, false};
  in.flowInfo = layer::FlowInfo{true};
  layer::Layout layout;
  layout.isEnabled = true;
  layout.drawVertical = true;
  layout.numberOfColumns = 12;
  layout.gutterWidth = 20;
  in.artboardGroupLayer = layer::ArtboardGroupLayer{layout, layer::Grid{"simpleGrid", 8, true, 10}};
  in.groupLayout = R"({"_class":"MSImmutableFreeformGroupLayout"})";
  in.layers =
      layer::Vec<layer::Layer>{hotspot("1"), inputOf("path"), inputOf("group"), hotspot("2")};

  auto got = ConvertArtboardLayer(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const sketch::Layer& out = *got;
  EXPECT_EQ(out.base.cls, "MSArtboardGroup");
  EXPECT_EQ(out.base.objectID, "ART");
  EXPECT_EQ(idsOf(out), (std::vector<std::string>{"1", "2"}));
  ASSERT_TRUE(out.background);
  EXPECT_EQ(out.background->backgroundColor.value, "rgba (255, 0, 0, 1.000000)");
  EXPECT_EQ(out.background->hasBackgroundColor, 1u);
  ASSERT_TRUE(out.include);
  EXPECT_EQ(out.include->includeInCloudUpload, 1u);
  EXPECT_EQ(out.include->includeBackgroundColorInExport, 0u);
  ASSERT_TRUE(out.flowInfo);
  EXPECT_EQ(out.flowInfo->isFlowHome, 1u);
  ASSERT_TRUE(out.artboardGroupLayer && out.artboardGroupLayer->layout &&
              out.artboardGroupLayer->grid);
  const sketch::Layout& l = *out.artboardGroupLayer->layout;
  // The test gives the layout no class, yet the output must carry this one.
  EXPECT_EQ(l.cls, "layoutGrid");
  EXPECT_TRUE(l.isEnabled);
  EXPECT_TRUE(l.drawVertical);
  EXPECT_FALSE(l.drawHorizontal);
  EXPECT_EQ(l.numberOfColumns, 12);
  EXPECT_EQ(l.gutterWidth, 20);
  const sketch::Grid& g = *out.artboardGroupLayer->grid;
  EXPECT_EQ(g.cls, "simpleGrid");
  EXPECT_EQ(g.gridSize, 8);
  EXPECT_TRUE(g.isEnabled);
  EXPECT_EQ(g.thickGridTimes, 10);
  EXPECT_EQ(out.groupLayout, "");  // not carried over for artboards
}

// Background and include records missing from the input read as empty.
TEST(ConvertArtboardLayer, BareArtboard) {
  auto got = ConvertArtboardLayer(inputOf("artboard"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  const sketch::Layer& out = *got;
  ASSERT_TRUE(out.layers);  // [] when no child survives
  EXPECT_TRUE(out.layers->empty());
  ASSERT_TRUE(out.background);
  EXPECT_EQ(out.background->backgroundColor.value, "rgba (0, 0, 0, 0.000000)");
  EXPECT_EQ(out.background->hasBackgroundColor, 0u);
  ASSERT_TRUE(out.include);
  EXPECT_EQ(out.include->includeInCloudUpload, 0u);
  EXPECT_FALSE(out.flowInfo);  // no isFlowHome key
  EXPECT_FALSE(out.artboardGroupLayer);
}

// In the last case the bitmap fails two levels down. The group must pass that error on as it is;
// were it to drop the bitmap instead, its other hotspot would let the whole artboard succeed.
TEST(ConvertArtboardLayer, FatalChildErrorFailsTheArtboard) {
  layer::Layer badStyle = badGradient();
  struct Case {
    const char* name;
    layer::Layer child;
    const char* wantErr;
  } const cases[] = {
      {"gradient point without braces", badStyle, "input does not match format"},
      {"bitmap with empty clipping mask", brokenBitmap(), "unexpected EOF"},
      {"the same inside a group", withChildren(inputOf("group"), {hotspot("ok"), brokenBitmap()}),
       "unexpected EOF"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A good hotspot goes first, so the failure is met when part of the child list has already
    // been converted.
    auto got = ConvertArtboardLayer(withChildren(inputOf("artboard"), {hotspot("a"), tc.child}));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), tc.wantErr);
  }
}

// All three shapes must give ErrEmptyGroupLayer, which is the error that lets a parent drop the
// group. In the last one the path is skipped as unknown and the inner group as empty, leaving the
// outer group with nothing.
TEST(ConvertGroupLayer, EmptyGroups) {
  struct Case {
    const char* name;
    layer::Layer group;
  } const cases[] = {
      {"no layers key", inputOf("group")},
      {"no children", withChildren(inputOf("group"), {})},
      {"every child skipped",
       withChildren(inputOf("group"), {inputOf("path"), withChildren(inputOf("group"), {})})},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = ConvertGroupLayer(tc.group);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(support::Is(got.error(), ErrEmptyGroupLayer)) << got.error().message();
  }
}

TEST(ConvertGroupLayer, KeepsChildrenAndLayout) {
  layer::Layer in = withChildren(inputOf("group", "G"), {inputOf("path"), hotspot("h")});
  in.groupLayout = R"({ "_class": "MSImmutableInferredGroupLayout" })";
  auto got = ConvertGroupLayer(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->base.cls, "MSLayerGroup");
  EXPECT_EQ(got->base.objectID, "G");
  EXPECT_EQ(idsOf(*got), (std::vector<std::string>{"h"}));
  // A group carries this text over unchanged, blanks included, whereas an artboard drops it.
  EXPECT_EQ(got->groupLayout, in.groupLayout);
}

// Runs fn on a thread with a stack of the given size.
void runOnStack(size_t bytes, void (*fn)(void*), void* arg) {
  // This record lives on the caller's stack. It stays valid for the new thread because
  // pthread_join below returns only when that thread has finished.
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_attr_t attr;
  // A failed ASSERT returns from this helper only, and the calling test carries on. A caller
  // therefore needs a result that reads as failure until fn has run, as Outcome::ok does.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer pthread_create
  // takes; the record travels through the void pointer instead.
  auto start = [](void* p) -> void* {
    auto* c = static_cast<Call*>(p);
    c->fn(c->arg);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, start, &call), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

#if defined(__SANITIZE_ADDRESS__)
// Address sanitizer makes stack frames larger, so the stack limit grows with it. GCC announces it
// with this macro, while Clang is asked through __has_feature in the next branch.
constexpr size_t kStackScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested, not joined with &&, because a preprocessor without __has_feature could not
// parse the call.
constexpr size_t kStackScale = 4;
#else
constexpr size_t kStackScale = 1;
#endif
#else
constexpr size_t kStackScale = 1;
#endif

// Runs the tasks on two threads, last task first, so that children are
// converted out of order and at the same time. Counts the tasks it ran.
struct TwoThreads {
  std::atomic<size_t> ran{0};
  // The lambda captures this, so the object must stay where it was built; the atomic member
  // already rules out copying and moving it. ConvertLayer gets a pointer to this field.
  ParallelFor run = [this](size_t n, const std::function<void(size_t)>& task) {
    std::atomic<size_t> next{0};
    auto drain = [&] {
      // next++ gives each index to exactly one of the two threads, and n - 1 - i turns the order
      // round: with n = 3 the tasks start from 2, then 1, then 0. Each thread draws one number
      // past the end and leaves on it.
      for (size_t i; (i = next++) < n;) {
        task(n - 1 - i);
        ++ran;
      }
    };
    std::thread other(drain);
    drain();
    // The join must come before the return: the other thread uses next and task by reference, and
    // the caller may rely on every task being finished.
    other.join();
  };
};

// Keeps the texts that input layers point into.
layer::Text keep(std::string s) {
  // A deque does not move its elements when it grows at the end, so texts handed out earlier stay
  // valid; in a vector, growth could move short strings and break them. There is no lock, so
  // inputs are built on one thread, before the conversion starts.
  static std::deque<std::string> texts;
  return texts.emplace_back(std::move(s));
}

// A group of n hotspots, with a child left out (unknown class) and an
// empty group among them.
layer::Layer groupOf(const std::string& id, int n) {
  layer::Vec<layer::Layer> children;
  for (int i = 0; i < n; ++i) {
    // For n = 300 the path goes in before hotspot 3 and the empty group before hotspot 150, so 302
    // children go in and 300 come out. The path appears only when n is at least 4.
    if (i == 3) children.push_back(inputOf("path", "unknown"));
    if (i == n / 2) children.push_back(inputOf("group", "empty"));
    children.push_back(hotspot(keep(id + "." + std::to_string(i))));
  }
  return withChildren(inputOf("group", keep(id)), std::move(children));
}

// Encoding lets a test compare two whole trees in one step. A failed encoding becomes a text of
// its own, so its message shows up in the comparison.
std::string encoded(const sketch::Layer& l) {
  auto text = sketch::EncodeLayerFile(l);
  return text.ok() ? *text : "error: " + std::string(text.error().message());
}

// Children converted as parallel tasks (and, in a large child, its own
// children in turn) give the very tree of the one-by-one rule, and the
// same first error in child order.
TEST(ConvertLayer, ParallelChildrenMatchTheChildRule) {
  layer::Layer badStyle = badGradient();

  layer::Layer large = withChildren(
      inputOf("artboard", "top"),
      {groupOf("a", 300), hotspot("b"), inputOf("path", "c"), groupOf("d", 40), groupOf("e", 5)});
  // Two children fail with different messages: f through its gradient, then h through its bitmap.
  // TwoThreads starts from the last task, so h can fail before f is reached, yet the error of f
  // must be the one returned.
  layer::Layer failing = withChildren(
      inputOf("artboard", "top"),
      {groupOf("a", 300), withChildren(inputOf("group", "f"), {hotspot("f.0"), badStyle}),
       groupOf("g", 10), withChildren(inputOf("group", "h"), {brokenBitmap()})});
  layer::Layer small = withChildren(inputOf("artboard", "top"), {groupOf("a", 20), hotspot("b")});
  struct Case {
    const char* name;
    const layer::Layer& in;
    bool handedOut;
  } const cases[] = {
      {"large artboard", large, true},
      {"first fatal error in child order", failing, true},
      {"small artboard stays on one thread", small, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The call without a runner sets the expected result, so the table needs no expected trees or
    // messages.
    auto want = ConvertLayer(tc.in);
    TwoThreads threads;
    auto got = ConvertLayer(tc.in, &threads.run);
    ASSERT_EQ(got.ok(), want.ok());
    if (want.ok()) {
      EXPECT_EQ(encoded(*got), encoded(*want));
    } else {
      EXPECT_EQ(got.error().message(), want.error().message());
    }
    // ran stays 0 unless ConvertLayer hands tasks to the runner, which shows whether the input was
    // large enough to be split.
    EXPECT_EQ(threads.ran > 0, tc.handedOut);
  }
  // The loop only proves that both ways agree; this pins down the message, which is that of f and
  // not that of h.
  auto failed = ConvertLayer(failing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "input does not match format");
}

// With tree memory, every part of the tree comes from it, those that tasks
// make on another thread included, and the tree is the same as without.
// Every task runs on a thread of its own here.
TEST(ConvertLayer, PartsComeFromTheGivenMemory) {
  layer::Layer large = withChildren(inputOf("artboard", "top"),
                                    {groupOf("a", 300), hotspot("b"), groupOf("d", 40)});
  auto want = ConvertLayer(large);
  ASSERT_TRUE(want.ok());
  // Without tree memory the allocator reports null, so the pointer checks below do tell the two
  // modes apart.
  EXPECT_EQ(want->base.objectID.get_allocator().memory(), nullptr);
  std::atomic<size_t> ran{0};
  ParallelFor elsewhere = [&](size_t n, const std::function<void(size_t)>& task) {
    for (size_t i = 0; i < n; ++i) {
      // The thread is joined before the next one starts, so tasks never overlap, yet each
      // allocates away from the calling thread.
      std::thread([&] { task(i); }).join();
      ++ran;
    }
  };
  // Declared before got, so it is destroyed after the tree whose parts live in it.
  sketch::TreeMemory memory;
  auto got = ConvertLayer(large, &elsewhere, &memory);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(encoded(*got), encoded(*want));
  EXPECT_GT(ran, 0u);
  size_t nonEmpty = 0;
  // The walk keeps its own list of layers still to visit. The pointers stay valid because the tree
  // is not changed meanwhile.
  std::vector<const sketch::Layer*> todo{&*got};
  while (!todo.empty()) {
    const sketch::Layer* l = todo.back();
    todo.pop_back();
    EXPECT_EQ(l->base.objectID.get_allocator().memory(), &memory) << l->base.objectID;
    if (l->base.style.fills) EXPECT_EQ(l->base.style.fills->get_allocator().memory(), &memory);
    // Hotspots have no children, so their lists are neither checked nor counted.
    if (!l->layers || l->layers->empty()) continue;
    ++nonEmpty;
    EXPECT_EQ(l->layers->get_allocator().memory(), &memory) << l->base.objectID;
    for (const sketch::Layer& child : *l->layers) todo.push_back(&child);
  }
  // The three are the artboard and the groups a and d; the empty groups that groupOf plants have
  // been dropped.
  EXPECT_EQ(nonEmpty, 3u);
  EXPECT_GT(memory.reserved(), 0u);
}

// The deepest tree the page reader lets through (about 5000 nested layers)
// converts, and is freed, within a few megabytes of stack: each nesting
// level must cost a small frame, never whole-layer temporaries.
TEST(ConvertLayer, DeeplyNestedContainers) {
  // The trees are built and freed on the small stack, so only these copied results reach the
  // checks that run afterwards on the test's own thread.
  struct Outcome {
    bool ok = false;
    std::string error;
    int depth = 0;
    std::string leaf;
  } outcome;
  // At scale 1, 4 MiB shared by 5000 levels leaves about 838 bytes of stack for each level.
  // Building and freeing both trees happens on this stack too, so their destructors are held to
  // the same limit.
  runOnStack(
      4 * 1024 * 1024 * kStackScale,
      [](void* p) {
        auto& o = *static_cast<Outcome*>(p);
        constexpr int kDepth = 5000;
        layer::Layer tree = hotspot("leaf");
        // The tree grows from the inside out: each step moves the tree so far into a new
        // container, which avoids copying it level by level. The leaf's parent is an artboard (i =
        // 0) and the outermost layer is a group (i = 4999).
        for (int i = 0; i < kDepth; ++i) {
          layer::Layer container = inputOf(i % 2 ? "group" : "artboard");
          container.layers.emplace().push_back(std::move(tree));
          tree = std::move(container);
        }
        auto got = ConvertLayer(tree);
        o.ok = got.ok();
        if (!got.ok()) {
          o.error = got.error().message();
          return;
        }
        const sketch::Layer* l = &*got;
        // A loop goes down the tree, so the check itself needs no stack per level. The leaf's lack
        // of children ends it.
        while (l->layers && !l->layers->empty()) {
          l = &l->layers->front();
          ++o.depth;
        }
        o.leaf = l->base.objectID;
      },
      &outcome);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.depth, 5000);
  EXPECT_EQ(outcome.leaf, "leaf");
}

}  // namespace
}  // namespace convert
