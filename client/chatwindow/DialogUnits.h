// Dialog units: the window layouts are given in units of the dialog font's
// average character width / 4 and height / 8, as the dialog templates were.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>

#include <initializer_list>
#include <utility>

namespace client::chatwindow {

// The font the room windows are laid out in: the desktop's face at 8 points.
QFont DialogFont();

class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font) {
        const QFontMetrics fm(font);
        const int width =
            fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        m_baseX = (width / 26 + 1) / 2;
        m_baseY = fm.height();
    }
    // As above, with the horizontal unit widened where needed so that each
    // text fits the width (in dialog units) its control has: faces wider than
    // the one the layouts were drawn for must not clip a label.
    CDialogUnits(const QFont& font, std::initializer_list<std::pair<QString, int>> mustFit)
        : CDialogUnits(font) {
        const QFontMetrics fm(font);
        for (const auto& [text, widthDu] : mustFit) {
            while (widthDu > 0 && X(widthDu) < fm.horizontalAdvance(text)) {
                ++m_baseX;
            }
        }
    }
    int X(int du) const { return (du * m_baseX + 2) / 4; }
    int Y(int du) const { return (du * m_baseY + 4) / 8; }
    QRect Rect(int x, int y, int w, int h) const {
        return QRect(X(x), Y(y), X(x + w) - X(x), Y(y + h) - Y(y));
    }
    QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }

private:
    int m_baseX = 6;
    int m_baseY = 13;
};

}  // namespace client::chatwindow
