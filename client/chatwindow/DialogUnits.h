// Dialog units: the window layouts are given in units of the dialog font's
// average character width / 4 and height / 8, as the dialog templates were.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>

namespace client {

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

}  // namespace client
