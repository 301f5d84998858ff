// Finds the value of a body document's first attribute (the first attribute
// of its first top-level element) exactly where XmlReader takes it, without
// reading the rest of the document: the relay checks the sender's name in
// every chat line this way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// The value's bytes in the document, with the white space that XmlReader
// trims from a value left outside.
struct ValueSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
};

// The span of the value XmlReader would give as the first element's first
// attribute; nothing when XmlReader would find no such attribute (no element,
// no attribute, or a start tag that breaks off first). Where XmlReader later
// fails on the rest of the document, the span is still given.
std::optional<ValueSpan> FindFirstAttributeValue(std::string_view document);

// `document` with the bytes of `span` replaced by `value`, into `out`.
// `value` must hold no double quote and begin and end with no white space,
// so that XmlReader then reads exactly `value` there and the rest as before.
void ReplaceValue(std::string_view document, ValueSpan span, std::string_view value, std::string& out);

}  // namespace server
