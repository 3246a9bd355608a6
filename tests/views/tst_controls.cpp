// The dark style's controls and scroll bars.

#include "MyCustomedSliderCell.h"
#include "MyCustomedTableRowView.h"
#include "MyNORespondTextField.h"
#include "MyScrollers.h"
#include "MySegmentedCell.h"
#include "MyTitleView.h"
#include "ViewsTestSupport.h"

#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QHeaderView>
#include <QtTest>

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills a table for the slot named without the suffix, which then runs once per row. QFETCH
// looks columns up by name and type, so both must agree with addColumn. The widgets are checked in
// two ways, through their geometry functions and through the pixels of a screenshot.
class TestControls : public QObject {
    Q_OBJECT
private slots:
    void clickThroughLabel_data();
    void clickThroughLabel();
    void segmentWidths_data();
    void segmentWidths();
    void selectedSegmentPaintsBlue();
    void segmentClicks();
    void sliderFill_data();
    void sliderFill();
    void sliderPaintsOrangeUpToTheValue();
    void selectedRowIsOrange();
    void titleBand();
    void darkScrollers();
};

void TestControls::clickThroughLabel_data() {
    QTest::addColumn<bool>("clickThrough");
    QTest::newRow("click-through label") << true;
    QTest::newRow("plain label blocks") << false;  // shows that the click really hits the label
}

// Button and label share one geometry and the label is raised, so the label covers the button
// entirely. The click at (100, 50) falls on the centre of both, and the button hears it only if
// the label lets it pass.
void TestControls::clickThroughLabel() {
    QFETCH(bool, clickThrough);
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("Behind"), &window);
    button->setGeometry(20, 20, 160, 60);
    QLabel* label = clickThrough ? new MyNORespondTextField(QStringLiteral("over"), &window)
                                 : new QLabel(QStringLiteral("over"), &window);
    label->setGeometry(20, 20, 160, 60);
    label->raise();
    window.show();
    // The click below goes to the native window, and windowHandle() is null until that window has
    // been created, so the window must be shown first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(button, &QPushButton::clicked);
    // Through the window, so that hit testing picks the receiver.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
    QCOMPARE(clicked.count(), clickThrough ? 1 : 0);
}

// Expected frame widths follow from the layout checked below: one unit at each end and one between
// neighbours leave width - count - 1 for the frames. 205 gives 200, or 50 each; 208 gives 203, or
// three of 51 and one of 50; 100 gives 96, or 32 each; 61 gives 58, or 29 each.
void TestControls::segmentWidths_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("width");
    QTest::newRow("four, even") << 4 << 205;
    QTest::newRow("four, remainder") << 4 << 208;
    QTest::newRow("three") << 3 << 100;
    QTest::newRow("two") << 2 << 61;
}

void TestControls::segmentWidths() {
    QFETCH(int, count);
    QFETCH(int, width);
    MySegmentedCell control(count);
    control.resize(width, 24);
    int minW = INT_MAX, maxW = 0;
    for (int i = 0; i < count; ++i) {
        const QRect frame = control.segmentFrame(i);
        const QRect fill = control.segmentFillRect(i);
        minW = std::min(minW, frame.width());
        maxW = std::max(maxW, frame.width());
        QCOMPARE(fill.top(), frame.top());
        QCOMPARE(fill.height(), frame.height());
        // The outer segments also paint the one-unit margin beside them, the first to its left and
        // the last to its right, while inner fills equal their frames. This needs at least two
        // segments, as a single one would be first and last at once.
        if (i == 0) {
            QCOMPARE(fill.left(), frame.left() - 1);
            QCOMPARE(fill.width(), frame.width() + 1);
        } else if (i == count - 1) {
            QCOMPARE(fill.left(), frame.left());
            QCOMPARE(fill.width(), frame.width() + 1);  // the last one is one unit wider
        } else {
            QCOMPARE(fill, frame);
        }
        // QRect::right() is left + width - 1, the last column inside, so adding 2 leaves exactly
        // one free column between neighbours.
        if (i > 0)
            QCOMPARE(frame.left(), control.segmentFrame(i - 1).right() + 2);  // one-unit divider
    }
    // A remainder has to be spread one unit at a time. Giving all 3 spare units of the 208 row to
    // one segment would make it 53 against 50.
    QVERIFY(maxW - minW <= 1);
    // The fills reach both edges of the control.
    QCOMPARE(control.segmentFillRect(0).left(), 0);
    QCOMPARE(control.segmentFillRect(count - 1).right(), width - 1);
    // An index one past the end gives a null rectangle.
    QVERIFY(control.segmentFrame(count).isNull());
}

