// Two ways in, chosen by the first byte:
//  - even: the bytes are a chat-text document from a peer; reading it and
//    clipping its ranges to the line must never fail unsafely;
//  - odd: the bytes describe per-character formats; the markup built from
//    them must read back into exactly those formats.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/chatwindow/markup/FormatMarkup.h"

using namespace client;

namespace {

// A document that ReadChatLine refuses is an acceptable outcome; only accepted lines have their
// runs clipped and checked.
void FromPeer(const uint8_t* data, size_t size) {
    const std::string doc(reinterpret_cast<const char*>(data), size);
    chatwindow::ChatLine line;
    if (!chatwindow::ReadChatLine(doc, line)) {
        return;
    }
    const int32_t length = static_cast<int32_t>(line.text.size());
    chatwindow::ClipRuns(line.runs, length);
    // Both ends of a run are inclusive, so a 5-character line allows positions 0 to 4. For an
    // empty line no run can pass this test, so ClipRuns must have removed them all.
    for (const chatwindow::FormatRun& r : line.runs) {
        if (r.start < 0 || r.end >= length || r.start > r.end) {
            std::abort();
        }
    }
}

// Each character takes two bytes, the first for style and face, the second for colour. A trailing
// odd byte is ignored and the line stops at 4096 characters.
void RoundTrip(const uint8_t* data, size_t size) {
    static const char* const kFaces[] = {"Arial", "arial", "DejaVu Sans", "Mono \"x\"", ""};
    std::vector<chatwindow::CharAttrs> chars;
    for (size_t i = 0; i + 1 < size && chars.size() < 4096; i += 2) {
        chatwindow::CharAttrs a;
        a.bold = data[i] & 1;
        a.italic = data[i] & 2;
        a.underline = data[i] & 4;
        // Bits 0 to 2 are the styles and the rest pick the face: 0x1D gives bold and underline,
        // and 0x1D >> 3 = 3 selects the face with quotes.
        a.face = kFaces[(data[i] >> 3) % 5];
        // The product is masked to 24 bits: 0x80 gives 0x810180, while 0xFF gives 0x10100FD, cut
        // to 0x0100FD.
        a.colour = static_cast<chatwindow::COLORREF>(data[i + 1]) * 0x010203u & 0xFFFFFF;
        chars.push_back(a);
    }
    // One 'x' per character keeps run positions equal to indexes into chars.
    const std::string doc = "<chattext username =\"u\"  text =\"" + std::string(chars.size(), 'x') + "\">" +
                            chatwindow::BuildFormatMarkup(chars) + "</chattext>";
    chatwindow::ChatLine line;
    if (!chatwindow::ReadChatLine(doc, line) || line.text.size() != chars.size()) {
        std::abort();
    }
    // Must come before the loop below, which indexes got and the hit counters by run position
    // without a check of its own.
    chatwindow::ClipRuns(line.runs, static_cast<int32_t>(chars.size()));
    std::vector<chatwindow::CharAttrs> got(chars.size());
    // Counting hits catches what the final values could hide: a character with no colour or face
    // run that happens to match the default, or one set twice with the last run winning.
    std::vector<int> colourHits(chars.size()), faceHits(chars.size());
    for (const chatwindow::FormatRun& r : line.runs) {
        for (int32_t p = r.start; p <= r.end; ++p) {
            chatwindow::CharAttrs& g = got[static_cast<size_t>(p)];
            switch (r.attr) {
                case chatwindow::FormatAttr::Colour:
                    g.colour = r.colour;
                    ++colourHits[static_cast<size_t>(p)];
                    break;
                case chatwindow::FormatAttr::Face:
                    g.face = r.face;
                    ++faceHits[static_cast<size_t>(p)];
                    break;
                case chatwindow::FormatAttr::Bold:
                    // Two bold runs over the same character cancel out, so an overlap shows up as
                    // a mismatch in the comparison below.
                    g.bold = !g.bold;
                    break;  // toggles, as the transcript does
                case chatwindow::FormatAttr::Italic:
                    g.italic = !g.italic;
                    break;
                case chatwindow::FormatAttr::Underline:
                    g.underline = !g.underline;
                    break;
            }
        }
    }
    for (size_t i = 0; i < chars.size(); ++i) {
        chatwindow::CharAttrs want = chars[i];
        std::string face;
        for (char c : want.face) {
            if (c != '"')
                face += c;  // quotes are dropped from face names
        }
        want.face = face;
        if (!(got[i] == want) || colourHits[i] != 1 || faceHits[i] != 1) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    if (data[0] & 1) {
        RoundTrip(data + 1, size - 1);
    } else {
        FromPeer(data + 1, size - 1);
    }
    return 0;
}
