#pragma once
// What the save and batch dialogs ask beyond the name: JPEG / WebP quality,
// PNG / TIFF bits per sample, "Best quality (slower)" (the engine's second
// pass) and, for a batch, the output format. Remembered in QSettings, so the
// next save and the next run of the application start from the last choice.
//
// Rules: every value is clamped to what the CLI takes (--quality 1-100,
// --depth 8|16, --passes 1|2); a stored value out of range gives the default.
// The panel is a plain widget on the GUI thread; it shows only the rows that
// apply to the chosen format (all of them when a batch keeps each photo's own).

#include "ImageCodec.h"
#include "SaveRequest.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

struct SaveOptions {
    int jpegQuality = 100;  // 1-100
    int webpQuality = 90;   // 1-100, used when not lossless
    bool webpLossless = true;
    int depth = 0;  // 0: the source's; 8 or 16
    bool bestQuality = false;
    std::optional<ImageFileType> batchFormat;  // nullopt: each photo's own format

    // The remembered options; the defaults where nothing (valid) is stored.
    static SaveOptions load();
    void store() const;
    // Sets the request's quality, depth and passes for its format.
    void applyTo(SaveRequest& request) const;
};

class SaveOptionsPanel : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Save, Batch };
    SaveOptionsPanel(Kind kind, const SaveOptions& initial, QWidget* parent = nullptr);

    // The format the rows are shown for; nullopt: a batch keeping each photo's.
    void setFormat(std::optional<ImageFileType> format);
    SaveOptions options() const;

private:
    void updateRows();

    Kind m_kind;
    std::optional<ImageFileType> m_format;
    QComboBox* m_formatBox = nullptr;  // batch only
    QLabel* m_jpegLabel = nullptr;
    QSpinBox* m_jpegQuality = nullptr;
    QLabel* m_webpLabel = nullptr;
    QSpinBox* m_webpQuality = nullptr;
    QCheckBox* m_webpLossless = nullptr;
    QLabel* m_depthLabel = nullptr;
    QComboBox* m_depth = nullptr;
    QCheckBox* m_bestQuality = nullptr;
};
