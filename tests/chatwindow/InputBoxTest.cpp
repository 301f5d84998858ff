// The input box (CChatInPutEdit): the line and the markup it sends.
// Under the offscreen platform.
#include "tests/chatwindow/ChatWindowSupport.h"

using namespace chatwindowtest;

class InputBoxTest : public QObject {
    Q_OBJECT

private slots:
    void typedFormattedLineSendsExactMarkup();
    void enterOnEmptyInputSendsNothing();
    void boldRangeGoesOutWhereItWasMarked_data();
    void boldRangeGoesOutWhereItWasMarked();
    void doubleQuotesBecomeQuoteMarks_data();
    void doubleQuotesBecomeQuoteMarks();
    void pastedLineBreaksBecomeBlanks();
};

// ---------------------------------------------------------------------------

void InputBoxTest::typedFormattedLineSendsExactMarkup() {
    FakeHost host;
    chatwindow::CChatTextDlg dlg;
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
    dlg.m_fontCombo.setCurrentIndex(face);
    emit dlg.m_fontCombo.activated(face);
    // "Hi": a custom colour (pure red) and bold from the button.
    dlg.m_chooseColourFn = [](QWidget*) { return std::optional<chatwindow::COLORREF>(255); };
    Select(dlg.m_input, 0, 2);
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
    QCOMPARE(dlg.m_input.document()->blockCount(), 1);

    // The echo in the transcript carries the same formats.
    const int base = 9;  // "ann  :  " is 8 characters
    QCOMPARE(dlg.m_transcript.toPlainText(), QString("ann  :  Hi you\n"));
    const chatwindow::CharAttrs hi = At(dlg.m_transcript, base - 1);
    QVERIFY(hi.bold);
    QCOMPARE(hi.colour, chatwindow::COLORREF(255));
    QCOMPARE(hi.face, std::string("DejaVu Sans"));
    const chatwindow::CharAttrs rest = At(dlg.m_transcript, base + 4);
    QVERIFY(!rest.bold);
    QCOMPARE(rest.colour, chatwindow::COLORREF(0));

    // The next line goes on in the format the last one ended with.
    QTest::keyClicks(&dlg.m_input, "ok");
    QTest::keyClick(&dlg.m_input, Qt::Key_Enter);
    QCOMPARE(host.lines.size(), std::size_t(2));
    QCOMPARE(host.lines[1].second, "<format><attr color=\"0\">" + R(0, 1) +
                                       "</attr><attr face =\"DejaVu Sans\">" + R(0, 1) + "</attr>" +
                                       kNoEffects + "</format>");
}

void InputBoxTest::enterOnEmptyInputSendsNothing() {
    FakeHost host;
    chatwindow::CChatInPutEdit input;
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
    chatwindow::CChatInPutEdit orphan;
    QTest::keyClicks(&orphan, "kept");
    QTest::keyClick(&orphan, Qt::Key_Return);
    QCOMPARE(orphan.toPlainText(), QString("kept"));
}

void InputBoxTest::boldRangeGoesOutWhereItWasMarked_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("typed");  // key by key, else put into the box whole
    QTest::addColumn<int>("from");    // the selection made bold
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("boldFrom");  // the bold range of the sent line, last character included
    QTest::addColumn<int>("boldTo");
    QTest::newRow("blanks at either end are dropped") << "  ab \t" << true << 3 << 4 << "ab" << 1 << 1;
    // A double quote reaches the readers as a quote mark.
    QTest::newRow("double quotes") << "say \"hi\" now" << true << 5 << 7 << QString::fromUtf8("say “hi” now")
                                   << 5 << 6;
    // Positions count as the controls count them on both sides: an emoji is
    // two, an accented letter one.
    QTest::newRow("accented letter and emoji")
        << QString::fromUtf8("é😀b") << false << 3 << 4 << QString::fromUtf8("é😀b") << 3 << 3;
}
void InputBoxTest::boldRangeGoesOutWhereItWasMarked() {
    QFETCH(QString, line);
    QFETCH(bool, typed);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, sent);
    QFETCH(int, boldFrom);
    QFETCH(int, boldTo);
    FakeHost host;
    chatwindow::CChatTextViewer transcript;
    host.echo = &transcript;
    chatwindow::CChatInPutEdit input;
    input.m_pChatManager = &host;
    if (typed) {
        QTest::keyClicks(&input, line);
    } else {
        input.setPlainText(line);
    }
    Select(input, from, to);
    input.ToggleBold();
    QTest::keyClick(&input, Qt::Key_Return);

    QCOMPARE(host.lines.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(host.lines[0].first), sent);
    QVERIFY(host.lines[0].first.find('"') == std::string::npos);
    const std::string& markup = host.lines[0].second;
    QVERIFY(markup.find("<attr bold=\"bold\">" + R(boldFrom, boldTo) + "</attr>") != std::string::npos);
    QVERIFY(markup.find(R(0, static_cast<int>(sent.size()) - 1)) != std::string::npos);  // colour and face
    // The receiver sees the whole line, bold where it was and nowhere else.
    QCOMPARE(transcript.toPlainText(), "ann  :  " + sent + "\n");
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(At(transcript, 8 + i).bold, i >= boldFrom && i <= boldTo);
    }
}

void InputBoxTest::doubleQuotesBecomeQuoteMarks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("replaced");
    QTest::newRow("quoted word") << "\"a\"" << QString::fromUtf8("“a”");
    QTest::newRow("inches") << "5'11\"" << QString::fromUtf8("5'11”");
    QTest::newRow("inside brackets") << "(\"x\")" << QString::fromUtf8("(“x”)");
    QTest::newRow("nothing between") << "\"\"" << QString::fromUtf8("“”");
    QTest::newRow("no quotes") << "no quotes"
                               << "no quotes";
}
void InputBoxTest::doubleQuotesBecomeQuoteMarks() {
    QFETCH(QString, text);
    QFETCH(QString, replaced);
    chatwindow::CChatInPutEdit::ReplaceDoubleQuotes(text);
    QCOMPARE(text, replaced);
}

void InputBoxTest::pastedLineBreaksBecomeBlanks() {
    chatwindow::CChatInPutEdit input;
    QGuiApplication::clipboard()->setText("one\r\ntwo\nthree");
    input.paste();
    QCOMPARE(input.toPlainText(), QString("one two three"));
    QCOMPARE(input.document()->blockCount(), 1);
}

QTEST_MAIN(InputBoxTest)
#include "InputBoxTest.moc"
