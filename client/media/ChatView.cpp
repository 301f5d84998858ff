#include "client/media/ChatView.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QResizeEvent>
#include <algorithm>

#include "client/drawing/FramePiece.h"
#include "client/drawing/TransparentBitmap.h"
#include "client/media/MediaPlayer2.h"

namespace client::media {

namespace {
const QColor kKeyColour(255, 255, 255);
// The frame of a cell whose chatter is speaking: a green that reads on light and dark
// backgrounds alike.
const QColor kSpeakingColour(60, 200, 100);
constexpr int kSpeakingPen = 4;

// The cell size for a picture `pictureWidth` wide (4:3, name strip under it).
QSize CellSizeFor(int pictureWidth) {
    return QSize(pictureWidth + 2 * CChatView::kFrameWidth,
                 pictureWidth * 3 / 4 + CChatView::kNameStripHeight + 2 * CChatView::kFrameWidth);
}
}  // namespace

CChatView::CChatView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    LayoutCells();
}

void CChatView::LayoutCells() {
    // The widest picture with which the cells in use fit the window, over every
    // number of columns; below the smallest cell, as many columns as fit the width.
    const int n = std::clamp(m_nCells, 1, kCellCount);
    const int w = std::max(0, width() - 2 * kWallMargin);
    const int h = std::max(0, height() - 2 * kWallMargin);
    int best = -1;
    int columns = 1;
    for (int c = 1; c <= n; ++c) {
        const int rows = (n + c - 1) / c;
        const int byWidth = (w - (c - 1) * kCellGap) / c - 2 * kFrameWidth;
        const int byHeight =
            ((h - (rows - 1) * kCellGap) / rows - 2 * kFrameWidth - kNameStripHeight) * 4 / 3;
        const int picture = std::min(byWidth, byHeight);
        if (picture > best) {
            best = picture;
            columns = c;
        }
    }
    int picture = best - best % 4;  // a whole 4:3 picture
    if (picture < kMinPictureWidth) {
        picture = kMinPictureWidth;
        columns = std::clamp((w + kCellGap) / (CellSizeFor(picture).width() + kCellGap), 1, n);
    }
    const QSize cell = CellSizeFor(picture);
    const int wallWidth = columns * cell.width() + (columns - 1) * kCellGap;
    const int left = std::max(kWallMargin, (width() - wallWidth) / 2);
    for (int k = 0; k < kCellCount; ++k) {
        m_rcCells[k] = QRect(QPoint(left + (k % columns) * (cell.width() + kCellGap),
                                    kWallMargin + (k / columns) * (cell.height() + kCellGap)),
                             cell);
    }
    m_nColumns = columns;
    m_nLaidOutFor = m_nCells;
    m_laidOutSize = size();
    for (int k = 0; k < kCellCount; ++k) {
        if (m_cellWidgets[k]) {
            m_cellWidgets[k]->setGeometry(
                m_rcCells[k].adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth));
        }
    }
}

void CChatView::EnsureLayout() const {
    // A hidden widget gets its resize event only when shown: the size is checked here.
    if (m_nLaidOutFor != m_nCells || m_laidOutSize != size()) {
        const_cast<CChatView*>(this)->LayoutCells();
    }
}

void CChatView::GetCellRect(int nIndex, QRect& rc) const {
    EnsureLayout();
    // Callers stay within 0..14; anything else gets an empty rectangle, never memory
    // beyond the table.
    rc = nIndex >= 0 && nIndex < kCellCount ? m_rcCells[nIndex] : QRect();
}

int CChatView::CellIndexOf(const QRect& rc) const {
    EnsureLayout();
    for (int k = 0; k < kCellCount; ++k) {
        if (m_rcCells[k].adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth) == rc) {
            return k;
        }
    }
    return -1;
}

void CChatView::SetCellCount(int cells) {
    m_nCells = cells;
    EnsureLayout();
    update();
}

