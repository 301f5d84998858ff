// What the room window tests share: a chat manager that records what the
// windows ask of it, a shown room window, selections and markup pieces.
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include "client/chatwindow/ChatRoomsDlg.h"
#include "client/chatwindow/ChatTextDlg.h"
#include "client/chatwindow/CreateRoomDlg.h"
#include "client/chatwindow/FlatFrame.h"
#include "client/chatwindow/markup/ChatRoomHost.h"
#include "protocol/Catalogue.h"

namespace chatwindowtest {

using namespace client;

// Records what the windows ask of the chat manager; echoes lines into a
// transcript as the chat manager does.
struct FakeHost : chatwindow::IChatRoomHost {
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<std::string> calls;
    chatwindow::CChatTextViewer* echo = nullptr;
    std::string userName = "ann";

    void SendChatText(const std::string& plain, const std::string& markup) override {
        lines.emplace_back(plain, markup);
        if (echo != nullptr) {
            echo->ShowChatText(protocol::doc::BuildChatText(userName, plain, markup));
        }
    }
    void LeaveRoom() override { calls.push_back("LeaveRoom"); }
    void ClearCurrentRoom() override { calls.push_back("ClearCurrentRoom"); }
    void JoinRoom(const std::string& name) override { calls.push_back("JoinRoom:" + name); }
    std::string OwnName() const override { return userName; }
};

// The attributes of the character at `pos`.
inline chatwindow::CharAttrs At(const chatwindow::CAutoRichEditCtrl& e, int pos) {
    QTextCursor c(e.document());
    c.setPosition(pos + 1);
    return e.MarkupAttrsOf(c.charFormat());
}

inline void Select(QTextEdit& e, int from, int to) {
    QTextCursor c = e.textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    e.setTextCursor(c);
}

inline std::string R(int s, int e) {
    return "<range start =\"" + std::to_string(s) + "\" end =\"" + std::to_string(e) + "\"/>";
}

inline const std::string kNoEffects =
    "<attr bold=\"bold\"></attr><attr underline=\"underline\"></attr><attr italic=\"italic\"></attr>";

// The markup of "Hi you": Hi bold and red, the rest black, all Arial.
inline const std::string kHiYouMarkup =
    "<format><attr color=\"255\">" + R(0, 1) + "</attr><attr color=\"0\">" + R(2, 5) +
    "</attr><attr face =\"Arial\">" + R(0, 5) + "</attr><attr bold=\"bold\">" + R(0, 1) +
    "</attr><attr underline=\"underline\"></attr><attr italic=\"italic\"></attr></format>";

// A room window as the chat manager sets it up, shown and active.
struct ShownRoomWindow {
    FakeHost host;
    chatwindow::CChatTextDlg dlg;
    ShownRoomWindow() {
        dlg.m_pChatManager = &host;
        dlg.m_input.m_pChatManager = &host;
        dlg.InitControls();
        dlg.show();
    }
    bool Ready() { return QTest::qWaitForWindowActive(&dlg); }
};

inline QColor PixelAt(const QImage& img, int x, int y) {
    return img.pixelColor(x, y);
}

}  // namespace chatwindowtest
