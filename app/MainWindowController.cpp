// Creation, set-up, the button image loader and control state.

#include "MainWindowController.h"
#include "ProtectMaskController.h"

#include "PaneZoomSync.h"
#include "SaveBatchRunner.h"
#include "SharpeningPanel.h"

#include "AImageFilter.h"
#include "ControlHints.h"
#include "DeferredSliderRestart.h"
#include "FileList.h"
#include "BeforeAfterPeek.h"
#include "ParameterUndo.h"
#include "SidePanelKeys.h"
#include "DropViews.h"
#include "MyBusyIndicator.h"
#include "MyFloatSlider.h"
#include "PanelRows.h"
#include "PresetPanel.h"
#include "ResultPane.h"
#include "ResultSegmentControl.h"
#include "ResultVariantChooser.h"
#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"
#include "StatusStrip.h"
#include "StatusStripPresenter.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

// The order of the steps matters. buildWindow() makes the widgets, createPaneZoom() hands them to
// the zoom object, ResultPane takes a reference to that object, and awakeFromNib() relies on all
// of them. m_saveRunner is still null while awakeFromNib() runs, so a set-up step must not count
// on it.
MainWindowController::MainWindowController(QObject* parent,
                                           std::function<uint64_t()> physicalMemory)
    : QObject(parent),
      m_processing(std::make_unique<ProcessingLink>(nullptr, std::move(physicalMemory))) {
    // The link already exists from the initialiser list, so its signals are connected before any
    // later step could cause a report.
    connectProcessingReports();
    // Creation.
    m_resizeDidEndTimer = new QTimer(this);
    m_resizeDidEndTimer->setSingleShot(true);
    // A single-shot timer of 0 ms fires once control is back in the event loop, so restarting it
    // during a burst of resize events leaves one call at the end.
    m_resizeDidEndTimer->setInterval(0);
    connect(m_resizeDidEndTimer, &QTimer::timeout, this, &MainWindowController::windowResizeDidEnd);
    m_helpWindowTimer = new QTimer(this);
    m_helpWindowTimer->setSingleShot(true);
    m_helpWindowTimer->setInterval(500);
    // The timer cannot fire before the event loop runs, which leaves the creator of the window
    // time to call setTutorialAtStart() after construction.
    connect(m_helpWindowTimer, &QTimer::timeout, this, &MainWindowController::showHelpWindow);
    // Quitting stops every run before the event loop is left behind.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &MainWindowController::shutdownProcessing);

    m_protectMask = makeProtectMaskController(this);
    m_deferredSliders = new DeferredSliderRestart(this);
    // The callback is evaluated at each call and gives an empty path while no document is open,
    // whatever m_currentFilePath still holds.
    m_fileList =
        new FileList([this] { return m_dataSource ? m_currentFilePath : QString(); }, this);
    connect(m_fileList, &FileList::openRequested, this,
            [this](const QUrl& url) { openFileWithURL(url); });
    connect(m_fileList, &FileList::emptied, this, &MainWindowController::closeOpenDocument);
    // The image loader may be called before m_paneSync exists; myCustomImageNamed() then falls
    // back to the primary screen's scale.
    m_presets =
        new PresetPanel([this](const QString& name) { return myCustomImageNamed(name); }, this);
    m_sharpening = new SharpeningPanel(this);
    m_variantChooser = new ResultVariantChooser(this);
    // A sharpening edit recombines the stored passes.
    connect(m_sharpening, &SharpeningPanel::edited, this,
            &MainWindowController::sharpCheckButtonClicked);
    buildWindow();
    // The zoom state is read from set-up on.
    createPaneZoom();
    // The callback captures this and reads m_dataSource when it runs, so the result is paired with
    // the photo open at that moment, not the one open at construction.
    m_resultPane = new ResultPane(
        *m_paneSync,
        [this](SWImageDataSource* document) {
            m_protectMask->prepare(m_pResultPaintView, document, m_dataSource.get());
        },
        this);
    connect(m_resultPane, &ResultPane::resultImageShown, this,
            &MainWindowController::resultImageShown);
    awakeFromNib();
    m_saveRunner = new SaveBatchRunner(*this);
    connectSaveRunner();
}

