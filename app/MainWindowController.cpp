// Creation, set-up, the button image loader and control state.

#include "MainWindowController.h"
#include "ProtectMaskController.h"

#include "PaneZoomSync.h"
#include "SaveBatchRunner.h"

#include "AImageFilter.h"
#include "ControlHints.h"
#include "BeforeAfterPeek.h"
#include "ParameterUndo.h"
#include "SidePanelKeys.h"
#include "DropViews.h"
#include "MyBusyIndicator.h"
#include "MyFloatSlider.h"
#include "ResultSegmentControl.h"
#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"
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
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

MainWindowController::MainWindowController(QObject* parent,
                                           std::function<uint64_t()> physicalMemory)
    : QObject(parent),
      m_processing(std::make_unique<ProcessingLink>(nullptr, std::move(physicalMemory))) {
    connectProcessingReports();
    // Creation.
    m_fScaleFactor = 1.0f;
    m_fMinScaleFactor = 0.05f;
    m_fMaxScaleFactor = 4.0f;
    QScreen* screen = QGuiApplication::primaryScreen();
    m_fScreenScale = screen ? float(screen->devicePixelRatio()) : 1.0f;
    m_scaleIndex = 0;
    m_presetItemsArray = createFactoryPresets();
    for (const DenoisePresetItem& item : m_presetItemsArray)
        m_presetItemsNamesArray << QString::fromStdString(item.typeTitle);
    m_isBatchProcessing = m_isReloadFileListView = m_isSavingToDes = false;

    m_resizeDidEndTimer = new QTimer(this);
    m_resizeDidEndTimer->setSingleShot(true);
    m_resizeDidEndTimer->setInterval(0);
    connect(m_resizeDidEndTimer, &QTimer::timeout, this, &MainWindowController::windowResizeDidEnd);
    m_helpWindowTimer = new QTimer(this);
    m_helpWindowTimer->setSingleShot(true);
    m_helpWindowTimer->setInterval(500);
    connect(m_helpWindowTimer, &QTimer::timeout, this, &MainWindowController::showHelpWindow);
    // Quitting stops every run before the event loop is left behind.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &MainWindowController::shutdownProcessing);

    m_protectMask = makeProtectMaskController(this);
    buildWindow();
    awakeFromNib();
    m_saveRunner = new SaveBatchRunner(*this);
    m_paneSync = new PaneZoomSync(*this);
}

MainWindowController::~MainWindowController() {
    // No run may reach the window once it starts going away.
    shutdownProcessing();
    // It watches the whole application; nothing may reach it while the window goes.
    delete m_beforeAfterPeek;
    m_beforeAfterPeek = nullptr;
    // The window goes first: its paint views only borrow the documents.
    delete m_window;
    m_window = nullptr;
}

