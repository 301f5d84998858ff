// The format markup: exact text from per-character formats, and the ranges
// read back from it.
#include <gtest/gtest.h>

#include "client/chatwindow/markup/FormatMarkup.h"

#include <ostream>
#include <string>
#include <vector>

using namespace client;

namespace {

// Red sits in the low byte and blue in the third, and the markup writes colours in decimal, so
// kRed appears as 255 and kBlue as 16711680 in the expected strings.
constexpr chatwindow::COLORREF kRed = 255;
constexpr chatwindow::COLORREF kBlue = 0xFF0000;

// Builds the format of one character. The effect flags come in the order bold, italic, underline,
// while the markup writes bold, underline, italic, so A(0, "F", true, false, true) is a bold
// underlined character, not a bold italic one.
chatwindow::CharAttrs A(chatwindow::COLORREF colour, const char* face, bool bold = false, bool italic = false,
                        bool underline = false) {
    chatwindow::CharAttrs a;
    a.colour = colour;
    a.face = face;
    a.bold = bold;
    a.italic = italic;
    a.underline = underline;
    return a;
}

// Expected text of one range. Both ends are zero-based and inclusive, so a single first character
// is R(0, 0) and a line of four is R(0, 3). The space before each equals sign is part of the
// compared text.
std::string R(int s, int e) {
    return "<range start =\"" + std::to_string(s) + "\" end =\"" + std::to_string(e) + "\"/>";
}

// The three effect elements are written even when no character uses them, just without ranges.
// Colour and face differ: they get an element only for values that occur, so an empty line
// consists of these three alone.
const std::string kNoEffects =
    "<attr bold=\"bold\"></attr><attr underline=\"underline\"></attr><attr italic=\"italic\"></attr>";

// "Hi you": Hi bold red, " you" black, all Arial.
std::vector<chatwindow::CharAttrs> HiYou() {
    std::vector<chatwindow::CharAttrs> v;
    // Indexes 0 and 1, the two letters of "Hi".
    for (int i = 0; i < 2; ++i)
        v.push_back(A(kRed, "Arial", true));
    // Indexes 2 to 5. The space counts as a character with its own format, which is why the black
    // range starts at 2.
    for (int i = 0; i < 4; ++i)
        v.push_back(A(0, "Arial"));
    return v;
}

// The name doubles as the test name suffix, so it must be unique within the list and made of
// letters and digits, as gtest requires for parameter names.
struct BuildCase {
    const char* name;
    std::vector<chatwindow::CharAttrs> chars;
    std::string expected;
};

// Test listings name a case instead of dumping its bytes.
void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildFormatMarkupTest : public ::testing::TestWithParam<BuildCase> {};

// Compares the whole string, so a moved space, a reordered element or a split range fails the
// case.
TEST_P(BuildFormatMarkupTest, WritesExactMarkup) {
    EXPECT_EQ(chatwindow::BuildFormatMarkup(GetParam().chars), GetParam().expected);
}

// Each property is grouped into runs on its own. In HiYouExample the colour changes at index 2 and
// gives two elements, while the face stays the same and remains one range from 0 to 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildFormatMarkupTest,
    ::testing::Values(
        BuildCase{"HiYouExample", HiYou(),
                  "<format><attr color=\"255\">" + R(0, 1) + "</attr><attr color=\"0\">" + R(2, 5) +
                      "</attr><attr face =\"Arial\">" + R(0, 5) + "</attr><attr bold=\"bold\">" + R(0, 1) +
                      "</attr><attr underline=\"underline\"></attr><attr italic=\"italic\"></attr></format>"},
        BuildCase{"OneBoldCharacter",
                  {A(0, "Arial", true)},
                  "<format><attr color=\"0\">" + R(0, 0) + "</attr><attr face =\"Arial\">" + R(0, 0) +
                      "</attr><attr bold=\"bold\">" + R(0, 0) +
                      "</attr><attr underline=\"underline\"></attr><attr italic=\"italic\"></attr></format>"},
        BuildCase{"UniformPlainLine", std::vector<chatwindow::CharAttrs>(4, A(0, "Arial")),
                  "<format><attr color=\"0\">" + R(0, 3) + "</attr><attr face =\"Arial\">" + R(0, 3) +
                      "</attr>" + kNoEffects + "</format>"},
        BuildCase{"AllEffectsOverWholeLine",
                  std::vector<chatwindow::CharAttrs>(3, A(0, "Arial", true, true, true)),
                  "<format><attr color=\"0\">" + R(0, 2) + "</attr><attr face =\"Arial\">" + R(0, 2) +
                      "</attr><attr bold=\"bold\">" + R(0, 2) + "</attr><attr underline=\"underline\">" +
                      R(0, 2) + "</attr><attr italic=\"italic\">" + R(0, 2) + "</attr></format>"},
        // red, blue, red: red's group comes first and holds both of its runs
        BuildCase{"ReturningColour",
                  {A(kRed, "F"), A(kBlue, "F"), A(kBlue, "F"), A(kRed, "F")},
                  "<format><attr color=\"255\">" + R(0, 0) + R(3, 3) + "</attr><attr color=\"16711680\">" +
                      R(1, 2) + "</attr><attr face =\"F\">" + R(0, 3) + "</attr>" + kNoEffects + "</format>"},
        BuildCase{"FacesDifferingInCase",
                  {A(0, "arial"), A(0, "Arial")},
                  "<format><attr color=\"0\">" + R(0, 1) + "</attr><attr face =\"arial\">" + R(0, 0) +
                      "</attr><attr face =\"Arial\">" + R(1, 1) + "</attr>" + kNoEffects + "</format>"},
        // runs in the middle and to the very end; italic before underline in
        // the text, yet underline is written first
        BuildCase{
            "EffectRunsToLastCharacter",
            {A(0, "F"), A(0, "F", false, true), A(0, "F", true, false, true), A(0, "F", true, false, true)},
            "<format><attr color=\"0\">" + R(0, 3) + "</attr><attr face =\"F\">" + R(0, 3) +
                "</attr><attr bold=\"bold\">" + R(2, 3) + "</attr><attr underline=\"underline\">" + R(2, 3) +
                "</attr><attr italic=\"italic\">" + R(1, 1) + "</attr></format>"},
        // a quote in a face name would end the value for every reader
        BuildCase{"QuoteInFaceDropped",
                  {A(0, "A\"B")},
                  "<format><attr color=\"0\">" + R(0, 0) + "</attr><attr face =\"AB\">" + R(0, 0) +
                      "</attr>" + kNoEffects + "</format>"},
        BuildCase{"EmptyLine", {}, "<format>" + kNoEffects + "</format>"}),
    [](const auto& test) { return std::string(test.param.name); });

