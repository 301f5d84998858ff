// The room window (CChatTextDlg): its controls and how they act on the input.
// Under the offscreen platform.
#include "tests/chatwindow/ChatWindowSupport.h"

using namespace chatwindowtest;

// Drives CChatTextDlg through Qt events and compares what its input, lists, transcript and painted
// picture then hold. Every test builds its own dialog and calls InitControls or goes through
// ShownRoomWindow, whose Ready() must succeed before the controls are used, so no state passes
// between tests. A list choice is imitated in two steps, setCurrentIndex and then an emitted
// activated signal, because Qt sends activated only for a choice by the user. Results are mostly
// read one character at a time with At(), so the character offsets in the checks depend on the
// exact text typed or shown before them.
class RoomWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initControlsFillsLists();
    void customColourChoice();
    void buttonsActOnInputOnly();
    // Qt Test finds this slot by its _data suffix and runs the slot of the same name without the
    // suffix once for each row added here.
    void pendingFormatSurvivesAClickIntoTheInput_data();
    void pendingFormatSurvivesAClickIntoTheInput();
    void onlyThePendingChangeTravelsWithAClick();
    void fontListShowsTheFaceAtTheCaret();
    void closingLeavesRoomAndEmptiesControls();
    void headerPictureDrawnTransparently();
};

// ---------------------------------------------------------------------------

void RoomWindowTest::initControlsFillsLists() {
    chatwindow::CChatTextDlg dlg;
    QVERIFY(!dlg.isVisible());
    dlg.InitControls();
    QCOMPARE(dlg.m_colourCombo.count(), chatwindow::kColourItemCount);
    // Items 0 to 15 follow the preset tables index by index. The other tests rely on this when
    // they pick item 4 and expect s_textColours[4].
    for (int i = 0; i <= 15; ++i) {
        QCOMPARE(dlg.m_colourCombo.GetItemText(i), std::string(chatwindow::s_textColourNames[i]));
        QCOMPARE(dlg.m_colourCombo.GetItemColour(i), chatwindow::s_textColours[i]);
    }
    QCOMPARE(dlg.m_colourCombo.GetItemText(16), std::string("custom"));
    // Until a custom colour has been chosen, item 16 carries the colour of the last preset, index
    // 15. customColourChoice expects the same after a cancelled dialog.
    QCOMPARE(dlg.m_colourCombo.GetItemColour(16), chatwindow::s_textColours[15]);
    QCOMPARE(dlg.m_colourCombo.currentIndex(), 0);

    std::vector<std::string> faces;
    dlg.m_input.GetTrueTypeFonts(faces);
    QCOMPARE(dlg.m_fontCombo.count(), static_cast<int>(faces.size()));
    // Neighbours are compared without regard to case, starting at 1 so that i - 1 is valid. Equal
    // names may stand next to each other, and a list of one face passes without a comparison.
    for (int i = 1; i < dlg.m_fontCombo.count(); ++i) {
        QVERIFY(QString::compare(dlg.m_fontCombo.itemText(i - 1), dlg.m_fontCombo.itemText(i),
                                 Qt::CaseInsensitive) <= 0);
    }
    // It starts on the face the input types in: the desktop's own.
    QCOMPARE(dlg.m_fontCombo.currentText().toStdString(), dlg.m_input.GetFontName());
    // QFontInfo gives the family actually in use after font matching, which can differ from the
    // family the application font asks for.
    QCOMPARE(dlg.m_input.GetFontName(),
             chatwindow::CAutoRichEditCtrl::FamilyOf(QFontInfo(QApplication::font()).family()).toStdString());
    QVERIFY(!dlg.m_bmpHeader.isNull());
    QCOMPARE(dlg.m_bmpHeader.size(), QSize(149, 20));
    QVERIFY(!dlg.isVisible());
}

