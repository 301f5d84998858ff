// A main window whose menus, toolbars and keys are built from tables of commands.
//
// A command is what a user sees (CommandSpec: text, status prompt, icon, keys,
// check mark) and what the program does with it (CommandRules: what it runs,
// when it is enabled, when it is checked). The window keeps one QAction per
// command; the rules are asked each time a menu opens and after every command,
// so the menu, the toolbar and the keys always agree.
#pragma once

#include <QKeySequence>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <initializer_list>
#include <map>

#include "ui/commands/CommandId.h"

class QAction;
class QMenu;

namespace commands {

struct CommandSpec {
    // The usual fields in order; the rare ones by name: CommandSpec(...).Checkable().
    CommandSpec(CommandId commandId, QString menuText = {}, QString statusPrompt = {}, QString iconPath = {},
                QKeySequence shortcut = {});
    CommandSpec& Checkable();
    CommandSpec& KeysContext(Qt::ShortcutContext context);

    CommandId id;
    // The menu text: "&" before the key letter, "\t" before a shortcut shown in the menu.
    QString text;
    // The status bar text; after a "\n", the toolbar button's tip (otherwise the text).
    QString prompt;
    // The toolbar picture's resource path; empty for none.
    QString icon;
    QKeySequence keys;
    Qt::ShortcutContext keysContext = Qt::WindowShortcut;
    bool checkable = false;
};

struct CommandRules {
    CommandRules() = default;
    CommandRules(std::function<void()> runs, std::function<bool()> enabledRule = {},
                 std::function<bool()> checkedRule = {});
    // A command with a check mark, enabled whenever it can run.
    static CommandRules Toggle(std::function<void()> runs, std::function<bool()> checkedRule);

    // Without it the command stays disabled.
    std::function<void()> run;
    // No rule: enabled whenever there is something to run.
    std::function<bool()> enabled;
    // For checkable commands: whether the check mark shows.
    std::function<bool()> checked;
};

class CCommandFrame : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
    ~CCommandFrame() override;

    // What the program does with command `id`; replaces earlier rules.
    void SetCommand(CommandId id, CommandRules rules);
    // Runs command `id` as its menu item would: only when its rules allow it.
    bool RunCommand(CommandId id);
    // Asks every command's rules again.
    void UpdateCommandUI();
    QAction* Action(CommandId id) const;

protected:
    // One action per command, owned by the window, disabled until it has rules.
    // The window holds them all, so their keys work wherever the focus is.
    void AddCommands(std::initializer_list<CommandSpec> specs);
    // A menu of the menu bar with these commands (kSeparator for a line); its
    // items follow their rules as it opens.
    QMenu* AddMenu(const QString& title, std::initializer_list<CommandId> items);
    // These commands on a menu or a toolbar, in order.
    void AddItems(QWidget* menuOrBar, std::initializer_list<CommandId> items);

private:
    std::map<CommandId, QAction*> m_actions;
    std::map<CommandId, CommandRules> m_rules;
};

}  // namespace commands
