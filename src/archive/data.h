// The bytes of one archive entry: read, inflated and checked against what
// the directory declares.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "archive/directory.h"
#include "support/bytes.h"
#include "support/memory.h"
#include "support/result.h"

namespace archive {

/// "read entry NAME" and err: the context of every failure to read an
/// entry's data.
support::Error ReadError(const support::Error& err, std::string_view name);

/// The whole data of a readable entry (no fault): exactly its declared
/// size, with its CRC-32 checked. Thread-safe. Errors, wrapped by
/// ReadError: ErrSizeMismatch, ErrCompressedData, ErrCRC, ErrNoMemory, and
/// ErrInconsistent when the file is shorter than when it was opened.
support::Result<support::Bytes> ReadData(const File& file, const Record& r);
/// The same, into memory taken from into.
support::Result<std::string_view> ReadData(const File& file, const Record& r,
                                           support::Arena& into);

/// Receives a copied entry's data, piece by piece, in order.
using Sink = std::function<support::Error(std::string_view piece)>;

/// Deflated entries up to this size are copied in one piece (inflated
/// whole, which is fastest); larger ones are inflated as a stream, so that
/// copying an entry of any size holds about kCopyPiece bytes of it.
inline constexpr uint64_t kWholeCopy = uint64_t{4} << 20;
inline constexpr size_t kCopyPiece = size_t{1} << 20;

/// Copies the data of a readable entry to sink. The size is checked as the
/// pieces come (never a byte past the declared size), the CRC-32 only after
/// the last piece: a caller keeps what it wrote until this returns no error.
/// Errors: those of ReadData, and the sink's own, returned unchanged.
support::Error CopyData(const File& file, const Record& r, const Sink& sink);

}  // namespace archive
