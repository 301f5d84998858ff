// The room window and its controls under the offscreen platform: typing and
// formatting a line, the markup it sends, the transcript's formats, the
// formatting helper, the lists and the room dialogs.
#include <Catalogue.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include "ChatRoomHost.h"
#include "ChatRoomsDlg.h"
#include "ChatTextDlg.h"
#include "CreateRoomDlg.h"
#include "FlatFrame.h"

using namespace client;

namespace {

// Records what the windows ask of the chat manager; echoes lines into a
// transcript as the chat manager does.
struct FakeHost : IChatRoomHost {
    // One entry per sent line: the plain text first, its markup second.
    std::vector<std::pair<std::string, std::string>> lines;
    // Requests in the order they came, a join with its room name attached, as in "JoinRoom:TALK".
    // Tests compare the whole list, so a changed order or an extra call fails as well.
    std::vector<std::string> calls;
    // Left null, sent lines are only recorded. Set to a viewer, each line also goes through
    // BuildChatText and is shown there, so one test can follow it from typing to display.
    CChatTextViewer* echo = nullptr;
    std::string userName = "ann";

    void SendChatText(const std::string& plain, const std::string& markup) override {
        lines.emplace_back(plain, markup);
        if (echo != nullptr) {
            echo->ShowChatText(doc::BuildChatText(userName, plain, markup));
        }
    }
    void LeaveRoom() override { calls.push_back("LeaveRoom"); }
    void ClearCurrentRoom() override { calls.push_back("ClearCurrentRoom"); }
    void JoinRoom(const std::string& name) override { calls.push_back("JoinRoom:" + name); }
    std::string OwnName() const override { return userName; }
};

// The attributes of the character at `pos`.
CharAttrs At(const CAutoRichEditCtrl& e, int pos) {
    // QTextCursor::charFormat describes the character before the cursor, hence the step to pos +
    // 1. Line ends are no use as positions here: the cursor would then stand at the start of the
    // next paragraph.
    QTextCursor c(e.document());
    c.setPosition(pos + 1);
    return e.MarkupAttrsOf(c.charFormat());
}

// Covers the characters from `from` up to, but not including, `to`, and leaves the caret at `to`.
// The ranges that R writes include their last character, so Select(e, 0, 2) matches R(0, 1). Equal
// values just place the caret.
void Select(QTextEdit& e, int from, int to) {
    QTextCursor c = e.textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    e.setTextCursor(c);
}

// The blank before each '=' belongs to the expected output; the markup is compared as exact text.
std::string R(int s, int e) {
    return "<range start =\"" + std::to_string(s) + "\" end =\"" + std::to_string(e) + "\"/>";
}

// Effects that no character has are still written, as elements without ranges, in the order bold,
// underline, italic.
const std::string kNoEffects =
    "<attr bold=\"bold\"></attr><attr underline=\"underline\"></attr><attr italic=\"italic\"></attr>";

// The markup of "Hi you": Hi bold and red, the rest black, all Arial.
const std::string kHiYouMarkup =
    "<format><attr color=\"255\">" + R(0, 1) + "</attr><attr color=\"0\">" + R(2, 5) +
    "</attr><attr face =\"Arial\">" + R(0, 5) + "</attr><attr bold=\"bold\">" + R(0, 1) +
    "</attr><attr underline=\"underline\"></attr><attr italic=\"italic\"></attr></format>";

// A room window as the chat manager sets it up, shown and active.
struct ShownRoomWindow {
    // Declared before the window, so it is destroyed after it and the window's pointers to it stay
    // valid to the end.
    FakeHost host;
    CChatTextDlg dlg;
    // The window and its input box each hold their own pointer to the chat manager: the input
    // sends lines through its own, the window reports leaving the room through the other. Both are
    // set before the controls are filled and the window appears.
    ShownRoomWindow() {
        dlg.m_pChatManager = &host;
        dlg.m_input.m_pChatManager = &host;
        dlg.InitControls();
        dlg.show();
    }
    // Tests check this first, because key focus and the handling of unread lines depend on the
    // window being the active one, which happens only some time after show().
    bool Ready() { return QTest::qWaitForWindowActive(&dlg); }
};

QColor PixelAt(const QImage& img, int x, int y) {
    return img.pixelColor(x, y);
}

}  // namespace

// Qt Test runs each private slot as a test of its own, except those ending in _data, which fill
// the table of rows for the slot of the same name. The class has no data members, so tests share
// nothing through it; each builds the controls it needs.
class ChatWindowTest : public QObject {
    Q_OBJECT

private slots:
    // ---- formatting helper
    void togglesFollowTheMixedSelectionRule();
    void toggleOnEmptySelectionSetsNextTyped();
    void fontNameAndColour();
    void trueTypeFontsAppendEveryTime();
    void faceNamesLoseTheirFoundry_data();
    void faceNamesLoseTheirFoundry();
    void rtfRoundTripsFormatting();
    void rtfReaderSkipsWhatItDoesNotKnow();

    // ---- input box
    void typedFormattedLineSendsExactMarkup();
    void enterOnEmptyInputSendsNothing();
    void doubleQuoteReachesReadersAsQuoteMark();
    void blanksAtEitherEndKeepRangesAligned();
    void pastedLineBreaksBecomeBlanks();

    // ---- transcript
    void exampleLineRendersEveryCharacter();
    void lineWithoutFormatAndEndFormatKept();
    void eachLineKeepsItsOwnFormatting();
    void unknownAttributesRejectedDocumentsAndClipping();
    void droppedOldLinesKeepRangesAligned();
    void viewFollowsTheEndOnlyWhenThere();
    void resizingKeepsTheViewAtTheEnd();
    void nonAsciiLinesStayAlignedAndHostileOnesAreHarmless();

    // ---- colour list, people list, frames
    void selectColourCases();
    void colourItemDrawing();
    void swatchesCarryTheirColourNameVisibly_data();
    void swatchesCarryTheirColourNameVisibly();
    void peopleListSortsAndFinds();
    void flatFramesPaintTheirMargins();

    // ---- room window
    void initControlsFillsLists();
    void customColourChoice();
    void buttonsActOnInputOnly();
    void pendingFormatSurvivesAClickIntoTheInput_data();
    void pendingFormatSurvivesAClickIntoTheInput();
    void onlyThePendingChangeTravelsWithAClick();
    void fontListShowsTheFaceAtTheCaret();
    void closingLeavesRoomAndEmptiesControls();
    void headerPictureDrawnTransparently();

    // ---- time stamps, notices, unread lines, attention, input history
    void timeStampsAndDayLinesStayOutOfTheText();
    void noticesAreQuietOnEveryPalette_data();
    void noticesAreQuietOnEveryPalette();
    void unreadMarkerAndCaptionCount();
    void namesUser_data();
    void namesUser();
    void attentionAndNotifications();
    void upAndDownRecallLinesWithTheirFormatting();

    // ---- room dialogs
    void roomListJoinsAndEmpties();
    void createRoomKeepsNameAsTyped();
};

// ---------------------------------------------------------------------------

void ChatWindowTest::togglesFollowTheMixedSelectionRule() {
    // A toggle clears an effect only when the whole selection already has it, and otherwise sets
    // it throughout. Here 0 to 2 start bold and the selection covers 1 to 4, so the first toggle
    // makes 0 to 4 bold and the second clears 1 to 4. Position 0 lies outside the selection and
    // stays bold.
    CAutoRichEditCtrl e;
    e.setPlainText("abcdef");
    Select(e, 0, 3);
    e.ToggleBold();
    Select(e, 1, 5);  // bold at 1..2, plain at 3..4
    // A missing mask bit reports that the selected characters differ in this attribute. Once they
    // agree the bit is there again and IsBold has a definite answer.
    QVERIFY(!(e.GetSelFormat().dwMask & CFM_BOLD));
    e.ToggleBold();  // mixed: bold throughout
    QVERIFY(e.GetSelFormat().dwMask & CFM_BOLD);
    QVERIFY(e.IsBold());
    for (int i = 0; i < 5; ++i)
        QVERIFY2(At(e, i).bold, qPrintable(QString::number(i)));
    QVERIFY(!At(e, 5).bold);
    e.ToggleBold();  // uniform: plain
    for (int i = 1; i < 5; ++i)
        QVERIFY(!At(e, i).bold);
    QVERIFY(At(e, 0).bold);

    // The other two effects, and only their own attribute changes.
    Select(e, 2, 4);
    e.ToggleItalic();
    e.ToggleUnderline();
    // The selection holds positions 2 and 3; their neighbours 1 and 4 show that nothing spilled
    // over either edge.
    QVERIFY(At(e, 2).italic && At(e, 3).underline && !At(e, 1).italic && !At(e, 4).underline);
    QVERIFY(!At(e, 2).bold);
    QVERIFY(e.IsItalic() && e.IsUnderlined());
}

// Without a selection there is no text to change, so the toggle goes into the format of whatever
// is typed next. "ab" at 0 and 1 stays upright while "cd" at 2 and 3 comes out italic.
void ChatWindowTest::toggleOnEmptySelectionSetsNextTyped() {
    CAutoRichEditCtrl e;
    e.setPlainText("ab");
    e.moveCursor(QTextCursor::End);
    e.ToggleItalic();
    QTest::keyClicks(&e, "cd");
    QCOMPARE(e.toPlainText(), QString("abcd"));
    QVERIFY(!At(e, 0).italic && !At(e, 1).italic);
    QVERIFY(At(e, 2).italic && At(e, 3).italic);
}

