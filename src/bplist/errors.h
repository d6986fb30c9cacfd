// Error values of the property-list reader and of keyed-archive resolution,
// compared by identity.
#pragma once

#include "support/error.h"

namespace bplist {

extern const support::Error ErrIllegalIntSize;    // "parser: illegal int size"
extern const support::Error ErrIllegalFloatSize;  // "parser: illegal float size"
extern const support::Error ErrUnknownMarker;     // "parser: unknown marker"
extern const support::Error ErrInvalidHeader;     // "parser: invalid header"
/// "parser: invalid trailer": the data is too short to hold a trailer, or the
/// offset table the trailer describes does not lie inside the data.
extern const support::Error ErrInvalidTrailer;
/// "parser: count exceeds data": a data, string, array or dictionary declares
/// more bytes or entries than the rest of the data can hold.
extern const support::Error ErrCountExceedsData;
/// "EOF": an object position at or beyond the end of the data.
extern const support::Error ErrEOF;
/// "bplist: reader is not set".
extern const support::Error ErrReaderNotSet;
/// "bplist: parsing objects failed": the archive has no object list.
extern const support::Error ErrParsingObjectsFailed;
/// "bplist: fault": a decode met a broken reference (an object number outside
/// the table, a container that contains itself, nesting too deep, a graph
/// that expands too far). Decoder::FaultDescription() says which; Parse turns
/// it into the recovered outcome.
extern const support::Error ErrFault;

}  // namespace bplist
