#pragma once
// The result variant chooser above the right pane's settings: the blue-on-grey
// segments of MySegmentedCell with labels of its own ("Combined", "Fine",
// "Coarse", "Noise").

#include "MySegmentedCell.h"

#include <QStringList>

// The segments in order; "Noise" shows what the denoiser removed.
enum ResultSegment { kCombinedSegment, kFineSegment, kCoarseSegment, kNoiseSegment };

class ResultSegmentControl : public MySegmentedCell {
    Q_OBJECT
public:
    explicit ResultSegmentControl(const QStringList& labels, QWidget* parent = nullptr);

    QString label(int index) const { return m_labels.value(index); }
    // A tip per segment, shown over that segment (the control's own tip elsewhere).
    void setSegmentToolTips(const QStringList& tips) { m_tips = tips; }
    QString segmentToolTip(int index) const { return m_tips.value(index); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_labels;
    QStringList m_tips;
};
