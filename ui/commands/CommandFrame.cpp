/*
 * Turns command tables into shared QActions and routes their triggers through rules that can be
 * replaced at run time. Actions and rules sit in two maps under the same id, so a command can
 * exist before it has rules. A trigger goes to RunCommand, which checks the rules, runs the
 * function and then refreshes every action through UpdateCommandUI. Commands must be declared with
 * AddCommands before a menu or toolbar places them, because placement looks the action up by id.
 */
#include "ui/commands/CommandFrame.h"

#include <QAction>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>

namespace commands {

CommandSpec::CommandSpec(CommandId commandId, QString menuText, QString statusPrompt, QString iconPath,
                         QKeySequence shortcut)
    : id(commandId),
      text(std::move(menuText)),
      prompt(std::move(statusPrompt)),
      icon(std::move(iconPath)),
      keys(std::move(shortcut)) {}

CommandSpec& CommandSpec::Checkable() {
    checkable = true;
    return *this;
}

CommandSpec& CommandSpec::KeysContext(Qt::ShortcutContext context) {
    keysContext = context;
    return *this;
}

CommandRules::CommandRules(std::function<void()> runs, std::function<bool()> enabledRule,
                           std::function<bool()> checkedRule)
    : run(std::move(runs)), enabled(std::move(enabledRule)), checked(std::move(checkedRule)) {}

CommandRules CommandRules::Toggle(std::function<void()> runs, std::function<bool()> checkedRule) {
    return CommandRules(std::move(runs), {}, std::move(checkedRule));
}

CCommandFrame::~CCommandFrame() = default;

void CCommandFrame::AddCommands(std::initializer_list<CommandSpec> specs) {
    for (const CommandSpec& command : specs) {
        auto* action = new QAction(command.text, this);
        // With "Open a file\nOpen it" the break is at index 11: the first 11 characters become the
        // status tip and the text from index 12 the tool tip. Without a break the tool tip stays
        // unset and Qt derives it from the action's text.
        const qsizetype nl = command.prompt.indexOf(QLatin1Char('\n'));
        action->setStatusTip(nl < 0 ? command.prompt : command.prompt.left(nl));
        if (nl >= 0) {
            action->setToolTip(command.prompt.mid(nl + 1));
        }
        if (!command.icon.isEmpty()) {
            action->setIcon(QIcon(command.icon));
        }
        if (!command.keys.isEmpty()) {
            action->setShortcut(command.keys);
            action->setShortcutContext(command.keysContext);
        }
        action->setCheckable(command.checkable);
        action->setData(command.id);
        action->setEnabled(false);
        // The lambda outlives the table entry, so it captures a copy of the id rather than the
        // reference.
        const CommandId id = command.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        addAction(action);
        m_actions[id] = action;
    }
}

QMenu* CCommandFrame::AddMenu(const QString& title, std::initializer_list<CommandId> items) {
    QMenu* menu = menuBar()->addMenu(title);
    AddItems(menu, items);
    connect(menu, &QMenu::aboutToShow, this, &CCommandFrame::UpdateCommandUI);
    return menu;
}

void CCommandFrame::AddItems(QWidget* menuOrBar, std::initializer_list<CommandId> items) {
    for (CommandId id : items) {
        // Each separator is a new action owned by its menu or bar, while command actions are
        // shared and stay owned by the window.
        if (id == kSeparator) {
            auto* line = new QAction(menuOrBar);
            line->setSeparator(true);
            menuOrBar->addAction(line);
        } else if (QAction* action = Action(id)) {
            menuOrBar->addAction(action);
        } else {
            qWarning("Command %u is placed but was never declared", id);
        }
    }
}

void CCommandFrame::SetCommand(CommandId id, CommandRules rules) {
    // The refresh that follows calls the new rules at once, so whatever they capture must already
    // be usable.
    m_rules[id] = std::move(rules);
    UpdateCommandUI();
}

bool CCommandFrame::RunCommand(CommandId id) {
    const auto it = m_rules.find(id);
    if (it == m_rules.end() || !it->second.run) {
        return false;
    }
    // Asked again here because the action's enabled state dates from the last refresh and may be
    // stale.
    if (it->second.enabled && !it->second.enabled()) {
        return false;
    }
    // The command may show modal windows; work on a copy so that rules replaced
    // meanwhile cannot pull the function out from under it.
    const auto run = it->second.run;
    run();
    UpdateCommandUI();  // check marks and enabling follow what the command did
    return true;
}

// The enabled and checked functions are called inside this loop, so they should only answer: one
// that called SetCommand would enter it again.
void CCommandFrame::UpdateCommandUI() {
    for (const auto& [id, action] : m_actions) {
        const auto it = m_rules.find(id);
        if (it == m_rules.end()) {
            action->setEnabled(false);
            continue;
        }
        const CommandRules& rules = it->second;
        // A missing run function settles it first, so the enabled rule is not even asked.
        action->setEnabled(rules.run && (!rules.enabled || rules.enabled()));
        if (rules.checked && action->isCheckable()) {
            // Qt flips a checkable action before it emits triggered; this sets the mark to the
            // rule's answer. setChecked does not emit triggered, so the command is not run again.
            action->setChecked(rules.checked());
        }
    }
}

QAction* CCommandFrame::Action(CommandId id) const {
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

}  // namespace commands