// Round trip through both functions: what the builder writes must come back as the same ranges, in
// document order. Underline and italic are present in the markup but have no ranges, so they yield
// no runs.
TEST(ReadChatLine, ReadsExampleDocumentBackIntoRuns) {
    const std::string doc = "<chattext username =\"ann\"  text =\"Hi you\">" +
                            chatwindow::BuildFormatMarkup(HiYou()) + "</chattext>";
    chatwindow::ChatLine line;
    ASSERT_TRUE(chatwindow::ReadChatLine(doc, line));
    EXPECT_EQ(line.userName, "ann");
    EXPECT_EQ(line.text, "Hi you");
    const std::vector<chatwindow::FormatRun> expected = {
        {chatwindow::FormatAttr::Colour, kRed, "", 0, 1},
        {chatwindow::FormatAttr::Colour, 0, "", 2, 5},
        {chatwindow::FormatAttr::Face, 0, "Arial", 0, 5},
        {chatwindow::FormatAttr::Bold, 0, "", 0, 1},
    };
    EXPECT_EQ(line.runs, expected);
}

// Covers empty input, text with no element at all, and a root element that is opened but not
// closed. Each must make the read return false.
TEST(ReadChatLine, RejectsWhatTheReaderRejects) {
    chatwindow::ChatLine line;
    EXPECT_FALSE(chatwindow::ReadChatLine("", line));
    EXPECT_FALSE(chatwindow::ReadChatLine("dummy", line));
    EXPECT_FALSE(chatwindow::ReadChatLine("<chattext username =\"a\"  text =\"b\">", line));
}

TEST(ReadChatLine, RawQuoteInTextCutsTheLine) {
    // Why the input box never sends a plain double quote.
    chatwindow::ChatLine line;
    // The text value ends at the quote before "hi". The stray remainder does not make the read
    // fail, and the blank left after "say" is not part of the result.
    ASSERT_TRUE(chatwindow::ReadChatLine(
        "<chattext username =\"a\"  text =\"say \"hi\" now\"><format></format></chattext>", line));
    EXPECT_EQ(line.text, "say");
}

// The first attribute is taken as the user name and the second as the text, whatever they or the
// element are called.
TEST(ReadChatLine, TakesAttributesByPositionAndToleratesMissingOnes) {
    chatwindow::ChatLine line;
    ASSERT_TRUE(chatwindow::ReadChatLine("<x a=\"bob\" b=\"hello\"/>", line));
    EXPECT_EQ(line.userName, "bob");
    EXPECT_EQ(line.text, "hello");
    EXPECT_TRUE(line.runs.empty());
    // The line still holds "bob" and "hello" from the read above, so missing attributes must reset
    // the fields to empty, not leave the old values.
    ASSERT_TRUE(chatwindow::ReadChatLine("<x/>", line));
    EXPECT_EQ(line.userName, "");
    EXPECT_EQ(line.text, "");
}

