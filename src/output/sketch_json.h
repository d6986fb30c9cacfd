// JSON form of the output records.
//
// Each record has one writer that lists its keys in file order, one per
// line, with each omission rule on the line it applies to. Maps are written
// with their keys in ascending byte order.
#pragma once

#include <string>

#include "output/sketch.h"
#include "support/json_writer.h"
#include "support/result.h"

namespace sketch {

void WriteLayer(json::Writer& w, const Layer& l);
void WriteStyle(json::Writer& w, const Style& s);
void WriteColor(json::Writer& w, const Color& c);
void WriteImage(json::Writer& w, const Image& i);
void WriteOverrideItem(json::Writer& w, const OverrideItem& o);
void WriteOverrideValueRef(json::Writer& w, const OverrideValueRef& r);
void WriteMetadata(json::Writer& w, const Metadata& m);

/// The whole file content for a layer: one JSON value and a line feed.
/// Fails (json::ErrUnsupportedValue / json::ErrInvalidRawJSON, wrapped) when
/// a number is NaN or infinite or a raw text is not valid JSON.
support::Result<std::string> EncodeLayerFile(const Layer& l);
/// The same, streamed: the text goes to sink in parts, each of at least
/// spillAt bytes but the last, cut between layers. buffer holds the part
/// being written; its capacity is kept, so a worker that writes many files
/// reuses one buffer. On error, sink may already have had part of the file.
support::Error EncodeLayerFile(const Layer& l, json::Buffer& buffer, const json::Writer::Sink& sink,
                               size_t spillAt);

/// The JSON text of a shared style list, to be set as
/// ExtensionExtraLayer::sharedStylesJSON next to the list itself.
support::Result<std::string> EncodeSharedStyles(const std::vector<SharedStyle>& styles);
/// The same, encoded into buffer (emptied first), where the text is left.
support::Error EncodeSharedStyles(const std::vector<SharedStyle>& styles, json::Buffer& buffer);

/// The whole metadata file content: one JSON value and a line feed.
support::Result<std::string> EncodeMetadataFile(const Metadata& m);
/// The same, streamed as EncodeLayerFile streams a layer file (cut between
/// pages).
support::Error EncodeMetadataFile(const Metadata& m, json::Buffer& buffer,
                                  const json::Writer::Sink& sink, size_t spillAt);

}  // namespace sketch