MainWindowController::~MainWindowController() {
    // No run may reach the window once it starts going away.
    shutdownProcessing();
    // It watches the whole application; nothing may reach it while the window goes.
    delete m_beforeAfterPeek;
    m_beforeAfterPeek = nullptr;
    // The window goes first: its paint views only borrow the documents.
    delete m_window;
    // m_dataSource and the other members are destroyed after this body, and the child objects
    // later still, in the QObject destructor. Both therefore outlive the widgets deleted here.
    m_window = nullptr;
}

// Needs the widgets from buildWindow(). The clip views are asked of the scroll views because
// setUpPanes() assigns m_clipView and m_pResultClipView only later. The buttons are listed as 200
// %, 100 %, 50 % and fit, the same order as the table in changeScaleButtonState(); the two must
// stay in step.
void MainWindowController::createPaneZoom() {
    m_paneSync = new PaneZoomSync(
        *this, {scrollViewOriginal, scrollViewOriginal->clipView(), paintView},
        {m_pResultScrollView, m_pResultScrollView->clipView(), m_pResultPaintView},
        {m_p200ScaleButton, m_p100ScaleButton, m_p50ScaleButton, m_pFitScaleButton});
    connect(m_paneSync, &PaneZoomSync::stepChosen, this,
            &MainWindowController::changeScaleButtonState);
    connect(m_paneSync, &PaneZoomSync::panesRescaled, this,
            &MainWindowController::updateOriginalScrollView);
}

// Runs once, from the constructor. setUpPanes() has to come before setUpDropTargetsAndMenus() and
// connectPaneNotifications(), which use the clip view pointers it assigns. The default preset is
// chosen before setUpEditingHelpers() creates the undo object, so that choice is not recorded as
// an edit.
void MainWindowController::awakeFromNib() {
    // The file list's grey background and orange rows come from the style
    // sheet and its row delegate (MainWindowController_ui.cpp).
    setUpPresetPanelAndZoomButtons();
    setUpWindowBackground();
    setUpPanes();
    updateControlStatus();
    setUpToolTips();
    setUpStatusDisplays();
    setUpDropTargetsAndMenus();
    connectPaneNotifications();
    setUpProtectMask();
    connectDeferredSliders();
    selectDefaultPresetAndTab();
    resetProgressBar();
    setUpEditingHelpers();
    // The tutorial, half a second after set-up.
    m_helpWindowTimer->start();
}

void MainWindowController::setUpPresetPanelAndZoomButtons() {
    // The preset panel's document: full width, 730 high.
    m_presetDocumentView->setFixedHeight(730);
    changeScaleButtonState();  // the 200 % step
}

void MainWindowController::setUpWindowBackground() {
    // The palette is copied and only its Window role changed, so the other colour roles keep their
    // values.
    QPalette pal = m_window->palette();
    pal.setColor(QPalette::Window, QColor(35, 35, 35));
    m_window->setPalette(pal);
}

void MainWindowController::setUpPanes() {
    // Each scaling scroll view already holds a centring clip view; put the
    // paint views in and start at scale 1.
    scrollViewOriginal->setDocumentView(paintView);
    m_pResultScrollView->setDocumentView(m_pResultPaintView);
    // Kept as members because the drop filters and the scroll notifications attach to the clip
    // views, not to the scroll views.
    m_clipView = scrollViewOriginal->clipView();
    m_pResultClipView = m_pResultScrollView->clipView();
    scrollViewOriginal->setScaleFactor(1.0);
    m_pResultScrollView->setScaleFactor(1.0);
    m_paneSync->takeClipSize();
}

void MainWindowController::setUpToolTips() {
    m_btnOpen->setToolTip(tr("Import image file"));
    m_btnSave->setToolTip(tr("Save result image"));
    m_pBatchProcessButton->setToolTip(tr("Batch Process"));
}

void MainWindowController::setUpStatusDisplays() {
    // Result variant, save progress window, titles, status, busy indicator.
    m_variantChooser->select(kCombinedSegment);
    m_pImageInfoTitle->clear();
    // The presenter receives functions rather than values: it asks the core for its activity when
    // it needs it, and draws progress through drawProgressBar().
    m_statusPresenter = new StatusStripPresenter(
        m_strip->stateLabel(), [this] { return processingCore().activity(); },
        [this](int percent) { drawProgressBar(percent); }, this);
}