// Replaces the colour dialog by a function that counts its calls and returns `answer`. Both
// variables are captured by reference, so a step sets `answer` first and then picks; the empty
// optional at the start acts as a cancelled dialog.
void RoomWindowTest::customColourChoice() {
    chatwindow::CChatTextDlg dlg;
    dlg.InitControls();
    dlg.m_input.setPlainText("abc");
    int asked = 0;
    std::optional<chatwindow::COLORREF> answer;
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
    // The automatic colour flag is still set on the selection, so cancelling gave the text no
    // colour of its own.
    QVERIFY(dlg.m_input.GetSelFormat().dwEffects & chatwindow::CFE_AUTOCOLOR);
    QCOMPARE(dlg.m_colourCombo.currentIndex(), 16);
    QCOMPARE(dlg.m_colourCombo.GetItemColour(16), chatwindow::s_textColours[15]);

    answer = chatwindow::s_textColours[4];  // equal to a preset: that item is selected
    pickCustom();
    QCOMPARE(dlg.m_colourCombo.currentIndex(), 4);
    QCOMPARE(At(dlg.m_input, 1).colour, chatwindow::s_textColours[4]);

    answer = 0x00ABCDEF;  // anything else goes into "custom"
    pickCustom();
    // Three picks, three questions: the cancelled one, the one that matched preset 4 and this one.
    // A match with a preset therefore does not save the question.
    QCOMPARE(asked, 3);
    QCOMPARE(dlg.m_colourCombo.currentIndex(), 16);
    QCOMPARE(dlg.m_colourCombo.GetItemColour(16), chatwindow::COLORREF(0x00ABCDEF));
    QCOMPARE(At(dlg.m_input, 2).colour, chatwindow::COLORREF(0x00ABCDEF));
    pickCustom();  // still "custom": asks again
    QCOMPARE(asked, 4);

    // A preset with nothing selected: what is typed next.
    dlg.m_input.moveCursor(QTextCursor::End);
    dlg.m_colourCombo.setCurrentIndex(3);
    emit dlg.m_colourCombo.activated(3);
    QTest::keyClicks(&dlg.m_input, "d");
    // The typed "d" is character 3 and takes the preset, while character 2 keeps the custom
    // colour: without a selection the choice reaches new text only.
    QCOMPARE(At(dlg.m_input, 3).colour, chatwindow::s_textColours[3]);
    QCOMPARE(At(dlg.m_input, 2).colour, chatwindow::COLORREF(0x00ABCDEF));
}

// Text is selected in both the transcript and the input, so a button that acted on the wrong one,
// or on both, would leave a visible change in the transcript.
void RoomWindowTest::buttonsActOnInputOnly() {
    chatwindow::CChatTextDlg dlg;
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
    // findText gives -1 for a face that is not in the list, so the test needs Liberation Mono to
    // be installed.
    QVERIFY(face >= 0);
    dlg.m_fontCombo.setCurrentIndex(face);
    emit dlg.m_fontCombo.activated(face);
    const chatwindow::CharAttrs in = At(dlg.m_input, 2);
    QVERIFY(in.bold && in.italic && in.underline);
    QCOMPARE(in.face, std::string("Liberation Mono"));
    // The line reads "a  :  seen", with the text starting at offset 6. Offset 7 is inside "seen";
    // an offset below 6 would hit the speaker's part, which is bold anyway.
    const chatwindow::CharAttrs tr = At(dlg.m_transcript, 7);
    QVERIFY(!tr.bold && !tr.italic && !tr.underline);
    QVERIFY(tr.face != "Liberation Mono");
    // Clicking buttons and choosing a font must leave the focus in the input, so that the user can
    // go on typing.
    QCOMPARE(dlg.focusWidget(), static_cast<QWidget*>(&dlg.m_input));
}