void CChatView::PlaceInCell(QWidget* widget, int nIndex) {
    for (auto& w : m_cellWidgets) {
        if (w == widget) {
            w = nullptr;
        }
    }
    if (!widget || nIndex < 0 || nIndex >= kCellCount) {
        return;
    }
    m_cellWidgets[nIndex] = widget;
    widget->setGeometry(m_rcCells[nIndex].adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth));
    if (auto* player = qobject_cast<CMediaPlayer2*>(widget)) {
        connect(player, &CMediaPlayer2::SpeakingChanged, this, qOverload<>(&QWidget::update),
                Qt::UniqueConnection);
    }
    update();
}

bool CChatView::IsSpeaking(int nIndex) const {
    const auto* player = qobject_cast<const CMediaPlayer2*>(m_cellWidgets[nIndex].data());
    return player && player->isVisible() && player->IsSpeaking();
}

void CChatView::OnInitialUpdate() {
    DrawFramePieces(devicePixelRatioF());
    update();
}

void CChatView::DrawFramePieces(qreal dpr) {
    // Drawn for the cell size and the screen's pixel ratio rather than scaled from a
    // bitmap, so they stay sharp at any size and scale.
    const QSize cell = m_rcCells[0].size();
    m_bmpLeft = drawing::DrawFramePiece(drawing::FrameSide::Left, cell.height(), kFrameWidth, dpr);
    m_bmpRight = drawing::DrawFramePiece(drawing::FrameSide::Right, cell.height(), kFrameWidth, dpr);
    m_bmpTop = drawing::DrawFramePiece(drawing::FrameSide::Top, cell.width(), kFrameWidth, dpr);
    m_bmpBottom = drawing::DrawFramePiece(drawing::FrameSide::Bottom, cell.width(), kFrameWidth, dpr);
}

void CChatView::OnDraw(QPainter* pDC) const {
    const int cells = std::clamp(m_nCells, 0, kCellCount);
    for (int k = 0; k < cells; ++k) {
        const QRect& rc = m_rcCells[k];
        const int right = rc.left() + rc.width();
        const int bottom = rc.top() + rc.height();
        drawing::DrawTransparentBitmap(pDC, m_bmpLeft, rc.left(), rc.top(), kKeyColour);
        drawing::DrawTransparentBitmap(pDC, m_bmpRight, right - kFrameWidth, rc.top(), kKeyColour);
        drawing::DrawTransparentBitmap(pDC, m_bmpTop, rc.left(), rc.top(), kKeyColour);
        drawing::DrawTransparentBitmap(pDC, m_bmpBottom, rc.left(), bottom - kFrameWidth, kKeyColour);
        if (IsSpeaking(k)) {
            pDC->save();
            pDC->setRenderHint(QPainter::Antialiasing);
            pDC->setPen(QPen(kSpeakingColour, kSpeakingPen));
            pDC->setBrush(Qt::NoBrush);
            const qreal inset = kFrameWidth / 2.0;
            pDC->drawRoundedRect(QRectF(rc).adjusted(inset, inset, -inset, -inset), 4, 4);
            pDC->restore();
        }
    }
}

void CChatView::paintEvent(QPaintEvent*) {
    EnsureLayout();  // m_nCells may have been set directly
    QPainter painter(this);
    // New pieces for a new cell size, or a screen of another scale.
    const qreal dpr = painter.device()->devicePixelRatioF();
    if (!m_bmpLeft.isNull() &&
        (m_bmpLeft.devicePixelRatio() != dpr ||
         m_bmpLeft.deviceIndependentSize().toSize().height() != m_rcCells[0].height() ||
         m_bmpTop.deviceIndependentSize().toSize().width() != m_rcCells[0].width())) {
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
    // The cells in use, players' pictures included, scaled to fit the page.
    QRect wall;
    for (int k = 0; k < std::clamp(m_nCells, 1, kCellCount); ++k) {
        wall |= m_rcCells[k];
    }
    wall.adjust(-kWallMargin, -kWallMargin, kWallMargin, kWallMargin);
    const QRect page = painter.viewport();
    const double scale = std::min(double(page.width()) / wall.width(), double(page.height()) / wall.height());
    painter.scale(scale, scale);
    render(&painter, QPoint(), QRegion(wall), QWidget::DrawChildren);
    return painter.end();
}

}  // namespace client::media
