// Layer tree parser and page parser.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "input/arena.h"
#include "input/layer.h"
#include "support/json_reader.h"
#include "support/result.h"

namespace layer {

struct ParseResult {
  Text libraryID;          // empty for a page
  Text sourceLibraryName;  // empty for a page
  Vec<Layer> layers;
};

/// Parses one page file or one foreign-symbol record.
class Parser {
 public:
  virtual ~Parser() = default;
  /// Decodes and walks the payload. Errors: decoding errors (malformed JSON,
  /// wrong kinds, nesting too deep), ErrUnknownObjectClass for a root that
  /// is neither "page" nor "MSImmutableForeignSymbol". A page whose layers
  /// hold a non-layer class yields no layers and no error (with a warning).
  virtual support::Result<ParseResult> Parse() = 0;
};

/// A parser over payload with its own empty image cache. payload and arena
/// must outlive the parser and everything its Parse returns. The payload's
/// tokens go to tape when one is given (a tape kept for reuse: its memory
/// serves file after file), else to a tape of the parse's own.
std::unique_ptr<Parser> NewParser(std::string_view payload, Arena& arena,
                                  json::Tape* tape = nullptr);

}  // namespace layer

namespace page {

class Parser {
 public:
  virtual ~Parser() = default;
  /// The page's top-level layers (see layer::Parser::Parse).
  virtual support::Result<layer::Vec<layer::Layer>> Parse() = 0;
};

std::unique_ptr<Parser> New(std::string_view payload, layer::Arena& arena,
                            json::Tape* tape = nullptr);

}  // namespace page
