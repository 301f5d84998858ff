// The room and chatter lists and the frame around them.
#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <memory>
#include <vector>

#include "server/Room.h"
#include "server/console/ConsoleIds.h"
#include "server/console/MainFrame.h"
#include "server/console/ServerView.h"

using namespace server;
using namespace server::console;

namespace {

// Takes the common base class, so it serves the room list and the chatter list alike.
QStringList RowTexts(const CListViewEx& view) {
    QStringList out;
    for (int i = 0; i < view.topLevelItemCount(); ++i) {
        out << view.topLevelItem(i)->text(0);
    }
    return out;
}

// Every row's handle holds that row's index, and each row carries its handle.
bool HandlesMatchRows(const CListViewEx& view) {
    // Checks the link from both sides: the handle for row i holds i, and the address stored in the
    // item is that same handle. With three rows the handles hold 0, 1 and 2, and asking for row 3
    // gives null.
    for (int i = 0; i < view.topLevelItemCount(); ++i) {
        const int32_t* h = view.RowHandle(i);
        const auto data = view.topLevelItem(i)->data(0, CListViewEx::kHandleRole).value<quintptr>();
        // The null test comes first, so the value is read only through a real handle.
        if (h == nullptr || *h != i || reinterpret_cast<quintptr>(h) != data) {
            return false;
        }
    }
    return view.RowHandle(view.topLevelItemCount()) == nullptr;
}

}  // namespace

// The operator window's fixed texts, as a user sees them: the menus in order
// with their items ("" a separator) and whether each starts enabled, and the
// toolbar's buttons by tooltip ("" a separator).
struct ConsoleWindowTexts {
    struct Item {
        QString text;
        bool enabled;
    };
    struct Menu {
        QString title;
        QList<Item> items;
    };
    // The menu bar must have exactly as many menus as this array, so a new menu needs a larger
    // size here as well as an entry below.
    Menu menus[4];
    QStringList toolbar;
};
// The enabled flags describe a frame without an application, where the test sets a handler for
// About alone. Start is therefore off here, although the application turns it on.
const ConsoleWindowTexts kConsoleWindow = {
    {
        {"&File", {{"Start", false}, {"", true}, {"E&xit", true}}},
        {"&Edit",
         {{"&Undo\tCtrl+Z", false},
          {"", true},
          {"Cu&t\tCtrl+X", false},
          {"&Copy\tCtrl+C", false},
          {"&Paste\tCtrl+V", false}}},
        {"&View", {{"&Toolbar", true}, {"&Status Bar", true}}},
        {"&Help", {{"&About VemorChatServer...", true}}},
    },
    {"New", "Open", "Save", "", "Cut", "Copy", "Paste", "", "Print", "", "About"},
};

class ViewsTest : public QObject {
    Q_OBJECT
private slots:
    void rowHandlesFollowRemovals();
    void handlesSurviveOtherRowChanges();
    void columnsAreTwiceTheHeadingWidth_data();
    void columnsAreTwiceTheHeadingWidth();
    void columnsAreBuiltOnce();
    void frameMenusAndEnabling();
    void toolbarButtonsInOrder();
    void barsToggleFromTheViewMenu();
    void splitterLayout();
    void indicatorsShowTheLockKeys();
};

