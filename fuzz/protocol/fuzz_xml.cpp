// Parses arbitrary bytes with the body reader and walks whatever tree it kept.
#include <cstdint>
#include <cstdlib>

#include "protocol/Catalogue.h"
#include "protocol/XmlReader.h"

namespace {

// Adds up the sizes of all names, contents and attribute values in the subtree, which touches
// every node the reader kept. The caller passes depth 1 for a top-level element, so a tree may be
// at most kMaxDepth levels deep.
std::size_t Walk(const protocol::XmlElement& e, int depth) {
    if (depth > protocol::XmlReader::kMaxDepth) {
        std::abort();
    }
    std::size_t n = e.m_strName.size() + e.m_strContent.size();
    for (const auto& a : e.m_attributes) {
        n += a.m_strName.size() + a.m_strValue.size();
    }
    for (const auto& c : e.m_children) {
        n += Walk(*c, depth + 1);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protocol::XmlReader reader(reinterpret_cast<const char*>(data), size);
    const bool ok = reader.Parse();
    std::size_t total = 0;
    // Runs even when Parse failed, so partly built trees are walked too.
    for (const auto& e : reader.GetElements()) {
        total += Walk(*e, 1);
    }
    if (ok && reader.GetElements().empty()) {
        std::abort();  // success always means at least one element
    }
    // Both readers get the first element whatever its name, so they must cope with missing
    // attributes.
    if (const protocol::XmlElement* first = reader.First()) {
        const protocol::ChatterDescription c = protocol::doc::ReadChatter(*first);
        const protocol::doc::ChatTextFields t = protocol::doc::ReadChatText(*first);
        total += c.userName.size() + t.text.size();
    }
    // Using total in the result keeps the walk from being optimised away; in practice this returns
    // 0.
    return total == static_cast<std::size_t>(-1);
}
