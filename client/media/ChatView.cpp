#include "client/media/ChatView.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QResizeEvent>

#include "client/drawing/FramePiece.h"
#include "client/drawing/TransparentBitmap.h"

namespace client {

namespace {
constexpr int kColumns = 5;
constexpr int kRows = 3;
constexpr int kCellSize = 190;
constexpr int kCellPitch = 195;  // cell plus a 5-pixel gap
constexpr int kWallLeft = 25;
constexpr int kWallTop = 15;
const QColor kKeyColour(255, 255, 255);
}  // namespace

CChatView::CChatView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    LayoutCells();
}

void CChatView::LayoutCells() {
    // Fixed positions: the window's size does not move the wall.
    int k = 0;
    int y = kWallTop;
    for (int row = 0; row < kRows; ++row) {
        int x = kWallLeft;
        for (int col = 0; col < kColumns; ++col) {
            m_rcCells[k++] = QRect(x, y, kCellSize, kCellSize);
            x += kCellPitch;
        }
        y += kCellPitch;
    }
}

void CChatView::GetCellRect(int nIndex, QRect& rc) const {
    // Callers stay within 0..14; anything else gets an empty rectangle, never memory
    // beyond the table.
    rc = nIndex >= 0 && nIndex < kCellCount ? m_rcCells[nIndex] : QRect();
}

void CChatView::OnInitialUpdate() {
    DrawFramePieces(devicePixelRatioF());
    update();
}

void CChatView::DrawFramePieces(qreal dpr) {
    // Drawn for the screen's pixel ratio rather than scaled up from a 1x bitmap.
    m_bmpLeft = DrawFramePiece(FrameSide::Left, kCellSize, kFrameWidth, dpr);
    m_bmpRight = DrawFramePiece(FrameSide::Right, kCellSize, kFrameWidth, dpr);
    m_bmpTop = DrawFramePiece(FrameSide::Top, kCellSize, kFrameWidth, dpr);
    m_bmpBottom = DrawFramePiece(FrameSide::Bottom, kCellSize, kFrameWidth, dpr);
}

void CChatView::OnDraw(QPainter* pDC) const {
    const int cells = std::clamp(m_nCells, 0, kCellCount);
    for (int k = 0; k < cells; ++k) {
        const QRect& rc = m_rcCells[k];
        const int right = rc.left() + rc.width();
        const int bottom = rc.top() + rc.height();
        DrawTransparentBitmap(pDC, m_bmpLeft, rc.left(), rc.top(), kKeyColour);
        DrawTransparentBitmap(pDC, m_bmpRight, right - kFrameWidth, rc.top(), kKeyColour);
        DrawTransparentBitmap(pDC, m_bmpTop, rc.left(), rc.top(), kKeyColour);
        DrawTransparentBitmap(pDC, m_bmpBottom, rc.left(), bottom - kFrameWidth, kKeyColour);
    }
}

void CChatView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A window moved to a screen of another scale gets pieces drawn for it.
    const qreal dpr = painter.device()->devicePixelRatioF();
    if (!m_bmpLeft.isNull() && m_bmpLeft.devicePixelRatio() != dpr) {
        DrawFramePieces(dpr);
    }
    OnDraw(&painter);
}

void CChatView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutCells();
}

void CChatView::OnFilePrint() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted) {
        Print(&printer);
    }
}

bool CChatView::Print(QPrinter* pPrinter) {
    if (!pPrinter) {
        return false;
    }
    QPainter painter;
    if (!painter.begin(pPrinter)) {
        return false;
    }
    // The whole wall, players' pictures included, scaled to fit the page.
    const QRect wall(0, 0, kWallLeft * 2 + kColumns * kCellPitch - 5, kWallTop * 2 + kRows * kCellPitch - 5);
    const QRect page = painter.viewport();
    const double scale = std::min(double(page.width()) / wall.width(), double(page.height()) / wall.height());
    painter.scale(scale, scale);
    render(&painter, QPoint(), QRegion(wall), QWidget::DrawChildren);
    return painter.end();
}

}  // namespace client
