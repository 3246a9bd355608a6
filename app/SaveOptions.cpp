/*
 * Keeps the user's choices for saving, carries them between QSettings and the dialogs, and turns
 * them into the numbers a SaveRequest takes. Loading replaces unusable stored values with
 * defaults, the panel edits a copy, and options() reads the widgets back for store() or applyTo().
 * One panel class serves both dialogs: the batch kind has its own format box, while the save kind
 * is told the format through setFormat(). Either way updateRows() shows the rows that the format
 * can use.
 */
#include "SaveOptions.h"

#include "AppSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>

namespace {

// These strings are the names under which choices are kept between sessions; changing one makes
// the stored value unreachable and brings back the default.
constexpr const char* kJpegQualityKey = "Save/JpegQuality";
constexpr const char* kWebpQualityKey = "Save/WebpQuality";
constexpr const char* kWebpLosslessKey = "Save/WebpLossless";
constexpr const char* kDepthKey = "Save/Depth";
constexpr const char* kBestQualityKey = "Save/BestQuality";
constexpr const char* kBatchFormatKey = "Batch/Format";

// The batch's format choices, after "each photo's own".
struct BatchFormat {
    ImageFileType type;
    const char* title;
};
const BatchFormat kBatchFormats[] = {{ImageFileType::PNG, "PNG"},   {ImageFileType::JPEG, "JPEG"},
                                     {ImageFileType::TIFF, "TIFF"}, {ImageFileType::WEBP, "WebP"},
                                     {ImageFileType::BMP, "BMP"},   {ImageFileType::GIF, "GIF"}};

// A missing value, text that is no number, 0 and 101 all give the fallback. Zero must not pass,
// since applyTo() uses it for lossless WebP.
int qualityOr(const QVariant& v, int fallback) {
    bool ok = false;
    const int q = v.toInt(&ok);
    return ok && q >= 1 && q <= 100 ? q : fallback;
}

QSpinBox* qualityBox(const QString& name, int value) {
    auto* box = new QSpinBox;
    box->setObjectName(name);
    box->setRange(1, 100);
    box->setValue(value);
    box->setToolTip(QObject::tr("1 is the smallest file, 100 the best picture."));
    return box;
}

}  // namespace

SaveOptions SaveOptions::load() {
    const QSettings s(kSettingsOrganization, kSettingsApplication);
    SaveOptions o;
    o.jpegQuality = qualityOr(s.value(kJpegQualityKey), o.jpegQuality);
    o.webpQuality = qualityOr(s.value(kWebpQualityKey), o.webpQuality);
    o.webpLossless = s.value(kWebpLosslessKey, o.webpLossless).toBool();
    const int depth = s.value(kDepthKey, 0).toInt();
    // Only 8 and 16 are accepted; any other number becomes 0, which the panel shows as "As the
    // photo".
    o.depth = depth == 8 || depth == 16 ? depth : 0;
    o.bestQuality = s.value(kBestQualityKey, false).toBool();
    ImageFileType type;
    // If no format is recognised, batchFormat keeps its initial value and the local type is not
    // read.
    if (imageFileTypeFromString(s.value(kBatchFormatKey).toString().toStdString(), type))
        o.batchFormat = type;
    return o;
}

void SaveOptions::store() const {
    QSettings s(kSettingsOrganization, kSettingsApplication);
    s.setValue(kJpegQualityKey, jpegQuality);
    s.setValue(kWebpQualityKey, webpQuality);
    s.setValue(kWebpLosslessKey, webpLossless);
    s.setValue(kDepthKey, depth);
    s.setValue(kBestQualityKey, bestQuality);
    s.setValue(kBatchFormatKey,
               batchFormat ? QString::fromLatin1(imageFileTypeExtension(*batchFormat)) : QString());
}

// Reads request.format, so the caller has to set it first. With JPEG quality 90 and depth 16, a
// JPEG request gets quality 90 and depth 0, while a PNG request gets quality 0 and depth 16.
void SaveOptions::applyTo(SaveRequest& request) const {
    request.quality = request.format == ImageFileType::JPEG   ? jpegQuality
                      : request.format == ImageFileType::WEBP ? (webpLossless ? 0 : webpQuality)
                                                              : 0;
    request.depth = formatHoldsSixteenBits(request.format) ? depth : 0;
    request.passes = bestQuality ? 2 : 1;
}

