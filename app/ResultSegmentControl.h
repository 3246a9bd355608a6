#pragma once
// The result variant chooser above the right pane's settings: the blue-on-grey
// segments of MySegmentedCell with labels of its own ("Combined", "Fine",
// "Coarse" by default).

#include "MySegmentedCell.h"

#include <QStringList>

class ResultSegmentControl : public MySegmentedCell {
    Q_OBJECT
public:
    explicit ResultSegmentControl(const QStringList& labels, QWidget* parent = nullptr);

    QString label(int index) const { return m_labels.value(index); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_labels;
};
