// The character and paragraph formats exchanged with the rich-text controls.
// Read from a selection, a mask bit is set only where that attribute is the
// same over the whole selection; written, only the masked attributes change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace client::chatwindow {

// Colour value laid out 0x00BBGGRR (red in the low byte).
using COLORREF = uint32_t;

inline constexpr COLORREF RGBValue(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr int RedOf(COLORREF c) {
    return static_cast<int>(c & 0xFF);
}
inline constexpr int GreenOf(COLORREF c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
inline constexpr int BlueOf(COLORREF c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

// Mask bits.
inline constexpr uint32_t CFM_BOLD = 0x1;
inline constexpr uint32_t CFM_ITALIC = 0x2;
inline constexpr uint32_t CFM_UNDERLINE = 0x4;
inline constexpr uint32_t CFM_FACE = 0x20000000;
inline constexpr uint32_t CFM_COLOR = 0x40000000;
inline constexpr uint32_t CFM_SIZE = 0x80000000;
// Effect bits.
inline constexpr uint32_t CFE_BOLD = 0x1;
inline constexpr uint32_t CFE_ITALIC = 0x2;
inline constexpr uint32_t CFE_UNDERLINE = 0x4;
inline constexpr uint32_t CFE_AUTOCOLOR = 0x40000000;

// What every format query reads: size, colour, face, bold, italic, underline.
inline constexpr uint32_t kFormatReadMask = 0xE0000007;
// Longest face name a format holds, in characters.
inline constexpr std::size_t kMaxFaceNameChars = 31;

struct CharFormat {
    uint32_t dwMask = 0;
    uint32_t dwEffects = 0;
    int32_t yHeight = 0;  // twips (1/20 point)
    int32_t yOffset = 0;
    COLORREF crTextColor = 0;
    uint8_t bCharSet = 0;
    uint8_t bPitchAndFamily = 0;
    std::string szFaceName;  // UTF-8, at most kMaxFaceNameChars characters
};

// Paragraph format mask bits and values.
inline constexpr uint32_t PFM_STARTINDENT = 0x1;
inline constexpr uint32_t PFM_OFFSET = 0x4;
inline constexpr uint32_t PFM_ALIGNMENT = 0x8;
inline constexpr uint32_t PFM_NUMBERING = 0x20;
inline constexpr uint16_t PFN_BULLET = 1;
inline constexpr uint16_t PFA_LEFT = 1;
inline constexpr uint16_t PFA_RIGHT = 2;
inline constexpr uint16_t PFA_CENTER = 3;

struct ParaFormat {
    uint32_t dwMask = 0;
    uint16_t wNumbering = 0;    // 0 none, PFN_BULLET
    int32_t dxStartIndent = 0;  // twips
    int32_t dxOffset = 0;       // twips
    uint16_t wAlignment = PFA_LEFT;
};

}  // namespace client::chatwindow
