/*
 * Stores a colour with each combo item and paints it as a captioned swatch. The drop-down's
 * delegate and the closed control's paintEvent both end in DrawColourItem, so the two look alike.
 * The colour lives in the item data under a role of its own, which AddItem and SetItemColour write
 * and the painting and SelectColour read.
 */
#include "client/chatwindow/OwnerDrawnedCombo.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStylePainter>
#include <QStyledItemDelegate>

#include "client/chatwindow/AutoRichEditCtrl.h"
#include "client/chatwindow/TextConvert.h"

namespace client::chatwindow {

namespace {

constexpr int kColourRole = Qt::UserRole + 1;
constexpr int kItemHeight = 20;

// Draws the drop-down's items the same way as the selection field.
class CColourItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!index.isValid()) {
            return;
        }
        // The swatch leaves a 2-pixel border uncovered, so the background is filled first.
        // Selected items get the same fill, without a highlight.
        p->fillRect(option.rect, option.palette.base());
        COwnerDrawnedCombo::DrawColourItem(p, option.rect, index.data(kColourRole).toUInt(),
                                           index.data(Qt::DisplayRole).toString());
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The fixed height keeps the rows equal although the two caption fonts differ in size.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight);
    }
};

// White on dark swatches, black on light ones (white, cyan, violet, ...), so
// that every caption can be read.
QColor CaptionColour(COLORREF colour) {
    // The weights add up to 1000, so the result stays within 0 to 255. Cyan gives 178 and a black
    // caption, pure blue gives 29 and a white one.
    const int luma = (299 * RedOf(colour) + 587 * GreenOf(colour) + 114 * BlueOf(colour)) / 1000;
    return luma > 150 ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace

COwnerDrawnedCombo::COwnerDrawnedCombo(QWidget* parent) : QComboBox(parent) {
    // The combo is the delegate's parent and so deletes it.
    setItemDelegate(new CColourItemDelegate(this));
    setMaxVisibleItems(17);
    setToolTip(tr("Text colour"));
}

COwnerDrawnedCombo::~COwnerDrawnedCombo() = default;

int COwnerDrawnedCombo::AddItem(const std::string& text, COLORREF colour) {
    addItem(FromUtf8(text));
    const int index = count() - 1;
    SetItemColour(index, colour);
    return index;
}

void COwnerDrawnedCombo::SetItemColour(int index, COLORREF colour) {
    if (index >= 0 && index < count()) {
        // Stored as uint because the readers take it back with toUInt().
        setItemData(index, QVariant::fromValue<uint>(colour), kColourRole);
        if (index == currentIndex()) {
            update();
        }
    }
}

COLORREF COwnerDrawnedCombo::GetItemColour(int index) const {
    if (index < 0 || index >= count()) {
        return 0;
    }
    return itemData(index, kColourRole).toUInt();
}

std::string COwnerDrawnedCombo::GetItemText(int index) const {
    return ToUtf8(itemText(index));
}

void COwnerDrawnedCombo::SelectColour(COLORREF colour) {
    const int n = count();
    if (n == 0) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (GetItemColour(i) == colour) {
            setCurrentIndex(i);
            return;
        }
    }
    // The last item serves as the slot for colours not in the list. Each unlisted colour
    // overwrites the one before it there, while the item's text stays.
    SetItemColour(n - 1, colour);
    setCurrentIndex(n - 1);
    update();
}

void COwnerDrawnedCombo::DrawColourItem(QPainter* p, const QRect& rect, COLORREF colour,
                                        const QString& text) {
    // The painter belongs to the caller, who gets it back with its own pen, brush and font.
    p->save();
    const QRect swatch = rect.adjusted(2, 2, -2, -2);
    p->setBrush(CAutoRichEditCtrl::ToQColor(colour));
    QPen pen(Qt::black, 1, Qt::DashLine);
    p->setPen(pen);
    // The pen runs inside the swatch's last pixel row and column.
    p->drawRect(swatch.adjusted(0, 0, -1, -1));

    // The comparison is exact, so the item must be spelled this way, in lower case, to get the
    // other font.
    const bool custom = text == QStringLiteral("custom");
    const QString caption = text;
    QFont font(custom ? QStringLiteral("Times New Roman") : QStringLiteral("Arial Black"));
    font.setPointSize(custom ? 10 : 8);
    if (!custom) {
        font.setWeight(QFont::Black);  // where Arial Black is missing, the substitute looks the part
    }
    p->setFont(font);
    const QFontMetrics fm(font);
    const QSize need(fm.horizontalAdvance(caption), fm.height());
    // Half the spare room goes to each side: a 40-wide caption in a 100-wide swatch gets dx 30. A
    // caption that is too wide makes dx negative, which widens the rectangle beyond the swatch and
    // keeps the text centred.
    const int dx = (swatch.width() - need.width()) / 2;
    const int dy = (swatch.height() - need.height()) / 2;
    const QRect textRect = swatch.adjusted(dx, dy, -dx, -dy);
    p->setPen(CaptionColour(colour));
    p->setBackgroundMode(Qt::TransparentMode);
    p->drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, caption);
    p->restore();
}

void COwnerDrawnedCombo::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // The style supplies just the control itself; text and icon are emptied because DrawColourItem
    // paints the field's content.
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    const int index = currentIndex();
    // An empty list or no selection has index -1 and shows the bare control.
    if (index < 0 || index >= count()) {
        return;
    }
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    DrawColourItem(&painter, field, GetItemColour(index), itemText(index));
}

}  // namespace client::chatwindow