void ViewsTest::rowHandlesFollowRemovals() {
    CServerView view;
    view.OnInitialUpdate();
    // The view receives raw pointers, while this vector owns the rooms. Holding them by unique_ptr
    // keeps each room at its address while the vector grows.
    std::vector<std::unique_ptr<CRoom>> rooms;
    for (const char* name : {"A", "B", "C", "D"}) {
        rooms.push_back(std::make_unique<CRoom>(name));
        view.AddRoom(rooms.back().get());
    }
    CRoom& a = *rooms[0];
    CRoom& b = *rooms[1];
    CRoom& c = *rooms[2];
    CRoom& d = *rooms[3];
    // The handle points at the zero-based row index, so the third room reads 2.
    QCOMPARE(*c.m_pRowHandle, 2);

    // Taking out row 1 moves C from 2 to 1 and D from 3 to 2, while A stays at 0. The removed room
    // loses its handle.
    view.RemoveRoom(&b);
    QCOMPARE(RowTexts(view), (QStringList{"A", "C", "D"}));
    QCOMPARE(b.m_pRowHandle, nullptr);
    QCOMPARE(*a.m_pRowHandle, 0);
    QCOMPARE(*c.m_pRowHandle, 1);
    QCOMPARE(*d.m_pRowHandle, 2);

    // The next removal goes by the updated handle.
    view.RemoveRoom(&c);
    QCOMPARE(RowTexts(view), (QStringList{"A", "D"}));
    QCOMPARE(*d.m_pRowHandle, 1);
    view.RemoveRoom(&a);
    QCOMPARE(RowTexts(view), (QStringList{"D"}));
    QCOMPARE(*d.m_pRowHandle, 0);
    QVERIFY(HandlesMatchRows(view));

    // Rows show only the name.
    QCOMPARE(view.topLevelItem(0)->text(1), QString());
    QCOMPARE(view.topLevelItem(0)->text(2), QString());

    // A room without a row, or removed twice, changes nothing.
    CRoom stray("stray");
    // The stray room was never added, and B gave up its handle at its first removal, so neither
    // points at a row to delete.
    view.RemoveRoom(&stray);
    view.RemoveRoom(&b);
    QCOMPARE(RowTexts(view), (QStringList{"D"}));
}

void ViewsTest::handlesSurviveOtherRowChanges() {
    // Rows changed behind the view's back (inserted in the middle, several
    // taken at once) keep every handle right.
    CServerView view;
    view.OnInitialUpdate();
    // The returned pointer stays the view's own; its value changes as rows move, and the test
    // never frees it.
    int32_t* first = view.AppendRow("first");
    int32_t* last = view.AppendRow("last");
    // Goes through the tree widget directly and not through AppendRow. The new row must still get
    // a handle, and the last row moves from 1 to 2.
    view.insertTopLevelItem(1, new QTreeWidgetItem(QStringList{"middle"}));
    QCOMPARE(*first, 0);
    QCOMPARE(*last, 2);
    QVERIFY(HandlesMatchRows(view));
    // Taking an item passes its ownership to the caller, hence the delete. The last row moves back
    // from 2 to 1.
    delete view.takeTopLevelItem(0);
    QCOMPARE(*last, 1);
    QVERIFY(HandlesMatchRows(view));
    QVERIFY(view.DeleteRow(last));
    QCOMPARE(RowTexts(view), (QStringList{"middle"}));
    QVERIFY(HandlesMatchRows(view));
    // This row was inserted directly, so its handle has to be asked for. It is fetched before
    // clear() so that the test holds one whose row is gone.
    int32_t* middle = view.RowHandle(0);
    view.clear();
    QCOMPARE(view.RowHandle(0), nullptr);
    // A handle that outlived its row is refused, not followed.
    QVERIFY(!view.DeleteRow(middle));
    // Numbering begins at 0 again after the clear.
    int32_t* again = view.AppendRow("again");
    QCOMPARE(*again, 0);
}

void ViewsTest::columnsAreTwiceTheHeadingWidth_data() {
    QTest::addColumn<bool>("rooms");
    // A size of 0 keeps the view's default font; other values replace it.
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<QStringList>("headings");
    const QStringList roomHeadings{"Room Name", "Room Count", "Secured?"};
    const QStringList chatterHeadings{"User Name", "IP Address",  "Encoder Port",
                                      "Text Port", "Client Port", "Connected From"};
    QTest::newRow("rooms") << true << 0 << roomHeadings;
    QTest::newRow("rooms, large font") << true << 20 << roomHeadings;
    QTest::newRow("chatters") << false << 0 << chatterHeadings;
    QTest::newRow("chatters, small font") << false << 7 << chatterHeadings;
}