// Goes through face, colour and size on one selection, reading each back through GetSelFormat or
// the matching getter. Setting a second face has to replace the first and not merely add to it.
void ChatWindowTest::fontNameAndColour() {
    CAutoRichEditCtrl e;
    e.setPlainText("text");
    Select(e, 0, 4);
    e.SetFontName("Times New Roman");
    e.SetFontName("Arial");
    QCOMPARE(e.GetFontName(), std::string("Arial"));
    QCOMPARE(At(e, 3).face, std::string("Arial"));

    // Face names are held to 31 characters: of the 40 given here, the first 31 come back.
    const std::string longName(40, 'F');
    e.SetFontName(longName);
    QCOMPARE(e.GetFontName(), std::string(31, 'F'));

    // Text that was given no colour reports the automatic one. An explicit colour drops that flag
    // and makes the colour itself valid in the mask.
    QVERIFY(e.GetSelFormat().dwEffects & CFE_AUTOCOLOR);
    e.SetColour(0x00336699);
    const CharFormat cf = e.GetSelFormat();
    QVERIFY(!(cf.dwEffects & CFE_AUTOCOLOR));
    QVERIFY(cf.dwMask & CFM_COLOR);
    QCOMPARE(cf.crTextColor, COLORREF(0x00336699));

    e.SetFontSize(14);
    QCOMPARE(e.GetFontSize(), 14);
    // Only the second half turns red, so the full selection holds two colours and the colour bit
    // leaves the mask, as with mixed bold.
    Select(e, 2, 4);
    e.SetColour(0xFF);
    Select(e, 0, 4);
    QVERIFY(!(e.GetSelFormat().dwMask & CFM_COLOR));  // two colours now

    // Cancelling the colour choice: the selection keeps its reported colour
    // but loses the automatic colour.
    CAutoRichEditCtrl f;
    f.setPlainText("x");
    Select(f, 0, 1);
    // Stands in for the modal colour dialog, which would block the test. An empty optional means
    // the user cancelled, a value is the colour picked.
    f.m_chooseColourFn = [](QWidget*) { return std::optional<COLORREF>(); };
    f.ChooseColour();
    QVERIFY(!(f.GetSelFormat().dwEffects & CFE_AUTOCOLOR));
    f.m_chooseColourFn = [](QWidget*) { return std::optional<COLORREF>(0x123456); };
    f.ChooseColour();
    QCOMPARE(f.GetSelFormat().crTextColor, COLORREF(0x123456));
}

// GetTrueTypeFonts appends to the list it is given and does not clear it. "keep" has to stay in
// front, and a second call has to add the same names once more: with n names the size goes from 1
// + n to 1 + 2n. The test needs DejaVu Sans to be installed.
void ChatWindowTest::trueTypeFontsAppendEveryTime() {
    CAutoRichEditCtrl e;
    std::vector<std::string> list{"keep"};
    e.GetTrueTypeFonts(list);
    const std::size_t once = list.size() - 1;
    QVERIFY(once > 0);
    QVERIFY(std::find(list.begin(), list.end(), "DejaVu Sans") != list.end());
    for (std::size_t i = 1; i < list.size(); ++i) {
        QVERIFY(QFontDatabase::isSmoothlyScalable(QString::fromStdString(list[i])));
        QVERIFY(list[i] != "Serif" && list[i] != "Sans Serif" && list[i] != "Monospace");  // aliases
        QVERIFY2(list[i].find(" [") == std::string::npos, list[i].c_str());                // no foundry
        // Counted from the second entry on, so that "keep" stays out of it; one call may list a
        // family only once, even if the system offers it from several foundries.
        QVERIFY2(std::count(list.begin() + 1, list.end(), list[i]) == 1, list[i].c_str());
    }
    e.GetTrueTypeFonts(list);
    QCOMPARE(list.size(), 1 + 2 * once);
    QCOMPARE(list[0], std::string("keep"));
    // The second batch equals the first, name by name and in the same order.
    QVERIFY(std::equal(list.begin() + 1, list.begin() + 1 + once, list.begin() + 1 + once));
}

// Only a bracketed part at the very end, behind a name and a blank, is removed. Brackets in the
// middle belong to the name, and a name made of brackets alone is kept because nothing would be
// left of it.
void ChatWindowTest::faceNamesLoseTheirFoundry_data() {
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("face");
    QTest::newRow("plain") << "DejaVu Sans"
                           << "DejaVu Sans";
    QTest::newRow("foundry") << "Nimbus Roman [UKWN]"
                             << "Nimbus Roman";
    QTest::newRow("foundry with a blank") << "Nimbus Sans [URW ]"
                                          << "Nimbus Sans";
    QTest::newRow("brackets inside") << "Odd [x] Face"
                                     << "Odd [x] Face";
    QTest::newRow("only brackets") << "[x]"
                                   << "[x]";
}
// FamilyOf is static, so the rows need no control.
void ChatWindowTest::faceNamesLoseTheirFoundry() {
    QFETCH(QString, listed);
    QFETCH(QString, face);
    QCOMPARE(CAutoRichEditCtrl::FamilyOf(listed), face);
}

// Writes a document as RTF, reads it into a second control and compares the two position by
// position. The text holds what RTF has to escape: braces, a backslash, a tab, an accented letter
// and an emoji. In the first line "{br\ace}" takes 6 to 13, "bold" 15 to 18, and the emoji two
// positions, 22 and 23, so the italic run 20 to 23 ends exactly with it.
void ChatWindowTest::rtfRoundTripsFormatting() {
    CAutoRichEditCtrl a;
    a.setPlainText(
        QString::fromUtf8("plain {br\\ace} bold é 😀\tred\nsecond centred\nbullet one\nbullet two"));
    Select(a, 6, 14);
    a.SetFontName("Liberation Serif");
    a.SetFontSize(15);
    Select(a, 15, 19);
    a.ToggleBold();
    a.ToggleUnderline();
    Select(a, 20, 24);
    a.ToggleItalic();
    a.SetColour(0x0000FF);
    Select(a, 30, 36);
    // Alignment belongs to the paragraph, so selecting part of the second line is enough to centre
    // the whole of it.
    a.SetAlignCentre();
    const int third = a.document()->findBlockByNumber(2).position();
    // The two bullets are set one paragraph at a time; after reading back, both still have to
    // belong to the same list.
    Select(a, third, third + 3);
    a.ToggleBullet();
    const int fourth = a.document()->findBlockByNumber(3).position();
    Select(a, fourth, fourth + 1);
    a.ToggleBullet();
    // An empty selection only places the caret; IsBulleted then answers for the paragraph it
    // stands in.
    Select(a, third, third);
    QVERIFY(a.IsBulleted());

    const std::string rtf = a.GetRTF();
    QVERIFY(rtf.rfind("{\\rtf1", 0) == 0);
    CAutoRichEditCtrl b;
    b.SetRTF(rtf);
    QCOMPARE(b.toPlainText(), a.toPlainText());
    // characterCount includes the separator that ends the last paragraph, which has no character
    // in the plain text, hence the minus one.
    const int n = a.document()->characterCount() - 1;
    for (int i = 0; i < n; ++i) {
        // Positions of line ends are skipped, because At cannot read a character format there.
        if (a.toPlainText().at(i) == u'\n')
            continue;
        QVERIFY2(At(a, i) == At(b, i), qPrintable(QString("position %1").arg(i)));
        Select(a, i, i + 1);
        Select(b, i, i + 1);
        QCOMPARE(b.GetFontSize(), a.GetFontSize());
    }
    // Paragraph settings are compared apart from character formats, with the caret at the start of
    // each of the four lines.
    for (int blockNo = 0; blockNo < 4; ++blockNo) {
        const int p = a.document()->findBlockByNumber(blockNo).position();
        Select(a, p, p);
        Select(b, p, p);
        QCOMPARE(b.GetParaFormat().wAlignment, a.GetParaFormat().wAlignment);
        QCOMPARE(b.IsBulleted(), a.IsBulleted());
    }
    Select(b, b.document()->findBlockByNumber(1).position(), b.document()->findBlockByNumber(1).position());
    QVERIFY(b.IsAlignedCentre());
    // The two bullet paragraphs stay one list.
    QCOMPARE(b.document()->findBlockByNumber(2).textList(), b.document()->findBlockByNumber(3).textList());
}

void ChatWindowTest::rtfReaderSkipsWhatItDoesNotKnow() {
    const std::string rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman\\fcharset0 Times New Roman;}}"
        "{\\colortbl ;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}{\\*\\generator Other 1.0;}"
        "{\\info{\\title secret}}\\viewkind4\\uc1\\pard\\sa200\\f0\\fs24 Hello \\f1\\cf1\\b W\\'f6rld\\b0"
        "{\\*\\unknowndest skipped}\\frobnicate42  \\u8364?\\ldblquote x\\rdblquote\\par"
        "\\pard\\qr right}";
    CAutoRichEditCtrl e;
    e.SetRTF(rtf);
    QCOMPARE(e.toPlainText(), QString::fromUtf8("Hello Wörld €“x”\nright"));
    QCOMPARE(At(e, 0).face, std::string("Arial"));
    // "Hello " takes positions 0 to 5, so the second font, the colour and the bold begin at 6, and
    // position 11 is the blank after \b0.
    QCOMPARE(At(e, 6).face, std::string("Times New Roman"));
    QVERIFY(At(e, 6).bold && !At(e, 11).bold);
    // \cf1 means the entry after the empty one that opens the colour table, which is red; as a
    // COLORREF, with red in the lowest byte, that is 0xFF.
    QCOMPARE(At(e, 7).colour, COLORREF(0xFF));
    Select(e, 0, 1);
    // \fs counts half points, so \fs24 is 12 points.
    QCOMPARE(e.GetFontSize(), 12);
    Select(e, e.document()->lastBlock().position(), e.document()->lastBlock().position());
    QVERIFY(e.IsAlignedRight());

    // Broken input neither crashes nor hangs.
    for (const char* bad : {"", "{", "}}}}", "{\\rtf1{{{{{{", "\\", "{\\'", "{\\u",
                            "{\\fonttbl{\\f99999999 X;}}\\f99999999 a"}) {
        // No result is compared: reaching the end of the loop is the test. The inputs are unclosed
        // or surplus groups, escapes cut off in the middle and a font number far outside the
        // table.
        e.SetRTF(bad);
    }
    // Nesting depth must not cost any text: the word inside 5000 open groups still arrives.
    e.SetRTF(std::string(5000, '{') + "deep" + std::string(5000, '}'));
    QCOMPARE(e.toPlainText(), QString("deep"));
}

// ---------------------------------------------------------------------------