// Makes eight rows, four controls with two click positions. The values must be streamed in the
// order of the columns: the control first, then the flag.
void RoomWindowTest::pendingFormatSurvivesAClickIntoTheInput_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("intoTheText");  // the click lands on the text, not after it
    for (const char* control : {"bold", "underline", "colour", "font"}) {
        QTest::addRow("%s, click after the text", control) << control << false;
        QTest::addRow("%s, click on the text", control) << control << true;
    }
}
// Picks a format with nothing selected, so that it waits for the next typed character, then moves
// the caret with a mouse click. The "X" typed afterwards must still get that format and no other
// change.
void RoomWindowTest::pendingFormatSurvivesAClickIntoTheInput() {
    QFETCH(QString, control);
    QFETCH(bool, intoTheText);
    ShownRoomWindow window;
    QVERIFY(window.Ready());
    chatwindow::CChatTextDlg& dlg = window.dlg;
    FakeHost& host = window.host;
    QTest::keyClicks(&dlg.m_input, "plain words");
    const int serif = dlg.m_fontCombo.findText("DejaVu Serif");
    // The face is looked up for every row, not just the font rows, so all eight need DejaVu Serif.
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
    // Both points lie on the first line. One is 12 pixels right of the start of the text, among
    // its first characters; the other is 4 pixels inside the right edge, past its end.
    const QPoint inViewport = intoTheText ? QPoint(text.x() + 12, text.center().y())
                                          : QPoint(dlg.m_input.viewport()->width() - 4, text.center().y());
    const QPoint inDialog = dlg.m_input.viewport()->mapTo(&dlg, inViewport);
    // Asking the dialog which child lies under the point shows that no other widget covers the
    // input there. A click sent straight to the viewport would not notice one.
    QWidget* hit = dlg.childAt(inDialog);
    QCOMPARE(hit, dlg.m_input.viewport());
    QTest::mouseClick(hit, Qt::LeftButton, {}, inViewport);
    const int at = dlg.m_input.textCursor().position();
    // "plain words" has 11 characters, so a click after the text leaves the caret at 11 and a
    // click on it must leave the caret at 1 to 10.
    QCOMPARE(at > 0 && at < 11, intoTheText);
    // The caret now stands in or after text in the desktop's face, yet the list must go on showing
    // the face that waits for the next character.
    if (control == "font")
        QCOMPARE(dlg.m_fontCombo.currentText(), QString("DejaVu Serif"));
    QTest::keyClicks(&dlg.m_input, "X");

    const chatwindow::CharAttrs x = At(dlg.m_input, at);
    // The comparison needs a character other than the new "X", which sits at `at`. Index 0 serves
    // unless "X" itself was put there.
    const chatwindow::CharAttrs plain = At(dlg.m_input, at == 0 ? 1 : 0);
    QCOMPARE(x.bold, control == "bold");
    QCOMPARE(x.underline, control == "underline");
    QCOMPARE(x.colour, control == "colour" ? chatwindow::s_textColours[4] : plain.colour);
    QCOMPARE(x.face, control == "font" ? std::string("DejaVu Serif") : plain.face);
    // What is shown is what goes out.
    QTest::keyClick(&dlg.m_input, Qt::Key_Return);
    QCOMPARE(host.lines.size(), std::size_t(1));
    const std::string& markup = host.lines[0].second;
    // Both ends of a range are inclusive, so R(at, at) covers the typed character alone: the
    // markup must not make its neighbours bold.
    if (control == "bold")
        QVERIFY(markup.find("<attr bold=\"bold\">" + R(at, at) + "</attr>") != std::string::npos);
    if (control == "font")
        QVERIFY(markup.find("<attr face =\"DejaVu Serif\">" + R(at, at) + "</attr>") != std::string::npos);
}

void RoomWindowTest::onlyThePendingChangeTravelsWithAClick() {
    // A colour picked after bold text: a click into plain text carries the colour, not the bold.
    ShownRoomWindow window;
    QVERIFY(window.Ready());
    chatwindow::CChatTextDlg& dlg = window.dlg;
    QTest::keyClicks(&dlg.m_input, "plain ");
    QTest::mouseClick(&dlg.m_btnBold, Qt::LeftButton);
    QTest::keyClicks(&dlg.m_input, "BOLD");
    dlg.m_colourCombo.setCurrentIndex(4);
    emit dlg.m_colourCombo.activated(4);
    const QRect text = dlg.m_input.cursorRect(QTextCursor(dlg.m_input.document()));
    QTest::mouseClick(dlg.m_input.viewport(), Qt::LeftButton, {}, QPoint(text.x() + 12, text.center().y()));
    const int at = dlg.m_input.textCursor().position();
    // The text is "plain BOLD", with "BOLD" at 6 to 9. The caret has to be inside "plain", away
    // from the bold part, or the final check on bold would prove nothing.
    QVERIFY(at > 0 && at < 5);
    QTest::keyClicks(&dlg.m_input, "x");
    const chatwindow::CharAttrs x = At(dlg.m_input, at);
    QCOMPARE(x.colour, chatwindow::s_textColours[4]);
    QVERIFY(!x.bold);
}

void RoomWindowTest::fontListShowsTheFaceAtTheCaret() {
    ShownRoomWindow window;
    QVERIFY(window.Ready());
    chatwindow::CChatTextDlg& dlg = window.dlg;
    const QString desktop = dlg.m_fontCombo.currentText();
    const int serif = dlg.m_fontCombo.findText("DejaVu Serif");
    // If the desktop's own face were DejaVu Serif, both halves of the text would show the same
    // name and the test could not fail.
    QVERIFY(serif >= 0 && desktop != "DejaVu Serif");
    QTest::keyClicks(&dlg.m_input, "ab");
    dlg.m_fontCombo.setCurrentIndex(serif);
    emit dlg.m_fontCombo.activated(serif);
    QTest::keyClicks(&dlg.m_input, "cd");
    QTest::keyClick(&dlg.m_input, Qt::Key_Home);
    QTest::keyClick(&dlg.m_input, Qt::Key_Right);
    // Home and Right put the caret after "a", in the half typed before the font change. End moves
    // it behind "d", in the serif half, and the list has to follow both ways.
    QCOMPARE(dlg.m_fontCombo.currentText(), desktop);
    QTest::keyClick(&dlg.m_input, Qt::Key_End);
    QCOMPARE(dlg.m_fontCombo.currentText(), QString("DejaVu Serif"));
}

