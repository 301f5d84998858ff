// The colour list of the chat room window: a drop-down list whose items each
// carry a colour and are drawn as a swatch captioned with the item's text (the
// colour's name, or "custom"), white on dark swatches and black on light ones.
#pragma once

#include <QComboBox>
#include <QRect>
#include <string>

#include "client/chatwindow/markup/CharFormat.h"

class QPainter;

namespace client::chatwindow {

class COwnerDrawnedCombo : public QComboBox {
    Q_OBJECT
public:
    explicit COwnerDrawnedCombo(QWidget* parent = nullptr);
    ~COwnerDrawnedCombo() override;

    // Appends an item (UTF-8 text) with its colour; returns its index.
    int AddItem(const std::string& text, COLORREF colour);
    void SetItemColour(int index, COLORREF colour);
    // 0 for an index out of range.
    COLORREF GetItemColour(int index) const;
    std::string GetItemText(int index) const;
    // Selects the first item of that colour; when none has it, stores the
    // colour into the last item and selects that one. Nothing for an empty
    // list. Selecting this way emits no activation (as a program change).
    void SelectColour(COLORREF colour);

    // Draws one item: the swatch inside `rect` shrunk by 2, outlined with a
    // dashed black pen, and the centred caption `text`.
    static void DrawColourItem(QPainter* p, const QRect& rect, COLORREF colour, const QString& text);

protected:
    void paintEvent(QPaintEvent* e) override;
};

}  // namespace client::chatwindow
