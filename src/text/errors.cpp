/*
 * Defines the error value returned when an archived string is malformed.
 */
#include "text/text.h"

namespace text {

const support::Error ErrInvalidAttributedString =
    support::Sentinel("invalid attributed string value");

}  // namespace text
