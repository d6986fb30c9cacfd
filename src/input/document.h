// The "document.json" parser: shared styles and foreign symbols.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "input/arena.h"
#include "input/layer.h"
#include "support/json_reader.h"
#include "support/result.h"

namespace document {

using layer::Text;

struct SharedStyle {
  Text objectID;      // "do_objectID"
  Text name;          // "name"
  layer::Style style; // "value"
};

struct ForeignSharedStyle {
  Text libraryID;     // "libraryID"
  Text libraryName;   // "sourceLibraryName"
  SharedStyle style;  // "localSharedStyle"
};

struct ForeignSymbol {
  Text libraryID;
  Text sourceLibraryName;
  Text symbolMasterName;
  Text symbolID;
  bool isOriginalMaster = false;
  layer::Layer symbolMasterDefinition;
};

struct ParseResult {
  std::vector<ForeignSymbol> foreignSymbols;
  layer::Vec<SharedStyle> layerStyles;
  layer::Vec<ForeignSharedStyle> foreignLayerStyles;
  layer::Vec<SharedStyle> textStyles;
  layer::Vec<ForeignSharedStyle> foreignTextStyles;
};

class Parser {
 public:
  virtual ~Parser() = default;
  /// Errors: decoding errors of the document or of a foreign symbol record
  /// (unchanged), ErrUnknownObjectClass for a record of another class.
  virtual support::Result<ParseResult> Parse() = 0;
};

/// payload and arena must outlive the parser and its results. The tokens
/// of the document and of its foreign symbol records go to tape when one
/// is given (a tape kept for reuse), else to tapes of the parse's own.
std::unique_ptr<Parser> New(std::string_view payload, layer::Arena& arena,
                            json::Tape* tape = nullptr);

}  // namespace document
