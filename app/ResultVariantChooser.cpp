/*
 * Turns the segmented control's two signals into the chooser's three. Clicks and selection changes
 * arrive separately, so a selection made from code updates the caption without asking for a
 * variant to be shown.
 */
#include "ResultVariantChooser.h"

#include "MyNORespondTextField.h"
#include "ResultSegmentControl.h"

ResultVariantChooser::ResultVariantChooser(QObject* parent) : QObject(parent) {
    setObjectName("resultVariantChooser");
}

QWidget* ResultVariantChooser::buildControl() {
    // The label order must match the ResultSegment values, because the segment index is passed on
    // unchanged.
    m_control = new ResultSegmentControl({tr("Combined"), tr("Fine"), tr("Coarse"), tr("Noise")});
    m_control->setToolTip(tr("Combined result, fine pass, coarse pass or the noise removed"));
    m_control->setSegmentToolTips(
        {tr("Combined: the fine and coarse passes blended by local contrast, sharpened"),
         tr("Fine: the pass at the view's scale, before blending"),
         tr("Coarse: the pass at a quarter of the view's scale, before blending"),
         tr("Noise: what was removed, 4 × (original − result) on mid-grey; edges or texture "
            "in it mean the setting is too strong")});
    connect(m_control, &MySegmentedCell::segmentClicked, this, [this](int index) {
        emit variantChosen(index);
        emit variantClicked(index);
    });
    connect(m_control, &MySegmentedCell::selectedSegmentChanged, this, [this](int index) {
        followCaption(index);
        emit variantSelected(index);
    });
    return m_control;
}

void ResultVariantChooser::followCaption(int index) {
    if (!m_caption)
        return;
    // The text changes only with the selection; setCaption() itself leaves the label as it is.
    m_caption->setText(index == kNoiseSegment ? tr("Removed noise × 4") : tr("Denoised"));
    m_caption->adjustSize();
}

int ResultVariantChooser::variant() const {
    return m_control ? m_control->selectedSegment() : int(kCombinedSegment);
}

// Before buildControl() this does nothing, and the index is not kept for later.
void ResultVariantChooser::select(int index) {
    if (m_control)
        m_control->setSelectedSegment(index);
}

// Marks first, so that variant() already returns the new index in slots of variantChosen().
// Without a control the signal is still emitted.
void ResultVariantChooser::choose(int index) {
    select(index);
    emit variantChosen(index);
}
