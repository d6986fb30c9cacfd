// Dispatch by input class, and the child conversion rule of containers.
#include "convert/convert.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/errors.h"
#include "convert/internal.h"

namespace convert {
namespace {

using InPlace = support::Error (*)(const layer::Layer&, sketch::Layer&);
using Returning = support::Result<sketch::Layer> (*)(const layer::Layer&);

// Leaves and the rarer containers go through their Result-returning form.
// Kept out of line so that the whole-layer Result lives in this short-lived
// frame, not in the frame of every nesting level of the tree.
[[gnu::noinline]] support::Error intoSlot(Returning convert, const layer::Layer& l,
                                          sketch::Layer& out) {
  support::Result<sketch::Layer> r = convert(l);
  if (!r.ok()) return r.error();
  out = std::move(r).value();
  return {};
}

template <Returning convert>
support::Error viaResult(const layer::Layer& l, sketch::Layer& out) {
  return intoSlot(convert, l, out);
}

struct Route {
  std::string_view inputClass;
  InPlace convert;
};

// Input classes are compared byte for byte; a class that only differs in
// letter case is not a layer kind here.
constexpr Route kRoutes[] = {
    {"artboard", ConvertArtboardLayerInto},
    {"group", ConvertGroupLayerInto},
    {"shapeGroup", viaResult<ConvertGroupPathLayer>},
    {"bitmap", viaResult<ConvertBitmapLayer>},
    {"text", viaResult<ConvertTextLayer>},
    {"symbolMaster", viaResult<ConvertSymbolMasterLayer>},
    {"symbolInstance", viaResult<ConvertSymbolInstanceLayer>},
    {"slice", viaResult<ConvertSliceLayer>},
    {"MSImmutableHotspotLayer", viaResult<ConvertHotspotLayer>},
    {"rectangle", viaResult<ConvertShapeLayer>},
    {"triangle", viaResult<ConvertShapeLayer>},
    {"polygon", viaResult<ConvertShapeLayer>},
    {"oval", viaResult<ConvertShapeLayer>},
    {"star", viaResult<ConvertShapeLayer>},
    {"shapePath", viaResult<ConvertShapeLayer>},
};

// Making, growing and shrinking the list stay out of line too: inlined,
// their moves and destructions of whole layers would sit in the frame of
// every level.
[[gnu::noinline]] sketch::Layer& appendSlot(sketch::Vector<sketch::Layer>& list,
                                           size_t expected) {
  if (list.capacity() == 0) list.reserve(expected);
  return list.emplace_back();
}

[[gnu::noinline]] void dropLast(sketch::Vector<sketch::Layer>& list) { list.pop_back(); }

support::Error convertLayerInto(const layer::Layer& l, sketch::Layer& out) {
  for (const Route& route : kRoutes) {
    if (route.inputClass == l.base.cls) return route.convert(l, out);
  }
  return ErrUnknownLayerClass;
}

// A layer whose tree holds at least this many layers has its children
// converted as parallel tasks; below it, handing them out costs more than
// it saves.
constexpr size_t kParallelLayers = 256;

// True when l has several children and its tree holds at least
// kParallelLayers layers.
bool worthSplitting(const layer::Layer& l) {
  return l.layers && l.layers->size() >= 2 &&
         layer::TreeSize(l, kParallelLayers) >= kParallelLayers;
}

// The children list that ConvertLayer hands to a ParallelFor, and that
// ParallelFor, for the one conversion running on this thread. Only the list
// itself matches: its children's own lists convert as usual.
thread_local const layer::List<layer::Layer>* parallelList = nullptr;
thread_local const ParallelFor* parallelRunner = nullptr;

// Sets both, and the tree memory, for one conversion; the thread's earlier
// values come back after it, as a task may run on a thread that is itself
// converting a layer.
class ConversionScope {
 public:
  ConversionScope(const layer::List<layer::Layer>* list, const ParallelFor* runner,
                  sketch::TreeMemory* memory)
      : list_(parallelList), runner_(parallelRunner), memory_(memory) {
    parallelList = list;
    parallelRunner = runner;
  }
  ~ConversionScope() {
    parallelList = list_;
    parallelRunner = runner_;
  }
  ConversionScope(const ConversionScope&) = delete;
  ConversionScope& operator=(const ConversionScope&) = delete;

 private:
  const layer::List<layer::Layer>* list_;
  const ParallelFor* runner_;
  sketch::TreeScope memory_;
};

// The child rule with each child a task: every child is converted in its
// own slot, then the list keeps the converted ones in order and fails with
// the first error that is not skippable, as the one-by-one rule does.
[[gnu::noinline]] support::Error convertChildrenParallel(const layer::Vec<layer::Layer>& children,
                                                         sketch::Vector<sketch::Layer>& list,
                                                         const ParallelFor& parallel) {
  size_t n = children.size();
  list.resize(n);
  std::vector<support::Error> errors(n);
  sketch::TreeMemory* memory = sketch::CurrentTreeMemory();
  parallel(n, [&](size_t i) {
    // A large child hands out its own children in turn. Its parts go where
    // the rest of the tree's go, whichever thread runs the task.
    const layer::Layer& child = children[i];
    bool split = worthSplitting(child);
    ConversionScope scope(split ? &child.layers : nullptr, split ? &parallel : nullptr, memory);
    errors[i] = convertLayerInto(child, list[i]);
  });
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (errors[i]) {
      if (!IsSkippable(errors[i])) return errors[i];
      continue;
    }
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  return {};
}

}  // namespace

[[gnu::noinline]] sketch::Vector<sketch::Layer>& StartChildren(sketch::LayerList& out) {
  return out.emplace();
}

support::Result<sketch::Layer> ConvertLayer(const layer::Layer& l, const ParallelFor* parallel,
                                            sketch::TreeMemory* memory) {
  bool split = parallel && worthSplitting(l);
  ConversionScope scope(split ? &l.layers : nullptr, split ? parallel : nullptr, memory);
  // On the heap: a layer record is a few kilobytes, and page workers may run
  // on small stacks. Made inside the scope, so that its parts go to memory.
  auto out = std::make_unique<sketch::Layer>();
  if (support::Error err = convertLayerInto(l, *out)) return err;
  return std::move(*out);
}

support::Error ConvertChildrenInto(const layer::List<layer::Layer>& children,
                                   sketch::LayerList& out) {
  sketch::Vector<sketch::Layer>& list = StartChildren(out);
  if (!children) return {};
  if (&children == parallelList) {
    parallelList = nullptr;
    return convertChildrenParallel(*children, list, *parallelRunner);
  }
  for (const layer::Layer& child : *children) {
    // Converted straight into its place in the list; a skipped child's slot
    // is given back.
    support::Error err = convertLayerInto(child, appendSlot(list, children->size()));
    if (!err) continue;
    dropLast(list);
    if (!IsSkippable(err)) return err;
  }
  return {};
}

support::Result<sketch::Vector<sketch::Layer>> ConvertChildren(
    const layer::List<layer::Layer>& children) {
  sketch::LayerList out;
  if (support::Error err = ConvertChildrenInto(children, out)) return err;
  return std::move(*out);
}

}  // namespace convert
