// The client's main view: the wall of up to 15 video cells. Cells keep a 4:3 picture
// with a name strip under it, grow with the window and reflow into as many columns as
// fit the cells in use. The chat manager places one player per watched chatter in a
// cell (the cell shrunk by 15 pixels on every side) and sets m_nCells; the view draws a
// frame around each cell in use, highlighted while that cell's chatter speaks, and
// keeps the players in their cells when the layout changes. Players paint themselves.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QPainter;
class QPrinter;

namespace client::media {

class CChatView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCellCount = 15;
    static constexpr int kFrameWidth = 15;        // thickness of a frame piece
    static constexpr int kCellGap = 5;            // between cells
    static constexpr int kWallMargin = 10;        // around the wall
    static constexpr int kMinPictureWidth = 160;  // cells shrink no further; the wall is clipped
    static constexpr int kNameStripHeight = 22;   // under the picture, inside the player

    explicit CChatView(QWidget* parent = nullptr);

    // Copies cell nIndex (0..14) of the current layout; an empty rectangle for any
    // other index. Cells past m_nCells continue the grid.
    void GetCellRect(int nIndex, QRect& rc) const;
    // The cell whose inside (the cell shrunk by kFrameWidth) is `rc`, or -1.
    int CellIndexOf(const QRect& rc) const;
    // Columns of the current layout.
    int Columns() const { return m_nColumns; }
    // Sets m_nCells and lays the wall out for that many cells.
    void SetCellCount(int cells);
    // Keeps `widget` in cell nIndex: placed inside its frame now and after every change
    // of the layout. A widget is in one cell at most.
    void PlaceInCell(QWidget* widget, int nIndex);

    // Draws the four frame pieces at the view's device pixel ratio; again on every call,
    // replacing the earlier ones.
    void OnInitialUpdate();
    // Draws the frames of cells 0..m_nCells-1, as on screen.
    void OnDraw(QPainter* pDC) const;
    // The print command: asks for a printer and prints the wall.
    void OnFilePrint();
    // Prints the wall, with the pictures the players show, fitted to the page.
    bool Print(QPrinter* pPrinter);

    // Cells whose frame is drawn; set by the chat manager (SetCellCount), then update().
    int m_nCells = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutCells();
    void EnsureLayout() const;
    void DrawFramePieces(qreal dpr);
    bool IsSpeaking(int nIndex) const;
    QRect m_rcCells[kCellCount];
    QPointer<QWidget> m_cellWidgets[kCellCount];
    int m_nColumns = 1;
    int m_nLaidOutFor = -1;  // m_nCells the layout was made for
    QSize m_laidOutSize;
    QImage m_bmpLeft, m_bmpRight, m_bmpTop, m_bmpBottom;
};

}  // namespace client::media
