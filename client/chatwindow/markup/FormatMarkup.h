// The <format> markup of one chat line: built from the per-character formats
// of the input box, read back into ranges for the transcript. Pure functions:
// no widgets, so they are tested and fuzzed without a screen.
//
// Positions are character positions as the input control counts them (UTF-16
// code units of the line); ranges are inclusive at both ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/chatwindow/markup/CharFormat.h"

namespace protocol {
struct XmlElement;
}

namespace client::chatwindow {

// The five attributes of one character that travel with a line.
struct CharAttrs {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    COLORREF colour = 0;
    std::string face;  // UTF-8

    bool operator==(const CharAttrs&) const = default;
};

// The markup for a line whose characters carry `chars` (one entry per
// position). Colours first (in order of first appearance), then faces, then
// the bold, underline and italic elements, which are always written. An empty
// line gives "<format><attr bold=\"bold\"></attr>...</format>".
std::string BuildFormatMarkup(std::span<const CharAttrs> chars);

enum class FormatAttr { Colour, Face, Bold, Italic, Underline };

// One range to apply, as read from the markup.
struct FormatRun {
    FormatAttr attr = FormatAttr::Bold;
    COLORREF colour = 0;  // for Colour (24 bits)
    std::string face;     // for Face
    int32_t start = 0;    // inclusive
    int32_t end = 0;      // inclusive

    bool operator==(const FormatRun&) const = default;
};

// A chat-text document as the transcript shows it.
struct ChatLine {
    std::string userName;         // the first attribute
    std::string text;             // the second attribute
    std::vector<FormatRun> runs;  // in document order, not yet clipped
};

// Reads the ranges of a <format> element (its children are attribute
// elements, theirs ranges, whatever their names). Unknown attribute elements
// and elements without attributes are passed over; numbers read as atoi does
// (saturating instead of overflowing). Null gives no ranges.
std::vector<FormatRun> ReadFormatRuns(const protocol::XmlElement* format);

// Parses a whole chat-text document. False when the reader rejects it or it
// has no element; nothing in `out` is then meaningful. A missing user name or
// text reads as empty.
bool ReadChatLine(std::string_view document, ChatLine& out);

// Clips every run to the positions 0..length-1 and drops the ones that end up
// empty; keeps the order.
void ClipRuns(std::vector<FormatRun>& runs, int32_t length);

// C library decimal conversion as atoi: leading blanks, optional sign, digits;
// 0 for no number. Saturates at the int32 range instead of overflowing.
int32_t AtoiSaturating(std::string_view text);

}  // namespace client::chatwindow
