// A capture timestamp carried in the picture itself: 40 bits of steady-clock
// microseconds drawn as black and white blocks along the top rows, readable after
// lossy encoding. Used to measure the delay from capture to display.
#pragma once

#include <QImage>
#include <cstdint>

namespace client {

constexpr int kFrameStampBits = 40;
constexpr int kFrameStampBlock = 8;  // pixels per bit block side

// Microseconds of the steady clock, modulo 2^40 (the same clock in every process).
uint64_t FrameStampNowUs();
// Draws `us` into an 8-bit luma plane; needs width >= 20 blocks and height >= 2 blocks.
void WriteFrameStamp(uint8_t* luma, int stride, int width, int height, uint64_t us);
// Reads a stamp back from a decoded picture; false when the picture is too small.
bool ReadFrameStamp(const QImage& image, uint64_t& us);
// now - stamp in microseconds, modulo 2^40.
int64_t FrameStampAgeUs(uint64_t stamp, uint64_t now);

}  // namespace client
