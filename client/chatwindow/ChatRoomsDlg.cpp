#include "client/chatwindow/ChatRoomsDlg.h"

#include <QCloseEvent>

#include "client/chatwindow/DialogUnits.h"
#include "client/chatwindow/TextConvert.h"
#include "client/chatwindow/markup/ChatRoomHost.h"

namespace client::chatwindow {

namespace {
constexpr int kRoomNameRole = Qt::UserRole + 1;
}

CChatRoomsDlg::CChatRoomsDlg(QWidget* parent) : QDialog(parent), m_roomList(this) {
    setWindowTitle(QStringLiteral("Room..."));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    const CDialogUnits du(font());
    setFixedSize(du.Size(317, 204));
    m_roomList.setGeometry(du.Rect(7, 7, 303, 190));
    // Entries are padded to line up their counts.
    QFont mono = font();
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFamilies(
        {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"), QStringLiteral("monospace")});
    m_roomList.setFont(mono);
    connect(&m_roomList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        m_roomList.setCurrentItem(item);
        OnDblClkRoomList();
    });
    // Enter on an entry chooses it as a double-click does.
    connect(&m_roomList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (isVisible()) {
            m_roomList.setCurrentItem(item);
            OnDblClkRoomList();
        }
    });
}

CChatRoomsDlg::~CChatRoomsDlg() = default;

int CChatRoomsDlg::AddRoom(const std::string& name, const std::string& count) {
    // Padded by the characters the list shows, not by bytes ("Café" is four).
    const auto chars = [](const std::string& s) { return static_cast<int>(FromUtf8(s).toUcs4().size()); };
    const int pad = kEntryWidth - chars(name) - chars(count);
    std::string entry = name;
    if (pad > 0) {
        entry.append(static_cast<std::size_t>(pad), ' ');
    }
    entry += count;
    const int index = m_roomList.AddString(entry);
    // The name's own bytes, so that a name that is not valid UTF-8 is sent
    // back to the server exactly as it came.
    m_roomList.item(index)->setData(kRoomNameRole,
                                    QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    return index;
}

std::string CChatRoomsDlg::RoomNameOf(const std::string& entry) {
    std::size_t end = entry.size();
    while (end > 0 && entry[end - 1] >= '0' && entry[end - 1] <= '9') {
        --end;
    }
    // Without blanks between (name and count filled the width) the count is
    // still the trailing digits.
    while (end > 0 && entry[end - 1] == ' ') {
        --end;
    }
    return entry.substr(0, end);
}

void CChatRoomsDlg::OnDblClkRoomList() {
    const QListWidgetItem* item = m_roomList.currentItem();
    if (item == nullptr) {
        return;
    }
    const QVariant stored = item->data(kRoomNameRole);
    const std::string name =
        stored.isValid() ? stored.toByteArray().toStdString() : RoomNameOf(ToUtf8(item->text()));
    // Empty and hide first: joining may show other windows.
    m_roomList.ResetContent();
    hide();
    if (m_pChatManager != nullptr) {
        m_pChatManager->JoinRoom(name);
    }
}

void CChatRoomsDlg::OnClose() {
    m_roomList.ResetContent();
    hide();
}

void CChatRoomsDlg::closeEvent(QCloseEvent* e) {
    OnClose();
    e->accept();
}

void CChatRoomsDlg::reject() {
    OnClose();
}

}  // namespace client::chatwindow