void MainWindowController::awakeFromNib() {
    // 1. The file list's grey background and orange rows come from the style
    // sheet and its row delegate (MainWindowController_ui.cpp).

    // 2. The preset panel's document: full width, 730 high.
    m_presetDocumentView->setFixedHeight(730);

    // 3. Preset buttons and zoom steps.
    m_allPresetTypeButtons.clear();
    for (QToolButton* b : m_presetTypeButtons)
        m_allPresetTypeButtons << b;
    m_scaleIndex = 0;
    changeScaleButtonState();

    // 4. Window background.
    QPalette pal = m_window->palette();
    pal.setColor(QPalette::Window, QColor(35, 35, 35));
    m_window->setPalette(pal);

    // 5. Panes: each scaling scroll view already holds a centring clip view;
    // put the paint views in and start at scale 1.
    scrollViewOriginal->setDocumentView(paintView);
    m_pResultScrollView->setDocumentView(m_pResultPaintView);
    m_clipView = scrollViewOriginal->clipView();
    m_pResultClipView = m_pResultScrollView->clipView();
    scrollViewOriginal->setScaleFactor(1.0);
    m_pResultScrollView->setScaleFactor(1.0);
    m_clipViewSize = m_clipView->size();
    // The viewport takes its new size only once the scroll view has laid it
    // out, which can be after the window's own resize event.
    connect(m_clipView, &SWCenteringClipView::boundsChanged, this,
            [this] { m_clipViewSize = m_clipView->size(); });

    // Save controls follow the document.
    updateControlStatus();

    // 7. Tool tips.
    m_tooltipOpen = tr("Import image file");
    m_tooltipSave = tr("Save result image");
    m_btnOpen->setToolTip(m_tooltipOpen);
    m_btnSave->setToolTip(m_tooltipSave);
    m_pBatchProcessButton->setToolTip(tr("Batch Process"));

    // 8. Result variant, save progress window, titles, status, busy indicator.
    m_pResultSegmentControl->setSelectedSegment(0);
    m_wndProgressTitle->setText(tr("Saving, please wait for a moment..."));
    m_pImageInfoTitle->clear();
    m_pProcessStateInfo->clear();
    m_pProcessStateInfo->hide();
    m_statusPresenter = new StatusStripPresenter(
        m_pProcessStateInfo, [this] { return processingCore().activity(); },
        [this](int percent) { drawProgressBar(percent); }, this);
    m_inpaintProgressIndicator->setColor(Qt::white);
    m_inpaintProgressIndicator->stopAnimation();
    m_inpaintProgressIndicator->hide();
    statusInfo->hide();

    // 9. Drop view; Undo and Redo stay disabled.
    m_dragDropView->setMyDelegate(this);
    m_roundDropView->setMyDelegate(this);
    // Photos dropped onto the panes open as on the drop views.
    new PaneDropFilter(m_clipView, this);
    new PaneDropFilter(m_pResultClipView, this);
    m_undoMenuItem->setEnabled(false);
    m_redoMenuItem->setEnabled(false);

    // 10. Both panes report scrolling; the paint views report mouse input.
    connect(m_clipView, &SWCenteringClipView::boundsChanged, this,
            &MainWindowController::originalScrollViewDidChange);
    connect(m_pResultClipView, &SWCenteringClipView::boundsChanged, this,
            &MainWindowController::resultScrollViewDidChange);
    for (SWPaintView* view : {paintView, m_pResultPaintView}) {
        connect(view, &SWPaintView::paintViewMouseDown, this,
                &MainWindowController::SWPaintViewMouseDown);
        connect(view, &SWPaintView::paintViewMouseDragged, this,
                &MainWindowController::SWPaintViewMouseDragged);
        connect(view, &SWPaintView::paintViewMouseUp, this,
                &MainWindowController::SWPaintViewMouseUp);
    }
    connect(m_pFileListTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindowController::tableViewSelectionDidChange);
    setUpProtectMask();

    // Slider edits restart processing through deferred requests.
    for (MyFloatSlider* s : {m_luminanceSlider, m_chrominanceSlider, m_thresholdSlider})
        connectDeferredSlider(s, [this, s] { denoiseParametersChanged(s); });
    for (MyFloatSlider* s : {m_sharp00Slider, m_sharp10Slider, m_sharp11Slider})
        connectDeferredSlider(s, [this, s] { sharpParametersChanged(s); });

    // 11. Preset 2 and tab 0.
    m_currentType = m_lastType = kDefaultPresetIndex;
    changePresetTypeButtonState();
    setParameterStateWithInfo(m_presetItemsArray[m_currentType]);
    m_pPresetButton->setIcon(myCustomImageNamed("settings_on.png"));
    m_pFileListButton->setIcon(myCustomImageNamed("files.png"));
    m_pParameterSetTabView->setCurrentIndex(0);
    m_presetScrollView->update();

    // 12. Layout widths; the progress bar starts empty.
    m_settingTabViewWidth = 290.0f;
    m_progressViewWidth = float(m_window->width()) - 290.0f;
    updateProgressWindow(0);

    // File indices.
    m_currentFileIndex = m_lastFileIndex = 0;

    // 14. Sharpening: ranges and defaults from the filter catalogue.
    setTextColor(QColor(200, 200, 200), m_sharp0Button);
    setTextColor(QColor(200, 200, 200), m_sharp1Button);
    struct {
        MyFloatSlider* slider;
        QLabel* label;
        int filter, param;
        QString what;
    } sharp[] = {
        {m_sharp00Slider, m_sharp00ValueLabel, 0, 0,
         tr("Sharpness: how strongly detail is sharpened")},
        {m_sharp10Slider, m_sharp10ValueLabel, 1, 0,
         tr("Radius: the size of the edges the mask sharpens")},
        {m_sharp11Slider, m_sharp11ValueLabel, 1, 1, tr("Intensity: how much the mask adds")}};
    for (const auto& s : sharp) {
        s.slider->setFloatMaximum(GetFilterParamMax(s.filter, s.param));
        s.slider->setFloatMinimum(GetFilterParamMin(s.filter, s.param));
        s.slider->setFloatValue(GetFilterParamDefault(s.filter, s.param));
        s.label->setText(QString::number(s.slider->floatValue(), 'f', 1));
        s.slider->setToolTip(
            sliderToolTip(s.what, s.slider->floatMinimum(), s.slider->floatMaximum()));
    }
    m_sharp0Button->setToolTip(tr("Sharpen the brightness detail of the result"));
    m_sharp1Button->setToolTip(tr("Sharpen edges with an unsharp mask"));

    // Parameter edits from here on can be undone; cards carry their tips.
    refreshPresetHints();
    m_parameterUndo = new ParameterUndo(*this);
    m_sidePanelKeys = new SidePanelKeys(*this);
    m_beforeAfterPeek = new BeforeAfterPeek(*this);
    joinProtectMaskUndo(m_parameterUndo->stack());

    // 15. The tutorial, half a second after set-up.
    m_helpWindowTimer->start();
}

