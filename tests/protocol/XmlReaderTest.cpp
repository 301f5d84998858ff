/*
 * Checks which texts XmlReader accepts and what tree it keeps from them, including after a failed
 * parse. Each input in the main table is parsed, and the tree is flattened by Dump and DumpAll
 * into one line that is compared with the expected text. The other tests cover what such a line
 * shows badly: raw bytes, nesting depth and access to attributes by position.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/XmlReader.h"

namespace {

// A compact picture of a tree: name[a=v,...]{content}(children) ; empty elements end in '/'.
std::string Dump(const protocol::XmlElement& e) {
    // Parts that are empty are left out, so <a></a> gives just a, while <a/> gives a/ through its
    // flag. Content is printed before the children, wherever it stood between them in the input.
    std::string s = e.m_strName;
    if (!e.m_attributes.empty()) {
        s += "[";
        for (std::size_t i = 0; i < e.m_attributes.size(); ++i) {
            s += (i ? "," : "") + e.m_attributes[i].m_strName + "=" + e.m_attributes[i].m_strValue;
        }
        s += "]";
    }
    if (!e.m_strContent.empty()) {
        s += "{" + e.m_strContent + "}";
    }
    if (!e.m_children.empty()) {
        s += "(";
        for (const auto& c : e.m_children) {
            // Recurses once per level, so it suits only shallow trees like those in the table.
            s += Dump(*c) + ";";
        }
        s += ")";
    }
    if (e.m_bEmpty) {
        s += "/";
    }
    return s;
}

// Each top-level element ends in a bar, so an empty result means that none was kept.
std::string DumpAll(const protocol::XmlReader& r) {
    std::string s;
    for (const auto& e : r.GetElements()) {
        s += Dump(*e) + "|";
    }
    return s;
}

struct Case {
    const char* input;
    bool ok;
    const char* tree;  // the top-level elements kept, whatever the result
};

}  // namespace

TEST(XmlReader, ReadsTheSubsetWithItsQuirks) {
    const Case cases[] = {
        {"<rooms><room name=\"TALK\" count =\"3\"/><room name=\"C++\" count =\"0\"/></rooms>", true,
         "rooms(room[name=TALK,count=3]/;room[name=C++,count=0]/;)|"},
        {"<chatter username =\"bob\" ip =\"10.0.0.2\" encoderPort =\"7070\" textPort =\"0\" clientPort "
         "=\"1042\"/>",
         true, "chatter[username=bob,ip=10.0.0.2,encoderPort=7070,textPort=0,clientPort=1042]/|"},
        {"<a text =\" hi \"/>", true, "a[text=hi]/|"},
        {"<a text =  \"x\"/>", true, "a[text=x]/|"},
        {"<a></b>", true, "a|"},
        {"<!-- note --><a/>", true, "a/|"},
        {"<a/><!-- note -->", false, "a/|"},
        {"dummy", false, ""},
        {"", false, ""},
        {"   ", false, ""},
        {"<room name=\"x\"", false, ""},
        {"<a>x >y</a>", true, "a{x>y}|"},
        {"<a>two words</a>", true, "a{twowords}|"},
        {"<a>p=q --> r/>s</a>", true, "a{p=q-->r/>s}|"},
        {"<a/> <b/>\n", true, "a/|b/|"},
        {"<a/>text", false, "a/|"},
        {"<a x=\"1\" x=\"2\"/>", true, "a[x=1,x=2]/|"},
        // Malformed attributes are dropped, the element survives.
        {"<a b= c=\"1\"/>", true, "a[c=1]/|"},
        {"<a b=\"1\" c= d=\"2\"/>", true, "a[b=1,d=2]/|"},
        // ...and the token read after a dropped name is lost with it.
        {"<a b c=\"1\"/>", false, ""},
        {"<a 9=\"1\"/>", false, ""},
        {"<a v=\"x<y>z\"/>", true, "a[v=x<y>z]/|"},
        {"<a v=\"no end/>", false, ""},
        {"<a><b/>", false, ""},
        {"<1a/>", false, ""},
        {"<a>", false, ""},
        {"<!-- open <a/>", false, ""},
        {"<chattext username =\"ann\"  text =\"Hi you\"><format><attr bold=\"bold\"><range start =\"0\" end "
         "=\"1\"/></attr></format></chattext>",
         true, "chattext[username=ann,text=Hi you](format(attr[bold=bold](range[start=0,end=1]/;););)|"},
    };
    // The result and the tree are checked separately, because they can disagree: <a/>text fails
    // but still keeps a. The rows also fix some leniencies: closing names are not compared, so
    // <a></b> passes; spaces inside content vanish, so "two words" becomes twowords; and a comment
    // is accepted before the first element but not after it.
    for (const auto& c : cases) {
        protocol::XmlReader r(c.input);
        EXPECT_EQ(r.Parse(), c.ok) << c.input;
        EXPECT_EQ(DumpAll(r), c.tree) << c.input;
    }
}

TEST(XmlReader, BodiesWithNulAndHighBytesDoNotConfuseIt) {
    // The length is given because the literal holds a NUL: 6 bytes up to the opening quote, 4 of
    // value and 3 to close make 13.
    const std::string body("<a v=\"\xff\xfe\0x\"/>", 13);
    protocol::XmlReader r(body);
    EXPECT_TRUE(r.Parse());
    ASSERT_NE(r.First(), nullptr);
    // All four bytes must come back, so the value may not be handled as a C string, which would
    // stop at the NUL after two.
    EXPECT_EQ(r.First()->AttrValue(0), std::string("\xff\xfe\0x", 4));
}

TEST(XmlReader, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
    // Builds depth elements, each inside the one before, all properly closed, so that only the
    // depth can make the parse fail.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) {
            s += "<a>";
        }
        for (int i = 0; i < depth; ++i) {
            s += "</a>";
        }
        return s;
    };
    // The limit itself is still allowed and one more is refused. The run with 200000 levels shows
    // that the refusal comes early enough to spare the stack.
    EXPECT_TRUE(protocol::XmlReader(nested(protocol::XmlReader::kMaxDepth)).Parse());
    EXPECT_FALSE(protocol::XmlReader(nested(protocol::XmlReader::kMaxDepth + 1)).Parse());
    EXPECT_FALSE(protocol::XmlReader(nested(200000)).Parse());
}

TEST(XmlReader, AttributesByPositionWithDefaults) {
    protocol::XmlReader r("<e a=\"1\" b=\"2\"/>");
    ASSERT_TRUE(r.Parse());
    const protocol::XmlElement* e = r.First();
    EXPECT_EQ(e->AttrValue(0), "1");
    EXPECT_EQ(e->AttrName(1), "b");
    // A position past the end gives an empty string, so callers need not check the number of
    // attributes first.
    EXPECT_EQ(e->AttrValue(4), "");
}