void RoomWindowTest::closingLeavesRoomAndEmptiesControls() {
    FakeHost host;
    chatwindow::CChatTextDlg dlg;
    dlg.m_pChatManager = &host;
    dlg.InitControls();
    dlg.show();
    dlg.m_peopleList.AddString("   ann");
    dlg.m_transcript.ShowChatText("<chattext username =\"a\"  text =\"x\"/>");
    dlg.m_input.setPlainText("draft");
    QTest::keyClick(&dlg, Qt::Key_Escape);  // not a way out of the room
    QVERIFY(dlg.isVisible());
    QVERIFY(host.calls.empty());

    // A QPointer turns null when its object is destroyed, so this checks that close() merely hides
    // the dialog. The steps below show the same object again.
    QPointer<chatwindow::CChatTextDlg> alive(&dlg);
    QVERIFY(dlg.close());
    QVERIFY(alive);
    QVERIFY(!dlg.isVisible());
    // The comparison fixes the order as well as the calls: the room is left before the current
    // room is cleared.
    QCOMPARE(host.calls, (std::vector<std::string>{"LeaveRoom", "ClearCurrentRoom"}));
    QCOMPARE(dlg.m_peopleList.GetCount(), 0);
    QCOMPARE(dlg.m_transcript.toPlainText(), QString());
    QCOMPARE(dlg.m_input.toPlainText(), QString());
    // The next room starts clean and the window works as before.
    dlg.show();
    dlg.m_transcript.ShowChatText("<chattext username =\"b\"  text =\"y\"/>");
    QCOMPARE(dlg.m_transcript.toPlainText(), QString("b  :  y\n"));
    // In "b  :  y" the text is character 6. The bold of the speaker's part must end before it,
    // also in a transcript that was emptied by closing.
    QVERIFY(!At(dlg.m_transcript, 6).bold);
}

// Compares the 149 by 20 picture pixel by pixel with a grab of the window. White source pixels
// should let the window background through, and the others should appear unchanged.
void RoomWindowTest::headerPictureDrawnTransparently() {
    chatwindow::CChatTextDlg dlg;
    dlg.InitControls();
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QImage shot = dlg.grab().toImage();
    const QRect t = dlg.m_transcript.geometry();
    // The picture is expected 5 pixels right of the transcript and level with its top, so moving
    // it in the dialog means changing this point too.
    const QPoint origin(t.x() + t.width() + 5, t.y());
    const QColor background = dlg.palette().color(QPalette::Window);
    int opaque = 0;
    int keyed = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 149; ++x) {
            const QColor src = dlg.m_bmpHeader.pixelColor(x, y);
            const QColor dst = PixelAt(shot, origin.x() + x, origin.y() + y);
            if (src == QColor(Qt::white)) {
                // The comparison adds 1 for a match and 0 otherwise, so both counters hold numbers
                // of matching pixels.
                keyed += dst == background;
            } else {
                opaque += dst == src;
            }
        }
    }
    QVERIFY(keyed > 0);
    // More than half of the 2980 pixels, that is over 1490, must match the source. This leaves
    // room for pixels that differ without accepting a picture that is missing.
    QVERIFY(opaque > 149 * 20 / 2);
    // It sits in the strip above the people list.
    QVERIFY(dlg.m_peopleList.geometry().top() >= origin.y() + 20);
    QVERIFY(dlg.m_peopleList.geometry().left() >= origin.x() - 3);

    // A larger window widens the transcript; header and list move along.
    const QRect before = dlg.m_transcript.geometry();
    const int inputGap = dlg.height() - dlg.m_input.geometry().bottom();
    dlg.resize(dlg.width() + 100, dlg.height() + 50);
    // The transcript takes the whole growth, exactly 100 by 50 pixels, while the input keeps its
    // distance from the lower edge.
    QCOMPARE(dlg.m_transcript.geometry().size(), before.size() + QSize(100, 50));
    QCOMPARE(dlg.height() - dlg.m_input.geometry().bottom(), inputGap);
    QVERIFY(dlg.m_peopleList.geometry().left() > dlg.m_transcript.geometry().right());
}

// The macro supplies main() with the application object. The moc include after it is needed
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(RoomWindowTest)
#include "RoomWindowTest.moc"
