#pragma once
// The two drop targets for image files. UZDragDropView is the large invitation
// shown over the panes until the first image is open; MyRoundBackgroundView is
// the small rounded drop area on the file list page. Both ask their delegate
// whether a drop is acceptable and hand it the dropped files; PaneDropFilter
// gives the two image panes the same behaviour.

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class MainWindowController;

class DropTargetBase : public QWidget {
    Q_OBJECT
public:
    explicit DropTargetBase(QWidget* parent = nullptr);
    void setMyDelegate(MainWindowController* delegate) { m_delegate = delegate; }
    MainWindowController* delegate() const { return m_delegate; }
    bool isDragHovering() const { return m_hovering; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<MainWindowController> m_delegate;
    bool m_hovering = false;
};

// Makes an image pane a drop target that behaves as the drop views do; owned
// by the pane.
class PaneDropFilter : public QObject {
    Q_OBJECT
public:
    PaneDropFilter(QWidget* pane, MainWindowController* delegate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<MainWindowController> m_delegate;
};

class UZDragDropView : public DropTargetBase {
    Q_OBJECT
public:
    explicit UZDragDropView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class MyRoundBackgroundView : public DropTargetBase {
    Q_OBJECT
public:
    explicit MyRoundBackgroundView(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {240, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
