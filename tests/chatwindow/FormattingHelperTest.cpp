// The formatting helper (CAutoRichEditCtrl): effects on selections, fonts and colours, RTF.
// Under the offscreen platform.
#include "tests/chatwindow/ChatWindowSupport.h"

using namespace chatwindowtest;

class FormattingHelperTest : public QObject {
    Q_OBJECT

private slots:
    void togglesFollowTheMixedSelectionRule();
    void toggleOnEmptySelectionSetsNextTyped();
    void fontNameAndColour();
    void trueTypeFontsAppendEveryTime();
    void faceNamesLoseTheirFoundry_data();
    void faceNamesLoseTheirFoundry();
    void rtfRoundTripsFormatting();
    void rtfReaderSkipsWhatItDoesNotKnow();
};

// ---------------------------------------------------------------------------

void FormattingHelperTest::togglesFollowTheMixedSelectionRule() {
    chatwindow::CAutoRichEditCtrl e;
    e.setPlainText("abcdef");
    Select(e, 0, 3);
    e.ToggleBold();
    Select(e, 1, 5);  // bold at 1..2, plain at 3..4
    QVERIFY(!(e.GetSelFormat().dwMask & chatwindow::CFM_BOLD));
    e.ToggleBold();  // mixed: bold throughout
    QVERIFY(e.GetSelFormat().dwMask & chatwindow::CFM_BOLD);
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
    QVERIFY(At(e, 2).italic && At(e, 3).underline && !At(e, 1).italic && !At(e, 4).underline);
    QVERIFY(!At(e, 2).bold);
    QVERIFY(e.IsItalic() && e.IsUnderlined());
}

void FormattingHelperTest::toggleOnEmptySelectionSetsNextTyped() {
    chatwindow::CAutoRichEditCtrl e;
    e.setPlainText("ab");
    e.moveCursor(QTextCursor::End);
    e.ToggleItalic();
    QTest::keyClicks(&e, "cd");
    QCOMPARE(e.toPlainText(), QString("abcd"));
    QVERIFY(!At(e, 0).italic && !At(e, 1).italic);
    QVERIFY(At(e, 2).italic && At(e, 3).italic);
}

void FormattingHelperTest::fontNameAndColour() {
    chatwindow::CAutoRichEditCtrl e;
    e.setPlainText("text");
    Select(e, 0, 4);
    e.SetFontName("Times New Roman");
    e.SetFontName("Arial");
    QCOMPARE(e.GetFontName(), std::string("Arial"));
    QCOMPARE(At(e, 3).face, std::string("Arial"));

    const std::string longName(40, 'F');
    e.SetFontName(longName);
    QCOMPARE(e.GetFontName(), std::string(31, 'F'));

    QVERIFY(e.GetSelFormat().dwEffects & chatwindow::CFE_AUTOCOLOR);
    e.SetColour(0x00336699);
    const chatwindow::CharFormat cf = e.GetSelFormat();
    QVERIFY(!(cf.dwEffects & chatwindow::CFE_AUTOCOLOR));
    QVERIFY(cf.dwMask & chatwindow::CFM_COLOR);
    QCOMPARE(cf.crTextColor, chatwindow::COLORREF(0x00336699));

    e.SetFontSize(14);
    QCOMPARE(e.GetFontSize(), 14);
    Select(e, 2, 4);
    e.SetColour(0xFF);
    Select(e, 0, 4);
    QVERIFY(!(e.GetSelFormat().dwMask & chatwindow::CFM_COLOR));  // two colours now

    // Cancelling the colour choice: the selection keeps its reported colour
    // but loses the automatic colour.
    chatwindow::CAutoRichEditCtrl f;
    f.setPlainText("x");
    Select(f, 0, 1);
    f.m_chooseColourFn = [](QWidget*) { return std::optional<chatwindow::COLORREF>(); };
    f.ChooseColour();
    QVERIFY(!(f.GetSelFormat().dwEffects & chatwindow::CFE_AUTOCOLOR));
    f.m_chooseColourFn = [](QWidget*) { return std::optional<chatwindow::COLORREF>(0x123456); };
    f.ChooseColour();
    QCOMPARE(f.GetSelFormat().crTextColor, chatwindow::COLORREF(0x123456));
}

