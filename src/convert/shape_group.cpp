// Shape groups: a boolean combination of shapes, converted by the shape
// rules all the way down.
#include <memory>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"

namespace convert {
namespace {

constexpr std::string_view ShapeGroupClass = "MSShapeGroup";

// A plain group inside a shape group is part of the shape and is written as
// a shape group too.
bool isShapeGroupClass(std::string_view cls) { return cls == "shapeGroup" || cls == "group"; }

// The out-of-line steps below keep their temporaries (a whole layer, a base
// layer) off the frame that recurses, so nesting stays cheap on the stack.

[[gnu::noinline]] void convertShapeInto(const layer::Layer& l, sketch::Layer& slot) {
  auto shape = ConvertShapeLayer(l);
  if (shape.ok()) slot = std::move(shape).value();
}

[[gnu::noinline]] void clearSlot(sketch::Layer& slot) { slot = sketch::Layer(); }

[[gnu::noinline]] support::Error setBase(const layer::Layer& l, sketch::Layer& out) {
  auto base = NewBaseLayer(ShapeGroupClass, l);
  if (!base.ok()) return base.error();
  out.base = std::move(base).value();
  return {};
}

support::Error convertShapeGroupInto(const layer::Layer& l, sketch::Layer& out) {
  if (!isShapeGroupClass(l.base.cls)) return ErrLayerIsNotShapeGroupLayer;
  // One slot per input child. A child that fails keeps an empty record
  // (every field empty, class included) in its slot, and its error is
  // dropped: a broken part never costs the whole shape.
  sketch::Vector<sketch::Layer>& children = StartChildren(out.layers);
  if (l.layers) {
    children.resize(l.layers->size());
    for (size_t i = 0; i < children.size(); ++i) {
      const layer::Layer& child = (*l.layers)[i];
      if (isShapeGroupClass(child.base.cls)) {
        if (convertShapeGroupInto(child, children[i])) clearSlot(children[i]);
      } else {
        convertShapeInto(child, children[i]);
      }
    }
  }
  // The input's group layout is not carried over.
  return setBase(l, out);
}

}  // namespace

support::Result<sketch::Layer> ConvertGroupPathLayer(const layer::Layer& l) {
  auto out = std::make_unique<sketch::Layer>();
  if (support::Error err = convertShapeGroupInto(l, *out)) return err;
  return std::move(*out);
}

}  // namespace convert
