// The bars of the video wall's cell frames, drawn at a device pixel ratio so that
// they stay sharp on scaled screens.
#pragma once

#include <QImage>

namespace client::drawing {

enum class FrameSide { Left, Right, Top, Bottom };

// One bar of a frame `length` logical pixels long and `thickness` thick: a grey
// bevel, light on the outer edge and dark on the inner one, with rounded outer
// corners left pure white (the key colour DrawTransparentBitmap leaves out).
// The image has `dpr` set; at 1 it is length x thickness pixels.
QImage DrawFramePiece(FrameSide side, int length, int thickness, qreal dpr);

}  // namespace client::drawing
