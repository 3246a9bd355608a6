/*
 * Carries the window's state between runs through one QSettings object: restore() reads the keys
 * that save() writes. The constructor adds its menu entries to the window's existing File and View
 * menus, so those must be built first. From then on the controller's fileOpenFinished signal
 * drives the recent list and the kept zoom, while the zoom controls keep m_keepStep up to date for
 * the next open.
 */
#include "RememberedState.h"

#include "AppSettings.h"
#include "MainWindowController.h"
#include "MyFloatSlider.h"
#include "PaneZoomSync.h"
#include "ParameterUndo.h"
#include "PresetPanel.h"
#include "SharpeningPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace {

// A value that lies inside the slider's range, or nothing.
bool fits(const MyFloatSlider* slider, const QVariant& v, float& out) {
    bool ok = false;
    const float f = v.toFloat(&ok);
    // An absent key gives an invalid QVariant, for which toFloat() reports failure, so it is
    // treated like a bad value and `out` stays untouched. NaN needs the finite check, because both
    // range comparisons are false for it.
    if (!ok || !std::isfinite(f) || f < slider->floatMinimum() || f > slider->floatMaximum())
        return false;
    out = f;
    return true;
}

// Compares the whole title, mnemonic ampersand included, so the caller must pass the text exactly
// as the menu bar holds it. Null when no menu matches.
QMenu* menuNamed(QMainWindow* window, const QString& title) {
    for (QAction* a : window->menuBar()->actions())
        if (a->menu() && a->text() == title)
            return a->menu();
    return nullptr;
}

}  // namespace

RememberedState::RememberedState(MainWindowController& c, std::unique_ptr<QSettings> settings)
    : QObject(&c), m_c(c), m_settings(std::move(settings)) {
    if (!m_settings)
        m_settings = std::make_unique<QSettings>(kSettingsOrganization, kSettingsApplication);

    // File › Open Recent, right below Open.
    m_recentMenu = new QMenu(tr("Open &Recent"), c.window());
    m_recentMenu->setToolTipsVisible(true);
    if (QMenu* file = menuNamed(c.window(), tr("&File"))) {
        const QList<QAction*> items = file->actions();
        const auto isOpen = [](const QAction* a) { return a->shortcut() == QKeySequence::Open; };
        // With Open at index 0 of 5 items, the menu goes before item 1. Without an Open item the
        // search ends at items.size(), `before` is null and insertMenu() appends.
        const qsizetype open = std::find_if(items.cbegin(), items.cend(), isOpen) - items.cbegin();
        QAction* before = open >= 0 && open + 1 < items.size() ? items[open + 1] : nullptr;
        file->insertMenu(before, m_recentMenu);
    }
    // Rebuilt on each showing, so that files deleted or brought back since the last time are
    // greyed or enabled correctly.
    connect(m_recentMenu, &QMenu::aboutToShow, this, &RememberedState::rebuildRecentMenu);

    m_keepZoom = new QAction(tr("Keep Zoom When Switching Files"), c.window());
    m_keepZoom->setCheckable(true);
    if (QMenu* view = menuNamed(c.window(), tr("&View"))) {
        const QList<QAction*> items = view->actions();
        // After the zoom steps, the last of which is the fit step.
        QAction* before = nullptr;
        // The last match wins. The loop stops one short because the last item has no follower; if
        // only that one matches, `before` stays null and the action is appended.
        for (qsizetype i = 0; i + 1 < items.size(); ++i)
            if (items[i]->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_0))
                before = items[i + 1];
        view->insertAction(before, m_keepZoom);
    }

    connect(&c, &MainWindowController::fileOpenFinished, this, &RememberedState::fileOpened);
    // The step in use, taken after each zoom choice (an open resets the
    // controller's own to 200 % before it reports).
    for (int step = 0; step < 4; ++step)
        connect(c.paneZoom()->stepButton(step), &QToolButton::clicked, this,
                [this] { m_keepStep = m_c.paneZoom()->scaleIndex(); });
    // The keep-zoom action has no shortcut, so this loop passes over it; its toggled signal is
    // connected separately below.
    if (QMenu* view = menuNamed(c.window(), tr("&View")))
        for (QAction* a : view->actions())
            if (!a->shortcut().isEmpty())
                connect(a, &QAction::triggered, this,
                        [this] { m_keepStep = m_c.paneZoom()->scaleIndex(); });
    // Turning the choice on makes the step in use at that moment the one the next open keeps.
    connect(m_keepZoom, &QAction::toggled, this,
            [this] { m_keepStep = m_c.paneZoom()->scaleIndex(); });
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &RememberedState::save);
    m_recent = m_settings->value("recentFiles").toStringList();
    rebuildRecentMenu();
}

