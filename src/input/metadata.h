// The "meta.json" parser.
#pragma once

#include <cstdint>
#include <map>
#include <memory_resource>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "input/arena.h"
#include "input/layer.h"
#include "support/json_reader.h"
#include "support/result.h"

namespace metadata {

using layer::Text;

struct Info {
  Text app;
  Text commit;
  int64_t build = 0;
  Text appVersion;
  Text variant;
  int64_t version = 0;
};

struct Artboard {
  Text name;
};

/// A map of the decoded tree: its nodes are in the tree's arena.
template <class T>
using Map = std::pmr::map<Text, T>;

struct Page {
  Text name;
  std::optional<Map<Artboard>> artboards;
};

struct Metadata {
  Info info;  // its keys sit at the top level of the object
  int64_t autosaved = 0;
  layer::List<Text> saveHistory;
  std::optional<Map<Page>> pagesAndArtboard;  // "pagesAndArtboards"
  layer::List<Text> fonts;
};

class Parser {
 public:
  virtual ~Parser() = default;
  /// Errors: decoding errors, unchanged.
  virtual support::Result<Metadata> Parse() = 0;
};

/// payload and arena must outlive the parser and its results. The tokens go
/// to tape when one is given (a tape kept for reuse), else to a tape of the
/// parse's own.
std::unique_ptr<Parser> New(std::string_view payload, layer::Arena& arena,
                            json::Tape* tape = nullptr);

}  // namespace metadata