void TestControls::selectedSegmentPaintsBlue() {
    MySegmentedCell control(4);
    control.resize(300, 24);
    QSignalSpy changed(&control, &MySegmentedCell::selectedSegmentChanged);
    control.setSelectedSegment(2);
    QCOMPARE(changed.count(), 1);
    // An index outside the control is ignored and the earlier selection stays, so the screenshot
    // below still shows segment 2 selected.
    control.setSelectedSegment(7);  // no such segment
    QCOMPARE(control.selectedSegment(), 2);
    const QImage shot = screenshot(control);
    for (int i = 0; i < 4; ++i) {
        const QRect frame = control.segmentFrame(i);
        const QColor expected =
            i == 2 ? MySegmentedCell::selectedColor() : MySegmentedCell::unselectedColor();
        QCOMPARE(control.segmentColor(i), expected);
        QCOMPARE(shot.pixelColor(frame.left() + 1, 1), expected);  // a corner, clear of the label
        QCOMPARE(shot.pixelColor(frame.right(), frame.bottom()), expected);
    }
    // The margin columns at both ends lie outside the frames checked in the loop, so their colour
    // is tested separately.
    QCOMPARE(shot.pixelColor(control.segmentFillRect(3).right(), 5),
             MySegmentedCell::unselectedColor());
    QCOMPARE(shot.pixelColor(0, 5), MySegmentedCell::unselectedColor());

    const QStringList labels{"Auto", "Horizontal", "Vertical", "Skew", ""};
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(MySegmentedCell::labelForSegment(i), labels[i]);
    QCOMPARE(MySegmentedCell::labelForSegment(-1), QString());
    QCOMPARE(control.segmentLabel(2), QStringLiteral("Vertical"));
    control.setLabels({"Combined", "Fine"});
    QCOMPARE(control.segmentLabel(1), QStringLiteral("Fine"));
    QCOMPARE(control.segmentLabel(2), QString());
    // An empty list brings the built-in labels back, whereas a list shorter than the control
    // leaves the remaining segments blank.
    control.setLabels({});
    QCOMPARE(control.segmentLabel(3), QStringLiteral("Skew"));
    // White label text somewhere in the selected segment: a pixel most of the
    // way from the fill to white (thin stems of some fonts cover no pixel whole).
    const QRect frame = control.segmentFrame(2);
    // The screenshot predates the label changes above, so segment 2 still shows its built-in label
    // in it.
    const QColor fill = MySegmentedCell::selectedColor();
    bool white = false;
    for (int y = frame.top(); y <= frame.bottom() && !white; ++y)
        for (int x = frame.left(); x <= frame.right() && !white; ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Red has to cover three quarters of the way from the fill to 255: a fill with red 55
            // would need at least 205. Green and blue may not fall below the fill, apart from 2
            // levels of slack in blue, so a merely redder pixel does not count as text.
            white = c.red() - fill.red() >= (255 - fill.red()) * 3 / 4 &&
                    c.green() >= fill.green() && c.blue() >= fill.blue() - 2;
        }
    QVERIFY(white);
}

void TestControls::segmentClicks() {
    MySegmentedCell control(4);
    control.resize(200, 24);
    QSignalSpy clicked(&control, &MySegmentedCell::segmentClicked);
    // Clicks the segment's own centre as reported by the control, so the test holds for any
    // division of the width. Exactly one signal may follow, carrying the index of the clicked
    // segment.
    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, control.segmentFrame(3).center());
    QCOMPARE(control.selectedSegment(), 3);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.at(0).at(0).toInt(), 3);
    QCOMPARE(control.segmentAt(control.segmentFrame(1).center()), 1);
}

// The track is 8 units shorter than the widget, and the fill is its share (value - minimum) /
// (maximum - minimum). Half way: (108 - 8) * 50 / 100 = 50. Negative range: (58 - 8) * 10 / 20 =
// 25. Offset range: (88 - 8) * 10 / 40 = 20. The empty range would divide by zero and has to give
// 0.
void TestControls::sliderFill_data() {
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("filled");
    QTest::newRow("at minimum") << 0 << 100 << 0 << 200 << 0.0;
    QTest::newRow("at maximum") << 0 << 100 << 100 << 200 << 192.0;
    QTest::newRow("half way") << 0 << 100 << 50 << 108 << 50.0;
    QTest::newRow("negative range") << -10 << 10 << 0 << 58 << 25.0;
    QTest::newRow("quarter, offset range") << 20 << 60 << 30 << 88 << 20.0;
    QTest::newRow("empty range") << 5 << 5 << 5 << 100 << 0.0;
}

void TestControls::sliderFill() {
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(int, width);
    QFETCH(double, filled);
    MyCustomedSliderCell slider;
    slider.setRange(minimum, maximum);
    slider.setValue(value);
    slider.resize(width, 22);
    // QCOMPARE compares doubles with a relative tolerance, which shrinks to nothing at 0.0, so the
    // rows expecting no fill need an exact zero.
    QCOMPARE(slider.filledWidth(), filled);
    QCOMPARE(slider.filledRect().width(), filled);
    QCOMPARE(slider.filledRect().left(), slider.trackRect().left());
    QCOMPARE(slider.trackRect().height(), 5.0);
}

