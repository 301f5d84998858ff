// A small recursive-descent reader for the XML-like message bodies: elements,
// double-quoted attributes, text content and leading comments. No entities,
// no CDATA, end-tag names not compared. Callers take attributes by position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

struct XmlAttribute {
    std::string m_strName;
    std::string m_strValue;
};

struct XmlElement {
    std::string m_strName;
    std::string m_strContent;  // content words joined without the blanks between them
    bool m_bEmpty = false;     // written as <name .../>
    std::vector<XmlAttribute> m_attributes;
    std::vector<std::unique_ptr<XmlElement>> m_children;

    // The value of the attribute at `index` (document order); empty when absent.
    const std::string& AttrValue(std::size_t index) const;
    const std::string& AttrName(std::size_t index) const;
    std::size_t AttrCount() const { return m_attributes.size(); }
};

class XmlReader {
public:
    // Deeper nesting than any message body reaches is refused, so that input
    // cannot exhaust the stack.
    static constexpr int kMaxDepth = 64;

    // The reader keeps its own copy of the input.
    XmlReader(const char* data, std::size_t length);
    explicit XmlReader(std::string_view text) : XmlReader(text.data(), text.size()) {}

    // True when the input is one or more elements surrounded only by white
    // space (comments allowed before elements). On false, the elements
    // completed before the failure stay in GetElements().
    bool Parse();
    const std::vector<std::unique_ptr<XmlElement>>& GetElements() const { return m_elements; }
    // The first top-level element, or null.
    const XmlElement* First() const { return m_elements.empty() ? nullptr : m_elements.front().get(); }

private:
    bool ScanToken();
    bool NextToken();
    bool ReadName();
    bool ReadQuotedValue();
    bool ParseElement(XmlElement* parent, int depth);
    bool ParseAttributes(XmlElement& element);
    void SkipWhitespace();

    bool m_bSelfClosed = false;
    std::string m_strToken;
    std::size_t m_nPos = 0;
    std::size_t m_nLength = 0;
    std::string m_strData;
    const char* m_pData = nullptr;
    bool m_bTagEnd = false;
    std::vector<std::unique_ptr<XmlElement>> m_elements;
};

}  // namespace protocol
