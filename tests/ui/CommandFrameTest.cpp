// The command table of a main window: the menus and toolbars it builds from tables,
// and the rules that decide whether a command runs, is enabled and is checked.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QtTest>

#include "ui/commands/CommandFrame.h"

using namespace commands;

namespace {

constexpr CommandId kOpen = 10, kSave = 11, kWrap = 12, kQuit = 13, kKeyOnly = 14;

class CTestFrame : public CCommandFrame {
public:
    CTestFrame() {
        AddCommands({
            {kOpen, "&Open...", "Open a file\nOpen it"},
            {kSave, "&Save\tCtrl+S", "Save the file", {}, QKeySequence(Qt::CTRL | Qt::Key_S)},
            CommandSpec(kWrap, "&Wrap lines").Checkable(),
            {kQuit, "&Quit"},
            CommandSpec(kKeyOnly, {}, {}, {}, QKeySequence(Qt::CTRL | Qt::Key_K))
                .KeysContext(Qt::ApplicationShortcut),
        });
        m_pFile = AddMenu("&File", {kOpen, kSave, kSeparator, kQuit});
        m_pView = AddMenu("&View", {kWrap});
        m_pBar = new QToolBar(this);
        AddItems(m_pBar, {kOpen, kSeparator, kSave});
    }
    QMenu* m_pFile;
    QMenu* m_pView;
    QToolBar* m_pBar;
};

// The texts of a menu's or a bar's items in order, "" for a separator.
QStringList Texts(const QWidget* menuOrBar) {
    QStringList out;
    for (const QAction* a : menuOrBar->actions()) {
        out << (a->isSeparator() ? QString() : a->text());
    }
    return out;
}

}  // namespace

class CommandFrameTest : public QObject {
    Q_OBJECT
private slots:
    void buildsMenusAndBarsFromTheTables() {
        CTestFrame frame;
        QStringList titles;
        for (const QAction* menu : frame.menuBar()->actions()) {
            titles << menu->text();
        }
        QCOMPARE(titles, (QStringList{"&File", "&View"}));
        QCOMPARE(Texts(frame.m_pFile), (QStringList{"&Open...", "&Save\tCtrl+S", "", "&Quit"}));
        QCOMPARE(Texts(frame.m_pBar), (QStringList{"&Open...", "", "&Save\tCtrl+S"}));
        // One action a command, wherever it shows.
        QCOMPARE(frame.m_pBar->actions().at(0), frame.Action(kOpen));
        QCOMPARE(frame.m_pFile->actions().at(0), frame.Action(kOpen));
        QCOMPARE(frame.Action(99), nullptr);

        // A prompt is the status bar text, then the tool tip.
        QCOMPARE(frame.Action(kOpen)->statusTip(), QString("Open a file"));
        QCOMPARE(frame.Action(kOpen)->toolTip(), QString("Open it"));
        QCOMPARE(frame.Action(kSave)->statusTip(), QString("Save the file"));
        QCOMPARE(frame.Action(kQuit)->toolTip(), QString("Quit"));  // no tip given: the text
        QCOMPARE(frame.Action(kSave)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QCOMPARE(frame.Action(kSave)->shortcutContext(), Qt::WindowShortcut);
        QVERIFY(frame.Action(kWrap)->isCheckable());
        QVERIFY(!frame.Action(kSave)->isCheckable());
        // A key without a menu item still belongs to the window.
        QAction* key = frame.Action(kKeyOnly);
        QCOMPARE(key->shortcutContext(), Qt::ApplicationShortcut);
        QVERIFY(frame.actions().contains(key));
        // Nothing is enabled before the program says what it does.
        for (CommandId id : {kOpen, kSave, kWrap, kQuit, kKeyOnly}) {
            QVERIFY(!frame.Action(id)->isEnabled());
        }
    }

    void rulesDecideEnablingAndRunning_data() {
        QTest::addColumn<bool>("hasRun");
        QTest::addColumn<int>("enabledRule");  // -1 none, 0 says no, 1 says yes
        QTest::addColumn<bool>("runs");
        QTest::newRow("no rules") << false << -1 << false;
        QTest::newRow("something to run") << true << -1 << true;
        QTest::newRow("rule allows") << true << 1 << true;
        QTest::newRow("rule refuses") << true << 0 << false;
        QTest::newRow("a rule but nothing to run") << false << 1 << false;
    }
    void rulesDecideEnablingAndRunning() {
        QFETCH(bool, hasRun);
        QFETCH(int, enabledRule);
        QFETCH(bool, runs);
        CTestFrame frame;
        int ran = 0;
        CommandRules rules;
        if (hasRun) {
            rules.run = [&] { ++ran; };
        }
        if (enabledRule >= 0) {
            rules.enabled = [enabledRule] { return enabledRule == 1; };
        }
        frame.SetCommand(kOpen, rules);
        QCOMPARE(frame.Action(kOpen)->isEnabled(), runs);
        QCOMPARE(frame.RunCommand(kOpen), runs);
        frame.Action(kOpen)->trigger();
        QCOMPARE(ran, runs ? 2 : 0);
        // Other commands are not touched.
        QVERIFY(!frame.Action(kSave)->isEnabled());
    }

    void aCommandRunsOnlyWhileItsRuleAllows() {
        CTestFrame frame;
        bool allowed = true;
        int ran = 0;
        frame.SetCommand(kSave, {[&] { ++ran; }, [&] { return allowed; }});
        QVERIFY(frame.Action(kSave)->isEnabled());
        // The rule changes before anything asks again: the item still looks
        // enabled, but the command is refused.
        allowed = false;
        QVERIFY(frame.Action(kSave)->isEnabled());
        QVERIFY(!frame.RunCommand(kSave));
        frame.Action(kSave)->trigger();
        QCOMPARE(ran, 0);
        // Opening the menu asks the rules.
        emit frame.m_pFile->aboutToShow();
        QVERIFY(!frame.Action(kSave)->isEnabled());
        allowed = true;
        emit frame.m_pFile->aboutToShow();
        QVERIFY(frame.Action(kSave)->isEnabled());
        // Replaced rules take over.
        frame.SetCommand(kSave, {[&] { ran += 10; }});
        QVERIFY(frame.RunCommand(kSave));
        QCOMPARE(ran, 10);
    }

    void checkMarksFollowTheirRule() {
        CTestFrame frame;
        bool wrapping = false;
        frame.SetCommand(kWrap,
                         CommandRules::Toggle([&] { wrapping = !wrapping; }, [&] { return wrapping; }));
        QAction* wrap = frame.Action(kWrap);
        QVERIFY(!wrap->isChecked());
        wrap->trigger();
        QVERIFY(wrapping);
        QVERIFY(wrap->isChecked());
        QVERIFY(frame.RunCommand(kWrap));
        QVERIFY(!wrap->isChecked());
        // Changed elsewhere: the mark follows when any menu opens.
        wrapping = true;
        emit frame.m_pFile->aboutToShow();
        QVERIFY(wrap->isChecked());
        // A check rule never puts a mark on an item without one.
        frame.SetCommand(kQuit, CommandRules::Toggle([] {}, [] { return true; }));
        QVERIFY(!frame.Action(kQuit)->isChecked());
    }
};

QTEST_MAIN(CommandFrameTest)
#include "CommandFrameTest.moc"