SaveOptionsPanel::SaveOptionsPanel(Kind kind, const SaveOptions& initial, QWidget* parent)
    : QWidget(parent), m_kind(kind) {
    setObjectName("saveOptionsPanel");
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 6, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);

    if (kind == Kind::Batch) {
        m_formatBox = new QComboBox;
        m_formatBox->setObjectName("batchFormat");
        // Added without data, so currentData() is invalid for this entry; the handler below turns
        // that into "no fixed format".
        m_formatBox->addItem(tr("Each photo's own"));
        for (const BatchFormat& f : kBatchFormats)
            m_formatBox->addItem(QString::fromLatin1(f.title), int(f.type));
        // Chosen before the signal is connected, so the handler does not run on rows that do not
        // exist yet; m_format is set by hand further down.
        if (initial.batchFormat)
            m_formatBox->setCurrentIndex(m_formatBox->findData(int(*initial.batchFormat)));
        // Alt+F is the file dialog's own.
        auto* label = new QLabel(tr("Output f&ormat:"));
        label->setBuddy(m_formatBox);
        form->addRow(label, m_formatBox);
        connect(m_formatBox, &QComboBox::currentIndexChanged, this, [this] {
            const QVariant data = m_formatBox->currentData();
            m_format = data.isValid() ? std::optional(ImageFileType(data.toInt())) : std::nullopt;
            updateRows();
        });
        m_format = initial.batchFormat;
    }

    m_jpegQuality = qualityBox("jpegQuality", initial.jpegQuality);
    m_jpegLabel = new QLabel(tr("&JPEG quality:"));
    m_jpegLabel->setBuddy(m_jpegQuality);
    form->addRow(m_jpegLabel, m_jpegQuality);

    m_webpQuality = qualityBox("webpQuality", initial.webpQuality);
    m_webpLossless = new QCheckBox(tr("&Lossless"));
    m_webpLossless->setObjectName("webpLossless");
    m_webpLossless->setChecked(initial.webpLossless);
    // toggled fires only on a later change, so the starting state has to be set here.
    m_webpQuality->setEnabled(!initial.webpLossless);
    connect(m_webpLossless, &QCheckBox::toggled, m_webpQuality, &QWidget::setDisabled);
    auto* webpRow = new QHBoxLayout;
    webpRow->addWidget(m_webpLossless);
    webpRow->addWidget(m_webpQuality);
    m_webpLabel = new QLabel(tr("&WebP:"));
    m_webpLabel->setBuddy(m_webpLossless);
    form->addRow(m_webpLabel, webpRow);

    m_depth = new QComboBox;
    m_depth->setObjectName("depth");
    m_depth->addItem(tr("As the photo"), 0);
    m_depth->addItem(tr("8 bits"), 8);
    m_depth->addItem(tr("16 bits"), 16);
    // findData() returns -1 for a depth that is not listed, and max() turns that into the first
    // entry.
    m_depth->setCurrentIndex(std::max(0, m_depth->findData(initial.depth)));
    m_depth->setToolTip(tr("Bits per sample of PNG and TIFF files. 16 bits from an 8-bit photo "
                           "is allowed but gains nothing."));
    m_depthLabel = new QLabel(tr("&Bits per sample:"));
    m_depthLabel->setBuddy(m_depth);
    form->addRow(m_depthLabel, m_depth);

    m_bestQuality = new QCheckBox(tr("Best &quality (slower)"));
    m_bestQuality->setObjectName("bestQuality");
    m_bestQuality->setChecked(initial.bestQuality);
    m_bestQuality->setToolTip(tr("Adds the engine's second pass: a little cleaner, about three "
                                 "times slower. The preview stays one pass."));
    form->addRow(QString(), m_bestQuality);
    updateRows();
}

void SaveOptionsPanel::setFormat(std::optional<ImageFileType> format) {
    if (m_formatBox) {
        // Having no format selects the first entry. If the index does not change, no signal comes,
        // but m_format and the rows then already match.
        m_formatBox->setCurrentIndex(format ? m_formatBox->findData(int(*format)) : 0);
        return;  // the box's signal updates the rows
    }
    m_format = format;
    updateRows();
}

// The test for no format comes first in each condition, so the empty optional is never
// dereferenced.
void SaveOptionsPanel::updateRows() {
    // A batch keeping each photo's format may meet all of them.
    const bool any = !m_format;
    const bool jpeg = any || *m_format == ImageFileType::JPEG;
    const bool webp = any || *m_format == ImageFileType::WEBP;
    const bool deep = any || formatHoldsSixteenBits(*m_format);
    m_jpegLabel->setVisible(jpeg);
    m_jpegQuality->setVisible(jpeg);
    m_webpLabel->setVisible(webp);
    m_webpLossless->setVisible(webp);
    m_webpQuality->setVisible(webp);
    m_depthLabel->setVisible(deep);
    m_depth->setVisible(deep);
}

SaveOptions SaveOptionsPanel::options() const {
    SaveOptions o;
    o.jpegQuality = m_jpegQuality->value();
    o.webpQuality = m_webpQuality->value();
    o.webpLossless = m_webpLossless->isChecked();
    o.depth = m_depth->currentData().toInt();
    o.bestQuality = m_bestQuality->isChecked();
    // store() writes every key, so a save panel passes on the batch format already stored; without
    // that, accepting a save would reset it.
    if (m_kind == Kind::Batch)
        o.batchFormat = m_format;
    else
        o.batchFormat = SaveOptions::load().batchFormat;  // not this panel's to change
    return o;
}