RememberedState::~RememberedState() = default;

// Must be called inside the "parameters" group, as its keys carry no prefix. It starts from the
// panel's present settings, so an absent or rejected value leaves the present one, and hands
// everything to the panel in a single setSettings().
void RememberedState::restoreSharpening(QSettings& s) {
    SharpeningPanel& panel = *m_c.sharpening();
    const SharpeningControls& controls = panel.controls();
    SharpenSettings sharp = panel.settings();
    const struct {
        bool* on;
        const char* key;
    } boxes[] = {{&sharp.sharpenLuminanceOn, "sharpenOn"}, {&sharp.unsharpMaskOn, "unsharpOn"}};
    for (const auto& b : boxes)
        if (s.contains(b.key))
            *b.on = s.value(b.key).toBool();
    // Each value is checked against its slider's range.
    const struct {
        const MyFloatSlider* slider;
        float* value;
        const char* key;
    } sliders[] = {{controls.sharp00Slider, &sharp.sharpness, "sharpness"},
                   {controls.sharp10Slider, &sharp.unsharpRadius, "unsharpRadius"},
                   {controls.sharp11Slider, &sharp.unsharpIntensity, "unsharpIntensity"}};
    for (const auto& k : sliders) {
        float v = 0;
        if (fits(k.slider, s.value(k.key), v))
            *k.value = v;
    }
    panel.setSettings(sharp);
}

void RememberedState::restore() {
    QSettings& s = *m_settings;
    s.beginGroup("parameters");
    bool ok = false;
    const int preset = s.value("preset").toInt(&ok);
    PresetPanel& presets = *m_c.presets();
    const PresetControls& c = presets.controls();
    // An unusable preset number also drops the three stored slider values, since their valid
    // ranges belong to the preset.
    if (ok && preset >= 0 && preset < kPresetCount) {
        DenoisePresetItem& item = *presets.presetItemOfType(preset);
        // The sliders take the preset's ranges first, so that the values are
        // checked against them.
        float v = 0;
        c.luminanceSlider->setFloatMinimum(item.minLuminance);
        c.luminanceSlider->setFloatMaximum(item.maxLuminance);
        if (fits(c.luminanceSlider, s.value("luminance"), v))
            item.luminance = v;
        c.chrominanceSlider->setFloatMinimum(item.minChrominance);
        c.chrominanceSlider->setFloatMaximum(item.maxChrominance);
        if (fits(c.chrominanceSlider, s.value("chrominance"), v))
            item.chrominance = v;
        c.thresholdSlider->setFloatMinimum(item.minThreshold);
        c.thresholdSlider->setFloatMaximum(item.maxThreshold);
        if (fits(c.thresholdSlider, s.value("threshold"), v))
            item.threshold = v;
        presets.selectType(preset);
    }
    // Runs with or without a stored preset, so the controls, whose ranges may have changed above,
    // show the item of the current type.
    presets.setParameterStateWithInfo(*presets.presetItemOfType(presets.currentType()));

    restoreSharpening(s);
    // Has to close before the zoom keys are read, or they would be looked up as
    // "parameters/zoom/...".
    s.endGroup();

    // Checking the action fires its toggled handler, which records the step shown before the
    // restore; that is why m_keepStep is set again after the stored step is applied.
    m_keepZoom->setChecked(s.value("zoom/keep", false).toBool());
    // The default of -1 fails the range test, so a store without a step leaves the zoom alone.
    const int step = s.value("zoom/step", -1).toInt(&ok);
    if (ok && step >= 0 && step <= 3 && m_keepZoom->isChecked()) {
        applyZoomStep(step);
        m_keepStep = step;
    }

    // Sent once, after all values are back, so that the core does not react to a half-restored
    // state.
    m_c.processingCore().settingsChanged(SettingsChange::Strengths);
    if (auto* undo = m_c.findChild<ParameterUndo*>())
        undo->reset();  // the restored state is where undo starts
}

