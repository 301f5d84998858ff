#include "client/drawing/FramePiece.h"

#include <algorithm>
#include <cmath>

namespace client::drawing {

namespace {

constexpr double kCornerRadius = 7.0;
const QRgb kKey = qRgb(255, 255, 255);

// The grey at `across` logical pixels from the outer edge (pixel centres at whole
// numbers at 1x), for a bar `thickness` thick: two light rows outside, two dark
// rows inside, and a body that darkens evenly between them.
int BevelGrey(double across, int thickness) {
    if (across < 0.5) {
        return 236;
    }
    if (across < 1.5) {
        return 214;
    }
    if (across >= thickness - 1.5) {
        return 96;
    }
    if (across >= thickness - 2.5) {
        return 120;
    }
    return static_cast<int>(std::lround(176.0 - (across - 2.0) * 3.0));
}

}  // namespace

QImage DrawFramePiece(FrameSide side, int length, int thickness, qreal dpr) {
    if (length <= 0 || thickness <= 0 || !(dpr > 0)) {
        return {};
    }
    const bool horizontal = side == FrameSide::Top || side == FrameSide::Bottom;
    const int alongPx = static_cast<int>(std::ceil(length * dpr));
    const int acrossPx = static_cast<int>(std::ceil(thickness * dpr));
    QImage img(horizontal ? alongPx : acrossPx, horizontal ? acrossPx : alongPx, QImage::Format_RGB32);
    const double last = length - 1.0;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Device pixel centre in logical pixels, whole numbers at 1x.
            const int i = horizontal ? x : y;
            const int j = horizontal ? y : x;
            const double along = (i + 0.5) / dpr - 0.5;
            double across = (j + 0.5) / dpr - 0.5;
            if (side == FrameSide::Bottom || side == FrameSide::Right) {
                across = thickness - 1.0 - across;
            }
            // Nearest point of the straight part: the distance from it rounds the corners.
            const double cx = std::clamp(along, kCornerRadius, last - kCornerRadius);
            const double dx = along - cx;
            const double dy = std::max(across, 0.0) - kCornerRadius;
            if (dy < 0 && dx * dx + dy * dy > kCornerRadius * kCornerRadius) {
                line[x] = kKey;
            } else {
                const int v = BevelGrey(across, thickness);
                line[x] = qRgb(v, v, std::min(255, v + 6));
            }
        }
    }
    img.setDevicePixelRatio(dpr);
    return img;
}

}  // namespace client::drawing
