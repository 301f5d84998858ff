// Stream framing of message envelopes:
//   <msg id ="ID" close ="C" size ="SIZE">BODY</msg>
// SIZE counts the whole envelope. The framer turns a byte stream into whole
// envelopes, in order, however the stream was split or coalesced by TCP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

namespace envelope {

// The receiver finds the header in the first 39 bytes of an envelope.
inline constexpr std::size_t kMaxHeaderBytes = 39;
// `<msg id ="1" close ="0" size ="41"></msg>` is the shortest envelope.
inline constexpr std::size_t kMinEnvelopeBytes = 41;
// A size field of at most five digits.
inline constexpr std::size_t kMaxEnvelopeBytes = 99999;
inline constexpr std::size_t kTrailerBytes = 6;  // "</msg>", dropped unchecked

// C-library decimal conversion (atoi): optional white space and sign, then
// digits up to the first non-digit; 0 when there are none. Saturates instead
// of overflowing.
int32_t CToInt(std::string_view text);

// Writes the envelope for (id, close, body) into `out` (replacing its content).
// The size is the smallest s with s = L - 1 + digits(s), L being the length
// with a one-byte placeholder.
void BuildEnvelope(int32_t id, int32_t close, std::string_view body, std::string& out);
std::string BuildEnvelope(int32_t id, int32_t close, std::string_view body);

enum class HeaderParse { Complete, NeedMore, Malformed };

struct Header {
    int32_t id = 0;
    int32_t close = 0;
    int32_t size = 0;
    std::size_t headerBytes = 0;  // bytes the header took, up to and including '>'
};

// Parses the header at the start of `bytes` by stripping the character sets of
// the three attribute prefixes, as the envelope format is read everywhere.
// NeedMore: the header may still complete with more bytes (fewer than 39 seen).
// Malformed: no header ends within 39 bytes, or a NUL byte lies inside it.
HeaderParse ParseHeader(std::string_view bytes, Header& out);

enum class FrameError {
    None,
    HeaderTooLong,  // no header within the first 39 bytes
    NulInHeader,    // a NUL byte before the header ended
    SizeTooSmall,   // below 41 bytes, or not even covering the header and trailer
    SizeTooLarge,   // above 99,999 bytes
};
const char* FrameErrorText(FrameError e);

struct Frame {
    int32_t id = 0;
    int32_t close = 0;
    std::string_view body;  // valid until the next Feed or Pop
};

// Per-connection framer: bytes in, whole envelopes out. Headers are checked as
// soon as they arrive, so a malformed or oversized header is reported by the
// Feed that brings it, before anything is kept for its body. Holds no memory
// while idle; the buffer never holds more than the bytes of one read plus the
// unfinished envelope.
class Framer {
public:
    // Appends received bytes. Returns false once the stream is malformed;
    // error() tells why, and the framer takes nothing more.
    bool Feed(const char* data, std::size_t n);
    bool Feed(std::string_view bytes) { return Feed(bytes.data(), bytes.size()); }

    // Takes the next complete envelope; false when none is complete yet.
    bool Pop(Frame& out);

    bool HasFrame() const { return m_head < m_frames.size(); }
    bool Failed() const { return m_error != FrameError::None; }
    FrameError error() const { return m_error; }
    // Bytes received but not yet taken by Pop.
    std::size_t Buffered() const { return m_end - m_read; }
    // True while an envelope has started but is not complete yet.
    bool InPartialEnvelope() const { return m_end > m_scan; }
    void Reset();

private:
    struct Pending {
        Header header;
        std::size_t offset;  // of the envelope in m_buf
    };
    void Scan();
    void Compact();

    std::vector<char> m_buf;
    std::size_t m_read = 0;  // first byte not yet popped
    std::size_t m_scan = 0;  // first byte not yet covered by a complete envelope
    std::size_t m_end = 0;   // end of received bytes
    std::vector<Pending> m_frames;
    std::size_t m_head = 0;
    FrameError m_error = FrameError::None;
};

}  // namespace envelope

}  // namespace protocol
