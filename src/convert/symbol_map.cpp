// LayerSymbolMasterMap: which symbol each written file holds.
#include <vector>

#include "convert/convert.h"

namespace convert {
namespace {

constexpr std::string_view SymbolMasterClass = "MSSymbolMaster";

}  // namespace

bool LayerSymbolMasterMap::FindAllSymbolMasterIDs(std::string_view artboardID,
                                                  const sketch::Layer& tree) {
  bool recorded = false;
  // Pre-order, children in list order, with an explicit stack: the walk
  // order decides which master wins when a tree holds several (the last
  // one), and the stack keeps deep trees off the call stack.
  std::vector<const sketch::Layer*> pending{&tree};
  while (!pending.empty()) {
    const sketch::Layer* l = pending.back();
    pending.pop_back();
    if (l->base.cls == SymbolMasterClass && l->symbol && !l->symbol->symbolID.empty()) {
      // Locked per write: the walk itself reads only this worker's tree.
      std::lock_guard<std::mutex> lock(mu_);
      recorded = true;
      auto it = data_.find(artboardID);
      if (it == data_.end()) {
        data_.emplace(std::string(artboardID), l->symbol->symbolID);
      } else {
        it->second = l->symbol->symbolID;
      }
    }
    if (l->layers) {
      for (auto it = l->layers->rbegin(); it != l->layers->rend(); ++it) pending.push_back(&*it);
    }
  }
  return recorded;
}

std::optional<std::string> LayerSymbolMasterMap::FindByLayerID(std::string_view layerID) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = data_.find(layerID);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

}  // namespace convert
