// The flat frame of the chat controls: the platform border and scroll-bar
// gutter replaced by a margin painted in one solid colour.
#pragma once

#include <QMargins>

#include "CharFormat.h"

class QAbstractScrollArea;

namespace client {

// 0x00BBGGRR: red 21, green 50, blue 255.
inline constexpr COLORREF kFrameColour = 0xFF3215;
inline constexpr QMargins kEditFrameMargins{5, 5, 5, 5};
inline constexpr QMargins kPeopleListFrameMargins{2, 1, 2, 2};

// Gives the scroll area no platform frame and paints what lies outside its
// viewport in kFrameColour; the control then sets its viewport margins.
void PrepareFlatFrame(QAbstractScrollArea* area);

}  // namespace client
