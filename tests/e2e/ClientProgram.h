// One whole client program in this process, logging in as `name` to a server
// on 127.0.0.1:`port`, with its dialogs answered by the test.
#pragma once

#include <QStringList>
#include <QtTest>

#include <string>
#include <utility>

#include "client/chatwindow/ChatRoomsDlg.h"
#include "client/chatwindow/ChatTextDlg.h"
#include "client/ui/ChatClientApp.h"
#include "client/ui/QtChatWindows.h"

namespace e2etest {

struct ClientProgram {
    client::ui::CChatClientApp app;
    std::string name;
    explicit ClientProgram(std::string n, int port, bool encoder = false) : name(std::move(n)) {
        app.InitInstance({"VemorChat"}, {encoder, true});
        app.Ui()->m_loginFn = [this, port](client::core::LoginValues& v) {
            v = {name, "127.0.0.1", static_cast<uint32_t>(port)};
            return true;
        };
        app.Ui()->m_messageBoxFn = [](const std::string& text, client::core::MsgBoxButtons) {
            qWarning("unexpected box: %s", text.c_str());
            return client::core::MsgBoxResult::No;
        };
    }
    client::core::CChatDoc* doc() const { return app.Doc(); }
    client::chat::CChatManager* mgr() const { return app.Doc()->m_pChatManager.get(); }
    client::chatwindow::CChatTextDlg* room() const {
        return static_cast<client::ui::CQtChatRoomWindow*>(mgr()->m_pChatTextDlg.get())->Dialog();
    }
    client::chatwindow::CChatRoomsDlg* rooms() const {
        return static_cast<client::ui::CQtRoomListWindow*>(mgr()->m_pChatRoomsDlg.get())->Dialog();
    }
    QStringList people() const {
        QStringList out;
        for (int i = 0; i < room()->m_peopleList.count(); ++i)
            out << room()->m_peopleList.item(i)->text();
        return out;
    }
    // Types a line into the room window and presses Enter.
    void Say(const QString& line) {
        room()->m_input.setPlainText(line);
        room()->m_input.SendLine();
    }
};

}  // namespace e2etest
