/*
 * Turns per-character formats into range markup, and such markup back into a flat list of runs.
 * Writing takes one pass over the line, comparing each character with the one before it: a range
 * is opened as if it ran to the end of the line and is shortened when its attribute changes, so
 * nothing is left to close after the loop. Reading walks an already parsed element tree and goes
 * by the position of attributes where it can. The runs come out with the numbers as written, so
 * ClipRuns must see them together with the line length before they serve as positions.
 */
#include "client/chatwindow/markup/FormatMarkup.h"

#include "protocol/XmlReader.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace client::chatwindow {

namespace {

struct Range {
    int32_t start;
    int32_t end;
};

struct Group {
    std::string value;
    std::vector<Range> ranges;
};

// Groups of one valued attribute (colour or face), in order of first
// appearance, with the range that the current run extends.
class GroupList {
public:
    // A value seen before gets a further range in its old group, so each value is written as one
    // element. Colours 255, 255, 0, 255 give group "255" with ranges 0-1 and 3-3, and group "0"
    // with 2-2. The group count passed to try_emplace becomes the new group's index and is ignored
    // for a known value.
    void Open(const std::string& value, int32_t start, int32_t last) {
        auto [it, inserted] = m_index.try_emplace(value, m_groups.size());
        if (inserted) {
            m_groups.push_back(Group{value, {}});
        }
        Group& g = m_groups[it->second];
        g.ranges.push_back(Range{start, last});
        m_openGroup = it->second;
    }
    // Needs an earlier Open. The range to shorten is the last one of the group opened most
    // recently, which need not be the last group in the list.
    void Close(int32_t end) { m_groups[m_openGroup].ranges.back().end = end; }
    const std::vector<Group>& Groups() const { return m_groups; }

private:
    std::vector<Group> m_groups;
    std::unordered_map<std::string, std::size_t> m_index;
    std::size_t m_openGroup = 0;
};

void AppendRange(std::string& out, const Range& r) {
    out += "<range start =\"";
    out += std::to_string(r.start);
    out += "\" end =\"";
    out += std::to_string(r.end);
    out += "\"/>";
}

void AppendEffect(std::string& out, const char* open, const std::vector<Range>& ranges) {
    out += open;
    for (const Range& r : ranges) {
        AppendRange(out, r);
    }
    out += "</attr>";
}

// A double quote would end the attribute value for every reader.
std::string FaceValue(const std::string& face) {
    std::string v;
    v.reserve(face.size());
    for (char c : face) {
        if (c != '"') {
            v += c;
        }
    }
    return v;
}

struct EffectTrack {
    std::vector<Range> ranges;
    // With bold on characters 1 and 2 of a line of five, i = 1 opens 1-4 and i = 3 cuts it to 1-2.
    // A cut needs an open range, which holds because `before` is the `now` of the previous step.
    void Step(bool now, bool before, int32_t i, int32_t last) {
        if (now && !before) {
            ranges.push_back(Range{i, last});
        } else if (before && !now) {
            ranges.back().end = i - 1;
        }
    }
};

}  // namespace

std::string BuildFormatMarkup(std::span<const CharAttrs> chars) {
    const int32_t n = static_cast<int32_t>(chars.size());
    const int32_t last = n - 1;
    GroupList colours;
    GroupList faces;
    EffectTrack bold, italic, underline;

    // The first character has no predecessor, so it opens the ranges itself. An empty line skips
    // this and still gets the three empty effect elements below.
    if (n > 0) {
        const CharAttrs& c0 = chars[0];
        bold.Step(c0.bold, false, 0, last);
        italic.Step(c0.italic, false, 0, last);
        underline.Step(c0.underline, false, 0, last);
        colours.Open(std::to_string(c0.colour), 0, last);
        faces.Open(FaceValue(c0.face), 0, last);
    }
    for (int32_t i = 1; i < n; ++i) {
        const CharAttrs& cur = chars[i];
        const CharAttrs& prev = chars[i - 1];
        bold.Step(cur.bold, prev.bold, i, last);
        underline.Step(cur.underline, prev.underline, i, last);
        italic.Step(cur.italic, prev.italic, i, last);
        if (cur.face != prev.face) {
            faces.Close(i - 1);
            faces.Open(FaceValue(cur.face), i, last);
        }
        if (cur.colour != prev.colour) {
            colours.Close(i - 1);
            colours.Open(std::to_string(cur.colour), i, last);
        }
    }

    std::string out;
    // Only a capacity hint, 352 bytes for a line with text and 160 for an empty one; longer markup
    // simply grows the string.
    out.reserve(160 + 48 * static_cast<std::size_t>(n > 0 ? 4 : 0));
    out += "<format>";
    for (const Group& g : colours.Groups()) {
        out += "<attr color=\"";
        out += g.value;
        out += "\">";
        for (const Range& r : g.ranges) {
            AppendRange(out, r);
        }
        out += "</attr>";
    }
    for (const Group& g : faces.Groups()) {
        out += "<attr face =\"";
        out += g.value;
        out += "\">";
        for (const Range& r : g.ranges) {
            AppendRange(out, r);
        }
        out += "</attr>";
    }
    AppendEffect(out, "<attr bold=\"bold\">", bold.ranges);
    AppendEffect(out, "<attr underline=\"underline\">", underline.ranges);
    AppendEffect(out, "<attr italic=\"italic\">", italic.ranges);
    out += "</format>";
    return out;
}

