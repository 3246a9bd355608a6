#pragma once
// Item delegate that shows a selected row in orange instead of the style's highlight.

#include <QColor>
#include <QStyledItemDelegate>

class MyCustomedTableRowView : public QStyledItemDelegate {
    Q_OBJECT
public:
    // A delegate for the rows of a list or table.
    explicit MyCustomedTableRowView(QObject* parent = nullptr);

    // Orange (255, 127, 0).
    static QColor selectionColor();

    // Fills a selected cell orange and outlines it with the painter's pen, then
    // draws the item without the style's selection highlight.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
