// The picture above the room window's people list: a blue pill with two people
// and "In this room".
#pragma once

#include <QImage>

namespace client::chatwindow {

inline constexpr int kHeaderWidth = 149;
inline constexpr int kHeaderHeight = 20;

// Drawn at `dpr` (the image carries it; at 1 it is 149 x 20 pixels) so that it is
// sharp on scaled screens. Pure white is the key colour DrawTransparentBitmap leaves
// out: it appears only around the rounded ends, never as an edge's near-white.
QImage DrawHeaderPicture(qreal dpr);

}  // namespace client::chatwindow
