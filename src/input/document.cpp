// The "document.json" parser: shared styles and foreign symbols.
#include "input/document.h"

#include <utility>

#include "input/decode.h"
#include "input/parser.h"

namespace document {

using layer::AsRaw;
using layer::AsText;
using layer::field;
using layer::FieldTable;
using layer::List;
using layer::Raw;

// Tables of the header's records; found by the decoder through their
// namespace.
static const FieldTable<SharedStyle>& fieldsOf(SharedStyle*) {
  // Built once, on the first call, and then shared by later decodes. The key index keeps the names
  // as views, so keys must outlive the table, as string literals do.
  static const FieldTable<SharedStyle> table{
      field<&SharedStyle::objectID, AsText>("do_objectID"),
      field<&SharedStyle::name, AsText>("name"),
      field<&SharedStyle::style>("value"),
  };
  return table;
}

// The local style is a whole SharedStyle, so its members go through the table above; a null there
// leaves the record with empty texts.
static const FieldTable<ForeignSharedStyle>& fieldsOf(ForeignSharedStyle*) {
  static const FieldTable<ForeignSharedStyle> table{
      field<&ForeignSharedStyle::libraryID, AsText>("libraryID"),
      field<&ForeignSharedStyle::libraryName, AsText>("sourceLibraryName"),
      field<&ForeignSharedStyle::style>("localSharedStyle"),
  };
  return table;
}

namespace {

struct SharedStyleContainer {
  List<SharedStyle> objects;
};

// The part of "document.json" that is read.
struct DocumentFile {
  List<Raw> foreignSymbols;  // kept verbatim, parsed one by one below
  // Held by value, so an absent or null container looks the same as one without "objects": in both
  // cases the list inside stays nullopt.
  SharedStyleContainer layerStyles;
  List<ForeignSharedStyle> foreignLayerStyles;
  SharedStyleContainer layerTextStyles;
  List<ForeignSharedStyle> foreignTextStyles;
};

const FieldTable<SharedStyleContainer>& fieldsOf(SharedStyleContainer*) {
  static const FieldTable<SharedStyleContainer> table{
      field<&SharedStyleContainer::objects>("objects"),
  };
  return table;
}

const FieldTable<DocumentFile>& fieldsOf(DocumentFile*) {
  static const FieldTable<DocumentFile> table{
      field<&DocumentFile::foreignSymbols, AsRaw>("foreignSymbols"),
      field<&DocumentFile::layerStyles>("layerStyles"),
      field<&DocumentFile::foreignLayerStyles>("foreignLayerStyles"),
      field<&DocumentFile::layerTextStyles>("layerTextStyles"),
      field<&DocumentFile::foreignTextStyles>("foreignTextStyles"),
  };
  return table;
}

// Moves the list out, arena allocator included, so no element is copied here; an absent list gives
// an empty one. The source stays engaged but is spent, so take each list once.
template <class T>
layer::Vec<T> take(List<T>& list) {
  return list ? std::move(*list) : layer::Vec<T>{};
}

ForeignSymbol newForeignSymbol(const layer::ParseResult& parsed, layer::Layer&& master,
                               bool isOriginalMaster) {
  ForeignSymbol s;
  s.libraryID = parsed.libraryID;
  s.sourceLibraryName = parsed.sourceLibraryName;
  s.symbolMasterName = master.Name();
  // A master without a symbol part has no id; it stays empty.
  if (master.symbol) s.symbolID = master.symbol->symbolID;
  s.isOriginalMaster = isOriginalMaster;
  // Must come after the reads of name and id above, since it empties master. Both are views into
  // the payload or the arena, so they stay valid after the move.
  s.symbolMasterDefinition = std::move(master);
  return s;
}

class DocumentParser final : public Parser {
 public:
  DocumentParser(std::string_view payload, layer::Arena& arena, json::Tape* tape)
      : payload_(payload), arena_(arena), tape_(tape) {}

  support::Result<ParseResult> Parse() override {
    DocumentFile doc;
    // The tape can be reused for the records below because doc holds no tokens: its raw texts are
    // views of the input, and everything else is already decoded.
    support::Error err = tape_ ? layer::Decode(payload_, *tape_, arena_, doc)
                               : layer::Decode(payload_, arena_, doc);
    if (err) return err;

    ParseResult result;
    for (Raw raw : take(doc.foreignSymbols)) {
      // Each record gets its own parser, so its own image cache.
      support::Result<layer::ParseResult> parsed = layer::NewParser(raw, arena_, tape_)->Parse();
      // One bad record fails the whole parse, and the symbols gathered so far are dropped.
      if (!parsed.ok()) return parsed.error();
      if (parsed->layers.empty()) continue;
      // A record that parses but is no foreign symbol is passed over.
      auto& part = parsed->layers.front().foreignSymbolLayer;
      if (!part) continue;
      // A record with both masters yields two entries, this one first with isOriginalMaster false,
      // then the original with true. Moving one master out leaves the other and the library texts
      // in parsed untouched.
      if (part->symbolMaster && !part->symbolMaster->empty()) {
        result.foreignSymbols.push_back(
            newForeignSymbol(*parsed, std::move(part->symbolMaster->front()), false));
      }
      if (part->originalMaster && !part->originalMaster->empty()) {
        result.foreignSymbols.push_back(
            newForeignSymbol(*parsed, std::move(part->originalMaster->front()), true));
      }
    }
    // The result's lists start on the default resource, and assignment does not change a pmr
    // vector's allocator. Elements are therefore moved singly into new storage, while lists nested
    // in the styles stay in the arena, which must outlive the result.
    result.layerStyles = take(doc.layerStyles.objects);
    result.foreignLayerStyles = take(doc.foreignLayerStyles);
    result.textStyles = take(doc.layerTextStyles.objects);
    result.foreignTextStyles = take(doc.foreignTextStyles);
    return result;
  }

 private:
  std::string_view payload_;
  layer::Arena& arena_;
  json::Tape* tape_;
};

}  // namespace

std::unique_ptr<Parser> New(std::string_view payload, layer::Arena& arena, json::Tape* tape) {
  return std::make_unique<DocumentParser>(payload, arena, tape);
}

}  // namespace document