QPixmap MainWindowController::myCustomImageNamed(const QString& name) const {
    return myCustomImageNamed(name, m_fScreenScale);
}

QPixmap MainWindowController::myCustomImageNamed(const QString& name, float screenScale) {
    QString stem = name;
    const int dot = stem.lastIndexOf('.');
    if (dot > 0)
        stem.truncate(dot);
    const bool retina = screenScale == 2.0f;
    if (retina)
        stem = QStringLiteral("%1@2x").arg(stem);
    QPixmap pixmap(QStringLiteral(":/images/%1.png").arg(stem));
    if (!pixmap.isNull() && retina)
        pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

void MainWindowController::setTextColor(const QColor& color, QWidget* button) {
    if (!button)
        return;
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, color);
    pal.setColor(QPalette::WindowText, color);
    button->setPalette(pal);
}

void MainWindowController::updateControlStatus() {
    const bool open = m_dataSource != nullptr;
    m_btnSave->setEnabled(open);
    m_saveMenuItem->setEnabled(open);
    // The title names the photo on screen (still the previous one while the
    // next decodes).
    m_window->setWindowTitle(m_shownFileName.isEmpty() ? tr("Velmora")
                                                       : tr("%1 — Velmora").arg(m_shownFileName));
}

void MainWindowController::clickPresetButton() {
    m_pPresetButton->setIcon(myCustomImageNamed("settings_on.png"));
    m_pFileListButton->setIcon(myCustomImageNamed("files.png"));
    m_pParameterSetTabView->setCurrentIndex(0);
}

void MainWindowController::clickAdjustButton() {
    m_pPresetButton->setIcon(myCustomImageNamed("settings.png"));
    m_pFileListButton->setIcon(myCustomImageNamed("files_on.png"));
    m_pParameterSetTabView->setCurrentIndex(1);
}

void MainWindowController::changeScaleButtonState() {
    if (m_scaleIndex < 0 || m_scaleIndex > 3)
        return;
    const struct {
        QToolButton* button;
        const char* stem;
    } steps[] = {{m_p200ScaleButton, "scale200"},
                 {m_p100ScaleButton, "scale100"},
                 {m_p50ScaleButton, "scale50"},
                 {m_pFitScaleButton, "scalefit"}};
    for (int i = 0; i < 4; ++i) {
        const QString name =
            QString::fromLatin1(steps[i].stem) + (i == m_scaleIndex ? "_on.png" : ".png");
        steps[i].button->setIcon(myCustomImageNamed(name));
    }
}

void MainWindowController::updateOriginalScrollView() {
    m_protectMask->setZoom(m_fScaleFactor);
    if (m_dataSource)
        m_protectMask->prepare(paintView, m_dataSource.get(), m_dataSource.get());
    if (m_pResultDataSource)
        m_protectMask->prepare(m_pResultPaintView, m_pResultDataSource.get(), m_dataSource.get());
}

void MainWindowController::setUpPaintView(std::unique_ptr<SWImageDataSource> resultCopy) {
    m_protectMask->setZoom(m_fScaleFactor);
    m_protectMask->prepare(paintView, m_dataSource.get(), m_dataSource.get());
    // The result pane starts with a copy of the picture until a result arrives.
    ++m_resultGeneration;  // a result document still being made is out of date
    std::unique_ptr<SWImageDataSource> result = std::move(resultCopy);
    if (!result && m_dataSource)
        result = SWImageDataSource::createWithImage(m_dataSource->mainImage());
    m_protectMask->prepare(m_pResultPaintView, result.get(), m_dataSource.get());
    m_pResultDataSource = std::move(result);  // the previous one goes only now
    // Both panes show the file's colours: the results keep its pixel values.
    const QColorSpace shown = m_dataSource ? m_dataSource->colorSpace() : QColorSpace();
    paintView->setSourceColorSpace(shown);
    m_pResultPaintView->setSourceColorSpace(shown);
}
