/*
 * Builds the Auto card, the noise line and the check box, and keeps the preset item that follows
 * from the measured noise. setNoise() stores the levels, writes the label and rebuilds the item
 * through resetItem(), while clearNoise() changes only the flag and the label. The widgets are
 * made without a parent, and addTo() places them in the caller's grid.
 */
#include "AutoPresetPanel.h"

#include "AppSettings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QToolButton>

namespace {
// Shared by all panels and read in the constructor, so a change reaches only panels made
// afterwards.
bool g_startWithAutoDefault = true;
}

void AutoPresetPanel::setStartWithAutoDefault(bool on) {
    g_startWithAutoDefault = on;
}

AutoPresetPanel::AutoPresetPanel(std::function<QPixmap(const QString&)> imageNamed, QObject* parent)
    : QObject(parent), m_imageNamed(std::move(imageNamed)), m_item(autoPresetItem(NoiseLevels{})) {
    // Same look as the eight cards (see imageButton in the window's UI code).
    m_card = new QToolButton;
    m_card->setObjectName("imageButton");
    m_card->setAutoRaise(true);
    m_card->setFocusPolicy(Qt::NoFocus);
    m_card->setIconSize(QSize(128, 46));
    m_card->setFixedSize(QSize(128, 46));
    m_card->setCursor(Qt::PointingHandCursor);
    m_card->setProperty("tag", kAutoPresetType);
    m_card->setToolTip(tr("Auto: strengths from the photo's measured noise"));

    m_startWithAuto = new QCheckBox(tr("Start with Auto"));
    m_startWithAuto->setFocusPolicy(Qt::NoFocus);
    m_startWithAuto->setToolTip(tr("Choose Auto for every photo opened"));
    // A saved value wins; the default counts only while the key is absent.
    m_startWithAuto->setChecked(QSettings(kSettingsOrganization, kSettingsApplication)
                                    .value(kStartWithAutoKey, g_startWithAutoDefault)
                                    .toBool());
    // Saved when the user clicks it, at once; setChecked() from code saves nothing.
    connect(m_startWithAuto, &QCheckBox::clicked, this, [](bool on) {
        QSettings settings(kSettingsOrganization, kSettingsApplication);
        settings.setValue(kStartWithAutoKey, on);
        settings.sync();
    });

    m_noiseLabel = new QLabel;
    m_noiseLabel->setObjectName("paramLabel");
    m_noiseLabel->setToolTip(tr("Measured noise of the open photo (standard deviation, 0-255)"));
    // These two calls need the label and the card made above: they set the first text and the
    // unselected picture.
    clearNoise();
    setSelected(false);
}

void AutoPresetPanel::addTo(QGridLayout* grid, int row) {
    grid->addWidget(m_card, row, 0);
    grid->addWidget(m_startWithAuto, row, 1);
    // Spans both columns, so the panel takes two grid rows: `row` and the one below.
    grid->addWidget(m_noiseLabel, row + 1, 0, 1, 2);
}

bool AutoPresetPanel::startWithAuto() const {
    return m_startWithAuto->isChecked();
}

void AutoPresetPanel::setNoise(const NoiseLevels& noise) {
    m_noise = noise;
    m_hasNoise = true;
    m_noiseLabel->setText(tr("Noise: %1").arg(QString::fromStdString(noiseLevelsText(noise))));
    resetItem();
}

void AutoPresetPanel::clearNoise() {
    m_hasNoise = false;
    m_noiseLabel->setText(tr("Noise: –"));
}

void AutoPresetPanel::resetItem() {
    // Replaces the whole item, edits included. Before the first setNoise() it works from a default
    // NoiseLevels; after clearNoise() it still uses the last photo's.
    m_item = autoPresetItem(m_noise);
}

// The state is not stored, only the card's picture changes; m_imageNamed must hold a function, as
// calling an empty one throws.
void AutoPresetPanel::setSelected(bool selected) {
    m_card->setIcon(m_imageNamed(selected ? QStringLiteral("typeauto_on.png")
                                          : QStringLiteral("typeauto.png")));
}
