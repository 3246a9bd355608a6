/*
 * Turns dragged local files into paths, asks the controller whether it wants them, and paints the
 * dashed areas that invite a drop. The drop widgets and PaneDropFilter share acceptFileDrag() for
 * a drag and deliverFileDrop() for the drop, so they answer alike. The hover flag kept by the
 * enter, leave and drop handlers is what both paintEvent() methods read to choose their colours.
 */
#include "DropViews.h"

#include "MainWindowController.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace {

// URLs that are not local files are skipped: one web link dragged with two files yields two paths.
// An empty list means there is nothing to open.
QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

void drawDashedFrame(QPainter& p, const QRectF& r, bool hovering, qreal radius) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(hovering ? QColor(255, 127, 0, 28) : QColor(255, 255, 255, 8));
    QPen pen(hovering ? QColor(255, 127, 0) : QColor(110, 110, 110), 1.5, Qt::DashLine);
    // The pattern counts in pen widths, so at 1.5 pixels the dashes are 7.5 pixels long and the
    // gaps 6.
    pen.setDashPattern({5, 4});
    p.setPen(pen);
    // Half of the pen, 0.75 pixel, lies outside the path; the inset of 1 keeps it from being
    // clipped at the widget's edge.
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
}

}  // namespace

DropTargetBase::DropTargetBase(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
}

namespace {

bool acceptFileDrag(QDropEvent* event, MainWindowController* delegate) {
    const QStringList paths = localPaths(event->mimeData());
    // The delegate is held in a QPointer, so it arrives as null once the controller is destroyed,
    // and the drag is then refused.
    if (paths.isEmpty() || !delegate || !delegate->judgeWhetherAcceptDrop(paths)) {
        event->ignore();
        return false;
    }
    // Copy tells the drag source to keep its files; after a move it might remove the originals.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// The controller's judgement is not asked for again, since Qt delivers a drop only where the drag
// before it was accepted.
bool deliverFileDrop(QDropEvent* event, MainWindowController* delegate) {
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return false;
    }
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (delegate)
        delegate->openFilesWithURLArray(urls);
    return true;
}

}  // namespace

void DropTargetBase::dragEnterEvent(QDragEnterEvent* event) {
    m_hovering = acceptFileDrag(event, m_delegate);
    update();
}

void DropTargetBase::dragLeaveEvent(QDragLeaveEvent* event) {
    m_hovering = false;
    update();
    QWidget::dragLeaveEvent(event);
}

void DropTargetBase::dropEvent(QDropEvent* event) {
    // No leave event follows a drop, so the highlight has to be cleared here.
    m_hovering = false;
    update();
    deliverFileDrop(event, m_delegate);
}

PaneDropFilter::PaneDropFilter(QWidget* pane, MainWindowController* delegate)
    : QObject(pane), m_delegate(delegate) {
    pane->setAcceptDrops(true);
    pane->installEventFilter(this);
}

bool PaneDropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        // Drag enter and drag move events both derive from QDropEvent, so one cast serves both.
        acceptFileDrag(static_cast<QDropEvent*>(event), m_delegate);
        return true;
    case QEvent::Drop:
        deliverFileDrop(static_cast<QDropEvent*>(event), m_delegate);
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

UZDragDropView::UZDragDropView(QWidget* parent) : DropTargetBase(parent) {}

void UZDragDropView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawDashedFrame(p, rect(), isDragHovering(), 14);

    // A picture glyph with an arrow into it.
    const QPointF c(width() / 2.0, height() / 2.0 - 26);
    const QColor glyph = isDragHovering() ? QColor(255, 127, 0) : QColor(150, 150, 150);
    p.setPen(QPen(glyph, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The glyph and the two lines of text span c.y() - 20 to c.y() + 80, which is why c sits 26
    // above the middle. In a view 300 high, c.y() is 124, the frame covers 104 to 148 and the text
    // 158 to 204.
    const QRectF frame(c.x() - 30, c.y() - 20, 60, 44);
    p.drawRoundedRect(frame, 6, 6);
    QPainterPath hills;
    hills.moveTo(frame.left() + 6, frame.bottom() - 8);
    hills.lineTo(frame.left() + 22, frame.bottom() - 24);
    hills.lineTo(frame.left() + 34, frame.bottom() - 13);
    hills.lineTo(frame.left() + 42, frame.bottom() - 20);
    hills.lineTo(frame.right() - 6, frame.bottom() - 8);
    p.drawPath(hills);
    p.setBrush(glyph);
    p.drawEllipse(QPointF(frame.right() - 14, frame.top() + 12), 4, 4);

    p.setPen(QColor(225, 225, 225));
    QFont f = font();
    f.setPixelSize(17);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(0, c.y() + 34, width(), 26), Qt::AlignCenter, tr("Drop photos here"));
    f.setPixelSize(12);
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor(140, 140, 140));
    p.drawText(QRectF(0, c.y() + 60, width(), 20), Qt::AlignCenter,
               tr("or click Open to choose images to denoise"));
}

MyRoundBackgroundView::MyRoundBackgroundView(QWidget* parent) : DropTargetBase(parent) {
    setMinimumHeight(56);
}

void MyRoundBackgroundView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawDashedFrame(p, rect(), isDragHovering(), 10);
    p.setPen(isDragHovering() ? QColor(255, 160, 70) : QColor(140, 140, 140));
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, tr("Drop images here to add them to the list"));
}
