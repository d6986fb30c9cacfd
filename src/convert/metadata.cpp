// The metadata file record: meta.json, the symbol masters recorded while
// the pages were written, the libraries and the converter's version.
#include <string>
#include <utility>

#include "convert/convert.h"
#include "support/version.h"

namespace convert {
namespace {

std::optional<std::vector<std::string>> copyTexts(
    const layer::List<layer::Text>& in) {
  if (!in) return std::nullopt;
  return std::vector<std::string>(in->begin(), in->end());
}

}  // namespace

support::Result<sketch::Metadata> ConvertMetadata(const metadata::Metadata& meta,
                                                  const LayerSymbolMasterMap& lsmm,
                                                  const std::vector<sketch::Library>& libraries) {
  sketch::Metadata out;
  out.info = sketch::Info{
      .app = std::string(meta.info.app),
      .commit = std::string(meta.info.commit),  // the saving application's, not ours
      .build = meta.info.build,
      .appVersion = std::string(meta.info.appVersion),
      .variant = std::string(meta.info.variant),
      .version = meta.info.version,
  };
  out.autosaved = meta.autosaved;
  out.saveHistory = copyTexts(meta.saveHistory);

  // Always an object, even when meta.json lists no pages or a page lists no
  // artboards: readers index into both without checking for null.
  auto& pages = out.pagesAndArtboards.emplace();
  if (meta.pagesAndArtboard) {
    for (const auto& [pageID, page] : *meta.pagesAndArtboard) {
      sketch::Page p{.name = sketch::String(page.name), .artboards = {}};
      auto& artboards = p.artboards.emplace();
      if (page.artboards) {
        for (const auto& [artboardID, artboard] : *page.artboards) {
          std::optional<sketch::String> symbolID;
          if (auto id = lsmm.FindByLayerID(artboardID)) symbolID.emplace(*id);
          artboards.emplace(sketch::String(artboardID),
                            sketch::Artboard{.name = sketch::String(artboard.name),
                                             .symbolID = std::move(symbolID)});
        }
      }
      pages.emplace(sketch::String(pageID), std::move(p));
    }
  }

  out.fonts = copyTexts(meta.fonts);
  out.libraries = libraries;  // present, so an empty list is written []
  out.morvaneMeta = sketch::MorvaneMeta{
      .parserVersion = std::string(version::Version),
      .gitHash = std::string(version::GitHash),
  };
  return out;
}

}  // namespace convert
