#include "server/FirstAttribute.h"

#include <cstring>

namespace server {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsNameChar(char c) {
    return IsLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

// XmlReader's tokenizer as it runs until the first attribute has been read:
// tag-end mode is off all that time. A token is always a contiguous run of
// the input, so it is kept as a range, never copied.
class Scanner {
public:
    explicit Scanner(std::string_view d, std::size_t pos = 0) : m_d(d), m_pos(pos) {}

    std::optional<ValueSpan> FirstAttribute() {
        if (!NextToken() || !Token("<") || !ReadName()) {
            return std::nullopt;
        }
        for (;;) {
            SkipWhitespace();
            if (m_pos >= m_d.size()) {
                return std::nullopt;  // the start tag never ends
            }
            const char c = m_d[m_pos];
            if (!IsLetter(c) && c != '_') {
                return std::nullopt;  // no attribute at all
            }
            if (!ReadName()) {
                continue;
            }
            if (!NextToken()) {
                return std::nullopt;
            }
            if (Token("=")) {
                if (auto value = ReadQuotedValue()) {
                    return value;
                }
            }
            // Otherwise XmlReader drops the attribute, and the token with it.
        }
    }

private:
    bool Token(std::string_view s) const { return m_d.substr(m_tb, m_te - m_tb) == s; }

    bool ScanToken() {
        constexpr std::size_t kNone = std::string_view::npos;
        std::size_t start = kNone;
        const std::size_t n = m_d.size();
        while (m_pos < n) {
            const char c = m_d[m_pos];
            const std::size_t left = n - m_pos - 1;
            const char* next = m_d.data() + m_pos + 1;
            std::size_t special = 0;  // length of a token that stands alone
            bool joins = false;       // "/>" and ">" go on as ordinary text here
            if (c == '=') {  // NOLINT(bugprone-branch-clone): a lone '<' must come after the longer tokens
                special = 1;
            } else if (c == '/' && left >= 1 && next[0] == '>') {
                special = 2;
                joins = true;
            } else if (c == '<' && left >= 1 && next[0] == '/') {
                special = 2;
            } else if (c == '<' && left >= 3 && next[0] == '!' && next[1] == '-' && next[2] == '-') {
                special = 4;
            } else if (c == '-' && left >= 2 && next[0] == '-' && next[1] == '>') {
                special = 3;
            } else if (c == '<') {
                special = 1;
            } else if (c == '>') {
                special = 1;
                joins = true;
            }
            if (special) {
                if (start != kNone) {
                    break;
                }
                start = m_pos;
                m_pos += special;
                if (joins) {
                    continue;
                }
                break;
            }
            if (IsSpace(c)) {
                if (start != kNone) {
                    break;
                }
                ++m_pos;
                continue;
            }
            if (start == kNone) {
                start = m_pos;
            }
            ++m_pos;
        }
        if (start == kNone) {
            m_tb = m_te = m_pos;
            return false;
        }
        m_tb = start;
        m_te = m_pos;
        return true;
    }

    bool NextToken() {
        if (!ScanToken()) {
            return false;
        }
        if (Token("<!--")) {
            for (;;) {
                if (!ScanToken()) {
                    return true;  // the input ended inside the comment: an empty token
                }
                if (Token("-->")) {
                    break;
                }
            }
            ScanToken();  // empty when nothing follows
        }
        return true;
    }

    bool ReadName() {
        if (!NextToken() || m_tb == m_te) {
            return false;
        }
        const char first = m_d[m_tb];
        if (!IsLetter(first) && first != '_') {
            return false;
        }
        for (std::size_t i = m_tb; i < m_te; ++i) {
            if (!IsNameChar(m_d[i])) {
                return false;
            }
        }
        return true;
    }

    void SkipWhitespace() {
        while (m_pos < m_d.size() && IsSpace(m_d[m_pos])) {
            ++m_pos;
        }
    }

public:
    std::optional<ValueSpan> ReadQuotedValue() {
        SkipWhitespace();
        if (m_pos >= m_d.size() || m_d[m_pos] != '"') {
            return std::nullopt;
        }
        ++m_pos;
        const void* quote = std::memchr(m_d.data() + m_pos, '"', m_d.size() - m_pos);
        if (!quote) {
            m_pos = m_d.size();
            return std::nullopt;
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(quote) - m_d.data());
        ValueSpan v{m_pos, end};
        while (v.begin < v.end && IsSpace(m_d[v.begin])) {
            ++v.begin;
        }
        while (v.end > v.begin && IsSpace(m_d[v.end - 1])) {
            --v.end;
        }
        m_pos = end + 1;
        return v;
    }

private:
    std::string_view m_d;
    std::size_t m_pos;
    std::size_t m_tb = 0;  // the current token, [m_tb, m_te)
    std::size_t m_te = 0;
};

}  // namespace

std::optional<ValueSpan> FindFirstAttributeValue(std::string_view document) {
    // A chat line as every client writes it: XmlReader reads "<", the name,
    // the attribute's name and "=" from exactly these bytes, so the value
    // starts at the quote.
    constexpr std::string_view kChatLineStart = "<chattext username =\"";
    if (document.substr(0, kChatLineStart.size()) == kChatLineStart) {
        return Scanner(document, kChatLineStart.size() - 1).ReadQuotedValue();
    }
    return Scanner(document).FirstAttribute();
}

void ReplaceValue(std::string_view document, ValueSpan span, std::string_view value, std::string& out) {
    out.clear();
    out.reserve(document.size() - span.size() + value.size());
    out.append(document.substr(0, span.begin));
    out.append(value);
    out.append(document.substr(span.end));
}

}  // namespace server