void ChatWindowTest::typedFormattedLineSendsExactMarkup() {
    // Follows one line the whole way: typed, formatted through the window's own lists and buttons,
    // sent with Return, and shown again in the transcript by way of host.echo. The markup is
    // compared as exact text, so the order of its elements counts: colours, faces, then bold,
    // underline and italic.
    FakeHost host;
    CChatTextDlg dlg;
    dlg.m_pChatManager = &host;
    dlg.m_input.m_pChatManager = &host;
    host.echo = &dlg.m_transcript;
    dlg.InitControls();
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));

    QTest::keyClicks(&dlg.m_input, "Hi you");
    // The whole line in one face through the font list.
    const int face = dlg.m_fontCombo.findText("DejaVu Sans");
    QVERIFY(face >= 0);
    Select(dlg.m_input, 0, 6);
    // Setting the index from code does not emit activated, which Qt keeps for choices made by the
    // user, so the tests emit it themselves. The pair of calls recurs wherever a list entry is
    // chosen.
    dlg.m_fontCombo.setCurrentIndex(face);
    emit dlg.m_fontCombo.activated(face);
    // "Hi": a custom colour (pure red) and bold from the button.
    dlg.m_chooseColourFn = [](QWidget*) { return std::optional<COLORREF>(255); };
    Select(dlg.m_input, 0, 2);
    // Items 0 to 15 are the preset colours; 16 is "custom", which asks m_chooseColourFn for its
    // colour.
    dlg.m_colourCombo.setCurrentIndex(16);
    emit dlg.m_colourCombo.activated(16);
    QTest::mouseClick(&dlg.m_btnBold, Qt::LeftButton);
    // the rest: the "Text Color" item (black)
    Select(dlg.m_input, 2, 6);
    dlg.m_colourCombo.setCurrentIndex(0);
    emit dlg.m_colourCombo.activated(0);

    QTest::keyClick(&dlg.m_input, Qt::Key_Return);
    QCOMPARE(host.lines.size(), std::size_t(1));
    QCOMPARE(host.lines[0].first, std::string("Hi you"));
    const std::string expected =
        "<format><attr color=\"255\">" + R(0, 1) + "</attr><attr color=\"0\">" + R(2, 5) +
        "</attr><attr face =\"DejaVu Sans\">" + R(0, 5) + "</attr><attr bold=\"bold\">" + R(0, 1) +
        "</attr>" + "<attr underline=\"underline\"></attr><attr italic=\"italic\"></attr></format>";
    QCOMPARE(host.lines[0].second, expected);
    QCOMPARE(dlg.m_input.toPlainText(), QString());
    // Return sends the line and is not inserted itself, so the box is left with a single empty
    // paragraph.
    QCOMPARE(dlg.m_input.document()->blockCount(), 1);

    // The echo in the transcript carries the same formats.
    const int base = 9;  // "ann  :  " is 8 characters
    // The speaker's name and separator take eight positions, so position n of the sent line is
    // found at 8 + n in the transcript: "H" at 8 and the final "u" at 13.
    QCOMPARE(dlg.m_transcript.toPlainText(), QString("ann  :  Hi you\n"));
    const CharAttrs hi = At(dlg.m_transcript, base - 1);
    QVERIFY(hi.bold);
    QCOMPARE(hi.colour, COLORREF(255));
    QCOMPARE(hi.face, std::string("DejaVu Sans"));
    const CharAttrs rest = At(dlg.m_transcript, base + 4);
    QVERIFY(!rest.bold);
    QCOMPARE(rest.colour, COLORREF(0));

    // The next line goes on in the format the last one ended with.
    QTest::keyClicks(&dlg.m_input, "ok");
    // Key_Enter is the key on the number pad; it has to send just as Return does.
    QTest::keyClick(&dlg.m_input, Qt::Key_Enter);
    QCOMPARE(host.lines.size(), std::size_t(2));
    // "Hi you" ended in black DejaVu Sans without bold, and "ok" inherits exactly that although
    // the box was emptied in between.
    QCOMPARE(host.lines[1].second, "<format><attr color=\"0\">" + R(0, 1) +
                                       "</attr><attr face =\"DejaVu Sans\">" + R(0, 1) + "</attr>" +
                                       kNoEffects + "</format>");
}

