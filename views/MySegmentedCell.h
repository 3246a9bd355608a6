#pragma once
// A blue-on-grey segmented control: the selected segment blue, the others grey,
// white labels "Auto", "Horizontal", "Vertical", "Skew" by index.
//
// Segments share the width equally, separated by one-unit dividers inside a
// one-unit border; the first segment's fill reaches one unit further left and the
// last one's one unit further right, so the fills cover the border.

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class MySegmentedCell : public QWidget {
    Q_OBJECT
public:
    // A control with `count` segments, segment 0 selected.
    explicit MySegmentedCell(int count = 4, QWidget* parent = nullptr);

    // Number of segments.
    int segmentCount() const { return m_count; }
    // Changes the number of segments (at least 1); keeps the selection when it still exists.
    void setSegmentCount(int count);
    // Index of the selected segment, -1 for none.
    int selectedSegment() const { return m_selected; }

    // The default label of segment `index`: "Auto", "Horizontal", "Vertical", "Skew", else "".
    static QString labelForSegment(int index);
    // Replaces the default labels (an empty list restores them).
    void setLabels(const QStringList& labels);
    // The label drawn on segment `index`: the one set, else the default.
    QString segmentLabel(int index) const;
    // Frame of segment `index` in widget coordinates (empty for a bad index).
    QRect segmentFrame(int index) const;
    // Area filled for segment `index`: the frame, one unit wider to the left for
    // the first segment and to the right for the last.
    QRect segmentFillRect(int index) const;
    // Fill colour of segment `index`: blue when selected, grey otherwise.
    QColor segmentColor(int index) const;
    // Segment under `pos`, -1 for none.
    int segmentAt(const QPoint& pos) const;

    // Selected blue (59, 153, 252).
    static QColor selectedColor();
    // Unselected grey (113, 113, 113).
    static QColor unselectedColor();

    QSize sizeHint() const override;

public slots:
    // Selects segment `index` (-1 for none; other out-of-range values are ignored).
    void setSelectedSegment(int index);

signals:
    // The selection changed, by a click or through setSelectedSegment.
    void selectedSegmentChanged(int index);
    // The user clicked segment `index` (after it became selected).
    void segmentClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_count;
    int m_selected = 0;
    QStringList m_labels;
};