void ViewsTest::columnsAreTwiceTheHeadingWidth() {
    QFETCH(bool, rooms);
    QFETCH(int, pointSize);
    QFETCH(QStringList, headings);
    std::unique_ptr<CListViewEx> view;
    if (rooms) {
        view = std::make_unique<CServerView>();
    } else {
        view = std::make_unique<CDetailView>();
    }
    // The font is set before the first update, because the column widths are worked out from it
    // there.
    if (pointSize > 0) {
        QFont f = view->font();
        f.setPointSize(pointSize);
        view->setFont(f);
    }
    view->OnInitialUpdate();
    QCOMPARE(view->columnCount(), headings.size());
    // Measured with the view's own font, so the expectation follows whatever font the machine has.
    // A heading 60 pixels wide calls for a column of 120.
    const QFontMetrics fm(view->font());
    for (int i = 0; i < headings.size(); ++i) {
        QCOMPARE(view->headerItem()->text(i), headings[i]);
        QCOMPARE(view->columnWidth(i), fm.horizontalAdvance(headings[i]) * 2);
        // The mask drops the vertical bits, since only the horizontal placement is fixed: left for
        // the first column, centred for the rest.
        const Qt::Alignment horizontal =
            Qt::Alignment(view->headerItem()->textAlignment(i)) & Qt::AlignHorizontal_Mask;
        QCOMPARE(horizontal, i == 0 ? Qt::AlignLeft : Qt::AlignHCenter);
    }
    QCOMPARE(view->topLevelItemCount(), 0);
}

void ViewsTest::columnsAreBuiltOnce() {
    // The first update runs again whenever the document is renewed; the
    // columns must not be added again.
    CDetailView view;
    view.OnInitialUpdate();
    // Calling it again must leave six columns, not twelve.
    view.OnInitialUpdate();
    QCOMPARE(view.columnCount(), 6);
}

void ViewsTest::frameMenusAndEnabling() {
    CMainFrame frame;
    QVERIFY(frame.Create());
    // A command without a handler is disabled, as Start shows at the end. An empty handler is
    // enough to enable About, as the table expects.
    frame.SetCommand(ID_APP_ABOUT, {[] {}});
    frame.UpdateCommandUI();

    const QList<QAction*> menus = frame.menuBar()->actions();
    QCOMPARE(menus.size(), qsizetype(std::size(kConsoleWindow.menus)));
    for (int m = 0; m < menus.size(); ++m) {
        const ConsoleWindowTexts::Menu& expected = kConsoleWindow.menus[m];
        QCOMPARE(menus[m]->text(), expected.title);
        const QList<QAction*> items = menus[m]->menu()->actions();
        QCOMPARE(items.size(), expected.items.size());
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items[i]->text(), expected.items[i].text);
            // For a separator only its empty text is compared; the enabled flag in the table has
            // no meaning there.
            if (!items[i]->isSeparator()) {
                QCOMPARE(items[i]->isEnabled(), expected.items[i].enabled);
            }
        }
    }
    // Start is off until someone handles it.
    QVERIFY(!frame.Action(ID_START)->isEnabled());
}