void MainWindowController::setUpDropTargetsAndMenus() {
    m_dragDropView->setMyDelegate(this);
    m_roundDropView->setMyDelegate(this);
    // Photos dropped onto the panes open as on the drop views.
    new PaneDropFilter(m_clipView, this);
    new PaneDropFilter(m_pResultClipView, this);
    // Undo and Redo stay disabled until the editing history takes them over.
    m_undoMenuItem->setEnabled(false);
    m_redoMenuItem->setEnabled(false);
}

void MainWindowController::connectPaneNotifications() {
    // Both panes report scrolling; the paint views report mouse input.
    connect(m_clipView, &SWCenteringClipView::boundsChanged, this,
            &MainWindowController::originalScrollViewDidChange);
    connect(m_pResultClipView, &SWCenteringClipView::boundsChanged, this,
            &MainWindowController::resultScrollViewDidChange);
    // Both paint views feed the same slots, so pressing, dragging and releasing are handled alike
    // in either pane.
    for (SWPaintView* view : {paintView, m_pResultPaintView}) {
        connect(view, &SWPaintView::paintViewMouseDown, this,
                &MainWindowController::SWPaintViewMouseDown);
        connect(view, &SWPaintView::paintViewMouseDragged, this,
                &MainWindowController::SWPaintViewMouseDragged);
        connect(view, &SWPaintView::paintViewMouseUp, this,
                &MainWindowController::SWPaintViewMouseUp);
    }
}

void MainWindowController::connectDeferredSliders() {
    // Slider edits restart processing through deferred requests.
    const PresetControls& c = m_presets->controls();
    // The slider pointer is captured by value because the loop variable is gone when the callback
    // runs; each callback thus reports its own slider.
    for (MyFloatSlider* s : {c.luminanceSlider, c.chrominanceSlider, c.thresholdSlider})
        m_deferredSliders->watch(s, [this, s] { denoiseParametersChanged(s); });
}

void MainWindowController::selectDefaultPresetAndTab() {
    m_presets->changePresetTypeButtonState();
    // The current type must have a preset item, since the returned pointer is dereferenced
    // directly.
    m_presets->setParameterStateWithInfo(*m_presets->presetItemOfType(m_presets->currentType()));
    clickPresetButton();
    m_presetScrollView->update();
}

void MainWindowController::resetProgressBar() {
    m_settingTabViewWidth = 290.0f;
    // The bar gets the width left beside the 290-wide side panel: a window 1200 wide gives a span
    // of 910. The same 290 is stored in m_settingTabViewWidth just above.
    m_strip->setBarSpan(float(m_window->width()) - 290.0f);
    updateProgressWindow(0);
}

void MainWindowController::setUpEditingHelpers() {
    // Parameter edits from here on can be undone; cards carry their tips.
    m_presets->refreshHints();
    // Must exist before the joinProtectMaskUndo() call below, which is given its stack so that
    // mask strokes and parameter edits share one history.
    m_parameterUndo = new ParameterUndo(*this, m_undoMenuItem, m_redoMenuItem);
    m_sidePanelKeys = new SidePanelKeys(*this);
    m_beforeAfterPeek = new BeforeAfterPeek(*this);
    joinProtectMaskUndo(m_parameterUndo->stack());
}

// While buildWindow() runs there is no zoom object yet, so images loaded then follow the primary
// screen's scale; later ones follow the scale m_paneSync reports.
QPixmap MainWindowController::myCustomImageNamed(const QString& name) const {
    return myCustomImageNamed(name, m_paneSync ? m_paneSync->screenScale()
                                               : PaneZoomSync::primaryScreenScale());
}

