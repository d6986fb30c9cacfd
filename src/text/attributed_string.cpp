// The attributed string of a text layer: the choice between the archived
// form and the JSON form, and the JSON form itself.
#include <string>

#include "support/log.h"
#include "text/text.h"

namespace text {

support::Result<sketch::AttributedString> NewAttributedString(const layer::Layer& l) {
  // A text layer whose JSON carries no text fields converts like one whose
  // fields are all empty.
  static const layer::AttributedString kNoText;
  const layer::AttributedString& a = l.textLayer ? l.textLayer->attributedString : kNoText;
  if (!a.archivedAttributedString.archive.empty()) return NewBPlistAttributedString(l);
  if (!a.string.empty()) {
    if (a.attributes && !a.attributes->empty()) return NewJSONAttributedString(l);
  } else if (logging::HasLogger()) {
    logging::Warn("text layer " + std::string(l.base.objectID) +
                  " is missing attributtedString object");
  }
  return sketch::AttributedString{};
}

sketch::AttributedString NewJSONAttributedString(const layer::Layer& l) {
  sketch::AttributedString out;
  out.cls = "attributedString";
  auto& attributes = out.attributes.emplace();
  if (!l.textLayer) return out;
  const layer::AttributedString& a = l.textLayer->attributedString;
  out.string = a.string;
  if (a.attributes) {
    attributes.reserve(a.attributes->size());
    for (const auto& attr : *a.attributes) attributes.push_back(NewStringAttribute(attr));
  }
  return out;
}

sketch::StringAttribute NewStringAttribute(const layer::StringAttribute& a) {
  sketch::StringAttribute out;
  out.cls = "stringAttribute";
  out.location = a.location;
  out.length = a.length;
  out.attributes = NewStringAttributeAttribute(a.attributes);
  return out;
}

}  // namespace text
