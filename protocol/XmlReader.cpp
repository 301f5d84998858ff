/*
 * Turns message text into a tree of elements by recursive descent over a scanner that yields one
 * token at a time. ParseElement drives the work: it takes tokens from NextToken and ReadName,
 * leaves the attributes to ParseAttributes and calls itself for children. The methods share the
 * position m_nPos and the token m_strToken, which the next read overwrites, so a token needed
 * later must be copied first. m_bTagEnd changes how the scanner treats closing brackets and is on
 * only where the end of a tag is read.
 */
#include "protocol/XmlReader.h"

namespace protocol {

namespace {

// Plain byte comparisons, here and in the next two tests: the locale has no influence, and bytes
// above 0x7F are neither space, letter nor digit.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returned by reference for an index out of range, so it has to outlive the call, which a local
// string would not.
const std::string kEmpty;

}  // namespace

const std::string& XmlElement::AttrValue(std::size_t index) const {
    return index < m_attributes.size() ? m_attributes[index].m_strValue : kEmpty;
}

const std::string& XmlElement::AttrName(std::size_t index) const {
    return index < m_attributes.size() ? m_attributes[index].m_strName : kEmpty;
}

// m_pData points into m_strData, which must stay declared before it: members are initialised in
// declaration order, whatever order is written here.
XmlReader::XmlReader(const char* data, std::size_t length)
    : m_nLength(length), m_strData(data, length), m_pData(m_strData.data()) {}

// Collects characters into a word. A delimiter that meets a collected word ends it without being
// consumed, so the next call returns it: `id=` gives "id", then "=". False means that only white
// space was left.
bool XmlReader::ScanToken() {
    m_strToken.clear();
    while (m_nPos < m_nLength) {
        const char c = m_pData[m_nPos];
        const std::size_t left = m_nLength - m_nPos - 1;  // bytes after c
        const char* next = m_pData + m_nPos + 1;
        if (c == '=') {
            if (!m_strToken.empty()) {
                return true;
            }
            ++m_nPos;
            m_strToken = "=";
            return true;
        }
        if (c == '/' && left >= 1 && next[0] == '>') {
            if (!m_strToken.empty()) {
                return true;
            }
            m_nPos += 2;
            m_strToken = "/>";
            if (m_bTagEnd) {
                return true;
            }
            continue;  // ordinary text outside a tag's end
        }
        if (c == '<' && left >= 1 && next[0] == '/') {
            if (!m_strToken.empty()) {
                return true;
            }
            m_nPos += 2;
            m_strToken = "</";
            return true;
        }
        if (c == '<' && left >= 3 && next[0] == '!' && next[1] == '-' && next[2] == '-') {
            if (!m_strToken.empty()) {
                return true;
            }
            m_nPos += 4;
            m_strToken = "<!--";
            return true;
        }
        if (c == '-' && left >= 2 && next[0] == '-' && next[1] == '>') {
            if (!m_strToken.empty()) {
                return true;
            }
            m_nPos += 3;
            m_strToken = "-->";
            return true;
        }
        // Tested after `</` and `<!--`, since this would match the first character of both.
        if (c == '<') {
            if (!m_strToken.empty()) {
                return true;
            }
            ++m_nPos;
            m_strToken = "<";
            return true;
        }
        if (c == '>') {
            if (!m_strToken.empty()) {
                return true;
            }
            ++m_nPos;
            m_strToken.push_back('>');
            // With the flag on, `>hi` gives ">" and leaves "hi" for the content; with it off, the
            // bracket starts a word and the token is ">hi".
            if (m_bTagEnd) {
                return true;
            }
            continue;
        }
        if (IsSpace(c)) {
            if (!m_strToken.empty()) {
                return true;
            }
            ++m_nPos;
            continue;
        }
        m_strToken.push_back(c);
        ++m_nPos;
    }
    return !m_strToken.empty();
}

// Steps over a comment in front of the token. If the input ends there, the result is true with an
// empty token, which ReadName and the tag checks refuse.
bool XmlReader::NextToken() {
    if (!ScanToken()) {
        return false;
    }
    if (m_strToken == "<!--") {
        for (;;) {
            if (!ScanToken()) {
                m_strToken.clear();  // the input ended inside the comment
                return true;
            }
            if (m_strToken == "-->") {
                break;
            }
        }
        if (!ScanToken()) {
            m_strToken.clear();
        }
    }
    return true;
}

bool XmlReader::ReadName() {
    if (!NextToken() || m_strToken.empty()) {
        return false;
    }
    const char first = m_strToken[0];
    if (!IsLetter(first) && first != '_') {
        return false;
    }
    // The whole token must fit: `a1_b` passes, `a-b` does not, because the scanner keeps the
    // hyphen in the word.
    for (char c : m_strToken) {
        if (!IsLetter(c) && !IsDigit(c) && c != '_') {
            return false;
        }
    }
    return true;
}

void XmlReader::SkipWhitespace() {
    while (m_nPos < m_nLength && IsSpace(m_pData[m_nPos])) {
        ++m_nPos;
    }
}

// Works on raw characters instead of tokens, so `<`, `>` and `=` can stand inside the quotes and
// inner blanks survive; only the ends are trimmed.
bool XmlReader::ReadQuotedValue() {
    m_strToken.clear();
    SkipWhitespace();
    if (m_nPos >= m_nLength || m_pData[m_nPos] != '"') {
        return false;
    }
    ++m_nPos;
    std::size_t end = m_nPos;
    while (end < m_nLength && m_pData[end] != '"') {
        ++end;
    }
    if (end >= m_nLength) {
        m_nPos = m_nLength;
        return false;
    }
    std::size_t b = m_nPos;
    std::size_t e = end;
    while (b < e && IsSpace(m_pData[b])) {
        ++b;
    }
    while (e > b && IsSpace(m_pData[e - 1])) {
        --e;
    }
    m_strToken.assign(m_pData + b, e - b);
    m_nPos = end + 1;
    return true;
}

bool XmlReader::ParseAttributes(XmlElement& element) {
    for (;;) {
        m_strToken.clear();
        SkipWhitespace();
        if (m_nPos >= m_nLength) {
            return false;  // the start tag never ends
        }
        const char c = m_pData[m_nPos];
        if (!IsLetter(c) && c != '_') {
            return true;
        }
        if (!ReadName()) {
            // The refused word is already consumed, so the loop cannot stall on it.
            continue;
        }
        std::string name = m_strToken;
        if (!NextToken()) {
            return false;
        }
        if (m_strToken == "=" && ReadQuotedValue()) {
            element.m_attributes.push_back(XmlAttribute{std::move(name), m_strToken});
        }
        // Otherwise the attribute is dropped, and the token just read with it.
    }
}

bool XmlReader::ParseElement(XmlElement* parent, int depth) {
    // Top-level elements have depth 1, so 64 nested levels are read and the 65th fails the whole
    // parse.
    if (depth > kMaxDepth) {
        return false;
    }
    auto element = std::make_unique<XmlElement>();
    auto fail = [this] {
        m_bTagEnd = false;
        return false;
    };

    m_bTagEnd = false;
    if (!NextToken() || m_strToken != "<") {
        return fail();
    }
    if (!ReadName()) {
        return fail();
    }
    element->m_strName = m_strToken;
    if (!ParseAttributes(*element)) {
        return fail();
    }
    m_bTagEnd = true;
    if (!NextToken() || (m_strToken != ">" && m_strToken != "/>")) {
        return fail();
    }
    m_bTagEnd = false;
    m_bSelfClosed = m_strToken == "/>";

    if (m_bSelfClosed) {
        m_bSelfClosed = false;
        element->m_bEmpty = true;
    } else {
        for (;;) {
            // Kept so that a tag opener can be read again: the recursive call and the end-tag code
            // below each expect to read it themselves. `<a>x y<b/>z</a>` gives the content "xyz"
            // and one child.
            const std::size_t mark = m_nPos;
            if (!NextToken()) {
                return fail();
            }
            if (m_strToken == "<") {
                m_nPos = mark;
                if (!ParseElement(element.get(), depth + 1)) {
                    return fail();
                }
                continue;
            }
            if (m_strToken == "</") {
                m_nPos = mark;
                break;
            }
            element->m_strContent += m_strToken;
        }
        m_bTagEnd = true;
        if (!NextToken() || m_strToken != "</") {
            return fail();
        }
        m_bTagEnd = false;
        if (!ReadName()) {  // the end tag's name is not compared with the start tag's
            return fail();
        }
        m_bTagEnd = true;
        if (!NextToken() || m_strToken != ">") {
            return fail();
        }
        m_bTagEnd = false;
    }

    // Attached only once complete; on an earlier return the unique_ptr frees the element with its
    // children.
    if (parent) {
        parent->m_children.push_back(std::move(element));
    } else {
        m_elements.push_back(std::move(element));
    }
    return true;
}

// An element is required before the end of input is tested, so empty or blank text gives false.
bool XmlReader::Parse() {
    for (;;) {
        if (!ParseElement(nullptr, 1)) {
            return false;
        }
        SkipWhitespace();
        if (m_nPos >= m_nLength) {
            return true;
        }
    }
}

}  // namespace protocol
