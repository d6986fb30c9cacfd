// Groups: containers that exist only for their children.
#include <memory>
#include <string>
#include <utility>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"

namespace convert {
namespace {

constexpr std::string_view InputGroupClass = "group";
constexpr std::string_view GroupClass = "MSLayerGroup";

// Out of line so that the recursion through the children does not carry the
// base layer temporaries.
[[gnu::noinline]] support::Error finishGroup(const layer::Layer& l, sketch::Layer& out) {
  auto base = NewBaseLayer(GroupClass, l);
  if (!base.ok()) return base.error();
  out.base = std::move(base).value();
  out.groupLayout = l.groupLayout;
  return {};
}

}  // namespace

support::Error ConvertGroupLayerInto(const layer::Layer& l, sketch::Layer& out) {
  if (l.base.cls != InputGroupClass) return ErrLayerIsNotGroupLayer;
  // A group with nothing to show is dropped by its container (the error is
  // skippable), whether it had no children or none of them converted.
  if (!l.layers || l.layers->empty()) return ErrEmptyGroupLayer;
  if (support::Error err = ConvertChildrenInto(l.layers, out.layers)) return err;
  if (out.layers->empty()) return ErrEmptyGroupLayer;
  return finishGroup(l, out);
}

support::Result<sketch::Layer> ConvertGroupLayer(const layer::Layer& l) {
  auto out = std::make_unique<sketch::Layer>();
  if (support::Error err = ConvertGroupLayerInto(l, *out)) return err;
  return std::move(*out);
}

}  // namespace convert
