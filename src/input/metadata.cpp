// The "meta.json" parser.
#include "input/metadata.h"

#include "input/decode.h"

namespace metadata {

using layer::AsText;
using layer::field;
using layer::FieldTable;
using layer::nested;

// Tables of the header's records; found by the decoder through their
// namespace.
static const FieldTable<Artboard>& fieldsOf(Artboard*) {
  // Built on the first call and returned by reference afterwards, so later calls share one table.
  static const FieldTable<Artboard> table{
      field<&Artboard::name, AsText>("name"),
  };
  return table;
}

static const FieldTable<Page>& fieldsOf(Page*) {
  static const FieldTable<Page> table{
      field<&Page::name, AsText>("name"),
      field<&Page::artboards>("artboards"),
  };
  return table;
}

// The info's keys sit at the top level of the file, before the others.
static const FieldTable<Metadata>& fieldsOf(Metadata*) {
  // A `nested` entry names two members, the outer record and the field inside it: a top-level
  // "build" of 7 ends up in `info.build`, with no "info" object in the JSON.
  static const FieldTable<Metadata> table{
      nested<&Metadata::info, &Info::app, AsText>("app"),
      nested<&Metadata::info, &Info::commit, AsText>("commit"),
      nested<&Metadata::info, &Info::build>("build"),
      nested<&Metadata::info, &Info::appVersion, AsText>("appVersion"),
      nested<&Metadata::info, &Info::variant, AsText>("variant"),
      nested<&Metadata::info, &Info::version>("version"),
      field<&Metadata::autosaved>("autosaved"),
      field<&Metadata::saveHistory, AsText>("saveHistory"),
      field<&Metadata::pagesAndArtboard>("pagesAndArtboards"),
      field<&Metadata::fonts, AsText>("fonts"),
  };
  return table;
}

namespace {

// Owns neither the payload bytes, the arena nor the tape; it only carries them from New to Parse.
class MetadataParser final : public Parser {
 public:
  MetadataParser(std::string_view payload, layer::Arena& arena, json::Tape* tape)
      : payload_(payload), arena_(arena), tape_(tape) {}

  support::Result<Metadata> Parse() override {
    // Fresh for each call, so nothing carries over from an earlier parse; the integers start at 0
    // and the page map starts absent.
    Metadata m;
    support::Error err = tape_ ? layer::Decode(payload_, *tape_, arena_, m)
                               : layer::Decode(payload_, arena_, m);
    // Returned ahead of `m`, so a partly filled record never reaches the caller.
    if (err) return err;
    return m;
  }

 private:
  std::string_view payload_;
  layer::Arena& arena_;
  // Null when the caller gave no tape, which selects the decode overload without one.
  json::Tape* tape_;
};

}  // namespace

std::unique_ptr<Parser> New(std::string_view payload, layer::Arena& arena, json::Tape* tape) {
  return std::make_unique<MetadataParser>(payload, arena, tape);
}

}  // namespace metadata
