/*
 * Builds msg envelopes and cuts a received byte stream back into them. Feed copies bytes into
 * m_buf and runs Scan, which checks headers through ParseHeader and queues whole envelopes; Pop
 * then hands them out in order. Three indexes divide the buffer, with m_read <= m_scan <= m_end:
 * envelopes waiting for Pop lie before m_scan, the unfinished tail from there to m_end. A bad
 * header sets m_error, and Feed refuses more bytes until Reset.
 */
#include "protocol/Envelope.h"

#include <cstring>
#include <limits>

namespace protocol {

namespace envelope {

namespace {

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A 256-entry membership table for the stripping step of the header parse.
struct CharSet {
    bool in[256] = {};
    constexpr explicit CharSet(const char* chars) {
        for (; *chars; ++chars) {
            in[static_cast<unsigned char>(*chars)] = true;
        }
    }
    bool Has(char c) const { return in[static_cast<unsigned char>(c)]; }
};

// These are sets of characters, not literals to match: the stripping takes their members in
// whatever order and number they come, so a close field without the space before its equals sign
// passes too. No set holds a digit or a sign, so the start of a number is not stripped.
constexpr CharSet kIdSet("<msg id =\"");
constexpr CharSet kCloseSet(" close =\"");
constexpr CharSet kSizeSet(" size =\"");

int DecimalDigits(std::size_t v) {
    int d = 1;
    while (v >= 10) {
        v /= 10;
        ++d;
    }
    return d;
}

void AppendInt(std::string& out, int64_t v) {
    char buf[24];
    char* p = buf + sizeof buf;
    const bool negative = v < 0;
    // Negated as unsigned, because the lowest int64_t value has no positive counterpart.
    uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative) {
        *--p = '-';
    }
    out.append(p, buf + sizeof buf - p);
}

enum class Step { Ok, NeedMore };

// Removes the leading run of `set` characters, then takes the number before the
// first double quote. `consumeExtra` bytes after the quote are removed too.
Step TakeField(std::string_view h, std::size_t& pos, const CharSet& set, std::size_t consumeExtra,
               int32_t& value) {
    while (pos < h.size() && set.Has(h[pos])) {
        ++pos;
    }
    if (pos >= h.size()) {
        return Step::NeedMore;
    }
    const std::size_t quote = h.find('"', pos);
    if (quote == std::string_view::npos) {
        return Step::NeedMore;
    }
    value = CToInt(h.substr(pos, quote + 1 - pos));
    if (quote + 1 + consumeExtra > h.size()) {
        return Step::NeedMore;
    }
    pos = quote + 1 + consumeExtra;
    return Step::Ok;
}

}  // namespace

// Works like C's atoi, skipping white space and stopping at the first non-digit, but clamps to the
// int32_t range. Text without a number gives 0.
int32_t CToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t v = 0;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Digits are ignored once v reaches the limit, so v cannot overflow: 99999999999 stops at
        // 9999999999 and is then clamped to 2147483647.
        if (v < kLimit) {
            v = v * 10 + (text[i] - '0');
        }
    }
    if (negative) {
        v = -v;
    }
    if (v > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (v < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
}

// The body must not point into out, which is cleared before the body is copied.
void BuildEnvelope(int32_t id, int32_t close, std::string_view body, std::string& out) {
    out.clear();
    out.reserve(body.size() + 48);
    out.append("<msg id =\"");
    AppendInt(out, id);
    out.append("\" close =\"");
    AppendInt(out, close);
    out.append("\" size =\"");
    // Length with a one-byte placeholder for the size.
    const std::size_t withPlaceholder = out.size() + 1 + 2 + body.size() + kTrailerBytes;
    std::size_t size = withPlaceholder;  // smallest s with s = L - 1 + digits(s)
    // The size counts its own digits, so digit counts are tried until one agrees. If the length
    // with the placeholder is 99, one digit gives 99 and two give 100, neither of which fits;
    // three give 101, which does.
    for (int digits = 1;; ++digits) {
        size = withPlaceholder - 1 + digits;
        if (DecimalDigits(size) == digits) {
            break;
        }
    }
    AppendInt(out, static_cast<int64_t>(size));
    out.append("\">");
    out.append(body);
    out.append("</msg>");
}

std::string BuildEnvelope(int32_t id, int32_t close, std::string_view body) {
    std::string out;
    BuildEnvelope(id, close, body, out);
    return out;
}

HeaderParse ParseHeader(std::string_view bytes, Header& out) {
    const bool full = bytes.size() >= kMaxHeaderBytes;
    std::string_view h = bytes.substr(0, kMaxHeaderBytes);
    const auto nul = h.find('\0');
    const bool cut = nul != std::string_view::npos;
    if (cut) {
        h = h.substr(0, nul);
    }
    // Later bytes can complete a short header, but not one whose window is already full or is
    // ended by a NUL, so waiting would be pointless there.
    const HeaderParse incomplete = (full || cut) ? HeaderParse::Malformed : HeaderParse::NeedMore;
    std::size_t pos = 0;
    Header header;
    // The 1 for the size field also takes the byte after its closing quote, the '>' that
    // BuildEnvelope writes, so pos ends on the first body byte. On failure out is left untouched.
    if (TakeField(h, pos, kIdSet, 0, header.id) != Step::Ok ||
        TakeField(h, pos, kCloseSet, 0, header.close) != Step::Ok ||
        TakeField(h, pos, kSizeSet, 1, header.size) != Step::Ok) {
        return incomplete;
    }
    header.headerBytes = pos;
    out = header;
    return HeaderParse::Complete;
}

const char* FrameErrorText(FrameError e) {
    switch (e) {
        case FrameError::None:
            return "no error";
        case FrameError::HeaderTooLong:
            return "no envelope header within 39 bytes";
        case FrameError::NulInHeader:
            return "NUL byte inside an envelope header";
        case FrameError::SizeTooSmall:
            return "envelope size smaller than its header and trailer";
        case FrameError::SizeTooLarge:
            return "envelope size above 99999 bytes";
    }
    return "unknown error";
}

bool Framer::Feed(const char* data, std::size_t n) {
    if (Failed()) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    if (m_read == m_end) {
        // Everything was taken: start again at the front instead of moving bytes.
        m_read = m_scan = m_end = 0;
        // A large buffer left over from one big read is given back once drained.
        if (m_buf.size() > 2 * kMaxEnvelopeBytes) {
            std::vector<char>().swap(m_buf);
        }
    }
    // m_buf.size() is the room and m_end the part in use. Popped bytes are reclaimed first, and
    // the buffer grows only if that is not enough.
    if (m_buf.size() - m_end < n) {
        Compact();
        if (m_buf.size() - m_end < n) {
            m_buf.resize(m_end + n);
        }
    }
    std::memcpy(m_buf.data() + m_end, data, n);
    m_end += n;
    Scan();
    return !Failed();
}

void Framer::Compact() {
    if (m_read == 0) {
        return;
    }
    const std::size_t live = m_end - m_read;
    std::memmove(m_buf.data(), m_buf.data() + m_read, live);
    // Queued frames are held as offsets into m_buf, so they move down with the bytes. Those before
    // m_head are already popped and no longer matter.
    for (std::size_t i = m_head; i < m_frames.size(); ++i) {
        m_frames[i].offset -= m_read;
    }
    m_scan -= m_read;
    m_end = live;
    m_read = 0;
}

void Framer::Scan() {
    while (m_scan < m_end) {
        const std::string_view rest(m_buf.data() + m_scan, m_end - m_scan);
        Header h;
        // m_scan moves only past whole envelopes, so an unfinished one has its header parsed again
        // from the start on the next Feed.
        const HeaderParse r = ParseHeader(rest, h);
        if (r == HeaderParse::NeedMore) {
            return;
        }
        if (r == HeaderParse::Malformed) {
            const std::string_view window = rest.substr(0, kMaxHeaderBytes);
            m_error = window.find('\0') != std::string_view::npos ? FrameError::NulInHeader
                                                                  : FrameError::HeaderTooLong;
            return;
        }
        // The negative test must come first, since the cast would turn such a size into a huge
        // one. The last test keeps the body length computed in Pop from wrapping below zero.
        if (h.size < 0 || static_cast<std::size_t>(h.size) < kMinEnvelopeBytes ||
            static_cast<std::size_t>(h.size) < h.headerBytes + kTrailerBytes) {
            m_error = FrameError::SizeTooSmall;
            return;
        }
        // Decided from the header alone, before the rest of the envelope is waited for. Envelopes
        // queued earlier can still be popped after an error.
        if (static_cast<std::size_t>(h.size) > kMaxEnvelopeBytes) {
            m_error = FrameError::SizeTooLarge;
            return;
        }
        if (rest.size() < static_cast<std::size_t>(h.size)) {
            return;  // header checked; the rest of the envelope is still on its way
        }
        m_frames.push_back(Pending{h, m_scan});
        m_scan += static_cast<std::size_t>(h.size);
    }
}

bool Framer::Pop(Frame& out) {
    if (m_head >= m_frames.size()) {
        return false;
    }
    const Pending& p = m_frames[m_head++];
    out.id = p.header.id;
    out.close = p.header.close;
    const std::size_t bodyStart = p.offset + p.header.headerBytes;
    const std::size_t bodyLen =
        static_cast<std::size_t>(p.header.size) - p.header.headerBytes - kTrailerBytes;
    // A view into m_buf, not a copy: use it before the next Feed or Reset, which may move,
    // overwrite or free those bytes. A size of 43 with a 35-byte header and a 6-byte trailer
    // leaves a body of 2.
    out.body = std::string_view(m_buf.data() + bodyStart, bodyLen);
    m_read = p.offset + static_cast<std::size_t>(p.header.size);
    // p refers into m_frames, so it must not be used once the list is cleared.
    if (m_head == m_frames.size()) {
        m_frames.clear();
        m_head = 0;
    }
    return true;
}

// Swapping with empty vectors gives the memory back, which clear would not do.
void Framer::Reset() {
    std::vector<char>().swap(m_buf);
    std::vector<Pending>().swap(m_frames);
    m_read = m_scan = m_end = m_head = 0;
    m_error = FrameError::None;
}

}  // namespace envelope

}  // namespace protocol