// Neither Return nor Shift+Return may add a paragraph to an empty box. A line of blanks is
// discarded when Return is pressed, so the box is empty afterwards, but nothing reaches the host.
// The last part leaves m_pChatManager null: the text then has to stay, or the user would lose it.
void ChatWindowTest::enterOnEmptyInputSendsNothing() {
    FakeHost host;
    CChatInPutEdit input;
    input.m_pChatManager = &host;
    QTest::keyClick(&input, Qt::Key_Return);
    QTest::keyClick(&input, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(host.lines.empty());
    QCOMPARE(input.document()->blockCount(), 1);
    QCOMPARE(input.toPlainText(), QString());
    // Only blanks: nothing a reader could show.
    QTest::keyClicks(&input, "   ");
    QTest::keyClick(&input, Qt::Key_Return);
    QVERIFY(host.lines.empty());
    QCOMPARE(input.toPlainText(), QString());
    // Without a receiver the line stays in the box.
    CChatInPutEdit orphan;
    QTest::keyClicks(&orphan, "kept");
    QTest::keyClick(&orphan, Qt::Key_Return);
    QCOMPARE(orphan.toPlainText(), QString("kept"));
}

// The line travels inside a quoted attribute, text ="...", which a straight double quote would end
// early. Each one is therefore replaced by a typographic quote before sending. One character takes
// the place of one, so positions do not move and the bold on "hi" is still 5 to 6 after the
// replacement.
void ChatWindowTest::doubleQuoteReachesReadersAsQuoteMark() {
    FakeHost host;
    CChatTextViewer transcript;
    host.echo = &transcript;
    CChatInPutEdit input;
    input.m_pChatManager = &host;
    QTest::keyClicks(&input, "say \"hi\" now");
    Select(input, 5, 7);  // hi
    input.ToggleBold();
    QTest::keyClick(&input, Qt::Key_Return);

    QCOMPARE(host.lines.size(), std::size_t(1));
    const QString sent = QString::fromStdString(host.lines[0].first);
    QCOMPARE(sent, QString::fromUtf8("say “hi” now"));
    QVERIFY(host.lines[0].first.find('"') == std::string::npos);
    // The receiver sees the whole line, with "hi" bold and nothing else.
    QCOMPARE(transcript.toPlainText(), QString::fromUtf8("ann  :  say “hi” now\n"));
    for (int i = 0; i < sent.size(); ++i) {
        // Exactly positions 5 and 6 are bold; the quote marks on both sides, at 4 and 7, are not.
        QCOMPARE(At(transcript, 8 + i).bold, i == 5 || i == 6);
    }

    // A quote at the start, after a blank or after an opening bracket opens; behind a letter or
    // digit it closes, as in 5'11". In a bare pair the second one follows an opening quote and
    // closes it.
    const std::pair<const char*, const char*> cases[] = {{"\"a\"", "“a”"},
                                                         {"5'11\"", "5'11”"},
                                                         {"(\"x\")", "(“x”)"},
                                                         {"\"\"", "“”"},
                                                         {"no quotes", "no quotes"}};
    for (const auto& [in, out] : cases) {
        QString s = QString::fromUtf8(in);
        CChatInPutEdit::ReplaceDoubleQuotes(s);
        QCOMPARE(s, QString::fromUtf8(out));
    }
}

// PrepareLine trims the blanks at both ends and has to move the ranges by what it cut off in
// front. "b" is at 3 in the box; two leading blanks go, so it is sent as position 1. The tab and
// blank at the end must not lengthen the ranges either, which leaves 0 to 1 for colour and face.
void ChatWindowTest::blanksAtEitherEndKeepRangesAligned() {
    FakeHost host;
    CChatInPutEdit input;
    input.m_pChatManager = &host;
    QTest::keyClicks(&input, "  ab \t");
    Select(input, 3, 4);  // b
    input.ToggleBold();
    std::string plain, markup;
    QVERIFY(input.PrepareLine(plain, markup));
    QCOMPARE(plain, std::string("ab"));
    QVERIFY(markup.find("<attr bold=\"bold\">" + R(1, 1) + "</attr>") != std::string::npos);
    QVERIFY(markup.find(R(0, 1)) != std::string::npos);  // colour and face over the two characters
}

// The input is a single line, so a paste may not add paragraphs. "\r\n" counts as one break and
// gives one blank, not two.
void ChatWindowTest::pastedLineBreaksBecomeBlanks() {
    CChatInPutEdit input;
    QGuiApplication::clipboard()->setText("one\r\ntwo\nthree");
    input.paste();
    QCOMPARE(input.toPlainText(), QString("one two three"));
    QCOMPARE(input.document()->blockCount(), 1);
}

// ---------------------------------------------------------------------------

void ChatWindowTest::exampleLineRendersEveryCharacter() {
    // Shows a ready-made document without any window or host. The first eight characters are the
    // speaker part, bold in the speaker colour and in the viewer's own face; the formats from the
    // markup apply only from position 8 on.
    CChatTextViewer t;
    t.ShowChatText("<chattext username =\"ann\"  text =\"Hi you\">" + kHiYouMarkup + "</chattext>");
    QCOMPARE(t.toPlainText(), QString("ann  :  Hi you\n"));
    const CharFormat end = t.GetEndFormat();
    for (int i = 0; i < 8; ++i) {
        const CharAttrs a = At(t, i);
        QVERIFY(a.bold && !a.underline);
        QCOMPARE(a.colour, kSpeakerColour);
        QCOMPARE(a.face, end.szFaceName);
    }
    for (int i = 0; i < 6; ++i) {
        // Positions in the markup count from the start of the text, so 8 is added to reach them in
        // the transcript. Of these six, 0 and 1 are bold and red, the other four plain and black.
        const CharAttrs a = At(t, 8 + i);
        QCOMPARE(a.bold, i < 2);
        QVERIFY(!a.italic && !a.underline);
        QCOMPARE(a.colour, i < 2 ? COLORREF(255) : COLORREF(0));
        QCOMPARE(QString::fromStdString(a.face), QString("Arial"));
    }
}

// The end format is what the next line starts from. Showing a line sets the speaker's bold and
// colour on the way, so it has to be compared before and after: none of it may stay behind.
void ChatWindowTest::lineWithoutFormatAndEndFormatKept() {
    CChatTextViewer t;
    const CharFormat before = t.GetEndFormat();
    t.ShowChatText("<chattext username =\"bob\"  text =\"hello\"/>");
    QCOMPARE(t.toPlainText(), QString("bob  :  hello\n"));
    QVERIFY(At(t, 0).bold);
    QCOMPARE(At(t, 0).colour, kSpeakerColour);
    const CharAttrs text = At(t, 8);
    QVERIFY(!text.bold && !text.italic && !text.underline);
    const CharFormat after = t.GetEndFormat();
    QCOMPARE(after.dwEffects, before.dwEffects);
    QCOMPARE(after.szFaceName, before.szFaceName);
    QCOMPARE(after.yHeight, before.yHeight);
    QCOMPARE(after.yHeight, 180);
    QCOMPARE(after.crTextColor, before.crTextColor);
}

// The first line is bold and underlined up to its last character, which is where a format could
// leak into whatever is inserted next. The second line starts with its own speaker part and must
// show only its own italic.
void ChatWindowTest::eachLineKeepsItsOwnFormatting() {
    CChatTextViewer t;
    // first line: bold and underlined to its last character
    t.ShowChatText("<chattext username =\"a\"  text =\"xyz\"><format><attr bold=\"bold\">" + R(0, 2) +
                   "</attr><attr underline=\"underline\">" + R(2, 2) +
                   "</attr><attr italic=\"italic\"></attr></format></chattext>");
    t.ShowChatText("<chattext username =\"b\"  text =\"pq\"><format><attr italic=\"italic\">" + R(1, 1) +
                   "</attr></format></chattext>");
    QCOMPARE(t.toPlainText(), QString("a  :  xyz\nb  :  pq\n"));
    QVERIFY(At(t, 6).bold && At(t, 8).bold && At(t, 8).underline && !At(t, 7).underline);
    // The first line takes ten positions, six for "a  :  ", three for "xyz" and one for the line
    // end. Another six for the second speaker part lead to the "p".
    const int second = 10 + 6;
    QVERIFY(At(t, 10).bold);  // the speaker
    QVERIFY(!At(t, second).bold && !At(t, second).underline && !At(t, second).italic);
    QVERIFY(At(t, second + 1).italic && !At(t, second + 1).bold);
}

// A document that cannot be parsed adds no line at all: empty text, a bare word, an element left
// open, or text behind the closing one. A document that can be parsed is shown even when parts of
// it make no sense, with unknown attributes ignored and ranges cut to the text.
void ChatWindowTest::unknownAttributesRejectedDocumentsAndClipping() {
    CChatTextViewer t;
    t.ShowChatText("<chattext username =\"a\"  text =\"one\"/>");
    const QString before = t.toPlainText();
    for (const char* bad : {"", "dummy", "<chattext username =\"x\"  text =\"y\">", "<a/>junk"}) {
        t.ShowChatText(bad);
        QCOMPARE(t.toPlainText(), before);
    }
    t.ShowChatText(
        "<chattext username =\"b\"  text =\"abcd\"><format>"
        "<attr size=\"20\">" +
        R(0, 3) +
        "</attr>"
        "<attr color=\"65280\">" +
        R(-4, 1) + R(3, 500) +
        "</attr>"
        "<attr bold=\"bold\">" +
        R(9, 12) +
        "</attr>"
        "</format></chattext>");
    // The text "abcd" has positions 0 to 3. The range -4 to 1 is cut to 0 to 1 and 3 to 500 to 3
    // alone, so only position 2 keeps the normal colour. The bold range 9 to 12 has no character
    // left and is dropped.
    const int base = before.size() + 6;
    QCOMPARE(At(t, base + 0).colour, COLORREF(65280));
    QCOMPARE(At(t, base + 1).colour, COLORREF(65280));
    QVERIFY(At(t, base + 2).colour != COLORREF(65280));
    QCOMPARE(At(t, base + 3).colour, COLORREF(65280));
    // nothing spilled over the speaker or the first line; the bold range lay
    // wholly past the text
    QCOMPARE(At(t, base - 1).colour, kSpeakerColour);
    QVERIFY(At(t, 3).colour != COLORREF(65280));
    for (int i = 0; i < 4; ++i)
        QVERIFY(!At(t, base + i).bold);
    // A document with fewer than two attributes shows what it has.
    t.ShowChatText("<chattext username =\"c\"/>");
    QVERIFY(t.toPlainText().endsWith("c  :  \n"));
}

// When old lines are dropped, positions in the whole transcript shift. Twelve lines are shown with
// a limit of ten, so u0 and u1 go, and the bold on the last line still has to fall on its middle
// letter.
void ChatWindowTest::droppedOldLinesKeepRangesAligned() {
    CChatTextViewer t;
    t.SetMaxLines(10);  // dropped 10 % at a time: at 12 lines, back to 10
    for (int i = 0; i < 12; ++i) {
        t.ShowChatText("<chattext username =\"u" + std::to_string(i) +
                       "\"  text =\"abc\"><format><attr bold=\"bold\">" + R(1, 1) +
                       "</attr></format></chattext>");
    }
    // Ten lines plus the empty paragraph that follows the last line end. For the same reason the
    // last line shown is lastBlock().previous().
    QCOMPARE(t.document()->blockCount(), 11);
    QCOMPARE(t.document()->firstBlock().text(), QString("u2  :  abc"));
    const QTextBlock last = t.document()->lastBlock().previous();
    QCOMPARE(last.text(), QString("u11  :  abc"));
    const int p = last.position() + 8;
    QVERIFY(!At(t, p).bold && At(t, p + 1).bold && !At(t, p + 2).bold);
}

// A new line scrolls the view only if it was at the end before. The viewer is made small, 200 by
// 80, so that 40 lines overflow it and the scroll bar has a range at all.
void ChatWindowTest::viewFollowsTheEndOnlyWhenThere() {
    CChatTextViewer t;
    t.resize(200, 80);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    QScrollBar* bar = t.verticalScrollBar();
    for (int i = 0; i < 40; ++i)
        t.ShowChatText("<chattext username =\"u\"  text =\"line\"/>");
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(0);  // reading back: new lines leave the view alone
    t.ShowChatText("<chattext username =\"u\"  text =\"more\"/>");
    QCOMPARE(bar->value(), 0);
}

// Narrowing the window wraps lines and makes the document taller, which would leave the view above
// the end unless it is moved again. Widening and growing it do the opposite, so the sizes go both
// ways and return to the first one each time.
void ChatWindowTest::resizingKeepsTheViewAtTheEnd() {
    CChatTextDlg dlg;
    dlg.InitControls();
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    for (int i = 0; i < 300; ++i)
        dlg.m_transcript.ShowChatText(
            "<chattext username =\"u\"  text =\"a line long enough to wrap when "
            "the window is made narrow, line " +
            std::to_string(i) + "\"/>");
    QScrollBar* bar = dlg.m_transcript.verticalScrollBar();
    // Gives the event loop time to finish the layout; the scroll bar's maximum is not settled
    // before that.
    QTest::qWait(50);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    const QSize base = dlg.size();
    for (const QSize& size : {base + QSize(300, 200), base, base + QSize(40, 400), base}) {
        dlg.resize(size);
        QTest::qWait(50);  // the transcript lays out again, in pieces
        QCOMPARE(bar->value(), bar->maximum());
    }
    // A reader further up stays off the end.
    bar->setValue(bar->maximum() / 3);
    dlg.resize(base + QSize(300, 200));
    QTest::qWait(50);
    QVERIFY(bar->value() < bar->maximum());
}

// First a line that is sent and echoed, then documents as a remote peer might build them. Each of
// those has to end up as exactly one line, whatever its content, and none may influence the line
// after it.
void ChatWindowTest::nonAsciiLinesStayAlignedAndHostileOnesAreHarmless() {
    // Positions count as the controls count them on both sides: an emoji is
    // two, an accented letter one.
    FakeHost host;
    CChatTextViewer t;
    host.echo = &t;
    CChatInPutEdit input;
    input.m_pChatManager = &host;
    input.setPlainText(QString::fromUtf8("é😀b"));
    Select(input, 3, 4);
    input.ToggleBold();
    input.SendLine();
    QCOMPARE(host.lines.size(), std::size_t(1));
    // The accented letter is at 0, the emoji takes 1 and 2, so "b" is 3 on the sending side and 8
    // + 3 = 11 in the transcript.
    QVERIFY(host.lines[0].second.find("<attr bold=\"bold\">" + R(3, 3) + "</attr>") != std::string::npos);
    QCOMPARE(t.toPlainText(), QString::fromUtf8("ann  :  é😀b\n"));
    QVERIFY(!At(t, 8).bold && !At(t, 9).bold && !At(t, 10).bold && At(t, 11).bold);

    // Peers may send anything: broken UTF-8, ranges through a surrogate
    // pair, numbers past any range, thousands of ranges.
    std::string many = "<chattext username =\"m\"  text =\"abc\"><format><attr bold=\"bold\">";
    for (int i = 0; i < 5000; ++i)
        many += R(i % 3, i % 3);
    many += "</attr></format></chattext>";
    const std::string docs[] = {
        "<chattext username =\"\xff\xfe\"  text =\"\xc3(\xe2\x82\"/>",
        "<chattext username =\"s\"  text =\"x\xf0\x9f\x98\x80y\"><f><attr italic=\"i\">" + R(1, 1) +
            "</attr><attr color=\"99999999999\">" + R(-2147483647, 2147483647) + "</attr></f></chattext>",
        "<chattext username =\"n\"  text =\"line\r\nbreak\"><f><attr underline=\"u\">" + R(5, 9) +
            "</attr></f></chattext>",
        many,
    };
    // Includes the empty last paragraph, so the count grows by one for each document shown.
    int lines = t.document()->blockCount();
    for (const std::string& d : docs) {
        t.ShowChatText(d);
        QCOMPARE(t.document()->blockCount(), ++lines);  // one line each, whatever it held
    }
    // "line\r\nbreak" stays one line: "break" is underlined where the sender meant.
    const QTextBlock broken = t.document()->findBlockByNumber(lines - 3);
    // Carriage return and line feed each become a blank, so the text keeps its length and the
    // sender's positions still fit: 4 and 5 are the two blanks, "break" begins at 6. The underline
    // was sent for 5 to 9.
    QCOMPARE(broken.text(), QString("n  :  line  break"));
    QVERIFY(!At(t, broken.position() + 6 + 4).underline && At(t, broken.position() + 6 + 6).underline);
    // A plain line afterwards starts in the base format.
    t.ShowChatText("<chattext username =\"z\"  text =\"ok\"/>");
    const int last = t.document()->lastBlock().previous().position();
    QVERIFY(!At(t, last + 6).bold && !At(t, last + 6).italic && !At(t, last + 6).underline);
}

// ---------------------------------------------------------------------------

void ChatWindowTest::selectColourCases() {
    // SelectColour on a list without items must neither fail nor add one.
    COwnerDrawnedCombo empty;
    empty.SelectColour(0x123456);
    QCOMPARE(empty.count(), 0);

    CChatTextDlg dlg;
    dlg.InitControls();
    COwnerDrawnedCombo& c = dlg.m_colourCombo;
    // A preset value: its first item, even though "custom" holds it too.
    c.SelectColour(s_textColours[15]);
    // At this point item 16 also holds s_textColours[15], as InitControls put it there; the search
    // has to stop at the first match.
    QCOMPARE(c.currentIndex(), 15);
    c.SelectColour(0);
    QCOMPARE(c.currentIndex(), 0);
    // A new value goes into "custom", which keeps its caption.
    c.SelectColour(0x010203);
    QCOMPARE(c.currentIndex(), 16);
    QCOMPARE(c.GetItemColour(16), COLORREF(0x010203));
    QCOMPARE(c.GetItemText(16), std::string("custom"));
    // Storing a new custom colour replaces the value of item 16 only, so the preset it started out
    // with is unchanged.
    QCOMPARE(c.GetItemColour(15), s_textColours[15]);
    // An index outside the list gives 0, not an error.
    QCOMPARE(c.GetItemColour(99), COLORREF(0));
}

// Draws one item into an image with no combo box involved. The painter sits in a block of its own
// because it has to finish before the pixels are read.
void ChatWindowTest::colourItemDrawing() {
    QImage img(80, 20, QImage::Format_RGB32);
    img.fill(Qt::gray);
    {
        QPainter p(&img);
        COwnerDrawnedCombo::DrawColourItem(&p, img.rect(), 0x000080, "Maroon");
    }
    QCOMPARE(PixelAt(img, 1, 10), QColor(Qt::gray));  // 2-pixel gap
    // The lowest byte is red, so 0x000080 is a dark red and not a dark blue.
    QCOMPARE(PixelAt(img, 4, 4), QColor(128, 0, 0));  // swatch in 0x00BBGGRR: red 128
    int white = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            white += PixelAt(img, x, y) == QColor(Qt::white);
    QVERIFY(white > 10);  // the caption
}

void ChatWindowTest::swatchesCarryTheirColourNameVisibly_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < 16; ++i)
        QTest::newRow(s_textColourNames[i]) << i;
}
// A caption in one fixed colour would disappear on a swatch of similar brightness. For each preset
// the pixels whose lightness differs from the swatch by more than 80 are counted, and more than 20
// of them must be found. The scan stays four pixels inside the image, so that the gap around the
// swatch is not mistaken for caption.
void ChatWindowTest::swatchesCarryTheirColourNameVisibly() {
    QFETCH(int, index);
    CChatTextDlg dlg;
    dlg.InitControls();
    QCOMPARE(dlg.m_colourCombo.GetItemText(index), std::string(s_textColourNames[index]));
    QImage img(120, 20, QImage::Format_RGB32);
    img.fill(Qt::gray);
    {
        QPainter p(&img);
        COwnerDrawnedCombo::DrawColourItem(&p, img.rect(), s_textColours[index],
                                           QString::fromLatin1(s_textColourNames[index]));
    }
    // The caption stands out from its swatch, whatever the swatch's colour.
    const QColor fill = CAutoRichEditCtrl::ToQColor(s_textColours[index]);
    int caption = 0;
    for (int y = 4; y < img.height() - 4; ++y)
        for (int x = 4; x < img.width() - 4; ++x) {
            const QColor c = PixelAt(img, x, y);
            caption += std::abs(c.lightness() - fill.lightness()) > 80;
        }
    QVERIFY2(caption > 20, qPrintable(QString::number(caption)));
}