namespace {

// Qt leaves room above a restored window for a title bar, which pushes a window
// without decorations (a bare X server) partly below the screen. It comes back
// inside the available area where it fits, else at its top left corner.
void keepInsideScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen || window->isMaximized() || window->isFullScreen())
        return;
    const QRect avail = screen->availableGeometry();
    QRect g = window->geometry();
    // On an area from 0 to 1920, a window 800 wide at 1500 moves to 1120. One 2000 wide gives -80,
    // which the outer max() raises to 0, so its left edge stays visible. left() + width() is used
    // because QRect::right() is one less.
    g.moveLeft(
        std::max(avail.left(), std::min(g.left(), avail.left() + avail.width() - g.width())));
    g.moveTop(std::max(avail.top(), std::min(g.top(), avail.top() + avail.height() - g.height())));
    if (g.topLeft() != window->geometry().topLeft())
        window->move(g.topLeft());
}

}  // namespace

bool RememberedState::restoreGeometry() {
    const QByteArray geometry = m_settings->value("window/geometry").toByteArray();
    if (geometry.isEmpty() || !m_c.window()->restoreGeometry(geometry))
        return false;
    keepInsideScreen(m_c.window());
    return true;
}

void RememberedState::save() {
    QSettings& s = *m_settings;
    s.beginGroup("parameters");
    DenoisePresetItem item;
    // When there is no current item, the preset keys of an earlier save stay in the store.
    if (m_c.currentPresetItem(item)) {
        s.setValue("preset", m_c.presets()->currentType());
        s.setValue("luminance", item.luminance);
        s.setValue("chrominance", item.chrominance);
        s.setValue("threshold", item.threshold);
    }
    const SharpenSettings sharp = m_c.sharpening()->settings();
    s.setValue("sharpenOn", sharp.sharpenLuminanceOn);
    s.setValue("unsharpOn", sharp.unsharpMaskOn);
    s.setValue("sharpness", sharp.sharpness);
    s.setValue("unsharpRadius", sharp.unsharpRadius);
    s.setValue("unsharpIntensity", sharp.unsharpIntensity);
    s.endGroup();
    s.setValue("zoom/keep", m_keepZoom->isChecked());
    // Written even while the keep choice is off; restore() then ignores it.
    s.setValue("zoom/step", m_c.paneZoom()->scaleIndex());
    s.setValue("window/geometry", m_c.window()->saveGeometry());
    s.setValue("recentFiles", m_recent);
    s.sync();
}

void RememberedState::addRecentFile(const QString& path) {
    // The absolute path makes a relative and a full spelling of one file the same entry, so
    // removeAll() finds the older one. Reopening a listed file therefore moves it to the front,
    // and only a new eleventh file pushes out the last.
    const QString full = QFileInfo(path).absoluteFilePath();
    m_recent.removeAll(full);
    m_recent.prepend(full);
    while (m_recent.size() > kRecentFileCount)
        m_recent.removeLast();
    m_settings->setValue("recentFiles", m_recent);
    m_settings->sync();
    rebuildRecentMenu();
}

void RememberedState::rebuildRecentMenu() {
    m_recentMenu->clear();
    for (const QString& path : m_recent) {
        QAction* a = m_recentMenu->addAction(QFileInfo(path).fileName());
        const bool present = QFileInfo::exists(path);
        a->setEnabled(present);
        a->setToolTip(present ? path : tr("%1 (missing)").arg(path));
        a->setData(path);
        connect(a, &QAction::triggered, this,
                [this, path] { m_c.openFilesWithURLArray({QUrl::fromLocalFile(path)}); });
    }
    if (!m_recent.isEmpty()) {
        m_recentMenu->addSeparator();
        m_recentMenu->addAction(tr("Clear Menu"), this, [this] {
            m_recent.clear();
            m_settings->setValue("recentFiles", m_recent);
            rebuildRecentMenu();
        });
    }
    // A greyed submenu cannot be opened, so aboutToShow will not enable it again; addRecentFile()
    // does that through its own rebuild.
    m_recentMenu->setEnabled(!m_recent.isEmpty());
}

// The numbers must keep the order of the zoom's scaleIndex(), since both m_keepStep and the stored
// step come from it. Other values do nothing.
void RememberedState::applyZoomStep(int step) {
    switch (step) {
    case 0:
        m_c.click200ScaleButton();
        break;
    case 1:
        m_c.click100ScaleButton();
        break;
    case 2:
        m_c.click50ScaleButton();
        break;
    case 3:
        m_c.clickFitScaleButton();
        break;
    default:
        break;
    }
}

// A failed open changes neither the list nor the zoom.
void RememberedState::fileOpened(const QString& path, bool ok) {
    if (!ok)
        return;
    addRecentFile(path);
    if (!m_keepZoom->isChecked())
        return;
    // The open has just set 200 %; the step in use before it comes back.
    applyZoomStep(m_keepStep);
}
