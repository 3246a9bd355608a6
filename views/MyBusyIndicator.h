#pragma once
// A small spinning busy indicator: twelve fading spokes, white by default.
// Indeterminate only; hidden and still until startAnimation().

#include <QColor>
#include <QWidget>

class QTimer;

class MyBusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit MyBusyIndicator(QWidget* parent = nullptr);

    void setColor(const QColor& color);
    bool isAnimating() const;
    QSize sizeHint() const override { return {18, 18}; }

public slots:
    void startAnimation();
    void stopAnimation();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer;
    QColor m_color = Qt::white;
    int m_step = 0;
};