void TestControls::sliderPaintsOrangeUpToTheValue() {
    MyCustomedSliderCell slider;
    slider.setRange(0, 100);
    slider.resize(208, 22);
    // Takes a new screenshot on each call, so it sees the value set just before. Only exact
    // matches along the middle row of the track count; blended edge pixels are left out.
    auto orangeColumns = [&slider] {
        const QImage shot = screenshot(slider);
        const int y = qRound(slider.trackRect().center().y());
        int n = 0;
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y) == MyCustomedSliderCell::fillColor())
                ++n;
        return n;
    };
    slider.setValue(0);
    QCOMPARE(orangeColumns(), 0);
    slider.setValue(50);
    const int half = orangeColumns();
    // A width of 208 gives a track of 200, half of which is 100 columns. The lower limit allows
    // for columns at the ends of the fill that are blended or painted over.
    QVERIFY2(half > 80 && half <= 100, qPrintable(QString::number(half)));  // ends near 4 + 100
}

void TestControls::selectedRowIsOrange() {
    QStandardItemModel model(3, 1);
    // The model takes ownership of its items.
    for (int r = 0; r < 3; ++r)
        model.setItem(r, 0, new QStandardItem(QStringLiteral("photo %1.jpg").arg(r)));
    QTableView table;
    table.setModel(&model);
    // A view does not own its delegate, so the table is passed as parent to delete it. The model
    // is not owned either; declared before the table, it outlives it.
    table.setItemDelegate(new MyCustomedTableRowView(&table));
    // The only column then fills the viewport, which leaves empty space right of the short names
    // for the colour probes below.
    table.horizontalHeader()->setStretchLastSection(true);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.resize(300, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    table.selectRow(1);
    // visualRect() answers in viewport coordinates, so the viewport is captured and not the table,
    // whose headers would shift every position.
    const QImage shot = screenshot(*table.viewport());
    const QRect selected = table.visualRect(model.index(1, 0));
    const QRect other = table.visualRect(model.index(0, 0));
    // Four pixels in from the right edge is clear of the text and shows the row's background
    // alone.
    const QPoint inside(selected.right() - 4, selected.center().y());
    QCOMPARE(shot.pixelColor(inside), MyCustomedTableRowView::selectionColor());
    QVERIFY(shot.pixelColor(QPoint(other.right() - 4, other.center().y())) !=
            MyCustomedTableRowView::selectionColor());
}

void TestControls::titleBand() {
    MyTitleView title;
    QCOMPARE(title.windowTitleText(), QStringLiteral("Velmora"));
    title.setWindowTitleText(QStringLiteral("beach.nef"));
    QCOMPARE(title.windowTitleText(), QStringLiteral("beach.nef"));
    title.resize(300, title.sizeHint().height());
    const QImage shot = screenshot(title);
    QCOMPARE(shot.pixel(20, title.height() - 2), MyTitleView::bandColor().rgb());
    // The title is light text centred on the band. Whatever face the system maps
    // the label font to, its strokes come out far lighter than the band (a thin
    // face may never reach pure white once smoothed), and only near the centre.
    const int band = MyTitleView::bandColor().lightness();
    // Returns the greatest lightness in columns x0 up to but not including x1, over the full
    // height. One light pixel is enough to raise it, so a result equal to the band's lightness
    // means that nothing lighter was drawn there.
    auto lightest = [&](int x0, int x1) {
        int most = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < title.height(); ++y)
                most = std::max(most, shot.pixelColor(x, y).lightness());
        return most;
    };
    // The threshold is midway between band and white: a band of lightness 55 would need a pixel
    // above 155.
    QVERIFY2(lightest(100, 200) > (band + 255) / 2, "no title text in the middle of the band");
    QCOMPARE(lightest(12, 60), band);  // short title: nothing drawn near the ends
    QCOMPARE(lightest(240, 288), band);
}

void TestControls::darkScrollers() {
    MyVerticalScroller bar;
    bar.setRange(0, 300);
    bar.setPageStep(100);
    bar.resize(12, 200);
    QCOMPARE(bar.orientation(), Qt::Vertical);
    QCOMPARE(MyHorizontalScroller().orientation(), Qt::Horizontal);
    // The knob is drawn 2 units inside its rectangle on all sides: 12 - 4 = 8 wide and 50 - 4 = 46
    // high, starting at (2, 42).
    QCOMPARE(MyScrollerStyle::knobDrawRect(QRectF(0, 40, 12, 50)), QRectF(2, 42, 8, 46));
    // The knob's share is page / (range + page) = 100 / 400, so it takes about 50 of the 200 rows.
    // Row 25 is near its middle, and row 150 is well below it.
    const QImage shot = screenshot(bar);
    // Value 0: the knob (a quarter of the bar) at the top, the slot grey below it.
    QCOMPARE(shot.pixelColor(6, 25), MyScrollerStyle::knobColor());
    QCOMPARE(shot.pixelColor(6, 150), MyScrollerStyle::slotColor());
    QCOMPARE(shot.pixelColor(0, 25), MyScrollerStyle::slotColor());  // knob inset from the edge
    // No arrow buttons: clicking the track below the knob pages down.
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(6, 190));
    QVERIFY(bar.value() > 0);
}

// Supplies main() and creates the application object before any test runs, as widgets cannot be
// built without one. The moc output follows because the Q_OBJECT class is defined in a source
// file, and it needs the full class definition above it.
QTEST_MAIN(TestControls)
#include "tst_controls.moc"
