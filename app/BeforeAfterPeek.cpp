/*
 * Lays a snapshot of the left pane over the right one for as long as a key is held. A press that
 * takesKey() accepts is noted in m_heldKey and leads to showOriginal(); the release of that key, a
 * deactivated main window or a resized right pane leads to showResult(). m_caption holds the right
 * pane's own caption text while "Original" stands in its place, and is empty otherwise.
 */
#include "BeforeAfterPeek.h"

#include "MainWindowController.h"
#include "MyNORespondTextField.h"
#include "PaneZoomSync.h"
#include "ResultVariantChooser.h"
#include "SWCenteringClipView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QAbstractSpinBox>
#include <QTextEdit>

BeforeAfterPeek::BeforeAfterPeek(MainWindowController& c) : QObject(&c), m_c(c) {
    m_overlay = new QLabel(m_c.paneZoom()->result().clip);
    m_overlay->setObjectName(QStringLiteral("beforeAfterOverlay"));
    // Mouse events pass through to the pane underneath, which keeps working while covered.
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlay->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_overlay->hide();
    // A filter on the application sees key events whichever widget has the focus.
    qApp->installEventFilter(this);
    m_c.paneZoom()->result().clip->installEventFilter(this);
}

bool BeforeAfterPeek::isShowingOriginal() const {
    // Also false while the pane itself is hidden, since isVisible() needs all ancestors shown.
    return m_overlay && m_overlay->isVisible();
}

bool BeforeAfterPeek::takesKey(int key) const {
    if (key != Qt::Key_Space && key != Qt::Key_Backslash)
        return false;
    if (!m_overlay || !m_c.dataSource() || QApplication::activeWindow() != m_c.window())
        return false;
    // This may be null; the casts then give null too, and the key is taken.
    QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
        qobject_cast<QAbstractSpinBox*>(focus))
        return false;
    if (key == Qt::Key_Space && qobject_cast<QAbstractButton*>(focus))
        return false;
    return true;
}

void BeforeAfterPeek::showOriginal() {
    QWidget* left = m_c.paneZoom()->original().clip;
    QWidget* right = m_c.paneZoom()->result().clip;
    if (!left || !right || !m_overlay || !m_c.dataSource())
        return;
    // Both panes sit at the same scale and origin: the left pane's pixels are
    // what the right pane would show of the original.
    m_overlay->setPixmap(left->grab());
    // The overlay is a child of this pane, so the pane's rect() is already in the overlay's
    // coordinates.
    m_overlay->setGeometry(right->rect());
    m_overlay->raise();
    m_overlay->show();
    // Saved once per showing: a second call would otherwise store "Original" as the text to put
    // back.
    if (m_caption.isEmpty()) {
        m_caption = m_c.resultVariant()->caption()->text();
        m_c.resultVariant()->caption()->setText(tr("Original"));
        m_c.resultVariant()->caption()->adjustSize();
    }
}

void BeforeAfterPeek::showResult() {
    // Reset even when the key is still down, so its later release no longer matches and goes on to
    // the focused widget.
    m_heldKey = 0;
    if (m_overlay) {
        m_overlay->hide();
        m_overlay->clear();
    }
    if (!m_caption.isEmpty()) {
        m_c.resultVariant()->caption()->setText(m_caption);
        m_c.resultVariant()->caption()->adjustSize();
        m_caption.clear();
    }
}

bool BeforeAfterPeek::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!takesKey(key->key()))
            break;
        // A repeat cannot bring the original back after a resize ended it with the key still down.
        // Repeats are swallowed all the same, so the focused widget does not act on them.
        if (!key->isAutoRepeat() && m_heldKey == 0) {
            m_heldKey = key->key();
            showOriginal();
        }
        return true;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Compared with the held key and not passed through takesKey(), so the release still
        // counts if the focus has moved meanwhile.
        if (m_heldKey == 0 || key->key() != m_heldKey)
            break;
        // Key repeat can send releases as well; only the real one ends the view.
        if (!key->isAutoRepeat())
            showResult();
        return true;
    }
    case QEvent::ShortcutOverride: {
        // Keeps a window shortcut on the same key from taking it.
        auto* key = static_cast<QKeyEvent*>(event);
        if (takesKey(key->key())) {
            // Once the override is accepted, Qt sends the key as an ordinary KeyPress, which the
            // first case handles.
            event->accept();
            return false;
        }
        break;
    }
    case QEvent::WindowDeactivate:
        // The application filter sees this event for other windows too, hence the check of
        // `watched`.
        if (watched == m_c.window() && isShowingOriginal())
            showResult();
        break;
    case QEvent::Resize:
        if (watched == m_c.paneZoom()->result().clip && isShowingOriginal())
            showResult();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
