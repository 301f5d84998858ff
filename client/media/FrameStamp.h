// A capture timestamp carried in the picture itself: 40 bits of steady-clock
// microseconds drawn as black and white blocks along the top rows, readable after
// lossy encoding. Used to measure the delay from capture to display.
#pragma once

#include <QImage>
#include <cstdint>

namespace client::media {

constexpr int kFrameStampBits = 40;
constexpr int kFrameStampBlock = 8;  // smallest block side, in pixels

// Microseconds of the steady clock, modulo 2^40 (the same clock in every process).
uint64_t FrameStampNowUs();
// Side of one bit's block for a picture `width` wide: 20 blocks fill the width.
int FrameStampBlockFor(int width);
// Draws `us` into an 8-bit luma plane across the top two block rows; needs a picture
// at least 160 wide and two blocks high.
void WriteFrameStamp(uint8_t* luma, int stride, int width, int height, uint64_t us);
// Reads a stamp back from a decoded picture, at any scale that kept the aspect; false
// when the picture is too small.
bool ReadFrameStamp(const QImage& image, uint64_t& us);
// now - stamp in microseconds, modulo 2^40.
int64_t FrameStampAgeUs(uint64_t stamp, uint64_t now);

}  // namespace client::media