// Names are stored with leading blanks that take part in sorting and searching. That is why "
// zed" with two blanks comes last and why "bob" without them is not found. Letter case is ignored,
// and a name may occur twice.
void ChatWindowTest::peopleListSortsAndFinds() {
    CPeopleListBox list;
    for (const char* n : {"   carl", "   Ann", "   bob", "  zed", "   bob"})
        list.AddString(n);
    QCOMPARE(list.GetCount(), 5);
    // letter case ignored, blanks count: a third blank sorts before "z"
    QCOMPARE(list.GetText(0), std::string("   Ann"));
    QCOMPARE(list.GetText(1), std::string("   bob"));
    QCOMPARE(list.GetText(3), std::string("   carl"));
    QCOMPARE(list.GetText(4), std::string("  zed"));
    QCOMPARE(list.FindStringExact(-1, "   BOB"), 1);
    // The search starts after the index given, so 1 skips the first "   bob" and finds the second;
    // -1 searches from the top.
    QCOMPARE(list.FindStringExact(1, "   bob"), 2);
    QCOMPARE(list.FindStringExact(-1, "   bo"), -1);
    QCOMPARE(list.FindStringExact(-1, "bob"), -1);
    QVERIFY(list.DeleteString(1));
    // Bad indexes are reported by a return value: false from DeleteString, an empty string from
    // GetText.
    QVERIFY(!list.DeleteString(9));
    QCOMPARE(list.GetCount(), 4);
    QCOMPARE(list.GetText(9), std::string());
    list.ResetContent();
    QCOMPARE(list.GetCount(), 0);
    QCOMPARE(list.FindStringExact(-1, "x"), -1);
}

// Reads the border from grabbed pictures. The input has a border five pixels wide: 0 to 4 at the
// left and top, and 115 onward at the right of its 120 pixels. The people list has one pixel at
// the top and two at the left and bottom, so in its 60 rows 58 is still frame and 57 is not.
void ChatWindowTest::flatFramesPaintTheirMargins() {
    const QColor frame = CAutoRichEditCtrl::ToQColor(kFrameColour);
    QCOMPARE(frame, QColor(21, 50, 255));
    CChatInPutEdit input;
    input.resize(120, 30);
    CPeopleListBox people;
    people.resize(80, 60);
    const QImage in = input.grab().toImage();
    for (QPoint p : {QPoint(0, 0), QPoint(4, 15), QPoint(119, 29), QPoint(60, 4), QPoint(115, 25)}) {
        QCOMPARE(PixelAt(in, p.x(), p.y()), frame);
    }
    QCOMPARE(PixelAt(in, 6, 15), QColor(Qt::white));
    const QImage pl = people.grab().toImage();
    QCOMPARE(PixelAt(pl, 40, 0), frame);
    QVERIFY(PixelAt(pl, 40, 1) != frame);
    QCOMPARE(PixelAt(pl, 1, 30), frame);
    QVERIFY(PixelAt(pl, 2, 30) != frame);
    QCOMPARE(PixelAt(pl, 78, 30), frame);
    QCOMPARE(PixelAt(pl, 40, 58), frame);
    QVERIFY(PixelAt(pl, 40, 57) != frame);
}

// ---------------------------------------------------------------------------

void ChatWindowTest::initControlsFillsLists() {
    // InitControls fills the lists but must not show the window, hence the visibility check before
    // and after.
    CChatTextDlg dlg;
    QVERIFY(!dlg.isVisible());
    dlg.InitControls();
    QCOMPARE(dlg.m_colourCombo.count(), kColourItemCount);
    for (int i = 0; i <= 15; ++i) {
        QCOMPARE(dlg.m_colourCombo.GetItemText(i), std::string(s_textColourNames[i]));
        QCOMPARE(dlg.m_colourCombo.GetItemColour(i), s_textColours[i]);
    }
    QCOMPARE(dlg.m_colourCombo.GetItemText(16), std::string("custom"));
    // The "custom" item begins with the last preset colour, until the user picks one of his own.
    QCOMPARE(dlg.m_colourCombo.GetItemColour(16), s_textColours[15]);
    QCOMPARE(dlg.m_colourCombo.currentIndex(), 0);

    std::vector<std::string> faces;
    dlg.m_input.GetTrueTypeFonts(faces);
    // The list holds the same faces as GetTrueTypeFonts returns, none left out, and is sorted
    // without regard to letter case.
    QCOMPARE(dlg.m_fontCombo.count(), static_cast<int>(faces.size()));
    for (int i = 1; i < dlg.m_fontCombo.count(); ++i) {
        QVERIFY(QString::compare(dlg.m_fontCombo.itemText(i - 1), dlg.m_fontCombo.itemText(i),
                                 Qt::CaseInsensitive) <= 0);
    }
    // It starts on the face the input types in: the desktop's own.
    QCOMPARE(dlg.m_fontCombo.currentText().toStdString(), dlg.m_input.GetFontName());
    QCOMPARE(dlg.m_input.GetFontName(),
             CAutoRichEditCtrl::FamilyOf(QFontInfo(QApplication::font()).family()).toStdString());
    QVERIFY(!dlg.m_bmpHeader.isNull());
    QCOMPARE(dlg.m_bmpHeader.size(), QSize(149, 20));
    QVERIFY(!dlg.isVisible());
}

// Choosing "custom" asks for a colour each time, even if it is the current item already. The count
// goes 1 for the cancelled choice, 2 for the preset, 3 for the new colour and 4 for the repeat.
void ChatWindowTest::customColourChoice() {
    CChatTextDlg dlg;
    dlg.InitControls();
    dlg.m_input.setPlainText("abc");
    int asked = 0;
    std::optional<COLORREF> answer;
    // Captures answer by reference, so assigning to it decides what the next choice returns. It
    // starts out empty, which means cancelled.
    dlg.m_chooseColourFn = [&](QWidget*) {
        ++asked;
        return answer;
    };
    auto pickCustom = [&] {
        dlg.m_colourCombo.setCurrentIndex(16);
        emit dlg.m_colourCombo.activated(16);
    };
    Select(dlg.m_input, 0, 3);
    pickCustom();  // cancelled: nothing changes, the list stays on "custom"
    QCOMPARE(asked, 1);
    QVERIFY(dlg.m_input.GetSelFormat().dwEffects & CFE_AUTOCOLOR);
    QCOMPARE(dlg.m_colourCombo.currentIndex(), 16);
    QCOMPARE(dlg.m_colourCombo.GetItemColour(16), s_textColours[15]);

    answer = s_textColours[4];  // equal to a preset: that item is selected
    pickCustom();
    QCOMPARE(dlg.m_colourCombo.currentIndex(), 4);
    QCOMPARE(At(dlg.m_input, 1).colour, s_textColours[4]);

    answer = 0x00ABCDEF;  // anything else goes into "custom"
    pickCustom();
    QCOMPARE(asked, 3);
    QCOMPARE(dlg.m_colourCombo.currentIndex(), 16);
    QCOMPARE(dlg.m_colourCombo.GetItemColour(16), COLORREF(0x00ABCDEF));
    QCOMPARE(At(dlg.m_input, 2).colour, COLORREF(0x00ABCDEF));
    pickCustom();  // still "custom": asks again
    QCOMPARE(asked, 4);

    // A preset with nothing selected: what is typed next.
    dlg.m_input.moveCursor(QTextCursor::End);
    dlg.m_colourCombo.setCurrentIndex(3);
    emit dlg.m_colourCombo.activated(3);
    QTest::keyClicks(&dlg.m_input, "d");
    // The new "d" at 3 takes the preset colour, while the "c" before it keeps the custom one: with
    // no selection, existing text is not recoloured.
    QCOMPARE(At(dlg.m_input, 3).colour, s_textColours[3]);
    QCOMPARE(At(dlg.m_input, 2).colour, COLORREF(0x00ABCDEF));
}

// The transcript is selected completely while the buttons are used, which would show if they acted
// on any selected text instead of the input's.
void ChatWindowTest::buttonsActOnInputOnly() {
    CChatTextDlg dlg;
    dlg.InitControls();
    dlg.show();
    dlg.m_transcript.ShowChatText("<chattext username =\"a\"  text =\"seen\"/>");
    dlg.m_transcript.selectAll();
    dlg.m_input.setPlainText("typed");
    Select(dlg.m_input, 0, 5);
    QTest::mouseClick(&dlg.m_btnBold, Qt::LeftButton);
    QTest::mouseClick(&dlg.m_btnItalic, Qt::LeftButton);
    QTest::mouseClick(&dlg.m_btnUnderline, Qt::LeftButton);
    const int face = dlg.m_fontCombo.findText("Liberation Mono");
    QVERIFY(face >= 0);
    dlg.m_fontCombo.setCurrentIndex(face);
    emit dlg.m_fontCombo.activated(face);
    const CharAttrs in = At(dlg.m_input, 2);
    QVERIFY(in.bold && in.italic && in.underline);
    QCOMPARE(in.face, std::string("Liberation Mono"));
    const CharAttrs tr = At(dlg.m_transcript, 7);
    QVERIFY(!tr.bold && !tr.italic && !tr.underline);
    QVERIFY(tr.face != "Liberation Mono");
    // Clicking a button takes the user out of the text, so the window gives the focus back and
    // typing can go on.
    QCOMPARE(dlg.focusWidget(), static_cast<QWidget*>(&dlg.m_input));
}

// Four controls, each with a click behind the text and one into it, make eight rows.
void ChatWindowTest::pendingFormatSurvivesAClickIntoTheInput_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("intoTheText");  // the click lands on the text, not after it
    for (const char* control : {"bold", "underline", "colour", "font"}) {
        QTest::addRow("%s, click after the text", control) << control << false;
        QTest::addRow("%s, click on the text", control) << control << true;
    }
}
// A format chosen with nothing selected waits for the next typed character. Moving the caret
// normally replaces it with the format found at the new place, so a user who clicks back into the
// input would lose the choice. The test makes the choice, clicks, types an X and looks at that X
// in the box and in the markup sent.
void ChatWindowTest::pendingFormatSurvivesAClickIntoTheInput() {
    QFETCH(QString, control);
    QFETCH(bool, intoTheText);
    ShownRoomWindow window;
    QVERIFY(window.Ready());
    CChatTextDlg& dlg = window.dlg;
    FakeHost& host = window.host;
    QTest::keyClicks(&dlg.m_input, "plain words");
    const int serif = dlg.m_fontCombo.findText("DejaVu Serif");
    QVERIFY(serif >= 0);
    if (control == "bold") {
        QTest::mouseClick(&dlg.m_btnBold, Qt::LeftButton);
    } else if (control == "underline") {
        QTest::mouseClick(&dlg.m_btnUnderline, Qt::LeftButton);
    } else if (control == "colour") {
        dlg.m_colourCombo.setCurrentIndex(4);
        emit dlg.m_colourCombo.activated(4);
    } else {
        dlg.m_fontCombo.setCurrentIndex(serif);
        emit dlg.m_fontCombo.activated(serif);
    }
    // Back into the input with the mouse, through whatever is under that point.
    const QRect text = dlg.m_input.cursorRect(QTextCursor(dlg.m_input.document()));
    const QPoint inViewport = intoTheText ? QPoint(text.x() + 12, text.center().y())
                                          : QPoint(dlg.m_input.viewport()->width() - 4, text.center().y());
    const QPoint inDialog = dlg.m_input.viewport()->mapTo(&dlg, inViewport);
    QWidget* hit = dlg.childAt(inDialog);
    // The click has to land on the input itself; if another widget covered that point, the rest
    // would prove nothing.
    QCOMPARE(hit, dlg.m_input.viewport());
    QTest::mouseClick(hit, Qt::LeftButton, {}, inViewport);
    const int at = dlg.m_input.textCursor().position();
    // "plain words" has 11 characters. A click into the text leaves the caret between 1 and 10, a
    // click behind it at 11.
    QCOMPARE(at > 0 && at < 11, intoTheText);
    if (control == "font")
        QCOMPARE(dlg.m_fontCombo.currentText(), QString("DejaVu Serif"));
    QTest::keyClicks(&dlg.m_input, "X");

    const CharAttrs x = At(dlg.m_input, at);
    // An untouched character for comparison: the first one, or the second if the X was typed in
    // front.
    const CharAttrs plain = At(dlg.m_input, at == 0 ? 1 : 0);
    QCOMPARE(x.bold, control == "bold");
    QCOMPARE(x.underline, control == "underline");
    QCOMPARE(x.colour, control == "colour" ? s_textColours[4] : plain.colour);
    QCOMPARE(x.face, control == "font" ? std::string("DejaVu Serif") : plain.face);
    // What is shown is what goes out.
    QTest::keyClick(&dlg.m_input, Qt::Key_Return);
    QCOMPARE(host.lines.size(), std::size_t(1));
    const std::string& markup = host.lines[0].second;
    if (control == "bold")
        QVERIFY(markup.find("<attr bold=\"bold\">" + R(at, at) + "</attr>") != std::string::npos);
    if (control == "font")
        QVERIFY(markup.find("<attr face =\"DejaVu Serif\">" + R(at, at) + "</attr>") != std::string::npos);
}

void ChatWindowTest::onlyThePendingChangeTravelsWithAClick() {
    // A colour picked after bold text: a click into plain text carries the colour, not the bold.
    ShownRoomWindow window;
    QVERIFY(window.Ready());
    // The typing format holds bold and the colour at this moment, but only the colour was chosen
    // since the last typed character. The click goes into "plain", at 1 to 4, so the x must take
    // bold from its surroundings, which have none.
    CChatTextDlg& dlg = window.dlg;
    QTest::keyClicks(&dlg.m_input, "plain ");
    QTest::mouseClick(&dlg.m_btnBold, Qt::LeftButton);
    QTest::keyClicks(&dlg.m_input, "BOLD");
    dlg.m_colourCombo.setCurrentIndex(4);
    emit dlg.m_colourCombo.activated(4);
    const QRect text = dlg.m_input.cursorRect(QTextCursor(dlg.m_input.document()));
    QTest::mouseClick(dlg.m_input.viewport(), Qt::LeftButton, {}, QPoint(text.x() + 12, text.center().y()));
    const int at = dlg.m_input.textCursor().position();
    QVERIFY(at > 0 && at < 5);
    QTest::keyClicks(&dlg.m_input, "x");
    const CharAttrs x = At(dlg.m_input, at);
    QCOMPARE(x.colour, s_textColours[4]);
    QVERIFY(!x.bold);
}

// The list follows the caret and shows the face of the character before it. Home and one step
// right put the caret behind "a", typed in the desktop face; End puts it behind "d", typed in the
// serif one.
void ChatWindowTest::fontListShowsTheFaceAtTheCaret() {
    ShownRoomWindow window;
    QVERIFY(window.Ready());
    CChatTextDlg& dlg = window.dlg;
    const QString desktop = dlg.m_fontCombo.currentText();
    const int serif = dlg.m_fontCombo.findText("DejaVu Serif");
    QVERIFY(serif >= 0 && desktop != "DejaVu Serif");
    QTest::keyClicks(&dlg.m_input, "ab");
    dlg.m_fontCombo.setCurrentIndex(serif);
    emit dlg.m_fontCombo.activated(serif);
    QTest::keyClicks(&dlg.m_input, "cd");
    QTest::keyClick(&dlg.m_input, Qt::Key_Home);
    QTest::keyClick(&dlg.m_input, Qt::Key_Right);
    QCOMPARE(dlg.m_fontCombo.currentText(), desktop);
    QTest::keyClick(&dlg.m_input, Qt::Key_End);
    QCOMPARE(dlg.m_fontCombo.currentText(), QString("DejaVu Serif"));
}

// The window is reused for the next room, so closing hides and empties it without destroying it.
// Escape would close an ordinary dialog, but here it must do nothing.
void ChatWindowTest::closingLeavesRoomAndEmptiesControls() {
    FakeHost host;
    CChatTextDlg dlg;
    dlg.m_pChatManager = &host;
    dlg.InitControls();
    dlg.show();
    dlg.m_peopleList.AddString("   ann");
    dlg.m_transcript.ShowChatText("<chattext username =\"a\"  text =\"x\"/>");
    dlg.m_input.setPlainText("draft");
    QTest::keyClick(&dlg, Qt::Key_Escape);  // not a way out of the room
    QVERIFY(dlg.isVisible());
    QVERIFY(host.calls.empty());

    // Becomes null if closing deleted the window.
    QPointer<CChatTextDlg> alive(&dlg);
    QVERIFY(dlg.close());
    QVERIFY(alive);
    QVERIFY(!dlg.isVisible());
    // The order matters: the host is told to leave the room before its current room is cleared,
    // and each request comes once.
    QCOMPARE(host.calls, (std::vector<std::string>{"LeaveRoom", "ClearCurrentRoom"}));
    QCOMPARE(dlg.m_peopleList.GetCount(), 0);
    QCOMPARE(dlg.m_transcript.toPlainText(), QString());
    QCOMPARE(dlg.m_input.toPlainText(), QString());
    // The next room starts clean and the window works as before.
    dlg.show();
    dlg.m_transcript.ShowChatText("<chattext username =\"b\"  text =\"y\"/>");
    QCOMPARE(dlg.m_transcript.toPlainText(), QString("b  :  y\n"));
    QVERIFY(!At(dlg.m_transcript, 6).bold);
}

// White in the picture stands for transparent: where the source is white the window's background
// has to show, elsewhere the picture's own pixel. The picture starts five pixels right of the
// transcript, level with its top.
void ChatWindowTest::headerPictureDrawnTransparently() {
    CChatTextDlg dlg;
    dlg.InitControls();
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QImage shot = dlg.grab().toImage();
    const QRect t = dlg.m_transcript.geometry();
    const QPoint origin(t.x() + t.width() + 5, t.y());
    const QColor background = dlg.palette().color(QPalette::Window);
    int opaque = 0;
    int keyed = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 149; ++x) {
            const QColor src = dlg.m_bmpHeader.pixelColor(x, y);
            const QColor dst = PixelAt(shot, origin.x() + x, origin.y() + y);
            if (src == QColor(Qt::white)) {
                keyed += dst == background;
            } else {
                opaque += dst == src;
            }
        }
    }
    QVERIFY(keyed > 0);
    // More than half of the 2980 pixels must match the picture, so a shifted or missing picture
    // cannot pass by chance.
    QVERIFY(opaque > 149 * 20 / 2);
    // It sits in the strip above the people list.
    QVERIFY(dlg.m_peopleList.geometry().top() >= origin.y() + 20);
    QVERIFY(dlg.m_peopleList.geometry().left() >= origin.x() - 3);

    // A larger window widens the transcript; header and list move along.
    const QRect before = dlg.m_transcript.geometry();
    const int inputGap = dlg.height() - dlg.m_input.geometry().bottom();
    dlg.resize(dlg.width() + 100, dlg.height() + 50);
    // The transcript takes the whole growth in both directions, while the input keeps its distance
    // from the lower edge.
    QCOMPARE(dlg.m_transcript.geometry().size(), before.size() + QSize(100, 50));
    QCOMPARE(dlg.height() - dlg.m_input.geometry().bottom(), inputGap);
    QVERIFY(dlg.m_peopleList.geometry().left() > dlg.m_transcript.geometry().right());
}

// ---------------------------------------------------------------------------

void ChatWindowTest::roomListJoinsAndEmpties() {
    // An entry is the room name, padding blanks and the number of members in one string, and a
    // double click has to get the name back out of it. After a join the dialog hides and empties
    // itself.
    FakeHost host;
    CChatRoomsDlg dlg;
    dlg.m_pChatManager = &host;
    QCOMPARE(dlg.windowTitle(), QString("Room..."));
    const std::string talk = "TALK" + std::string(34, ' ') + "2";
    dlg.m_roomList.AddString(talk);
    dlg.m_roomList.AddString("C++" + std::string(36, ' ') + "0");
    dlg.AddRoom("My room", "3");
    dlg.show();
    QCOMPARE(dlg.m_roomList.GetCount(), 3);
    QCOMPARE(dlg.m_roomList.GetText(0), "C++" + std::string(36, ' ') + "0");
    // AddRoom pads so that the count begins at position 39: seven characters of "My room", 32
    // blanks and the "3" make 40.
    QCOMPARE(dlg.m_roomList.GetText(1).size(), std::size_t(40));

    auto doubleClick = [&](int row) {
        QListWidget& l = dlg.m_roomList;
        const QRect r = l.visualItemRect(l.item(row));
        QTest::mouseClick(l.viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(l.viewport(), Qt::LeftButton, {}, r.center());
    };
    // Row 2 is "TALK", as the list sorts its entries: "C++", "My room", "TALK".
    doubleClick(2);
    QCOMPARE(host.calls, (std::vector<std::string>{"JoinRoom:TALK"}));
    QCOMPARE(dlg.m_roomList.GetCount(), 0);
    QVERIFY(!dlg.isVisible());

    // A name with a blank is joined whole.
    dlg.AddRoom("My room", "3");
    dlg.show();
    doubleClick(0);
    QCOMPARE(host.calls.back(), std::string("JoinRoom:My room"));

    // Closing empties and hides, joining nothing.
    dlg.m_roomList.AddString(talk);
    dlg.show();
    dlg.close();
    QCOMPARE(dlg.m_roomList.GetCount(), 0);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(host.calls.size(), std::size_t(2));

    const std::pair<std::string, std::string> names[] = {
        {talk, "TALK"},
        {"My room" + std::string(32, ' ') + "3", "My room"},
        {std::string(39, 'x') + "12", std::string(39, 'x')},  // no room for blanks
        {"plain", "plain"},
        {"", ""},
    };
    // Blanks cannot mark the end of the name in every case. They also occur inside names, and a
    // name of 39 characters leaves none before its count, so "12" directly behind it still has to
    // be cut off. An entry without a count is returned whole.
    for (const auto& [entry, name] : names)
        QCOMPARE(CChatRoomsDlg::RoomNameOf(entry), name);
}

// The field stops at kMaxRoomNameChars, however much is typed. Blanks at both ends are kept, since
// the name is passed on exactly as entered. m_strRoomName is filled on acceptance, so after Escape
// it is still empty.
void ChatWindowTest::createRoomKeepsNameAsTyped() {
    CCreateRoomDlg dlg;
    QCOMPARE(dlg.m_strRoomName, std::string());
    QCOMPARE(dlg.windowTitle(), QString("Room"));
    dlg.show();
    QTest::keyClicks(&dlg.m_editName, QString(60, 'r'));
    QCOMPARE(dlg.m_editName.text().size(), kMaxRoomNameChars);
    dlg.m_editName.clear();
    QTest::keyClicks(&dlg.m_editName, "  my room ");
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    QTest::keyClick(&dlg.m_editName, Qt::Key_Return);  // OK is the default button
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strRoomName, std::string("  my room "));

    CCreateRoomDlg cancelled;
    cancelled.show();
    QTest::keyClicks(&cancelled.m_editName, "x");
    QTest::keyClick(&cancelled.m_editName, Qt::Key_Escape);
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
    QCOMPARE(cancelled.m_strRoomName, std::string());
}

// ---------------------------------------------------------------------------

namespace {

// Builds the document with the function that FakeHost also uses for its echo.
std::string Line(const std::string& who, const std::string& text, const std::string& markup = "") {
    return doc::BuildChatText(who, text, markup);
}

// Makes another window the active one, so that `dlg` is not read.
struct LookAway {
    // Has to live as long as the absence should last; when it is destroyed, the desktop may
    // activate the room window again.
    QWidget other;
    // Waits for both halves of the change, the other window becoming active and the room window no
    // longer being so, as they arrive through the event loop.
    bool Done(QWidget& dlg) {
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        return QTest::qWaitForWindowActive(&other) && QTest::qWaitFor([&] { return !dlg.isActiveWindow(); });
    }
};

// The other window stays open behind, so the same LookAway can be used for a second absence.
bool ComeBack(QWidget& dlg) {
    dlg.activateWindow();
    return QTest::qWaitForWindowActive(&dlg);
}

}  // namespace

// Times and dates are painted beside and above the lines and are not part of the document, as they
// would otherwise shift the positions that formats and copied text rely on. The three lines fall
// on 23:58, 23:59 and, on the next day, 00:01.
void ChatWindowTest::timeStampsAndDayLinesStayOutOfTheText() {
    CChatTextViewer t;
    t.resize(420, 300);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    QDateTime now(QDate(2025, 3, 9), QTime(23, 58, 30));
    // Returns the local variable, so assigning to it sets the time of the next line.
    t.m_clockFn = [&] { return now; };
    t.ShowChatText(Line("bob", "late"));
    now = now.addSecs(60);
    t.ShowNotice("ann joined");
    now = QDateTime(QDate(2025, 3, 10), QTime(0, 1));
    t.ShowChatText(Line("bob", "Hi you", kHiYouMarkup));

    QCOMPARE(t.LineCount(), 3);
    QCOMPARE(t.StampOf(0), QString("23:58"));
    QCOMPARE(t.StampOf(1), QString("23:59"));
    QCOMPARE(t.StampOf(2), QString("00:01"));
    const QLocale here;
    // A date stands above the first line and above each line whose day differs from the one
    // before; the second line has the same day and gets none.
    QCOMPARE(t.DayLineOf(0), here.toString(QDate(2025, 3, 9), QLocale::LongFormat));
    QCOMPARE(t.DayLineOf(1), QString());
    QCOMPARE(t.DayLineOf(2), here.toString(QDate(2025, 3, 10), QLocale::LongFormat));
    // The lines are the senders' alone: no stamp in the text, every format
    // where the line put it.
    QCOMPARE(t.toPlainText(), QString("bob  :  late\nann joined\nbob  :  Hi you\n"));
    const int third = t.document()->findBlockByNumber(2).position();
    QVERIFY(At(t, third).bold);
    QCOMPARE(At(t, third).colour, kSpeakerColour);
    QVERIFY(At(t, third + 8).bold);
    QCOMPARE(At(t, third + 8).colour, COLORREF(255));
    QVERIFY(!At(t, third + 10).bold);

    // Drawn in the room left of the text: the first line's stamp leaves
    // pixels there, in the quiet colour, and the day line above it.
    QTest::qWait(20);
    const QTextBlock first = t.document()->firstBlock();
    const QPointF textAt = first.layout()->position();
    QVERIFY(first.blockFormat().topMargin() > 0);
    const QImage shot = t.viewport()->grab().toImage();
    // Counts the pixels darker than the light background, to tell that something was drawn without
    // depending on a font's exact shapes.
    auto inked = [&](const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += shot.pixelColor(x, y).lightness() < 200;
        return n;
    };
    const int lineHeight = static_cast<int>(first.layout()->lineAt(0).height());
    // The first area is the strip left of the first line, where its time is drawn; the second is
    // everything above that line, where the date is.
    QVERIFY(inked(QRect(0, static_cast<int>(textAt.y()), static_cast<int>(textAt.x()) - 1, lineHeight)) > 5);
    QVERIFY(inked(QRect(0, 0, shot.width(), static_cast<int>(textAt.y()) - 1)) > 5);

    // Hidden: nothing beside or above the lines any more, text untouched.
    t.SetShowTimes(false);
    QCOMPARE(t.StampOf(0), QString());
    QCOMPARE(t.DayLineOf(0), QString());
    QCOMPARE(t.document()->firstBlock().blockFormat().topMargin(), 0.0);
    QVERIFY(t.document()->firstBlock().layout()->position().x() < textAt.x());
    QCOMPARE(t.toPlainText(), QString("bob  :  late\nann joined\nbob  :  Hi you\n"));
    t.SetShowTimes(true);
    // The times were kept while hidden, so showing them again brings back the old ones.
    QCOMPARE(t.StampOf(2), QString("00:01"));

    // Old lines dropped: the times stay with their lines.
    t.SetMaxLines(10);
    for (int i = 0; i < 10; ++i) {
        now = QDateTime(QDate(2025, 3, 10), QTime(1, i));
        t.ShowChatText(Line("u", "n" + std::to_string(i)));
    }
    // The limit takes effect at the twelfth line. With three lines there before, n8 is the twelfth
    // and two are dropped; "last" is the twelfth again and removes "Hi you" and n0, which leaves
    // n1 in front. The clock was not moved for "last", so it shares 01:09 with n9.
    t.ShowChatText(Line("u", "last"));  // dropped a tenth at a time: back to 10
    QCOMPARE(t.LineCount(), 10);
    QCOMPARE(t.document()->firstBlock().text(), QString("u  :  n1"));
    QCOMPARE(t.StampOf(0), QString("01:01"));
    QCOMPARE(t.StampOf(9), QString("01:09"));
}

void ChatWindowTest::noticesAreQuietOnEveryPalette_data() {
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("placeholder");
    // The placeholder colour cannot be taken as it stands. Here it is half-transparent black,
    // whose lightness is the same 0 as the text's. In the third row it is a grey of 208 on white,
    // only 47 away from the base, where 80 is required.
    QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::black) << QColor(0, 0, 0, 128);
    QTest::newRow("dark") << QColor(0x23, 0x26, 0x29) << QColor(0xEE, 0xEE, 0xEE) << QColor(0x90, 0x90, 0x90);
    // A dark desktop's light grey on a transcript that stays white.
    QTest::newRow("dark grey on white") << QColor(Qt::white) << QColor(Qt::black) << QColor(0xD0, 0xD0, 0xD0);
}

// Notices are smaller than chat lines, italic and in a colour derived from the palette. That
// colour has to keep its distance from two sides: 80 steps of lightness from the base, to be
// readable, and 30 from the text, to look different.
void ChatWindowTest::noticesAreQuietOnEveryPalette() {
    QFETCH(QColor, base);
    QFETCH(QColor, text);
    QFETCH(QColor, placeholder);
    CChatTextViewer t;
    QPalette pal = t.palette();
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::PlaceholderText, placeholder);
    t.setPalette(pal);
    t.ShowChatText(Line("bob", "hello"));
    t.ShowNotice("bob left");
    const int notice = t.document()->findBlockByNumber(1).position();
    const CharAttrs line = At(t, 8), quiet = At(t, notice);
    QVERIFY(quiet.italic && !line.italic && !quiet.bold);
    // Steps to pos + 1 for the same reason as At.
    auto pointSize = [&t](int pos) {
        QTextCursor c(t.document());
        c.setPosition(pos + 1);
        return c.charFormat().fontPointSize();
    };
    QVERIFY(pointSize(notice) < pointSize(8));
    const QColor q = t.QuietColour();
    QCOMPARE(quiet.colour, CAutoRichEditCtrl::FromQColor(q));
    // Set apart from the text, and readable on the base.
    QVERIFY(std::abs(q.lightness() - base.lightness()) >= 80);
    QVERIFY(std::abs(q.lightness() - text.lightness()) >= 30);
}

// The caption counts the lines that came in while the window was not active; the marker remembers
// where they begin. Coming back resets the count but leaves the marker, which moves only with the
// first unread line of the next absence.
void ChatWindowTest::unreadMarkerAndCaptionCount() {
    ShownRoomWindow w;
    QVERIFY(w.Ready());
    CChatTextDlg& dlg = w.dlg;
    w.host.echo = &dlg.m_transcript;
    dlg.SetRoomCaption("Cool");
    dlg.ShowIncomingLine(Line("bob", "read at once"));
    QCOMPARE(dlg.windowTitle(), QString("Cool"));
    QCOMPARE(dlg.m_transcript.UnreadMarkerLine(), -1);

    LookAway away;
    QVERIFY(away.Done(dlg));
    dlg.m_transcript.ShowNotice("cid joined");  // notices are not unread lines
    dlg.ShowIncomingLine(Line("bob", "two"));
    dlg.ShowIncomingLine(Line("bob", "three"));
    dlg.ShowIncomingLine("<not a line");
    // Five things happened since the window was left or shown, but only "two" and "three" count:
    // the notice is no chat line and the broken document was not shown.
    QCOMPARE(dlg.UnreadCount(), 2);
    QCOMPARE(dlg.windowTitle(), QString("(2) Cool"));
    // Line numbers count from 0 and include notices: "read at once" is 0, the notice 1, so "two"
    // is 2. The marker needs room above its line, hence the margin.
    QCOMPARE(dlg.m_transcript.UnreadMarkerLine(), 2);
    QVERIFY(dlg.m_transcript.document()->findBlockByNumber(2).blockFormat().topMargin() > 0);

    // Back: the count goes, the marker stays where the reading stopped, also
    // while more lines come in.
    QVERIFY(ComeBack(dlg));
    QCOMPARE(dlg.windowTitle(), QString("Cool"));
    dlg.ShowIncomingLine(Line("bob", "four"));
    QCOMPARE(dlg.m_transcript.UnreadMarkerLine(), 2);
    // Away again: the marker moves to the first line after the new absence.
    QVERIFY(away.Done(dlg));
    QTest::keyClicks(&dlg.m_input, "mine");
    dlg.m_input.SendLine();  // the user's own line is never unread
    dlg.ShowIncomingLine(Line("bob", "five"));
    QCOMPARE(dlg.windowTitle(), QString("(1) Cool"));
    QCOMPARE(dlg.m_transcript.UnreadMarkerLine(), 6);
    QCOMPARE(dlg.m_transcript.document()->findBlockByNumber(6).text(), QString("bob  :  five"));
    QCOMPARE(dlg.m_transcript.document()->findBlockByNumber(2).blockFormat().topMargin(), 0.0);

    // Another room starts without either.
    dlg.ResetRoom();
    QCOMPARE(dlg.windowTitle(), QString("Cool"));
    QCOMPARE(dlg.m_transcript.UnreadMarkerLine(), -1);
}

// The name must stand as a whole word, in any letter case. A letter or digit directly beside it
// makes it part of a longer word, and after such a miss the search goes on, as in "annie and ann".
// Brackets in a name are plain characters. An empty name would be found everywhere, so it matches
// nothing.
void ChatWindowTest::namesUser_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("named");
    QTest::newRow("word") << "hi ann" << "ann" << true;
    QTest::newRow("case and punctuation") << "ANN: look!" << "ann" << true;
    QTest::newRow("inside a word") << "joanne" << "ann" << false;
    QTest::newRow("at a word's start") << "annie" << "ann" << false;
    QTest::newRow("digits join words") << "ann2 said" << "ann" << false;
    QTest::newRow("second time a word") << "annie and ann" << "ann" << true;
    QTest::newRow("name with brackets") << "ann(2), hi" << "ann(2)" << true;
    QTest::newRow("brackets inside a word") << "bann(2)" << "ann(2)" << false;
    QTest::newRow("accents") << "über Zoë." << "zoë" << true;
    QTest::newRow("no name") << "hi" << "" << false;
}

// NamesUser is static and takes both texts as arguments, so no window is needed.
void ChatWindowTest::namesUser() {
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(bool, named);
    QCOMPARE(CChatTextDlg::NamesUser(text, name), named);
}

// The two signals differ: the alert comes with each line that arrives while the window is not
// active, the notification also depends on m_bNotify. The two hooks replace the desktop's own
// means, so the test can count them.
void ChatWindowTest::attentionAndNotifications() {
    ShownRoomWindow w;
    QVERIFY(w.Ready());
    CChatTextDlg& dlg = w.dlg;
    dlg.SetRoomCaption("Cool");
    int alerts = 0;
    std::vector<std::pair<QString, QString>> shown;
    dlg.m_alertFn = [&] { ++alerts; };
    dlg.m_notifyFn = [&](const QString& summary, const QString& body) { shown.emplace_back(summary, body); };

    dlg.ShowIncomingLine(Line("bob", "while reading"));
    QCOMPARE(alerts, 0);
    QVERIFY(shown.empty());

    LookAway away;
    QVERIFY(away.Done(dlg));
    dlg.ShowIncomingLine(Line("bob", "hello"));
    QCOMPARE(alerts, 1);
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].first, QString("bob in Cool"));
    QCOMPARE(shown[0].second, QString("hello"));

    // Notifications off: the window still asks for attention, and a line
    // naming the user still notifies.
    dlg.m_bNotify = false;
    dlg.ShowIncomingLine(Line("bob", "quiet now, annie"));
    dlg.ShowIncomingLine(Line("bob", "ANN, look"));
    // Both later lines alert, which makes three. Only "ANN, look" notifies, because "annie" merely
    // contains the user's name "ann".
    QCOMPARE(alerts, 3);
    QCOMPARE(shown.size(), size_t(2));
    QCOMPARE(shown[1].second, QString("ANN, look"));
}

// Sent lines are kept with their formats, and Up and Down walk through them. The unfinished "dra"
// is set aside at the first Up and comes back when Down goes past the newest line; at either end
// further presses change nothing.
void ChatWindowTest::upAndDownRecallLinesWithTheirFormatting() {
    ShownRoomWindow w;
    QVERIFY(w.Ready());
    CChatTextDlg& dlg = w.dlg;
    CChatInPutEdit& in = dlg.m_input;
    QTest::keyClicks(&in, "one");
    Select(in, 0, 3);
    dlg.OnBold();
    QTest::keyClick(&in, Qt::Key_End);
    QTest::keyClick(&in, Qt::Key_Return);
    QTest::keyClicks(&in, "two");
    Select(in, 0, 2);
    in.SetColour(255);
    QTest::keyClick(&in, Qt::Key_End);
    QTest::keyClick(&in, Qt::Key_Return);
    QCOMPARE(w.host.lines.size(), size_t(2));
    // Kept for the end of the test, where the recalled line has to produce the very same markup.
    const std::string boldOne = w.host.lines[0].second;
    QTest::keyClicks(&in, "dra");

    QTest::keyClick(&in, Qt::Key_Up);
    QCOMPARE(in.toPlainText(), QString("two"));
    QCOMPARE(At(in, 0).colour, COLORREF(255));
    QVERIFY(At(in, 2).colour != COLORREF(255));
    QTest::keyClick(&in, Qt::Key_Up);
    QCOMPARE(in.toPlainText(), QString("one"));
    QVERIFY(At(in, 0).bold && At(in, 2).bold);
    QTest::keyClick(&in, Qt::Key_Up);  // the oldest stays
    QCOMPARE(in.toPlainText(), QString("one"));
    QTest::keyClick(&in, Qt::Key_Down);
    QCOMPARE(in.toPlainText(), QString("two"));
    QTest::keyClick(&in, Qt::Key_Down);  // past the newest: the line being typed
    QCOMPARE(in.toPlainText(), QString("dra"));
    QTest::keyClick(&in, Qt::Key_Down);
    QCOMPARE(in.toPlainText(), QString("dra"));
    QCOMPARE(w.host.lines.size(), size_t(2));  // recalling sends nothing

    // A recalled line goes out again as it went the first time.
    in.clear();
    QTest::keyClick(&in, Qt::Key_Up);
    QTest::keyClick(&in, Qt::Key_Up);
    QTest::keyClick(&in, Qt::Key_Return);
    QCOMPARE(w.host.lines.size(), size_t(3));
    QCOMPARE(w.host.lines[2], std::make_pair(std::string("one"), boldOne));
    // Sending a recalled line adds it once more: "one", "two" and "one" again make three.
    QCOMPARE(in.HistorySize(), 3);

    // Lines belong to their room.
    dlg.OnClose();
    QCOMPARE(in.HistorySize(), 0);
    QTest::keyClick(&in, Qt::Key_Up);
    QCOMPARE(in.toPlainText(), QString());
}

// Provides a main() that creates the QApplication these controls need and then runs the test slots
// in the order they are declared.
QTEST_MAIN(ChatWindowTest)
#include "ChatWindowTest.moc"
