// Archived attributed strings: the steps between the archive text of a text
// layer and its output value, shared by the text sources and their tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "bplist/object.h"
#include "input/layer.h"
#include "output/sketch.h"
#include "support/result.h"

namespace text {

/// One run of an archived attributed string: its start (the sum of the
/// lengths of the runs before it), its byte length and the position of its
/// attribute dictionary in the style list.
struct ParsedAttributeInfo {
  int64_t start = 0;
  int64_t length = 0;
  int64_t styleIndex = 0;
};

/// The value of the layer's archived attributed string: class
/// "NSConcreteAttributedString", the text, and one attribute record per run.
/// Unexpected kinds for "NSString", unknown "NSAttributes" classes and
/// non-numeric numbers only print a line on standard output.
///
/// Errors: base64 errors ("illegal base64 data at input byte N") and the
/// errors of bplist::BPlist::Parse, unchanged; ErrInvalidAttributedString
/// for an empty archive text and for every archive that does not have the
/// shape of an attributed string: nothing resolved (a broken reference), a
/// root that is not a dictionary, an "NSAttributeInfo" dictionary without
/// "NS.data", an "NSString" dictionary without a string "NS.string", an
/// "NSAttributes" value that is not a dictionary or that is of class
/// NSMutableArray without a list "NS.objects", a run table ending inside a
/// run, a run past the end of the text, a style index beyond the style list,
/// runs that together would convert more than 64 MiB of style dictionaries
/// (each run counting its dictionary's expanded size), and the attribute
/// dictionaries refused by parseAttribute.
support::Result<sketch::AttributedStringValue> NewAttributedStringValue(const layer::Layer& l);

/// Decodes a run table: runs of (variable-length byte length, style byte),
/// where a single zero byte at the very end closes the table.
/// Errors: ErrInvalidAttributedString when the table ends inside a run or a
/// length does not fit in 63 bits.
support::Result<std::vector<ParsedAttributeInfo>> ParseAttributeInfoData(std::string_view data);

/// The output colour of an archived colour dictionary: from red, green, blue
/// and alpha under "NS.keys"/"NS.objects", else "NSComponents", else "NSRGB"
/// (without its closing byte), else white for "NSWhite", else black.
/// Errors: ErrInvalidAttributedString when the argument is not a
/// dictionary, "NS.keys" or "NS.objects" is present but not a list, or
/// "NSRGB" is empty.
support::Result<sketch::NSColor> NewNSColor(const bplist::ObjectPtr& colorDictObj);

/// The twelve tab stops, every 28 points, of a paragraph style whose
/// "NSTabStops" is the archive's null. Shared by every such style.
extern const std::shared_ptr<const std::vector<double>> DefaultTabStops;

namespace detail {

/// One output attribute record from an archived attribute dictionary (its
/// "NS.keys" and "NS.objects" lists), for the run text at location.
/// Errors: ErrInvalidAttributedString when o is not a dictionary, its
/// "NS.keys" or "NS.objects" is not a list, it has fewer objects than keys,
/// a colour, font or paragraph style value is not a dictionary, or
/// "NSSuperScript" is not an integer; and the errors of NewNSColor,
/// parseFontAttributes and parseParagraphStyle.
support::Result<sketch::AttributedStringValueAttribute> parseAttribute(std::string_view text,
                                                                       uint64_t length,
                                                                       int64_t location,
                                                                       const bplist::ObjectPtr& o);

/// Name and size of an archived font (its "NSFontDescriptorAttributes").
/// A size that does not read as a number prints the reading error and
/// gives 0. Errors: ErrInvalidAttributedString when o or the descriptor is
/// not a dictionary, the descriptor's "NS.keys" or "NS.objects" is present
/// but not a list, or it has fewer objects than keys.
support::Result<sketch::NSFontAttributes> parseFontAttributes(const bplist::ObjectPtr& o);

/// The output paragraph style of an archived one (class "NSParagraphStyle").
/// Unknown keys and numbers that do not read print a line on standard
/// output. Errors: ErrInvalidAttributedString when o is not a dictionary,
/// "NSAlignment" or "NSWritingDirection" is not an integer, or
/// "NSTextLists"/"NSTextBlocks" is not a dictionary or has an "NS.objects"
/// that is not a list.
support::Result<sketch::NSParagraphStyle> parseParagraphStyle(const bplist::ObjectPtr& o);

}  // namespace detail
}  // namespace text
