// The main window, the login box and the about box under the offscreen platform.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "client/core/Resource.h"
#include "client/media/EncoderImpl.h"
#include "client/settings/Registry.h"
#include "client/ui/AboutBox.h"
#include "client/ui/ChatClientApp.h"
#include "client/ui/LoginBox.h"
#include "client/ui/MainFrame.h"
#include "net/Loop.h"
#include "tests/net/PlainListener.h"

using namespace client;
using namespace client::core;
using namespace client::ui;
using namespace client::media;

namespace {

// The main window's fixed texts, as a user sees them: the menus in order with
// their items ("" a separator), the shortcut each shows and whether it is
// enabled before any connection, and the toolbar's buttons.
struct MainWindowTexts {
    struct Item {
        QString text;
        bool enabled = true;
        QString keys;
    };
    struct Menu {
        QString title;
        QList<Item> items;
    };
    Menu menus[4];
    QStringList toolbar;
};
// An item written as {} keeps an empty text, which is how the checks below recognise a separator;
// its default enabled and keys values are not compared.
const MainWindowTexts kMainWindow = {
    {
        {"&File", {{"&Connect", true, ""}, {"&Disconnect", false, ""}, {}, {"E&xit", true, ""}}},
        {"&Tools",
         {{"&Option", false, ""},
          {},
          {"Encoder &Options", true, ""},
          {"&Join Chat", false, ""},
          {},
          {"Start o&wn chat", false, ""},
          {},
          {"Start &Encoder", false, ""},
          {"S&top Encoder", false, ""},
          {},
          {"&Camera on/off", true, "Ctrl+E"},
          {"&Microphone mute", true, "Ctrl+D"}}},
        {"&View", {{"&Time Stamps", true, ""}, {"Desktop &Notifications", true, ""}}},
        {"&Help", {{"&About VemorChat...", true, ""}}},
    },
    {"Camera on/off", "Microphone mute"},
};

}  // namespace

// Qt Test runs init() before each test and again before each data row, so a case starts without
// the settings file of the one before. Slots ending in _data only supply rows to the slot of the
// same name.
class ClientWindowsTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Removing a file that does not exist just returns false, so the first call, with nothing
    // stored yet, needs no special case.
    void UseFreshStore() {
        QFile::remove(m_dir.filePath("settings.db"));
        qputenv("VEMOR_SETTINGS_DIR", m_dir.path().toUtf8());
    }

