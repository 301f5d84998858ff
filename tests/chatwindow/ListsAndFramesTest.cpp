// The colour list, the people list and the flat frames.
// Under the offscreen platform.
#include "tests/chatwindow/ChatWindowSupport.h"

using namespace chatwindowtest;

class ListsAndFramesTest : public QObject {
    Q_OBJECT

private slots:
    void selectColourCases();
    void colourItemDrawing();
    void swatchesCarryTheirColourNameVisibly_data();
    void swatchesCarryTheirColourNameVisibly();
    void peopleListSortsAndFinds();
    void flatFramesPaintTheirMargins();
};

// ---------------------------------------------------------------------------

void ListsAndFramesTest::selectColourCases() {
    chatwindow::COwnerDrawnedCombo empty;
    empty.SelectColour(0x123456);
    QCOMPARE(empty.count(), 0);

    chatwindow::CChatTextDlg dlg;
    dlg.InitControls();
    chatwindow::COwnerDrawnedCombo& c = dlg.m_colourCombo;
    // A preset value: its first item, even though "custom" holds it too.
    c.SelectColour(chatwindow::s_textColours[15]);
    QCOMPARE(c.currentIndex(), 15);
    c.SelectColour(0);
    QCOMPARE(c.currentIndex(), 0);
    // A new value goes into "custom", which keeps its caption.
    c.SelectColour(0x010203);
    QCOMPARE(c.currentIndex(), 16);
    QCOMPARE(c.GetItemColour(16), chatwindow::COLORREF(0x010203));
    QCOMPARE(c.GetItemText(16), std::string("custom"));
    QCOMPARE(c.GetItemColour(15), chatwindow::s_textColours[15]);
    QCOMPARE(c.GetItemColour(99), chatwindow::COLORREF(0));
}

void ListsAndFramesTest::colourItemDrawing() {
    QImage img(80, 20, QImage::Format_RGB32);
    img.fill(Qt::gray);
    {
        QPainter p(&img);
        chatwindow::COwnerDrawnedCombo::DrawColourItem(&p, img.rect(), 0x000080, "Maroon");
    }
    QCOMPARE(PixelAt(img, 1, 10), QColor(Qt::gray));  // 2-pixel gap
    QCOMPARE(PixelAt(img, 4, 4), QColor(128, 0, 0));  // swatch in 0x00BBGGRR: red 128
    int white = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            white += PixelAt(img, x, y) == QColor(Qt::white);
    QVERIFY(white > 10);  // the caption
}

void ListsAndFramesTest::swatchesCarryTheirColourNameVisibly_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < 16; ++i)
        QTest::newRow(chatwindow::s_textColourNames[i]) << i;
}
void ListsAndFramesTest::swatchesCarryTheirColourNameVisibly() {
    QFETCH(int, index);
    chatwindow::CChatTextDlg dlg;
    dlg.InitControls();
    QCOMPARE(dlg.m_colourCombo.GetItemText(index), std::string(chatwindow::s_textColourNames[index]));
    QImage img(120, 20, QImage::Format_RGB32);
    img.fill(Qt::gray);
    {
        QPainter p(&img);
        chatwindow::COwnerDrawnedCombo::DrawColourItem(
            &p, img.rect(), chatwindow::s_textColours[index],
            QString::fromLatin1(chatwindow::s_textColourNames[index]));
    }
    // The caption stands out from its swatch, whatever the swatch's colour.
    const QColor fill = chatwindow::CAutoRichEditCtrl::ToQColor(chatwindow::s_textColours[index]);
    int caption = 0;
    for (int y = 4; y < img.height() - 4; ++y)
        for (int x = 4; x < img.width() - 4; ++x) {
            const QColor c = PixelAt(img, x, y);
            caption += std::abs(c.lightness() - fill.lightness()) > 80;
        }
    QVERIFY2(caption > 20, qPrintable(QString::number(caption)));
}

void ListsAndFramesTest::peopleListSortsAndFinds() {
    chatwindow::CPeopleListBox list;
    for (const char* n : {"   carl", "   Ann", "   bob", "  zed", "   bob"})
        list.AddString(n);
    QCOMPARE(list.GetCount(), 5);
    // letter case ignored, blanks count: a third blank sorts before "z"
    QCOMPARE(list.GetText(0), std::string("   Ann"));
    QCOMPARE(list.GetText(1), std::string("   bob"));
    QCOMPARE(list.GetText(3), std::string("   carl"));
    QCOMPARE(list.GetText(4), std::string("  zed"));
    QCOMPARE(list.FindStringExact(-1, "   BOB"), 1);
    QCOMPARE(list.FindStringExact(1, "   bob"), 2);
    QCOMPARE(list.FindStringExact(-1, "   bo"), -1);
    QCOMPARE(list.FindStringExact(-1, "bob"), -1);
    QVERIFY(list.DeleteString(1));
    QVERIFY(!list.DeleteString(9));
    QCOMPARE(list.GetCount(), 4);
    QCOMPARE(list.GetText(9), std::string());
    list.ResetContent();
    QCOMPARE(list.GetCount(), 0);
    QCOMPARE(list.FindStringExact(-1, "x"), -1);
}

void ListsAndFramesTest::flatFramesPaintTheirMargins() {
    const QColor frame = chatwindow::CAutoRichEditCtrl::ToQColor(chatwindow::kFrameColour);
    QCOMPARE(frame, QColor(21, 50, 255));
    chatwindow::CChatInPutEdit input;
    input.resize(120, 30);
    chatwindow::CPeopleListBox people;
    people.resize(80, 60);
    const QImage in = input.grab().toImage();
    for (QPoint p : {QPoint(0, 0), QPoint(4, 15), QPoint(119, 29), QPoint(60, 4), QPoint(115, 25)}) {
        QCOMPARE(PixelAt(in, p.x(), p.y()), frame);
    }
    QCOMPARE(PixelAt(in, 6, 15), QColor(Qt::white));
    const QImage pl = people.grab().toImage();
    QCOMPARE(PixelAt(pl, 40, 0), frame);
    QVERIFY(PixelAt(pl, 40, 1) != frame);
    QCOMPARE(PixelAt(pl, 1, 30), frame);
    QVERIFY(PixelAt(pl, 2, 30) != frame);
    QCOMPARE(PixelAt(pl, 78, 30), frame);
    QCOMPARE(PixelAt(pl, 40, 58), frame);
    QVERIFY(PixelAt(pl, 40, 57) != frame);
}

QTEST_MAIN(ListsAndFramesTest)
#include "ListsAndFramesTest.moc"
