/*
 * Draws a 40-bit clock value as two rows of twenty bright or dark blocks and reads it back by
 * sampling. Writer and reader share one layout: bit n sits in column n % 20 of row n / 20, lowest
 * bit first, so bit 27 is column 7 of the second row. A change to the layout must be made on both
 * sides.
 */
#include "client/media/FrameStamp.h"

#include <algorithm>
#include <chrono>

namespace client::media {

namespace {
constexpr uint64_t kMask = (uint64_t{1} << kFrameStampBits) - 1;
constexpr int kBitsPerRow = kFrameStampBits / 2;
}  // namespace

uint64_t FrameStampNowUs() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint64_t>(us.count()) & kMask;
}

// A width of 640 gives blocks of 32. Below 160 the floor of 8 wins, and WriteFrameStamp then draws
// nothing because twenty blocks no longer fit.
int FrameStampBlockFor(int width) {
    return std::max(kFrameStampBlock, width / kBitsPerRow);
}

void WriteFrameStamp(uint8_t* luma, int stride, int width, int height, uint64_t us) {
    // Blocks span the picture's width, so the stamp survives scaling to any size.
    const int block = FrameStampBlockFor(width);
    if (!luma || width < kBitsPerRow * block || height < 2 * block) {
        return;
    }
    for (int bit = 0; bit < kFrameStampBits; ++bit) {
        const uint8_t value = (us >> bit) & 1 ? 235 : 16;
        const int bx = (bit % kBitsPerRow) * block;
        const int by = (bit / kBitsPerRow) * block;
        for (int y = 0; y < block; ++y) {
            uint8_t* row = luma + (by + y) * stride + bx;
            for (int x = 0; x < block; ++x) {
                row[x] = value;
            }
        }
    }
}

bool ReadFrameStamp(const QImage& image, uint64_t& us) {
    const double block = image.width() / double(kBitsPerRow);
    if (block < 4 || image.height() < 2 * block) {
        return false;
    }
    us = 0;
    for (int bit = 0; bit < kFrameStampBits; ++bit) {
        // The block's centre is the least touched by the codec's smoothing.
        const int cx = static_cast<int>(((bit % kBitsPerRow) + 0.5) * block);
        const int cy = static_cast<int>(((bit / kBitsPerRow) + 0.5) * block);
        int sum = 0;
        for (int dy = -1; dy <= 0; ++dy) {
            for (int dx = -1; dx <= 0; ++dx) {
                sum += qGray(image.pixel(cx + dx, cy + dy));
            }
        }
        // The mean of four pixels is compared with mid-grey, far from both written levels, so
        // moderate coding noise does not flip a bit.
        if (sum / 4 >= 128) {
            us |= uint64_t{1} << bit;
        }
    }
    return true;
}

int64_t FrameStampAgeUs(uint64_t stamp, uint64_t now) {
    // The mask keeps the difference right across a wrap: stamp 2^40 - 10 and now 5 give 15. A
    // stamp slightly later than now gives a value near 2^40, not a negative one.
    return static_cast<int64_t>((now - stamp) & kMask);
}

}  // namespace client::media
