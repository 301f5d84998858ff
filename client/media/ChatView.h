// The client's main view: a fixed wall of 15 video cells, 3 rows of 5. The chat
// manager places one player per watched chatter in a cell (the cell shrunk by 15
// pixels on every side) and sets m_nCells; the view draws a frame around each cell
// in use. Players paint themselves.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

class QPainter;
class QPrinter;

namespace client {

class CChatView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCellCount = 15;
    static constexpr int kFrameWidth = 15;  // thickness of a frame piece

    explicit CChatView(QWidget* parent = nullptr);

    // Copies cell nIndex (0..14): 190 x 190 pixels at row nIndex / 5, column nIndex % 5;
    // an empty rectangle for any other index.
    void GetCellRect(int nIndex, QRect& rc) const;
    // Draws the four frame pieces at the view's device pixel ratio; again on every call,
    // replacing the earlier ones.
    void OnInitialUpdate();
    // Draws the frames of cells 0..m_nCells-1, as on screen.
    void OnDraw(QPainter* pDC) const;
    // The print command: asks for a printer and prints the wall.
    void OnFilePrint();
    // Prints the wall, with the pictures the players show, fitted to the page.
    bool Print(QPrinter* pPrinter);

    // Cells whose frame is drawn; set by the chat manager, then update() the view.
    int m_nCells = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutCells();
    void DrawFramePieces(qreal dpr);
    QRect m_rcCells[kCellCount];
    QImage m_bmpLeft, m_bmpRight, m_bmpTop, m_bmpBottom;
};

}  // namespace client
