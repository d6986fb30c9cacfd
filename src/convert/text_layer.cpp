// Text layers; the attributed string itself is the text folder's work.
#include <utility>

#include "convert/convert.h"
#include "convert/errors.h"
#include "convert/internal.h"
#include "text/text.h"

namespace convert {
namespace {

constexpr std::string_view InputTextClass = "text";
constexpr std::string_view TextLayerClass = "MSTextLayer";

}  // namespace

// A text layer whose input carries none of the text fields converts like one
// with empty fields: an empty attributed string, then the glyph-bounds
// error of an empty text ("unexpected EOF").
support::Result<sketch::Layer> ConvertTextLayer(const layer::Layer& l) {
  if (l.base.cls != InputTextClass) return ErrLayerIsNotTextLayer;
  auto attributedString = text::NewAttributedString(l);
  if (!attributedString.ok()) return attributedString.error();
  auto base = NewBaseLayer(TextLayerClass, l);
  if (!base.ok()) return base.error();
  auto glyphBounds = NewGlyphBounds(l.textLayer ? l.textLayer->glyphBounds : std::string_view());
  if (!glyphBounds.ok()) return glyphBounds.error();

  sketch::Layer out;
  out.base = std::move(base).value();
  out.textLayer = sketch::TextLayer{
      .glyphBounds = *glyphBounds,
      .attributedString = std::move(attributedString).value(),
      .textBehaviour = l.textLayer ? l.textLayer->textBehaviour : 0,
  };
  out.layers.emplace();
  return out;
}

}  // namespace convert
