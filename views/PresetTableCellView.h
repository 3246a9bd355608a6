#pragma once
// A row of controls editing one preset: a title, sliders with value fields for
// luminance, chrominance, colour sigma and threshold, and a reset button. It
// reports edits by cell number (the preset index) to its delegate, speaking
// the same editing protocol as the main window's own sliders. The main window
// does not place it; it is a self-contained component.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class MyFloatSlider;

// Receives preset edits: the preset `cellID` changed one value, a slider edit
// began, or the preset asks for its factory values.
class PresetEditingDelegate {
public:
    virtual ~PresetEditingDelegate() = default;
    virtual void luminanceChangedWithCellID(quint64 cellID, float value) = 0;
    virtual void chrominanceChangedWithCellID(quint64 cellID, float value) = 0;
    virtual void colorSigmaChangedWithCellID(quint64 cellID, float value) = 0;
    virtual void thresholdChangedWithCellID(quint64 cellID, float value) = 0;
    virtual void sliderValueBeginChanged() = 0;
    virtual void resetValueWithCellID(quint64 cellID) = 0;
};

class PresetTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit PresetTableCellView(QWidget* parent = nullptr);

    // Weak: `delegate` must be a QObject that implements PresetEditingDelegate;
    // once it is destroyed the row reports nothing.
    void setDelegate(QObject* delegate);
    void setCellID(quint64 cellID) { m_cellID = cellID; }
    quint64 cellID() const { return m_cellID; }
    // An empty string for a null title.
    void setTypeTitle(const QString& title);

    void setLuminanceValue(float value);
    void setMinLuminanceValue(float value);
    void setMaxLuminanceValue(float value);
    void setChrominanceValue(float value);
    void setMinChrominanceValue(float value);
    void setMaxChrominanceValue(float value);
    void setColorSigmaValue(float value);
    void setThresholdValue(float value);
    void setMinThresholdValue(float value);
    void setMaxThresholdValue(float value);

    // ---- outlets ----
    QLabel* m_pPresetTypeTitle = nullptr;
    QLabel* m_pPresetLuminanceTitle = nullptr;
    MyFloatSlider* m_pPresetLuminanceSlider = nullptr;
    QLabel* m_pPresetLuminanceField = nullptr;
    QLabel* m_pPresetChrominanceTitle = nullptr;
    MyFloatSlider* m_pPresetChrominanceSlider = nullptr;
    QLabel* m_pPresetChrominanceField = nullptr;
    QLabel* m_pPresetColorSigmaTitle = nullptr;
    MyFloatSlider* m_pPresetColorSigmaSlider = nullptr;
    QLabel* m_pPresetColorSigmaField = nullptr;
    QLabel* m_pPresetThresholdTitle = nullptr;
    MyFloatSlider* m_pPresetThresholdSlider = nullptr;
    QLabel* m_pPresetThresholdField = nullptr;
    QPushButton* m_pResetButton = nullptr;

public slots:
    // A slider moved: its field follows at once, the delegate hears that an
    // edit began, and the value itself goes out once the slider is let go.
    void sliderValueChanged();
    void resetButtonClicked();

private:
    QLabel* fieldFor(const QSlider* slider) const;
    void denoiseParametersChanged(MyFloatSlider* slider);
    PresetEditingDelegate* delegate() const;

    quint64 m_cellID = 0;
    QPointer<QObject> m_delegate;
    QTimer* m_timers[4] = {};
};
