/*
 * Defines the sentinel values that the property-list reader and the archive resolver return, one
 * object per failure, so that a caller can tell failures apart by identity and not by text.
 */
#include "bplist/errors.h"

namespace bplist {

const support::Error ErrIllegalIntSize = support::Sentinel("parser: illegal int size");
const support::Error ErrIllegalFloatSize = support::Sentinel("parser: illegal float size");
const support::Error ErrUnknownMarker = support::Sentinel("parser: unknown marker");
const support::Error ErrInvalidHeader = support::Sentinel("parser: invalid header");
const support::Error ErrInvalidTrailer = support::Sentinel("parser: invalid trailer");
const support::Error ErrCountExceedsData = support::Sentinel("parser: count exceeds data");
const support::Error ErrEOF = support::Sentinel("EOF");
const support::Error ErrReaderNotSet = support::Sentinel("bplist: reader is not set");
const support::Error ErrParsingObjectsFailed = support::Sentinel("bplist: parsing objects failed");
// Names no cause: the resolver writes that to a separate string first.
const support::Error ErrFault = support::Sentinel("bplist: fault");

}  // namespace bplist
