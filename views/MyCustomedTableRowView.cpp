#include "MyCustomedTableRowView.h"

#include <QPainter>

MyCustomedTableRowView::MyCustomedTableRowView(QObject* parent) : QStyledItemDelegate(parent) {}

QColor MyCustomedTableRowView::selectionColor() {
    return QColor(255, 127, 0);
}

void MyCustomedTableRowView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem plain(option);
    if (option.state & QStyle::State_Selected) {
        painter->save();
        painter->fillRect(option.rect, selectionColor());
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        // The style must not paint its highlight or focus tint over the orange;
        // the text takes the highlighted-text colour to stay readable.
        plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        plain.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
    }
    QStyledItemDelegate::paint(painter, plain, index);
}
