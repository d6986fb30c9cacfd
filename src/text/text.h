// Text conversion: attributed strings in either form, and string attributes.
#pragma once

#include "input/layer.h"
#include "output/sketch.h"
#include "support/result.h"

namespace text {

/// "invalid attributed string value": an archived attributed string that is
/// empty or does not have the shape of one. Containers skip a child failing
/// with it.
extern const support::Error ErrInvalidAttributedString;

/// The output attributed string of a text layer: from the archived form when
/// its `_archive` text is set, else from the JSON form; an empty record (with
/// a warning when the string is empty too) when neither is usable.
/// Errors: those of NewBPlistAttributedString.
support::Result<sketch::AttributedString> NewAttributedString(const layer::Layer& l);

/// The archived form. Errors: ErrInvalidAttributedString, base64 errors,
/// property-list errors.
support::Result<sketch::AttributedString> NewBPlistAttributedString(const layer::Layer& l);

/// The JSON form (never fails).
sketch::AttributedString NewJSONAttributedString(const layer::Layer& l);

sketch::StringAttribute NewStringAttribute(const layer::StringAttribute& a);

/// Converts one JSON string-attribute record (also used for text styles).
sketch::StringAttributeAttribute NewStringAttributeAttribute(
    const layer::StringAttributeAttribute& a);

}  // namespace text
