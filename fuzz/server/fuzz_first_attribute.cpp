// The relay's scan for a chat line's sender (FindFirstAttributeValue) against
// XmlReader, which every receiver uses: for any input, wherever XmlReader
// completes a first element, the scan finds exactly its first attribute's
// value (or, like XmlReader, none); and with that value rewritten, XmlReader
// reads the same tree and the same result but for the new value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/XmlReader.h"
#include "server/FirstAttribute.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_first_attribute: %s\n", what);
        std::abort();
    }
}

// Trees equal, but for the first attribute of the top element, which must
// read `first` in `b`.
bool SameTree(const protocol::XmlElement& a, const protocol::XmlElement& b, const std::string* first) {
    if (a.m_strName != b.m_strName || a.m_strContent != b.m_strContent || a.m_bEmpty != b.m_bEmpty ||
        a.m_attributes.size() != b.m_attributes.size() || a.m_children.size() != b.m_children.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.m_attributes.size(); ++i) {
        const std::string& want = (i == 0 && first) ? *first : a.m_attributes[i].m_strValue;
        if (a.m_attributes[i].m_strName != b.m_attributes[i].m_strName ||
            b.m_attributes[i].m_strValue != want) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.m_children.size(); ++i) {
        if (!SameTree(*a.m_children[i], *b.m_children[i], nullptr)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    const std::optional<server::ValueSpan> span = server::FindFirstAttributeValue(doc);
    protocol::XmlReader reader(doc);
    const bool parsed = reader.Parse();
    const protocol::XmlElement* first = reader.First();
    if (first) {
        Check(span.has_value() == (first->AttrCount() > 0),
              "scan and XmlReader disagree on a first attribute");
    }
    if (!span) {
        return 0;
    }
    Check(span->begin <= span->end && span->end <= doc.size(), "span outside the document");
    if (first) {
        Check(doc.substr(span->begin, span->size()) == first->AttrValue(0), "scan found another value");
    }
    // The names a rewrite puts there: trimmed, without double quotes.
    static const std::string kNames[] = {"", "x", "Zed(12)", std::string("\0\xff<>=/", 6)};
    const std::string& name = kNames[size % 4];
    std::string rewritten;
    server::ReplaceValue(doc, *span, name, rewritten);
    protocol::XmlReader again(rewritten);
    Check(again.Parse() == parsed, "rewrite changed whether the document parses");
    Check(again.GetElements().size() == reader.GetElements().size(),
          "rewrite changed the top-level elements");
    for (std::size_t i = 0; i < reader.GetElements().size(); ++i) {
        Check(SameTree(*reader.GetElements()[i], *again.GetElements()[i], i == 0 ? &name : nullptr),
              "rewrite changed the document beyond the value");
    }
    return 0;
}
