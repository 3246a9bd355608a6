#pragma once
// The grey title band across the top of a window's content: the window title in
// white, centred, on flat grey with rounded top corners.

#include <QString>
#include <QWidget>

class MyTitleView : public QWidget {
    Q_OBJECT
public:
    // A band showing "Velmora".
    explicit MyTitleView(QWidget* parent = nullptr);

    // The title shown.
    QString windowTitleText() const { return m_windowTitle; }
    // The band's fill colour (white 0.25).
    static QColor bandColor();
    // The preferred band height.
    QSize sizeHint() const override;

public slots:
    // Changes the title shown (connect a window's windowTitleChanged here to follow it).
    void setWindowTitleText(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_windowTitle;
};