int32_t AtoiSaturating(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is one above INT32_MAX so that "-2147483648" still reads exactly; a positive
        // value at the cap is lowered by one further down. Capping after each digit also keeps the
        // 64-bit product from overflowing, however many digits follow.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) {
            value = static_cast<int64_t>(INT32_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX) {
        value = INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

std::vector<FormatRun> ReadFormatRuns(const protocol::XmlElement* format) {
    std::vector<FormatRun> runs;
    if (format == nullptr) {
        return runs;
    }
    for (const auto& attrElement : format->m_children) {
        // The first attribute names the kind of format, so an element without one says nothing and
        // AttrName(0) must not be asked.
        if (attrElement->AttrCount() == 0) {
            continue;
        }
        const std::string& name = attrElement->AttrName(0);
        FormatRun proto;
        if (name == "color") {
            proto.attr = FormatAttr::Colour;
            // atoi's result taken as the 0x00BBGGRR value; the top byte is not a colour.
            proto.colour = static_cast<COLORREF>(AtoiSaturating(attrElement->AttrValue(0))) & 0xFFFFFF;
        } else if (name == "face") {
            proto.attr = FormatAttr::Face;
            proto.face = attrElement->AttrValue(0);
        } else if (name == "bold") {
            proto.attr = FormatAttr::Bold;
        } else if (name == "italic") {
            proto.attr = FormatAttr::Italic;
        } else if (name == "underline") {
            proto.attr = FormatAttr::Underline;
        } else {
            continue;
        }
        for (const auto& range : attrElement->m_children) {
            const std::size_t count = range->AttrCount();
            if (count == 0) {
                continue;
            }
            // Several ranges may share one value, so each takes its own copy of the prototype.
            FormatRun run = proto;
            run.start = AtoiSaturating(range->AttrValue(0));
            // The end is the last attribute, not the second. A range with a single attribute
            // therefore covers one position, with start and end equal.
            run.end = AtoiSaturating(range->AttrValue(count - 1));
            runs.push_back(std::move(run));
        }
    }
    return runs;
}

bool ReadChatLine(std::string_view document, ChatLine& out) {
    protocol::XmlReader reader(document);
    if (!reader.Parse() || reader.First() == nullptr) {
        return false;
    }
    const protocol::XmlElement& e = *reader.First();
    out.userName = e.AttrValue(0);
    out.text = e.AttrValue(1);
    // Only the first child element is taken as the format, whatever its name; a line without
    // children gets no runs.
    out.runs = ReadFormatRuns(e.m_children.empty() ? nullptr : e.m_children.front().get());
    return true;
}

// Compacts in place: survivors move down to `kept`, and the tail is cut off at the end. For length
// 5, a run 3-9 becomes 3-4, while 7-9 becomes 7-4 and is dropped. Length 0 puts each end at -1 or
// below, so no run survives.
void ClipRuns(std::vector<FormatRun>& runs, int32_t length) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        FormatRun& r = runs[i];
        r.start = std::max(r.start, 0);
        r.end = std::min(r.end, length - 1);
        if (r.start > r.end) {
            continue;
        }
        if (kept != i) {  // never move a run onto itself: that empties its face
            runs[kept] = std::move(r);
        }
        ++kept;
    }
    runs.resize(kept);
}

}  // namespace client::chatwindow