// An element's first attribute name decides the kind of run, and neither the element's own name
// nor an effect's value matters: q with a face attribute works, and so does italic with the value
// x.
TEST(ReadFormatRuns, PassesOverUnknownAndEmptyElements) {
    const std::string doc =
        "<c a=\"u\" b=\"t\"><f>"
        "<attr size=\"12\">" +
        R(0, 1) +
        "</attr>"        // unknown: passed over
        "<attr></attr>"  // no attribute
        "<attr Bold=\"bold\">" +
        R(0, 1) +
        "</attr>"  // names are case-sensitive
        "<attr italic=\"x\"><r/>" +
        R(1, 2) +
        "</attr>"                                                      // range without attributes skipped
        "<q face =\"Mono\"><r from=\"3\" to=\"junk\" end=\"4\"/></q>"  // first and last attribute
        "<attr color=\"-1\">" +
        R(0, 0) +
        "</attr>"  // colour keeps 24 bits
        "</f></c>";
    chatwindow::ChatLine line;
    ASSERT_TRUE(chatwindow::ReadChatLine(doc, line));
    // Runs keep document order. The Mono range takes 3 from its first attribute and 4 from its
    // last, ignoring "junk" between them, and colour -1 has all bits set, which cut to 24 leaves
    // 0xFFFFFF.
    const std::vector<chatwindow::FormatRun> expected = {
        {chatwindow::FormatAttr::Italic, 0, "", 1, 2},
        {chatwindow::FormatAttr::Face, 0, "Mono", 3, 4},
        {chatwindow::FormatAttr::Colour, 0xFFFFFF, "", 0, 0},
    };
    EXPECT_EQ(line.runs, expected);
}

TEST(ClipRuns, ClipsToLineAndDropsEmpty) {
    std::vector<chatwindow::FormatRun> runs = {
        {chatwindow::FormatAttr::Bold, 0, "", -5, 2},  // start below 0
        {chatwindow::FormatAttr::Bold, 0, "", 3, 99},  // past the end
        {chatwindow::FormatAttr::Bold, 0, "", 6, 9},   // wholly outside
        {chatwindow::FormatAttr::Bold, 0, "", 4, 2},   // reversed
        {chatwindow::FormatAttr::Bold, 0, "", 5, 5},   // last character kept
    };
    // The second argument is a length, not a last index: with 6 characters the highest valid end
    // is 5, so 3 to 99 becomes 3 to 5, and a run starting at 6 is dropped.
    chatwindow::ClipRuns(runs, 6);
    const std::vector<chatwindow::FormatRun> expected = {{chatwindow::FormatAttr::Bold, 0, "", 0, 2},
                                                         {chatwindow::FormatAttr::Bold, 0, "", 3, 5},
                                                         {chatwindow::FormatAttr::Bold, 0, "", 5, 5}};
    EXPECT_EQ(runs, expected);
    // A line of length 0 has no valid index, so no run can survive.
    chatwindow::ClipRuns(runs, 0);
    EXPECT_TRUE(runs.empty());

    // Runs that stay where they are keep their face.
    std::vector<chatwindow::FormatRun> faces = {{chatwindow::FormatAttr::Face, 0, "Arial", 0, 1},
                                                {chatwindow::FormatAttr::Face, 0, "Mono", 9, 9},
                                                {chatwindow::FormatAttr::Face, 0, "Serif", 1, 1}};
    // Dropping Mono shifts Serif down one slot while Arial stays in slot 0. Compacting in place
    // must not lose the face of an element that is moved onto itself.
    chatwindow::ClipRuns(faces, 2);
    const std::vector<chatwindow::FormatRun> kept = {{chatwindow::FormatAttr::Face, 0, "Arial", 0, 1},
                                                     {chatwindow::FormatAttr::Face, 0, "Serif", 1, 1}};
    EXPECT_EQ(faces, kept);
}

// Leading whitespace and one sign are accepted, then digits up to the first other character.
// Without digits right after the sign the result is 0, as for "- 1". Values out of range stop at
// the nearest int32_t limit, where plain atoi has undefined behaviour.
TEST(AtoiSaturating, BehavesAsAtoiWithoutOverflow) {
    const std::pair<const char*, int32_t> cases[] = {
        {"42", 42},
        {"  -7x", -7},
        {"+3", 3},
        {"abc", 0},
        {"", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"\t\n12", 12},
        {"- 1", 0},
    };
    // The input is streamed into the failure message because the two numbers alone would not show
    // which case failed.
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(chatwindow::AtoiSaturating(text), value) << text;
    }
}

}  // namespace
