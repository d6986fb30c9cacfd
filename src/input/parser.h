// Layer tree parser and page parser.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/arena.h"
#include "input/layer.h"
#include "support/json_reader.h"
#include "support/result.h"

namespace layer {

/// The sizes a payload's bitmaps carry, by image reference: the first bitmap
/// of the payload to use a reference decides them for every later one.
struct ImageSizes {
  struct Size {
    uint64_t width = 0;
    uint64_t height = 0;
  };
  std::unordered_map<Text, Size> byRef;
  /// Where references are copied to when they may outlive the trees they
  /// come from; null: they are kept as views.
  Arena* texts = nullptr;
};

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

/// The top-level layers of a page, as ParseTopLayers leaves them.
///
/// A page of many small top-level layers would take several times its JSON
/// in layer records if its trees were all decoded at once. Such a page is
/// decoded one top-level tree at a time instead: the parse decodes and
/// walks every tree in document order, with the same errors and warnings
/// as a whole decode, but keeps only where each one is in the tape; Get
/// decodes a tree again when it is converted. The tape and the page's JSON
/// must then stay alive with the layers (keepsTape).
class TopLayers {
 public:
  TopLayers();
  ~TopLayers();
  TopLayers(TopLayers&&) noexcept;
  TopLayers& operator=(TopLayers&&) noexcept;

  std::size_t size() const { return tape_ ? tokens_.size() : decoded_.size(); }
  /// The number of layers in tree i, itself included.
  std::size_t treeSize(std::size_t i) const { return sizes_[i]; }
  /// True when trees are decoded from the tape by Get.
  bool keepsTape() const { return tape_ != nullptr; }
  /// Top-level layer i: the one decoded with the page, or decoded into
  /// holder, its lists and texts in scratch (which must outlive its use).
  /// Safe from several threads at once, each with its own holder and
  /// scratch.
  const layer::Layer& Get(std::size_t i, layer::Arena& scratch, layer::Layer& holder) const;

 private:
  friend support::Result<TopLayers> ParseTopLayers(std::string_view, layer::Arena&, json::Tape&);
  void takeDecoded(layer::Vec<layer::Layer>&& layers);

  layer::Vec<layer::Layer> decoded_;
  std::vector<std::size_t> sizes_;
  std::vector<uint32_t> tokens_;
  const json::Tape* tape_ = nullptr;
  std::unique_ptr<layer::ImageSizes> images_;
};

/// Tokenizes payload into tape and decodes the page's top-level layers (see
/// TopLayers), with the errors and warnings of page::Parser::Parse. The
/// page's lists, and its JSON when the caller puts it there, are in arena;
/// payload and arena must outlive the result, and so must tape when the
/// result keepsTape().
support::Result<TopLayers> ParseTopLayers(std::string_view payload, layer::Arena& arena,
                                          json::Tape& tape);

}  // namespace page
