// Layer conversion: input layers to output layers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/layer.h"
#include "input/metadata.h"
#include "output/sketch.h"
#include "support/result.h"

namespace convert {

/// Runs task(0) … task(n - 1) and returns once all of them have run. An
/// implementation may run several at once, on other threads.
using ParallelFor =
    std::function<void(std::size_t n, const std::function<void(std::size_t)>& task)>;

/// Converts one input layer by its class. Errors: ErrUnknownLayerClass for a
/// class without a converter, and whatever the kind's converter returns.
///
/// With parallel, the children of a large layer are converted through it,
/// each child a task; the result is the same as without. With memory, the
/// tree's parts are made in it, whichever thread converts them, and it must
/// outlive the result; without, they are made on the heap.
support::Result<sketch::Layer> ConvertLayer(const layer::Layer& l,
                                            const ParallelFor* parallel = nullptr,
                                            sketch::TreeMemory* memory = nullptr);

/// The fields every output layer carries. Errors: those of NewStyle.
support::Result<sketch::BaseLayer> NewBaseLayer(sketch::ObjectClass cls, const layer::Layer& l);

/// Converts a style. Errors: geometry text errors of gradients and blur.
support::Result<sketch::Style> NewStyle(const layer::Style& s);

/// Rewrites image references of the tree into URLs under prefix, and the
/// overrides of symbol instances into the output form. Call exactly once per
/// tree.
void DecorateImagePaths(std::string_view prefix, sketch::Layer& l);

/// Positions of the bitmaps of a file's top layer (and of the top layer
/// itself when it is an artboard or symbol master).
std::map<std::string, sketch::BitmapBound> GetBitmapBounds(const sketch::Layer& top);

/// Image references of the bitmaps of a file's top layer.
std::map<std::string, sketch::ImageResult> GetImageResults(const sketch::Layer& top);

/// Fonts of a file (always empty).
std::map<std::string, sketch::Font> GetFonts();

/// For each written file id, the symbol id of the symbol master it holds.
/// Shared by all page workers; every access takes its own mutex.
class LayerSymbolMasterMap {
 public:
  /// Records the last symbol master (depth first) of tree under artboardID.
  /// True when tree holds one (and so something was recorded).
  bool FindAllSymbolMasterIDs(std::string_view artboardID, const sketch::Layer& tree);
  /// The symbol id recorded for layerID, if any.
  std::optional<std::string> FindByLayerID(std::string_view layerID) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> data_;
};

/// Builds the metadata file record. Never fails in practice.
support::Result<sketch::Metadata> ConvertMetadata(const metadata::Metadata& meta,
                                                  const LayerSymbolMasterMap& lsmm,
                                                  const std::vector<sketch::Library>& libraries);

}  // namespace convert
