// The flat frame of the chat controls: the platform border replaced by a
// margin in one solid colour, round the text and any scroll bar alike.
#pragma once

#include <QMargins>

#include "client/chatwindow/markup/CharFormat.h"

class QAbstractScrollArea;

namespace client::chatwindow {

// 0x00BBGGRR: red 21, green 50, blue 255.
inline constexpr COLORREF kFrameColour = 0xFF3215;
inline constexpr QMargins kEditFrameMargins{5, 5, 5, 5};
inline constexpr QMargins kPeopleListFrameMargins{2, 1, 2, 2};

// Frames the scroll area with `margins` in kFrameColour: the narrowest side
// becomes a plain box line round the text and the scroll bars. Returns what
// the other sides need beyond it, for the control's viewport margins.
QMargins ApplyFlatFrame(QAbstractScrollArea* area, QMargins margins);

}  // namespace client::chatwindow