QPixmap MainWindowController::myCustomImageNamed(const QString& name, float screenScale) {
    QString stem = name;
    const qsizetype dot = stem.lastIndexOf('.');
    if (dot > 0)
        stem.truncate(dot);
    // The comparison is exact, so fractional scales such as 1.5, and also 3.0, use the plain
    // image.
    const bool retina = screenScale == 2.0f;
    if (retina)
        stem = QStringLiteral("%1@2x").arg(stem);
    QPixmap pixmap(QStringLiteral(":/images/%1.png").arg(stem));
    // The ratio makes Qt treat a 48-pixel image as 24 units wide, so it takes the same room as the
    // plain one, only sharper.
    if (!pixmap.isNull() && retina)
        pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

void MainWindowController::setTextColor(const QColor& color, QWidget* button) {
    setButtonTextColor(color, button);
}

void MainWindowController::updateControlStatus() {
    // Saving depends on the open document, while the title below depends on m_shownFileName. After
    // a failed open the two can differ: Save is disabled although the title still names the photo
    // on screen.
    const bool open = m_dataSource != nullptr;
    m_btnSave->setEnabled(open);
    m_saveMenuItem->setEnabled(open);
    // The title names the photo on screen (still the previous one while the
    // next decodes).
    m_window->setWindowTitle(m_shownFileName.isEmpty() ? tr("Velmora")
                                                       : tr("%1 — Velmora").arg(m_shownFileName));
}

// Sets both tab icons as well as the page, because the icons do not follow the stacked widget by
// themselves. clickAdjustButton() is the mirror image.
void MainWindowController::clickPresetButton() {
    m_pPresetButton->setIcon(myCustomImageNamed("settings_on.png"));
    m_pFileListButton->setIcon(myCustomImageNamed("files.png"));
    m_pParameterSetTabView->setCurrentIndex(0);
}

void MainWindowController::clickAdjustButton() {
    m_pPresetButton->setIcon(myCustomImageNamed("settings.png"));
    m_pFileListButton->setIcon(myCustomImageNamed("files_on.png"));
    // Page 1 is the one that goes with the files button, page 0 with the settings button.
    m_pParameterSetTabView->setCurrentIndex(1);
}

void MainWindowController::changeScaleButtonState() {
    // An index outside 0 to 3 matches no button, and the icons then stay as they were.
    const int index = m_paneSync->scaleIndex();
    if (index < 0 || index > 3)
        return;
    const struct {
        QToolButton* button;
        const char* stem;
    } steps[] = {{m_p200ScaleButton, "scale200"},
                 {m_p100ScaleButton, "scale100"},
                 {m_p50ScaleButton, "scale50"},
                 {m_pFitScaleButton, "scalefit"}};
    // All four icons are set each time, so the previously lit button goes dark without being
    // remembered. Index 1 gives scale200.png, scale100_on.png, scale50.png and scalefit.png.
    for (int i = 0; i < 4; ++i) {
        const QString name = QString::fromLatin1(steps[i].stem) + (i == index ? "_on.png" : ".png");
        steps[i].button->setIcon(myCustomImageNamed(name));
    }
}

SWImageDataSource* MainWindowController::resultDataSource() const {
    return m_resultPane->document();
}

bool MainWindowController::resultDocumentPending() const {
    return m_resultPane->documentPending();
}

// Runs whenever the zoom object reports panesRescaled. The last argument of prepare() is the
// original photo for both panes, so the left pane passes the same document twice. A pane without a
// document is skipped.
void MainWindowController::updateOriginalScrollView() {
    m_protectMask->setZoom(m_paneSync->scaleFactor());
    if (m_dataSource)
        m_protectMask->prepare(paintView, m_dataSource.get(), m_dataSource.get());
    if (SWImageDataSource* result = m_resultPane->document())
        m_protectMask->prepare(m_pResultPaintView, result, m_dataSource.get());
}

// Prepares the mask for the left view only; the right view's preparation is left to the callback
// given to ResultPane in the constructor.
void MainWindowController::setUpPaintView(std::unique_ptr<SWImageDataSource> resultCopy) {
    m_protectMask->setZoom(m_paneSync->scaleFactor());
    m_protectMask->prepare(paintView, m_dataSource.get(), m_dataSource.get());
    // The result pane starts with a copy of the picture until a result arrives.
    std::unique_ptr<SWImageDataSource> result = std::move(resultCopy);
    // Without a ready copy, a separate document is made from the open picture, so the right pane
    // does not share the left one's document object. With no photo open, the result pane is handed
    // null.
    if (!result && m_dataSource)
        result = SWImageDataSource::createWithImage(m_dataSource->mainImage());
    m_resultPane->setDocument(std::move(result));
    // Both panes show the file's colours: the results keep its pixel values.
    const QColorSpace shown = m_dataSource ? m_dataSource->colorSpace() : QColorSpace();
    paintView->setSourceColorSpace(shown);
    m_pResultPaintView->setSourceColorSpace(shown);
}
