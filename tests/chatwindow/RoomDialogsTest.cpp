// The room list and the create-room dialog.
// Under the offscreen platform.
#include "tests/chatwindow/ChatWindowSupport.h"

using namespace chatwindowtest;

class RoomDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void roomListJoinsAndEmpties();
    void roomNameOfAnEntry_data();
    void roomNameOfAnEntry();
    void createRoomKeepsNameAsTyped();
};

// ---------------------------------------------------------------------------

void RoomDialogsTest::roomListJoinsAndEmpties() {
    FakeHost host;
    chatwindow::CChatRoomsDlg dlg;
    dlg.m_pChatManager = &host;
    QCOMPARE(dlg.windowTitle(), QString("Room..."));
    const std::string talk = "TALK" + std::string(34, ' ') + "2";
    dlg.m_roomList.AddString(talk);
    dlg.m_roomList.AddString("C++" + std::string(36, ' ') + "0");
    dlg.AddRoom("My room", "3");
    dlg.show();
    QCOMPARE(dlg.m_roomList.GetCount(), 3);
    QCOMPARE(dlg.m_roomList.GetText(0), "C++" + std::string(36, ' ') + "0");
    QCOMPARE(dlg.m_roomList.GetText(1).size(), std::size_t(40));

    auto doubleClick = [&](int row) {
        QListWidget& l = dlg.m_roomList;
        const QRect r = l.visualItemRect(l.item(row));
        QTest::mouseClick(l.viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(l.viewport(), Qt::LeftButton, {}, r.center());
    };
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
}

void RoomDialogsTest::roomNameOfAnEntry_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("name");
    QTest::newRow("padded") << "TALK" + QString(34, ' ') + "2"
                            << "TALK";
    QTest::newRow("name with a blank") << "My room" + QString(32, ' ') + "3"
                                       << "My room";
    QTest::newRow("no room for blanks") << QString(39, 'x') + "12" << QString(39, 'x');
    QTest::newRow("no count") << "plain"
                              << "plain";
    QTest::newRow("empty") << ""
                           << "";
}
void RoomDialogsTest::roomNameOfAnEntry() {
    QFETCH(QString, entry);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(chatwindow::CChatRoomsDlg::RoomNameOf(entry.toStdString())), name);
}

void RoomDialogsTest::createRoomKeepsNameAsTyped() {
    chatwindow::CCreateRoomDlg dlg;
    QCOMPARE(dlg.m_strRoomName, std::string());
    QCOMPARE(dlg.windowTitle(), QString("Room"));
    dlg.show();
    QTest::keyClicks(&dlg.m_editName, QString(60, 'r'));
    QCOMPARE(dlg.m_editName.text().size(), chatwindow::kMaxRoomNameChars);
    dlg.m_editName.clear();
    QTest::keyClicks(&dlg.m_editName, "  my room ");
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    QTest::keyClick(&dlg.m_editName, Qt::Key_Return);  // OK is the default button
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strRoomName, std::string("  my room "));

    chatwindow::CCreateRoomDlg cancelled;
    cancelled.show();
    QTest::keyClicks(&cancelled.m_editName, "x");
    QTest::keyClick(&cancelled.m_editName, Qt::Key_Escape);
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
    QCOMPARE(cancelled.m_strRoomName, std::string());
}

QTEST_MAIN(RoomDialogsTest)
#include "RoomDialogsTest.moc"