private slots:
    // Runs once before the other slots. A failed check here stops the whole run, so no test works
    // with an invalid folder.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The framework settings (recent files) go to the temporary folder too.
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    }
    void init() { UseFreshStore(); }

    void startsWithTheStandardTitleAndPanes() {
        CChatClientApp app;
        QVERIFY(app.InitInstance({"VemorChat"}, {false, true}));
        CMainFrame* frame = app.Frame();
        QCOMPARE(frame->windowTitle(), QString("Untitled - VemorChat"));
        QCOMPARE(frame->PaneText(0), std::string("Ready"));
        QCOMPARE(frame->PaneText(1), std::string("Encoding Status : NotRunning"));
        QCOMPARE(frame->PaneText(2), std::string("disConnected"));
        QCOMPARE(frame->PaneId(2), ID_INDICATOR_DISCONNECTED);
        // The connection pane is as wide as its text, and follows a change.
        auto* pane = frame->findChildren<QLabel*>().at(2);
        const int narrow = pane->width();
        frame->SetPane(2, ID_INDICATOR_CONNECTED, kConnectedText);
        QCOMPARE(frame->PaneId(2), ID_INDICATOR_CONNECTED);
        // The first width was taken with the disconnected text showing, and the connected text has
        // to need less room than that.
        QVERIFY(pane->width() < narrow);
    }

    // Every menu as the user sees it right after the start, and its items following
    // their rules each time it opens (whatever they showed before); the toolbar's buttons.
    void mainWindowShowsItsMenusAndToolbar() {
        CChatClientApp app;
        QVERIFY(app.InitInstance({"VemorChat"}, {false, true}));
        const QList<QAction*> menus = app.Frame()->menuBar()->actions();
        // A failed compare leaves the test at once, so this also keeps the index into the four
        // expected menus in range.
        QCOMPARE(menus.size(), qsizetype(std::size(kMainWindow.menus)));
        for (int m = 0; m < menus.size(); ++m) {
            const MainWindowTexts::Menu& expected = kMainWindow.menus[m];
            QCOMPARE(menus[m]->text(), expected.title);
            QMenu* menu = menus[m]->menu();
            const QList<QAction*> items = menu->actions();
            QCOMPARE(items.size(), expected.items.size());
            // Every state is turned round first, so that a state left over from the start cannot
            // pass. An enabled Connect, for example, becomes disabled and must be enabled again by
            // the menu's own update.
            for (QAction* item : items) {
                item->setEnabled(!item->isEnabled());
            }
            // Emitting the signal stands in for opening the menu. Directly connected handlers have
            // finished when emit returns, so the states can be read straight away.
            emit menu->aboutToShow();
            for (int i = 0; i < items.size(); ++i) {
                const MainWindowTexts::Item& want = expected.items[i];
                QCOMPARE(items[i]->isSeparator(), want.text.isEmpty());
                if (items[i]->isSeparator()) {
                    continue;
                }
                QCOMPARE(items[i]->text(), want.text);
                QCOMPARE(items[i]->shortcut().toString(QKeySequence::NativeText), want.keys);
                QVERIFY2(items[i]->isEnabled() == want.enabled, qPrintable(want.text));
            }
        }
        QToolBar* bar = app.Frame()->MediaToolBar();
        QStringList buttons;
        for (QAction* a : bar->actions()) {
            // An action shown by anything but a tool button, such as a separator, gives null here
            // and fails the test.
            auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
            QVERIFY(button != nullptr);
            buttons << button->text();
        }
        QCOMPARE(buttons, kMainWindow.toolbar);
    }

    void encoderOptionsWithoutEncoderSaysWhy() {
        CChatClientApp app;
        QVERIFY(app.InitInstance({"VemorChat"}, {false, true}));
        std::string shown;
        // Replaces the modal box, which would otherwise wait for a user. The text is kept for the
        // checks, and a box offering OK and Cancel is answered with Cancel.
        app.Ui()->m_messageBoxFn = [&](const std::string& text, MsgBoxButtons b) {
            shown = text;
            return b == MsgBoxButtons::OkCancel ? MsgBoxResult::Cancel : MsgBoxResult::Ok;
        };
        // The command counts as run even though all it does is show the notice; the disabled
        // Disconnect at the end gives false instead.
        QVERIFY(app.Frame()->RunCommand(ID_TOOLS_ENCODER_OPTIONS));
        // Started without the encoder: it says so, and sends nobody to a vendor.
        QCOMPARE(shown, CEncoderImpl::UnavailableNotice());
        QVERIFY2(shown.find("--no-encoder") != std::string::npos, shown.c_str());
        for (const char* wrong : {"microsoft", "download", "WMEncoder"})
            QVERIFY2(shown.find(wrong) == std::string::npos, shown.c_str());
        QVERIFY(!app.Frame()->RunCommand(ID_FILE_DISCONNECT));  // disabled: not run
    }

    void closingTheWindowEndsAConnectionWait() {
        // A listener whose accept queue is full: further connects hang.
        nettest::PlainListener hanging(0);
        hanging.FillQueue();
        QTest::qWait(50);

        CChatClientApp app;
        QVERIFY(app.InitInstance({"VemorChat"}, {false, true}));
        std::vector<std::string> asked;
        // Each box is recorded as well as answered, so an empty list afterwards proves that
        // closing the window raised no retry question.
        app.Ui()->m_messageBoxFn = [&](const std::string& text, MsgBoxButtons) {
            asked.push_back(text);
            return MsgBoxResult::Yes;  // would retry for ever
        };
        const uint32_t port = hanging.Port();
        int logins = 0;
        // Stands in for the login box and accepts at once with the hanging listener's port. The
        // counter shows whether the login is asked for a second time.
        app.Ui()->m_loginFn = [&](LoginValues& v) {
            ++logins;
            v = {"ann", "127.0.0.1", port};
            return true;
        };
        bool wasConnecting = false;
        // Has to be armed before the connect command, because it fires while that command is still
        // waiting. The state is read before close(), which ends the wait.
        QTimer::singleShot(300, [&] {
            wasConnecting = app.Doc()->IsConnecting();
            app.Frame()->close();
        });
        app.Frame()->RunCommand(ID_FILE_CONNECT);
        // Guards the test itself: if no attempt was pending when the timer fired, the checks below
        // would say nothing about ending a wait.
        QVERIFY(wasConnecting);
        QVERIFY(asked.empty());
        QCOMPARE(logins, 1);
        QVERIFY(app.Doc()->m_pSocket == nullptr);
        // With the listener gone, the abandoned attempt's next SYN is refused
        // and its handle closes before the loop goes.
        hanging.Close();
        // The condition is never true, so the loop keeps working until its limit of 1500 runs out.
        app.Loop().RunUntil([] { return false; }, 1500);
    }

    void exitEndsTheRunAndShutsDown() {
        CChatClientApp app;
        QVERIFY(app.InitInstance({"VemorChat"}, {false, true}));
        // Queued before Run(), which does not return until the program ends; the timer fires from
        // inside its event loop.
        QTimer::singleShot(50, [&] { app.Frame()->RunCommand(ID_APP_EXIT); });
        QCOMPARE(app.Run(), 0);
        // Both getters give null once Run() has returned, so nothing after it may go through the
        // frame or the document.
        QVERIFY(app.Frame() == nullptr);
        QVERIFY(app.Doc() == nullptr);
    }

    void saveWritesAnEmptyFileAndNamesTheTitle() {
        CChatClientApp app;
        QVERIFY(app.InitInstance({"VemorChat"}, {false, true}));
        const QString path = m_dir.filePath("talk.vmc");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Puts 11 bytes in the file, so the size of 0 checked later proves that saving emptied an
        // existing file. Closing it before the save flushes the buffer, which could otherwise
        // reach the file afterwards.
        f.write("old content");
        f.close();
        QVERIFY(app.SaveDocumentFile(path));
        QCOMPARE(QFileInfo(path).size(), qint64(0));
        // The title shows the file name without its folder, and a new document takes the name away
        // again.
        QCOMPARE(app.Frame()->windowTitle(), QString("talk.vmc - VemorChat"));
        app.OnFileNew();
        QCOMPARE(app.Frame()->windowTitle(), QString("Untitled - VemorChat"));
    }

    void loginFirstUseShowsDefaultsAndCreatesTheKeys() {
        CLoginBox box;
        // Called directly, so the fields are filled without showing the box.
        box.OnInitDialog();
        QCOMPARE(box.m_editUserName.text(), QString());
        QCOMPARE(box.m_editServerAddress.text(), QString("localhost"));
        QCOMPARE(box.m_editServerPort.text(), QString("7069"));
        // Opening for reading works only if the key is there, and the store was empty before this
        // test, so the box must have created it.
        settings::CRegistry login;
        QVERIFY(
            login.Open(settings::HKEY_CURRENT_USER, "SOFTWARE\\Quennet\\Parlune\\Login", settings::KEY_READ));
        // Both counts start at 9 so that the zeros must come from QueryInfo. No values means the
        // defaults were shown but not written to the store.
        uint32_t subKeys = 9, values = 9;
        QVERIFY(login.QueryInfo(&subKeys, &values));
        QCOMPARE(values, 0u);
        QCOMPARE(subKeys, 0u);
    }

    void loginSavesOnOkAndShowsTheSavedValuesNextTime() {
        {
            // The inner scope destroys this box before the store is read, so the second box can
            // get its values only from what was saved.
            CLoginBox box;
            box.OnInitDialog();
            box.m_editUserName.setText("");
            box.m_editServerAddress.setText("chat.example");
            box.m_editServerPort.setText("7100");
            box.accept();
            QCOMPARE(box.result(), int(QDialog::Accepted));
        }
        settings::CRegistry login;
        QVERIFY(
            login.Open(settings::HKEY_CURRENT_USER, "SOFTWARE\\Quennet\\Parlune\\Login", settings::KEY_READ));
        settings::CRegValue v;
        QVERIFY(login.QueryValue("server_port", &v));
        QCOMPARE(v.m_dwType, settings::REG_DWORD);
        QCOMPARE(v.m_dwValue, 7100u);
        // Starts as "x" so that an empty result shows the stored empty name was really read. An
        // empty user name is therefore accepted and saved.
        std::string user = "x";
        QVERIFY(login.ReadCString("username", &user));
        QCOMPARE(user, std::string());

        CLoginBox again;
        again.OnInitDialog();
        QCOMPARE(again.m_editServerAddress.text(), QString("chat.example"));
        QCOMPARE(again.m_editServerPort.text(), QString("7100"));
        QCOMPARE(again.m_editUserName.text(), QString());
    }

    void loginIgnoresValuesOfTheWrongType() {
        settings::CRegistry login;
        // The key has to be created here, because the store is fresh and no box has been opened
        // yet.
        QVERIFY(login.Create(settings::HKEY_CURRENT_USER, "SOFTWARE\\Quennet\\Parlune\\Login",
                             settings::KEY_WRITE));
        QVERIFY(login.WriteString("server_port", "8000"));
        QVERIFY(login.WriteDword("username", 5));
        QVERIFY(login.WriteString("server_address", "10.1.2.3"));
        CLoginBox box;
        box.OnInitDialog();
        QCOMPARE(box.m_editServerPort.text(), QString("7069"));
        QCOMPARE(box.m_editUserName.text(), QString());
        QCOMPARE(box.m_editServerAddress.text(), QString("10.1.2.3"));
    }

    void loginValidatesWithoutSaving_data() {
        QTest::addColumn<QString>("port");
        QTest::newRow("empty") << "";
        // This is 2 to the power of 32, one more than the largest value a uint32_t can hold,
        // 4294967295.
        QTest::newRow("above 32 bits") << "4294967296";
    }
    void loginValidatesWithoutSaving() {
        QFETCH(QString, port);
        CLoginBox box;
        QString message;
        // Catches the validation message instead of letting it wait for a user.
        box.m_validationMessageFn = [&](const QString& m) { message = m; };
        box.OnInitDialog();
        box.m_editServerPort.setText(port);
        box.accept();
        QVERIFY(!message.isEmpty());
        QVERIFY(box.result() != QDialog::Accepted);
        settings::CRegistry login;
        QVERIFY(
            login.Open(settings::HKEY_CURRENT_USER, "SOFTWARE\\Quennet\\Parlune\\Login", settings::KEY_READ));
        // The key exists since OnInitDialog, but the refused port must not be in it, so the read
        // has to fail.
        uint32_t n = 0;
        QVERIFY(!login.ReadDword("server_port", &n));
    }

    void loginControlsLimitAndDisable() {
        CLoginBox box;
        box.show();  // loads on showing
        // Sixty letters must be more than the limit for this to show anything; raising
        // kMaxUserNameChars to 60 or above calls for longer input here.
        QTest::keyClicks(&box.m_editUserName, QString(60, 'u'));
        QCOMPARE(box.m_editUserName.text().size(), kMaxUserNameChars);
        QVERIFY(!box.m_editPassword.isEnabled());
        // The field already holds 7069 with the cursor at its end. The x and the minus sign are
        // dropped and only the 1 is added, which gives 70691.
        QTest::keyClicks(&box.m_editServerPort, "x-1");
        QCOMPARE(box.m_editServerPort.text(), QString("70691"));
        box.reject();
    }

    // A real click on each field, through whatever widget lies under that point,
    // gives that field the focus and the typing.
    void loginFieldsTakeAClick_data() {
        QTest::addColumn<QString>("field");
        QTest::newRow("server address") << "address";
        QTest::newRow("port") << "port";
        QTest::newRow("user name") << "user";
    }
    void loginFieldsTakeAClick() {
        QFETCH(QString, field);
        CLoginBox box;
        box.show();
        // Keyboard focus is reported only for an active window, so the focus checks have to wait
        // for it.
        QVERIFY(QTest::qWaitForWindowActive(&box));
        QLineEdit* target = field == "address" ? &box.m_editServerAddress
                            : field == "port"  ? &box.m_editServerPort
                                               : &box.m_editUserName;
        target->clear();
        // The geometry is relative to the field's parent while childAt expects a point in the box,
        // so this relies on the fields being direct children of the box.
        const QPoint at = target->geometry().center();
        QWidget* hit = box.childAt(at);
        QVERIFY(hit != nullptr);
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&box, at));
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClicks(QApplication::focusWidget(), "42");
        QCOMPARE(target->text(), QString("42"));
        box.reject();
    }

    // An empty address wins over an empty user name, as the second row shows with both empty. In
    // the other two rows the address is filled and the focus goes to the user name, whether that
    // is empty or not.
    void loginOpensOnTheFirstEmptyField_data() {
        QTest::addColumn<QString>("storedUser");
        QTest::addColumn<QString>("storedAddress");
        QTest::addColumn<QString>("focused");
        QTest::newRow("first use: user name") << ""
                                              << "localhost"
                                              << "user";
        QTest::newRow("no address") << ""
                                    << ""
                                    << "address";
        QTest::newRow("all filled: user name") << "ann"
                                               << "localhost"
                                               << "user";
    }
    void loginOpensOnTheFirstEmptyField() {
        QFETCH(QString, storedUser);
        QFETCH(QString, storedAddress);
        QFETCH(QString, focused);
        // Must come before show(), which loads the stored values into the fields.
        QVERIFY(CLoginBox::SaveStored(storedUser.toStdString(), storedAddress.toStdString(), 7069));
        CLoginBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        QLineEdit* expected = focused == "address" ? &box.m_editServerAddress : &box.m_editUserName;
        QCOMPARE(QApplication::focusWidget(), expected);
        box.reject();
    }

    void damagedStoreFallsBackToDefaultsQuietly() {
        QFile f(m_dir.filePath("settings.db"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Fills the settings file with 4096 equal bytes, which no longer form a readable store.
        // The defaults must appear as on first use, and no message may reach the user.
        f.write(QByteArray(4096, '\x5a'));
        f.close();
        CLoginBox box;
        QString message;
        box.m_validationMessageFn = [&](const QString& m) { message = m; };
        box.OnInitDialog();
        QCOMPARE(box.m_editServerAddress.text(), QString("localhost"));
        QCOMPARE(box.m_editServerPort.text(), QString("7069"));
        box.m_editUserName.setText("ann");
        box.accept();  // cannot be remembered, but the values are used
        QCOMPARE(box.result(), int(QDialog::Accepted));
        QCOMPARE(box.m_strUserName, std::string("ann"));
        QVERIFY(message.isEmpty());
    }

    void aboutBoxNamesTheProgram() {
        CAboutBox box;
        QCOMPARE(box.windowTitle(), QString("About VemorChat"));
        bool found = false;
        // The version label is found by its exact text, so a new version number has to be changed
        // here too.
        for (auto* l : box.findChildren<QLabel*>()) {
            found = found || l->text() == "VemorChat Version 1.0";
        }
        QVERIFY(found);
        // The picture is looked up by object name, so the label in the box must stay named "icon".
        QVERIFY(!box.findChild<QLabel*>("icon")->pixmap().isNull());
    }
};

// Supplies main() with a QApplication and runs the slots above. The moc file has to be included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ClientWindowsTest)
#include "ClientWindowsTest.moc"
