// The relay's scan for a chat line's sender agrees with XmlReader, the
// receivers' reader, on documents that use its quirks; and a rewritten value
// is read back exactly, with the rest of the document as before.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/XmlReader.h"
#include "server/FirstAttribute.h"

using server::FindFirstAttributeValue;
using server::ReplaceValue;
using server::ValueSpan;

namespace {

// What XmlReader makes of an element, for comparing documents.
std::string Describe(const protocol::XmlElement& e) {
    // Attributes are written in the order the reader holds them, as name=[value]. The brackets
    // mark where a value starts and ends, so an empty value still shows as =[] and the test below
    // can search for one exact value.
    std::string out = "<" + e.m_strName;
    for (const auto& a : e.m_attributes) {
        out += " " + a.m_strName + "=[" + a.m_strValue + "]";
    }
    // An element closed in its own tag and one with an empty body give different texts, <a/> and
    // <a>, so a rewrite that turned one into the other would be noticed.
    out += e.m_bEmpty ? "/>" : ">" + e.m_strContent;
    for (const auto& c : e.m_children) {
        out += Describe(*c);
    }
    return out;
}

// Each top-level element ends with a bar, which keeps siblings apart from nesting: a followed by b
// gives <a/>|<b/>|, while b inside a gives <a><b/>|.
std::string Describe(const protocol::XmlReader& r) {
    std::string out;
    for (const auto& e : r.GetElements()) {
        out += Describe(*e) + "|";
    }
    return out;
}

// A value of nullopt means the scan must find nothing, while "" means it must find an attribute
// whose value is empty. The document is a std::string because one row holds a NUL byte.
struct Case {
    const char* why;
    std::string document;
    std::optional<std::string> value;  // what the scan must find
};

class FirstAttributeTest : public ::testing::TestWithParam<Case> {};

TEST_P(FirstAttributeTest, AgreesWithXmlReaderAndRewritesOnlyTheValue) {
    const Case& c = GetParam();
    const std::optional<ValueSpan> span = FindFirstAttributeValue(c.document);
    // Stops the test on a mismatch, so *c.value further down is read only when the row has a
    // value.
    ASSERT_EQ(span.has_value(), c.value.has_value());
    protocol::XmlReader reader(c.document);
    // The result is kept, not asserted: some rows are broken documents, and the reader may still
    // hold a first element after a failed parse.
    const bool parsed = reader.Parse();
    const protocol::XmlElement* first = reader.First();
    // If the reader has a first attribute, the scan must find the same bytes. If it parsed
    // everything and has none, the scan must find none. If parsing failed without an attribute,
    // only the row's own value decides.
    if (first && first->AttrCount() > 0) {
        ASSERT_TRUE(span) << "XmlReader found " << first->AttrValue(0);
        EXPECT_EQ(c.document.substr(span->begin, span->size()), first->AttrValue(0));
    } else if (parsed) {
        EXPECT_FALSE(span);  // a document every reader takes, naming nobody
    }
    if (!span) {
        return;
    }
    EXPECT_EQ(c.document.substr(span->begin, span->size()), *c.value);
    // Written back with another value: read the same, but for that value.
    std::string rewritten;
    // The span holds offsets into c.document, so the new text goes to a separate string and the
    // original stays available for the comparisons below.
    ReplaceValue(c.document, *span, "Zed(2)", rewritten);
    protocol::XmlReader again(rewritten);
    // A document that failed to parse must still fail after the rewrite, and one that parsed must
    // still parse.
    EXPECT_EQ(again.Parse(), parsed) << rewritten;
    if (first) {
        protocol::XmlReader expected(c.document);
        expected.Parse();
        ASSERT_NE(again.First(), nullptr);
        EXPECT_EQ(again.First()->AttrValue(0), "Zed(2)");
        std::string want = Describe(expected);
        // Only the first element's name comes before its first attribute in the description, so
        // the first match is the value that was replaced, even if a later attribute has the same
        // one. The 3 counts the characters =[ and ].
        want.replace(want.find("=[" + *c.value + "]"), c.value->size() + 3, "=[Zed(2)]");
        EXPECT_EQ(Describe(again), want);
    }
    // These two compare raw bytes, which also covers spacing and comments that the description
    // does not show. The 6 is the length of Zed(2), so the second starts right after the new
    // value.
    EXPECT_EQ(rewritten.substr(0, span->begin), c.document.substr(0, span->begin));
    EXPECT_EQ(rewritten.substr(span->begin + 6), c.document.substr(span->end));
}

// The row with a NUL gives its lengths explicitly, since a string built from a plain literal would
// end at that byte.
const Case kCases[] = {
    {"a chat line",
     "<chattext username =\"bob\"  text =\"hi\"><format><b s=\"0\" e=\"1\"/></format></chattext>", "bob"},
    {"blanks around the value", "<chattext username =\"  bob \t\"  text =\"hi\"/>", "bob"},
    {"an empty value", "<chattext username=\"\" text=\"x\"/>", ""},
    {"only blanks", "<chattext username=\"   \"/>", ""},
    {"white space everywhere", " \r\n< chattext\tusername\n=\r \"bob\"\v/>\f", "bob"},
    {"a comment before the element", "<!-- note --><chattext username =\"bob\"/>", "bob"},
    {"two comments: XmlReader skips one", "<!-- a --><!-- b --><chattext username =\"bob\"/>", std::nullopt},
    {"a comment between name and =", "<chattext username <!-- c --> =\"bob\"/>", "bob"},
    {"an empty comment before =", "<chattext username<!---->=\"bob\"/>", "bob"},
    {"a comment before the name", "<chattext <!-- c --> username =\"bob\"/>", std::nullopt},
    {"a comment that never ends", "<chattext username <!-- =\"bob\"/>", std::nullopt},
    {"a word that takes the = with it", "<chattext junk username =\"bob\"/>", std::nullopt},
    {"an attribute name with a dash", "<chattext x-y =\"a\" username =\"bob\"/>", std::nullopt},
    {"an attribute name with a digit first", "<chattext 1x=\"a\" username =\"bob\"/>", std::nullopt},
    {"an unquoted value drops the attribute", "<chattext a=b username =\"bob\"/>", std::nullopt},
    {"--> instead of =", "<chattext username -->=\"bob\"/>", std::nullopt},
    {"any first attribute, whatever its name", "<chattext name=\"x\" username=\"bob\"/>", "x"},
    {"the first of two of one name", "<chattext username =\"a\" username =\"b\"/>", "a"},
    {"markup inside the value", "<chattext username =\"a>b</c><!--d-->=\" text=\"x\"/>", "a>b</c><!--d-->="},
    {"a quote ends the value", "<chattext username =\"b\"ob\" text=\"x\"/>", "b"},
    {"no closing quote", "<chattext username =\"bob/>", std::nullopt},
    {"the tag breaks off after the value", "<chattext username =\"bob\"", "bob"},
    {"the document breaks off later", "<chattext username =\"bob\"><format>", "bob"},
    {"no attribute", "<chattext><format/></chattext>", std::nullopt},
    {"not a document", "hello", std::nullopt},
    {"text before the element", "hi <chattext username=\"bob\"/>", std::nullopt},
    {"the empty text", "", std::nullopt},
    {"a slash in the element name", "<chattext/username =\"bob\"/>", std::nullopt},
    {"a byte above 0x7f in the element name", "<chattext\x80 username=\"bob\"/>", std::nullopt},
    {"underscores", "<_c _u =\"v\"/>", "v"},
    {"a second element", "<chattext username =\"bob\"/><x a=\"1\"/>", "bob"},
    {"end tag names are not compared", "<chattext username =\"bob\"></other>", "bob"},
    {"NUL and high bytes in the value", std::string("<c u=\"a\0\xff\"/>", 12), std::string("a\0\xff", 3)},
};

INSTANTIATE_TEST_SUITE_P(Documents, FirstAttributeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& test) {
                             // GoogleTest needs unique names without blanks or punctuation, so two
                             // rows must not differ only in such characters. For example, "-->
                             // instead of =" becomes ____instead_of__.
                             std::string name;
                             for (const char* p = test.param.why; *p; ++p) {
                                 // The cast matters because isalnum is undefined for negative char
                                 // values.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace
