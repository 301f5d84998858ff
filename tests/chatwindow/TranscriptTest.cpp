// The transcript (CChatTextViewer): the formats of received lines, the view at the end.
// Under the offscreen platform.
#include "tests/chatwindow/ChatWindowSupport.h"

using namespace chatwindowtest;

// Hands chattext documents to a CChatTextViewer and reads back the text and the attributes of
// single characters. A shown line is the speaker's name, five characters of separator, the text
// and a newline, so after a one-letter name the text starts at offset 6, and nearly all offsets
// here are built on that. The newline leaves an empty block at the end of the document, which is
// why block counts are one higher than the number of lines. Ranges in the markup count from the
// start of the text, not of the line, and include both ends.
class TranscriptTest : public QObject {
    Q_OBJECT

private slots:
    void exampleLineRendersEveryCharacter();
    void lineWithoutFormatAndEndFormatKept();
    void eachLineKeepsItsOwnFormatting();
    void rejectedDocumentsLeaveTheTranscriptAlone_data();
    void rejectedDocumentsLeaveTheTranscriptAlone();
    void unknownAttributesAndRangesAreClipped();
    void droppedOldLinesKeepRangesAligned();
    void viewFollowsTheEndOnlyWhenThere();
    void resizingKeepsTheViewAtTheEnd();
    void hostileLinesAreHarmless();
};

// ---------------------------------------------------------------------------

void TranscriptTest::exampleLineRendersEveryCharacter() {
    chatwindow::CChatTextViewer t;
    t.ShowChatText("<chattext username =\"ann\"  text =\"Hi you\">" + kHiYouMarkup + "</chattext>");
    QCOMPARE(t.toPlainText(), QString("ann  :  Hi you\n"));
    const chatwindow::CharFormat end = t.GetEndFormat();
    // "ann  :  " is 8 characters, 0 to 7, and has the speaker's look throughout, separator
    // included. The text's own ranges are counted from 8.
    for (int i = 0; i < 8; ++i) {
        const chatwindow::CharAttrs a = At(t, i);
        QVERIFY(a.bold && !a.underline);
        QCOMPARE(a.colour, chatwindow::kSpeakerColour);
        QCOMPARE(a.face, end.szFaceName);
    }
    for (int i = 0; i < 6; ++i) {
        const chatwindow::CharAttrs a = At(t, 8 + i);
        // The markup makes "Hi" bold in colour 255 and leaves the other four characters plain in
        // colour 0, so the change falls between offsets 1 and 2 of the text.
        QCOMPARE(a.bold, i < 2);
        QVERIFY(!a.italic && !a.underline);
        QCOMPARE(a.colour, i < 2 ? chatwindow::COLORREF(255) : chatwindow::COLORREF(0));
        QCOMPARE(QString::fromStdString(a.face), QString("Arial"));
    }
}

void TranscriptTest::lineWithoutFormatAndEndFormatKept() {
    chatwindow::CChatTextViewer t;
    const chatwindow::CharFormat before = t.GetEndFormat();
    t.ShowChatText("<chattext username =\"bob\"  text =\"hello\"/>");
    QCOMPARE(t.toPlainText(), QString("bob  :  hello\n"));
    QVERIFY(At(t, 0).bold);
    QCOMPARE(At(t, 0).colour, chatwindow::kSpeakerColour);
    const chatwindow::CharAttrs text = At(t, 8);
    QVERIFY(!text.bold && !text.italic && !text.underline);
    // Showing a line puts bold and the speaker's colour into the document. The format at the end
    // must come out as it was before, or the next line would inherit them.
    const chatwindow::CharFormat after = t.GetEndFormat();
    QCOMPARE(after.dwEffects, before.dwEffects);
    QCOMPARE(after.szFaceName, before.szFaceName);
    QCOMPARE(after.yHeight, before.yHeight);
    QCOMPARE(after.yHeight, 180);
    QCOMPARE(after.crTextColor, before.crTextColor);
}

void TranscriptTest::eachLineKeepsItsOwnFormatting() {
    chatwindow::CChatTextViewer t;
    // first line: bold and underlined to its last character
    t.ShowChatText("<chattext username =\"a\"  text =\"xyz\"><format><attr bold=\"bold\">" + R(0, 2) +
                   "</attr><attr underline=\"underline\">" + R(2, 2) +
                   "</attr><attr italic=\"italic\"></attr></format></chattext>");
    t.ShowChatText("<chattext username =\"b\"  text =\"pq\"><format><attr italic=\"italic\">" + R(1, 1) +
                   "</attr></format></chattext>");
    QCOMPARE(t.toPlainText(), QString("a  :  xyz\nb  :  pq\n"));
    QVERIFY(At(t, 6).bold && At(t, 8).bold && At(t, 8).underline && !At(t, 7).underline);
    // The first line takes 10 characters, 6 before the text, 3 of text and the newline. The second
    // speaker therefore starts at 10 and the second text at 16.
    const int second = 10 + 6;
    QVERIFY(At(t, 10).bold);  // the speaker
    QVERIFY(!At(t, second).bold && !At(t, second).underline && !At(t, second).italic);
    QVERIFY(At(t, second + 1).italic && !At(t, second + 1).bold);
}

// None of these strings is one complete XML element: there is nothing, bare text, an element never
// closed, and text after a closed one. The whole document has to be refused, including the valid
// element in the last row.
void TranscriptTest::rejectedDocumentsLeaveTheTranscriptAlone_data() {
    QTest::addColumn<QString>("document");
    QTest::newRow("empty") << "";
    QTest::newRow("plain text") << "dummy";
    QTest::newRow("element left open") << "<chattext username =\"x\"  text =\"y\">";
    QTest::newRow("junk after the element") << "<a/>junk";
}
void TranscriptTest::rejectedDocumentsLeaveTheTranscriptAlone() {
    QFETCH(QString, document);
    chatwindow::CChatTextViewer t;
    // A line is shown first, so that a transcript left alone can be told from one that was
    // cleared.
    t.ShowChatText("<chattext username =\"a\"  text =\"one\"/>");
    const QString before = t.toPlainText();
    t.ShowChatText(document.toStdString());
    QCOMPARE(t.toPlainText(), before);
}

// For the text "abcd" the range -4 to 1 shrinks to 0 to 1, and 3 to 500 shrinks to 3 alone, so
// character 2 stays uncoloured. The range 9 to 12 lies past the end and has no effect, and neither
// the unknown size attribute nor its range may disturb the rest.
void TranscriptTest::unknownAttributesAndRangesAreClipped() {
    chatwindow::CChatTextViewer t;
    t.ShowChatText("<chattext username =\"a\"  text =\"one\"/>");
    const QString before = t.toPlainText();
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
    // The first line is 10 characters long, so the new text starts at 16. Without clipping, the
    // range from -4 would begin at 12, inside the second line's speaker part.
    const int base = before.size() + 6;
    QCOMPARE(At(t, base + 0).colour, chatwindow::COLORREF(65280));
    QCOMPARE(At(t, base + 1).colour, chatwindow::COLORREF(65280));
    QVERIFY(At(t, base + 2).colour != chatwindow::COLORREF(65280));
    QCOMPARE(At(t, base + 3).colour, chatwindow::COLORREF(65280));
    // nothing spilled over the speaker or the first line; the bold range lay
    // wholly past the text
    QCOMPARE(At(t, base - 1).colour, chatwindow::kSpeakerColour);
    QVERIFY(At(t, 3).colour != chatwindow::COLORREF(65280));
    for (int i = 0; i < 4; ++i)
        QVERIFY(!At(t, base + i).bold);
    // A document with fewer than two attributes shows what it has.
    t.ShowChatText("<chattext username =\"c\"/>");
    QVERIFY(t.toPlainText().endsWith("c  :  \n"));
}

void TranscriptTest::droppedOldLinesKeepRangesAligned() {
    chatwindow::CChatTextViewer t;
    t.SetMaxLines(10);  // dropped 10 % at a time: at 12 lines, back to 10
    for (int i = 0; i < 12; ++i) {
        t.ShowChatText("<chattext username =\"u" + std::to_string(i) +
                       "\"  text =\"abc\"><format><attr bold=\"bold\">" + R(1, 1) +
                       "</attr></format></chattext>");
    }
    // Lines u0 and u1 are gone. The ten that remain and the empty block behind the last newline
    // make 11.
    QCOMPARE(t.document()->blockCount(), 11);
    QCOMPARE(t.document()->firstBlock().text(), QString("u2  :  abc"));
    const QTextBlock last = t.document()->lastBlock().previous();
    QCOMPARE(last.text(), QString("u11  :  abc"));
    // "u11  :  " has 8 characters, so the bold "b" belongs at p + 1. Removing old lines moves
    // every later position, and a range applied at a position from before the removal would miss
    // it.
    const int p = last.position() + 8;
    QVERIFY(!At(t, p).bold && At(t, p + 1).bold && !At(t, p + 2).bold);
}

void TranscriptTest::viewFollowsTheEndOnlyWhenThere() {
    chatwindow::CChatTextViewer t;
    // The window is kept small so that 40 lines cannot fit and a scroll range exists.
    t.resize(200, 80);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    QScrollBar* bar = t.verticalScrollBar();
    for (int i = 0; i < 40; ++i)
        t.ShowChatText("<chattext username =\"u\"  text =\"line\"/>");
    // With no scroll range the value and the maximum would both be 0, and the next comparison
    // would hold without proving anything.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(0);  // reading back: new lines leave the view alone
    t.ShowChatText("<chattext username =\"u\"  text =\"more\"/>");
    QCOMPARE(bar->value(), 0);
}

// Uses the whole dialog, so that the transcript is resized by the window's layout as it is in use.
// The lines are long enough to wrap differently at different widths, which changes the height of
// the document.
void TranscriptTest::resizingKeepsTheViewAtTheEnd() {
    chatwindow::CChatTextDlg dlg;
    dlg.InitControls();
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    for (int i = 0; i < 300; ++i)
        dlg.m_transcript.ShowChatText(
            "<chattext username =\"u\"  text =\"a line long enough to wrap when "
            "the window is made narrow, line " +
            std::to_string(i) + "\"/>");
    QScrollBar* bar = dlg.m_transcript.verticalScrollBar();
    QTest::qWait(50);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    const QSize base = dlg.size();
    // Growing and shrinking alternate. Going back to the base width wraps lines again and raises
    // the maximum, and a view that merely kept its old value would then no longer be at the end.
    for (const QSize& size : {base + QSize(300, 200), base, base + QSize(40, 400), base}) {
        dlg.resize(size);
        QTest::qWait(50);  // the transcript lays out again, in pieces
        QCOMPARE(bar->value(), bar->maximum());
    }
    // A reader further up stays off the end.
    bar->setValue(bar->maximum() / 3);
    // Widening unwraps lines and lowers the maximum, but a reader a third of the way down must not
    // be carried to the end.
    dlg.resize(base + QSize(300, 200));
    QTest::qWait(50);
    QVERIFY(bar->value() < bar->maximum());
}

void TranscriptTest::hostileLinesAreHarmless() {
    chatwindow::CChatTextViewer t;
    t.ShowChatText("<chattext username =\"a\"  text =\"before\"/>");
    // Peers may send anything: broken UTF-8, ranges through a surrogate
    // pair, numbers past any range, thousands of ranges.
    std::string many = "<chattext username =\"m\"  text =\"abc\"><format><attr bold=\"bold\">";
    // The 5000 ranges cycle over characters 0, 1 and 2, so they overlap heavily while the text is
    // just "abc".
    for (int i = 0; i < 5000; ++i)
        many += R(i % 3, i % 3);
    many += "</attr></format></chattext>";
    // The order matters, because the line with the break is looked up below by its distance from
    // the end. In the second document the character after "x" takes two UTF-16 units and the range
    // 1 to 1 covers one of them.
    const std::string docs[] = {
        "<chattext username =\"\xff\xfe\"  text =\"\xc3(\xe2\x82\"/>",
        "<chattext username =\"s\"  text =\"x\xf0\x9f\x98\x80y\"><f><attr italic=\"i\">" + R(1, 1) +
            "</attr><attr color=\"99999999999\">" + R(-2147483647, 2147483647) + "</attr></f></chattext>",
        "<chattext username =\"n\"  text =\"line\r\nbreak\"><f><attr underline=\"u\">" + R(5, 9) +
            "</attr></f></chattext>",
        many,
    };
    int lines = t.document()->blockCount();
    for (const std::string& d : docs) {
        t.ShowChatText(d);
        QCOMPARE(t.document()->blockCount(), ++lines);  // one line each, whatever it held
    }
    // "line\r\nbreak" stays one line: "break" is underlined where the sender meant.
    const QTextBlock broken = t.document()->findBlockByNumber(lines - 3);
    QCOMPARE(broken.text(), QString("n  :  line  break"));
    // The sender's range 5 to 9 counts the line break as one character, but two spaces are shown
    // for it, so "break" stands at 6 to 10. Offset 4 has to be plain and offset 6 underlined.
    QVERIFY(!At(t, broken.position() + 6 + 4).underline && At(t, broken.position() + 6 + 6).underline);
    // A plain line afterwards starts in the base format.
    t.ShowChatText("<chattext username =\"z\"  text =\"ok\"/>");
    const int last = t.document()->lastBlock().previous().position();
    QVERIFY(!At(t, last + 6).bold && !At(t, last + 6).italic && !At(t, last + 6).underline);
}

QTEST_MAIN(TranscriptTest)
#include "TranscriptTest.moc"
