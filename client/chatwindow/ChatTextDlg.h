// The chat room window: transcript, one-line input, colour and font lists,
// bold/italic/underline buttons, the people list and its header picture.
//
// The chat manager creates it hidden (with no parent, or the main window as
// parent, which then owns it), sets m_pChatManager and m_input.m_pChatManager,
// calls InitControls() once, fills m_peopleList, feeds
// m_transcript.ShowChatText() and shows it when a room's chatter list
// arrives. InitControls() lays the window out in its final form (header strip
// above the people list, flat frames in effect): no control needs moving.
// Closing it leaves the room (LeaveRoom, then ClearCurrentRoom), empties the
// three controls and hides it; it is never destroyed in between.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <functional>
#include <optional>

#include "client/chatwindow/ChatInPutEdit.h"
#include "client/chatwindow/ChatTextViewer.h"
#include "client/chatwindow/OwnerDrawnedCombo.h"
#include "client/chatwindow/PeopleListBox.h"

namespace client::chatwindow {

class IChatRoomHost;

// The preset text colours of the colour list (0x00BBGGRR, sent as they are).
inline constexpr COLORREF s_textColours[16] = {
    0x000000, 0xFFFFFF, 0x555555, 0x800000, 0x008000, 0x228B22, 0x4B0082, 0x000080,
    0x808000, 0xA9A9A9, 0x008B8B, 0xFF4500, 0x00FF7F, 0xFFFF00, 0x4169E1, 0xEE82EE,
};
// What each preset is called in the list, as it shows on the screen.
inline constexpr const char* s_textColourNames[16] = {
    "Black", "White", "Dark Gray", "Navy", "Green",      "Forest Green", "Mulberry", "Maroon",
    "Teal",  "Gray",  "Olive",     "Blue", "Chartreuse", "Cyan",         "Coral",    "Violet",
};
inline constexpr int kColourItemCount = 17;  // the 16 presets by name, then "custom"

class CChatTextDlg : public QDialog {
    Q_OBJECT
public:
    explicit CChatTextDlg(QWidget* parent = nullptr);
    ~CChatTextDlg() override;

    // Fills the colour list (17 items, item 0 selected) and the font list
    // (scalable outline families, sorted, the input's face selected),
    // loads the header picture and lays out the controls.
    void InitControls();

    COwnerDrawnedCombo m_colourCombo;
    IChatRoomHost* m_pChatManager = nullptr;  // not owned
    QImage m_bmpHeader;                       // 149 x 20, white is transparent
    CPeopleListBox m_peopleList;
    QComboBox m_fontCombo;
    CChatTextViewer m_transcript;
    CChatInPutEdit m_input;
    QPushButton m_btnBold;
    QPushButton m_btnItalic;
    QPushButton m_btnUnderline;

    // The colour choice of the "custom" item (initial colour black); no value
    // on cancel. Replaceable for tests.
    std::function<std::optional<COLORREF>(QWidget* parent)> m_chooseColourFn;

    void OnSelChangeColour();
    void OnSelChangeFont();
    void OnBold();
    void OnItalic();
    void OnUnderline();
    // Leaves the room, empties people list, transcript and input, hides.
    void OnClose();

    // The room's name; the caption adds the count of unread lines, "(3) Cool",
    // while the window is not active.
    void SetRoomCaption(const QString& room);
    // A chat line from another chatter (a chat-text document). While the
    // window is not active it counts as unread, the first of them gets the
    // unread marker, the window asks for attention, and a desktop
    // notification says who wrote what (when notifications are on, or
    // whenever the line names the user).
    void ShowIncomingLine(const std::string& document);
    int UnreadCount() const { return m_nUnread; }
    // Starts over for another room: the transcript, the input's history, the
    // unread count and marker (a line being typed stays).
    void ResetRoom();

    // Time stamps and day lines in the transcript.
    void SetShowTimes(bool show) { m_transcript.SetShowTimes(show); }
    // Desktop notifications for every unread line (lines naming the user
    // notify regardless).
    bool m_bNotify = true;
    // Shows a desktop notification; nothing happens without one.
    std::function<void(const QString& summary, const QString& body)> m_notifyFn;
    // Asks the desktop for attention (the urgency hint); replaceable for tests.
    std::function<void()> m_alertFn;
    // Whether the user reads the window now (replaceable for tests).
    bool IsReading() const;

    // Whether `text` names `name` as a word of its own, letter case ignored.
    static bool NamesUser(const QString& text, const QString& name);

    // Pixels of a rectangle given in dialog units of this window's font.
    QRect MapDialogRect(int x, int y, int w, int h) const;

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void LayoutControls();
    // Inserts a face into the sorted font list; returns its index.
    int AddFace(const QString& face);
    // Selects the face of the input's caret (or uniform selection) in the font list.
    void ShowFaceAtCaret();
    void UpdateCaption();

    QString m_strRoom;
    int m_nUnread = 0;
    // The user looked away since the marker was last placed: the next
    // unread line takes it.
    bool m_bMarkNext = false;
};

}  // namespace client::chatwindow
