#include "client/chatwindow/ChatTextDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "client/chatwindow/DialogUnits.h"
#include "client/chatwindow/HeaderPicture.h"
#include "client/chatwindow/TextConvert.h"
#include "client/chatwindow/markup/ChatRoomHost.h"
#include "client/chatwindow/markup/FormatMarkup.h"
#include "client/drawing/TransparentBitmap.h"

namespace client::chatwindow {

namespace {

// The strip above the people list that holds the header picture.
constexpr int kHeaderStrip = 20;
constexpr int kPeopleListShiftLeft = 3;
constexpr int kHeaderGap = 5;

QFont ButtonFont(bool bold, bool italic, bool underline) {
    QFont f = DialogFont();
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    return f;
}

}  // namespace

QFont DialogFont() {
    QFont f = QApplication::font();
    f.setPointSize(8);
    return f;
}

CChatTextDlg::CChatTextDlg(QWidget* parent)
    : QDialog(parent),
      m_colourCombo(this),
      m_peopleList(this),
      m_fontCombo(this),
      m_transcript(this),
      m_input(this),
      m_btnBold(QStringLiteral("bold"), this),
      m_btnItalic(QStringLiteral("i"), this),
      m_btnUnderline(QStringLiteral(" ul "), this) {
    setWindowTitle(QStringLiteral("Dialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    m_transcript.setFont(QApplication::font());
    m_input.setFont(QApplication::font());

    m_btnBold.setFont(ButtonFont(true, false, false));
    m_btnItalic.setFont(ButtonFont(false, true, false));
    m_btnUnderline.setFont(ButtonFont(false, false, true));
    for (QPushButton* b : {&m_btnBold, &m_btnItalic, &m_btnUnderline}) {
        b->setAutoDefault(false);  // Enter belongs to the input
        b->setDefault(false);
    }
    m_fontCombo.setMaxVisibleItems(16);

    // User choices only: filling and selecting from the program acts on nothing.
    connect(&m_colourCombo, &QComboBox::activated, this, [this] { OnSelChangeColour(); });
    connect(&m_fontCombo, &QComboBox::activated, this, [this] { OnSelChangeFont(); });
    connect(&m_btnBold, &QPushButton::clicked, this, [this] { OnBold(); });
    connect(&m_btnItalic, &QPushButton::clicked, this, [this] { OnItalic(); });
    connect(&m_btnUnderline, &QPushButton::clicked, this, [this] { OnUnderline(); });
    // The font list shows the face of the text at the caret, or of what is typed there next.
    connect(&m_input, &QTextEdit::currentCharFormatChanged, this, [this] { ShowFaceAtCaret(); });

    setTabOrder(&m_input, &m_fontCombo);
    setTabOrder(&m_fontCombo, &m_colourCombo);
    setTabOrder(&m_colourCombo, &m_btnBold);
    setTabOrder(&m_btnBold, &m_btnItalic);
    setTabOrder(&m_btnItalic, &m_btnUnderline);
    setTabOrder(&m_btnUnderline, &m_transcript);
    setTabOrder(&m_transcript, &m_peopleList);
    resize(CDialogUnits(font()).Size(364, 143));
    LayoutControls();
    m_alertFn = [this] { QApplication::alert(this); };
}

CChatTextDlg::~CChatTextDlg() = default;

QRect CChatTextDlg::MapDialogRect(int x, int y, int w, int h) const {
    return CDialogUnits(font()).Rect(x, y, w, h);
}

void CChatTextDlg::LayoutControls() {
    const CDialogUnits du(font());
    // The template's size is the smallest; a larger window gives the room to
    // the transcript and the people list, the bottom row stays at the bottom.
    const QSize base = du.Size(364, 143);
    setMinimumSize(base);
    const int dw = std::max(0, width() - base.width());
    const int dh = std::max(0, height() - base.height());
    m_transcript.setGeometry(du.Rect(4, 3, 255, 100).adjusted(0, 0, dw, dh));
    const int rowHeight = du.Y(13);
    QRect r = du.Rect(3, 106, 88, 13).translated(0, dh);
    m_fontCombo.setGeometry(r.x(), r.y(), r.width(), rowHeight);
    r = du.Rect(95, 106, 78, 13).translated(0, dh);
    m_colourCombo.setGeometry(r.x(), r.y(), r.width(), rowHeight);
    m_btnBold.setGeometry(du.Rect(178, 106, 20, 13).translated(0, dh));
    m_btnItalic.setGeometry(du.Rect(202, 106, 20, 13).translated(0, dh));
    m_btnUnderline.setGeometry(du.Rect(227, 106, 20, 13).translated(0, dh));
    m_input.setGeometry(du.Rect(3, 124, 258, 15).adjusted(0, dh, dw, dh));
    QRect people = du.Rect(265, 3, 96, 136).adjusted(dw, 0, dw, dh);
    people.setLeft(people.left() - kPeopleListShiftLeft);
    people.setTop(people.top() + kHeaderStrip);
    m_peopleList.setGeometry(people);
    update();
}

void CChatTextDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    LayoutControls();
}

void CChatTextDlg::InitControls() {
    m_colourCombo.clear();
    // Each preset by its name: a list of sixteen alike "Text Color" swatches
    // leaves the eye to tell navy from teal.
    for (int i = 0; i < 16; ++i) {
        m_colourCombo.AddItem(s_textColourNames[i], s_textColours[i]);
    }
    m_colourCombo.AddItem("custom", s_textColours[15]);
    m_colourCombo.setCurrentIndex(0);

    std::vector<std::string> faces;
    m_input.GetTrueTypeFonts(faces);
    m_fontCombo.clear();
    for (const std::string& face : faces) {
        AddFace(FromUtf8(face));
    }
    // The list starts on the face the input types in (the desktop's), not on
    // whichever face came last: what it shows is what goes out.
    ShowFaceAtCaret();

    m_bmpHeader = DrawHeaderPicture(devicePixelRatioF());
    LayoutControls();
    m_input.setFocus();
}

int CChatTextDlg::AddFace(const QString& face) {
    // A sorted list, as the platform sorts: letter case ignored.
    int lo = 0;
    int hi = m_fontCombo.count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (QString::compare(m_fontCombo.itemText(mid), face, Qt::CaseInsensitive) <= 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    m_fontCombo.insertItem(lo, face);
    return lo;
}

void CChatTextDlg::ShowFaceAtCaret() {
    const CharFormat cf = m_input.GetSelFormat(CFM_FACE);
    if (!(cf.dwMask & CFM_FACE) || m_fontCombo.count() == 0) {
        return;  // a selection of several faces: the list keeps its item
    }
    const QString face = FromUtf8(cf.szFaceName);
    int index = m_fontCombo.findText(face, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index < 0) {
        index = AddFace(face);  // in use, so installed, though not in the list
    }
    m_fontCombo.setCurrentIndex(index);
}

void CChatTextDlg::OnSelChangeColour() {
    const int index = m_colourCombo.currentIndex();
    if (index < 0) {
        return;
    }
    const COLORREF colour = m_colourCombo.GetItemColour(index);
    if (m_colourCombo.GetItemText(index) == "custom") {
        std::optional<COLORREF> chosen;
        if (m_chooseColourFn) {
            chosen = m_chooseColourFn(this);
        } else {
            const QColor c = QColorDialog::getColor(Qt::black, this);
            if (c.isValid()) {
                chosen = CAutoRichEditCtrl::FromQColor(c);
            }
        }
        if (chosen) {
            m_input.SetColour(*chosen);
            m_colourCombo.SelectColour(*chosen);
        }
    } else {
        m_input.SetColour(colour);
    }
    m_input.setFocus();
}

void CChatTextDlg::OnSelChangeFont() {
    if (m_fontCombo.currentIndex() < 0) {
        return;
    }
    m_input.SetFontName(ToUtf8(m_fontCombo.currentText()));
    m_input.setFocus();
}

void CChatTextDlg::OnBold() {
    m_input.ToggleBold();
    m_input.setFocus();
}

void CChatTextDlg::OnItalic() {
    m_input.ToggleItalic();
    m_input.setFocus();
}

void CChatTextDlg::OnUnderline() {
    m_input.ToggleUnderline();
    m_input.setFocus();
}

void CChatTextDlg::OnClose() {
    m_peopleList.ResetContent();
    if (m_pChatManager != nullptr) {
        m_pChatManager->LeaveRoom();
        m_pChatManager->ClearCurrentRoom();
    }
    ResetRoom();
    m_input.clear();
    hide();
}

void CChatTextDlg::ResetRoom() {
    m_transcript.Clear();
    m_input.ClearHistory();
    m_nUnread = 0;
    m_bMarkNext = false;
    UpdateCaption();
}

void CChatTextDlg::SetRoomCaption(const QString& room) {
    m_strRoom = room;
    UpdateCaption();
}

void CChatTextDlg::UpdateCaption() {
    setWindowTitle(m_nUnread > 0 ? QStringLiteral("(%1) %2").arg(m_nUnread).arg(m_strRoom) : m_strRoom);
}

bool CChatTextDlg::IsReading() const {
    return isVisible() && isActiveWindow() && !isMinimized();
}

void CChatTextDlg::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() != QEvent::ActivationChange && e->type() != QEvent::WindowStateChange) {
        return;
    }
    if (IsReading()) {
        if (m_nUnread > 0) {
            m_nUnread = 0;
            UpdateCaption();
        }
    } else {
        // What arrives from now on is unread; the marker keeps its place
        // until then.
        m_bMarkNext = true;
    }
}

bool CChatTextDlg::NamesUser(const QString& text, const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    auto wordChar = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    for (qsizetype at = text.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(name, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + name.size();
        // Only the ends that are word characters need a boundary: "ann(2)"
        // is named in "ann(2), hi" as much as "ann" in "hi ann!".
        const bool startOk = at == 0 || !wordChar(name.front()) || !wordChar(text.at(at - 1));
        const bool endOk = end >= text.size() || !wordChar(name.back()) || !wordChar(text.at(end));
        if (startOk && endOk) {
            return true;
        }
    }
    return false;
}

void CChatTextDlg::ShowIncomingLine(const std::string& document) {
    ChatLine line;
    if (!ReadChatLine(document, line)) {
        return;  // nothing is shown, so nothing is unread
    }
    const bool away = !IsReading();
    // The first line missed since the user last read: also when the window was never
    // active (docked in a main window the user is not looking at, no activation change
    // ever reaches it).
    if (away && (m_bMarkNext || m_nUnread == 0)) {
        // Above the first line the user has not seen; none over an empty
        // transcript, where there is nothing read to set it apart from.
        if (m_transcript.LineCount() > 0) {
            m_transcript.MarkNextLineUnread();
        }
        m_bMarkNext = false;
    }
    m_transcript.ShowChatText(document);
    if (!away) {
        return;
    }
    ++m_nUnread;
    UpdateCaption();
    if (m_alertFn) {
        m_alertFn();
    }
    const QString sender = FromUtf8(line.userName);
    const QString text = FromUtf8(line.text);
    const bool named = m_pChatManager != nullptr && NamesUser(text, FromUtf8(m_pChatManager->OwnName()));
    if ((m_bNotify || named) && m_notifyFn) {
        const QString summary = m_strRoom.isEmpty() ? sender : tr("%1 in %2").arg(sender, m_strRoom);
        m_notifyFn(summary, text);
    }
}

void CChatTextDlg::closeEvent(QCloseEvent* e) {
    OnClose();
    e->accept();
}

void CChatTextDlg::keyPressEvent(QKeyEvent* e) {
    // Escape would close the room by accident: it does nothing here.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CChatTextDlg::paintEvent(QPaintEvent*) {
    if (isMinimized() || m_bmpHeader.isNull()) {
        return;
    }
    QPainter p(this);
    // A window moved to a screen of another scale gets a picture drawn for it.
    if (m_bmpHeader.devicePixelRatio() != p.device()->devicePixelRatioF()) {
        m_bmpHeader = DrawHeaderPicture(p.device()->devicePixelRatioF());
    }
    const QRect t = m_transcript.geometry();
    drawing::DrawTransparentBitmap(&p, m_bmpHeader, t.x() + t.width() + kHeaderGap, t.y(), QColor(Qt::white));
}

}  // namespace client::chatwindow