void FormattingHelperTest::trueTypeFontsAppendEveryTime() {
    chatwindow::CAutoRichEditCtrl e;
    std::vector<std::string> list{"keep"};
    e.GetTrueTypeFonts(list);
    const std::size_t once = list.size() - 1;
    QVERIFY(once > 0);
    QVERIFY(std::find(list.begin(), list.end(), "DejaVu Sans") != list.end());
    for (std::size_t i = 1; i < list.size(); ++i) {
        QVERIFY(QFontDatabase::isSmoothlyScalable(QString::fromStdString(list[i])));
        QVERIFY(list[i] != "Serif" && list[i] != "Sans Serif" && list[i] != "Monospace");  // aliases
        QVERIFY2(list[i].find(" [") == std::string::npos, list[i].c_str());                // no foundry
        QVERIFY2(std::count(list.begin() + 1, list.end(), list[i]) == 1, list[i].c_str());
    }
    e.GetTrueTypeFonts(list);
    QCOMPARE(list.size(), 1 + 2 * once);
    QCOMPARE(list[0], std::string("keep"));
    QVERIFY(std::equal(list.begin() + 1, list.begin() + 1 + once, list.begin() + 1 + once));
}

void FormattingHelperTest::faceNamesLoseTheirFoundry_data() {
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
void FormattingHelperTest::faceNamesLoseTheirFoundry() {
    QFETCH(QString, listed);
    QFETCH(QString, face);
    QCOMPARE(chatwindow::CAutoRichEditCtrl::FamilyOf(listed), face);
}

void FormattingHelperTest::rtfRoundTripsFormatting() {
    chatwindow::CAutoRichEditCtrl a;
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
    a.SetAlignCentre();
    const int third = a.document()->findBlockByNumber(2).position();
    Select(a, third, third + 3);
    a.ToggleBullet();
    const int fourth = a.document()->findBlockByNumber(3).position();
    Select(a, fourth, fourth + 1);
    a.ToggleBullet();
    Select(a, third, third);
    QVERIFY(a.IsBulleted());

    const std::string rtf = a.GetRTF();
    QVERIFY(rtf.rfind("{\\rtf1", 0) == 0);
    chatwindow::CAutoRichEditCtrl b;
    b.SetRTF(rtf);
    QCOMPARE(b.toPlainText(), a.toPlainText());
    const int n = a.document()->characterCount() - 1;
    for (int i = 0; i < n; ++i) {
        if (a.toPlainText().at(i) == u'\n')
            continue;
        QVERIFY2(At(a, i) == At(b, i), qPrintable(QString("position %1").arg(i)));
        Select(a, i, i + 1);
        Select(b, i, i + 1);
        QCOMPARE(b.GetFontSize(), a.GetFontSize());
    }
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

void FormattingHelperTest::rtfReaderSkipsWhatItDoesNotKnow() {
    const std::string rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman\\fcharset0 Times New Roman;}}"
        "{\\colortbl ;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}{\\*\\generator Other 1.0;}"
        "{\\info{\\title secret}}\\viewkind4\\uc1\\pard\\sa200\\f0\\fs24 Hello \\f1\\cf1\\b W\\'f6rld\\b0"
        "{\\*\\unknowndest skipped}\\frobnicate42  \\u8364?\\ldblquote x\\rdblquote\\par"
        "\\pard\\qr right}";
    chatwindow::CAutoRichEditCtrl e;
    e.SetRTF(rtf);
    QCOMPARE(e.toPlainText(), QString::fromUtf8("Hello Wörld €“x”\nright"));
    QCOMPARE(At(e, 0).face, std::string("Arial"));
    QCOMPARE(At(e, 6).face, std::string("Times New Roman"));
    QVERIFY(At(e, 6).bold && !At(e, 11).bold);
    QCOMPARE(At(e, 7).colour, chatwindow::COLORREF(0xFF));
    Select(e, 0, 1);
    QCOMPARE(e.GetFontSize(), 12);
    Select(e, e.document()->lastBlock().position(), e.document()->lastBlock().position());
    QVERIFY(e.IsAlignedRight());

    // Broken input neither crashes nor hangs.
    for (const char* bad : {"", "{", "}}}}", "{\\rtf1{{{{{{", "\\", "{\\'", "{\\u",
                            "{\\fonttbl{\\f99999999 X;}}\\f99999999 a"}) {
        e.SetRTF(bad);
    }
    e.SetRTF(std::string(5000, '{') + "deep" + std::string(5000, '}'));
    QCOMPARE(e.toPlainText(), QString("deep"));
}

QTEST_MAIN(FormattingHelperTest)
#include "FormattingHelperTest.moc"
