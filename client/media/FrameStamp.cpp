#include "FrameStamp.h"

#include <chrono>

namespace client {

namespace {
constexpr uint64_t kMask = (uint64_t{1} << kFrameStampBits) - 1;
constexpr int kBitsPerRow = kFrameStampBits / 2;
}  // namespace

uint64_t FrameStampNowUs() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint64_t>(us.count()) & kMask;
}

void WriteFrameStamp(uint8_t* luma, int stride, int width, int height, uint64_t us) {
    if (!luma || width < kBitsPerRow * kFrameStampBlock || height < 2 * kFrameStampBlock) {
        return;
    }
    for (int bit = 0; bit < kFrameStampBits; ++bit) {
        const uint8_t value = (us >> bit) & 1 ? 235 : 16;
        const int bx = (bit % kBitsPerRow) * kFrameStampBlock;
        const int by = (bit / kBitsPerRow) * kFrameStampBlock;
        for (int y = 0; y < kFrameStampBlock; ++y) {
            uint8_t* row = luma + (by + y) * stride + bx;
            for (int x = 0; x < kFrameStampBlock; ++x) {
                row[x] = value;
            }
        }
    }
}

bool ReadFrameStamp(const QImage& image, uint64_t& us) {
    if (image.width() < kBitsPerRow * kFrameStampBlock || image.height() < 2 * kFrameStampBlock) {
        return false;
    }
    us = 0;
    for (int bit = 0; bit < kFrameStampBits; ++bit) {
        // The block's centre is the least touched by the codec's smoothing.
        const int cx = (bit % kBitsPerRow) * kFrameStampBlock + kFrameStampBlock / 2;
        const int cy = (bit / kBitsPerRow) * kFrameStampBlock + kFrameStampBlock / 2;
        int sum = 0;
        for (int dy = -1; dy <= 0; ++dy) {
            for (int dx = -1; dx <= 0; ++dx) {
                sum += qGray(image.pixel(cx + dx, cy + dy));
            }
        }
        if (sum / 4 >= 128) {
            us |= uint64_t{1} << bit;
        }
    }
    return true;
}

int64_t FrameStampAgeUs(uint64_t stamp, uint64_t now) {
    return static_cast<int64_t>((now - stamp) & kMask);
}

}  // namespace client