void ViewsTest::toolbarButtonsInOrder() {
    CMainFrame frame;
    QVERIFY(frame.Create());
    QStringList tips;
    for (QAction* a : frame.ToolBar()->actions()) {
        tips << (a->isSeparator() ? QString() : a->toolTip());
        if (!a->isSeparator()) {
            // Checked for each button, so an icon that fails to load is reported with the button's
            // tooltip.
            QVERIFY2(!a->icon().isNull(), qPrintable(a->toolTip()));
        }
    }
    QCOMPARE(tips, kConsoleWindow.toolbar);
    QCOMPARE(frame.Action(ID_FILE_NEW)->toolTip(), QString("New"));
    // New is in the toolbar but not in the File menu, so its shortcut is checked on the action
    // itself.
    QCOMPARE(frame.Action(ID_FILE_NEW)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
}

void ViewsTest::barsToggleFromTheViewMenu() {
    CMainFrame frame;
    QVERIFY(frame.Create());
    // The positions compared further down are settled only once the window has been shown and laid
    // out.
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto* text = frame.DialogBar()->findChild<QLabel*>("dialogBarText");
    QVERIFY(text != nullptr);
    QCOMPARE(text->text(), QString("TODO: add controls here"));
    // The dialog bar has a row of its own below the toolbar.
    QCOMPARE(frame.toolBarArea(frame.DialogBar()), Qt::TopToolBarArea);
    // A break means the bar begins a new line in the toolbar area, which is what places it below
    // the toolbar and not beside it.
    QVERIFY(frame.toolBarBreak(frame.DialogBar()));
    QVERIFY(frame.DialogBar()->geometry().top() >= frame.ToolBar()->geometry().bottom());

    const struct {
        commands::CommandId id;
        QWidget* bar;
    } toggles[] = {{ID_VIEW_TOOLBAR, frame.ToolBar()},
                   {ID_VIEW_STATUS_BAR, frame.statusBar()},
                   {ID_VIEW_MY_DIALOG_BAR, frame.DialogBar()}};
    // Each bar goes from shown to hidden and back. The check mark is read only after
    // UpdateCommandUI, which brings it into line with the bar.
    for (const auto& t : toggles) {
        QAction* a = frame.Action(t.id);
        frame.UpdateCommandUI();
        QVERIFY(a->isChecked());
        a->trigger();
        // isHidden() reports whether the bar itself was hidden, independent of the state of the
        // window around it.
        QVERIFY(t.bar->isHidden());
        frame.UpdateCommandUI();
        QVERIFY(!a->isChecked());
        a->trigger();
        QVERIFY(!t.bar->isHidden());
    }
}

void ViewsTest::splitterLayout() {
    CMainFrame frame;
    QVERIFY(frame.Create());
    frame.resize(1100, 600);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QVERIFY(qobject_cast<CServerView*>(frame.GetPane(0, 0)) != nullptr);
    QVERIFY(qobject_cast<CDetailView*>(frame.GetPane(0, 1)) != nullptr);
    // The splitter has one row and two columns; a position outside it gives null and not the
    // nearest pane.
    QCOMPARE(frame.GetPane(0, 2), nullptr);
    QCOMPARE(frame.GetPane(1, 0), nullptr);
    QCOMPARE(frame.GetServerView()->width(), kRoomListWidth);
    QVERIFY(frame.GetDetailView()->x() > frame.GetServerView()->x());
    // Growing the window grows the chatter list only.
    const int detail = frame.GetDetailView()->width();
    frame.resize(1300, 600);
    // The window grows from 1100 to 1300, and all 200 pixels must go to the chatter list. The new
    // layout may need the event loop, hence the retry.
    QTRY_COMPARE(frame.GetDetailView()->width(), detail + 200);
    QCOMPARE(frame.GetServerView()->width(), kRoomListWidth);
    // The divider can be moved.
    frame.Splitter()->setSizes({300, 900});
    QCOMPARE(frame.GetServerView()->width(), 300);
}

void ViewsTest::indicatorsShowTheLockKeys() {
    CMainFrame frame;
    QVERIFY(frame.Create());
    LockKeyState keys;
    // Captures keys by reference and replaces the real keyboard state, so the result does not
    // depend on the machine's lock keys.
    frame.SetKeyStateSource([&] { return keys; });
    const auto texts = [&] {
        return QStringList{frame.IndicatorText(ID_INDICATOR_CAPS), frame.IndicatorText(ID_INDICATOR_NUM),
                           frame.IndicatorText(ID_INDICATOR_SCRL)};
    };
    QCOMPARE(texts(), (QStringList{"", "", ""}));
    // The order is caps, num, scroll, so this shows CAP and SCRL with the middle pane empty.
    keys = {true, false, true};
    frame.UpdateIndicators();
    QCOMPARE(texts(), (QStringList{"CAP", "", "SCRL"}));
    // Pressing a lock key refreshes the panes without waiting for the poll.
    keys = {false, true, false};
    // The key press only prompts the refresh. What the panes show comes from keys, so CAP and SCRL
    // must vanish as well although those keys were not pressed.
    QTest::keyClick(&frame, Qt::Key_NumLock);
    QTRY_COMPARE(texts(), (QStringList{"", "NUM", ""}));
    auto* message = frame.statusBar()->findChild<QLabel*>("messagePane");
    QVERIFY(message != nullptr);
    QCOMPARE(message->text(), QString("Ready"));
}

QTEST_MAIN(ViewsTest)
#include "ViewsTest.moc"
