#include "MyCustomedTableRowView.h"

#include <QPainter>

MyCustomedTableRowView::MyCustomedTableRowView(QObject* parent) : QStyledItemDelegate(parent) {}

QColor MyCustomedTableRowView::selectionColor() { return QColor(255, 127, 0); }

void MyCustomedTableRowView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem plain(option);
    if (option.state & QStyle::State_Selected) {
        painter->save();
        painter->fillRect(option.rect, selectionColor());
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        // The text stays readable on orange; the style must not paint its highlight.
        plain.state &= ~QStyle::State_Selected;
        plain.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
    }
    QStyledItemDelegate::paint(painter, plain, index);
}
