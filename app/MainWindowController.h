#pragma once
// The one window controller: owns the main window, the open document and the
// result document, and wires together the small objects that hold the rest,
// each with private state and its rules at the top of its header:
//   FileList          the listed photos, the open one's row, the table
//   PaneZoomSync      the panes' zoom state, steps, transition and scrolling
//   PresetPanel       the preset items, the chosen preset, the cards and sliders
//   SharpeningPanel   the two sharpening filters and their controls
//   ResultPane        the right pane's document and the results shown in it
//   ResultVariantChooser  which result the right pane shows, and its caption
//   SaveBatchRunner   saving and batch processing, driving the
//   SaveProgressSheet the window-modal progress sheet, by signals
//   StatusStrip       the strip under the panes (StatusStripPresenter says
//                     what runs in it)
// Controls report to the controller's action slots (or by their objects'
// signals); the controller decides what the processing core runs. The
// window's widgets are private: tests reach them through these objects or
// find them in the window as a user does (by title, tip, shortcut or name).
//
// Everything here runs on the GUI thread. Work that takes time (decoding an
// opened file, the denoising runs) runs elsewhere and comes back via queued
// calls; the GUI thread never waits for it. The controller's own code:
//   MainWindowController.cpp          creation, set-up steps, image loader, control state
//   MainWindowController_ui.cpp       building the widget tree and its wiring
//   MainWindowController_layout.cpp   resize layout, deferred resize end, quit
//   MainWindowController_presets.cpp  the preset, slider and sharpening actions
//   MainWindowController_open.cpp     adding files and opening an image
//   MainWindowController_actions.cpp  file list, zoom and pane actions, saving
//   MainWindowController_processing.cpp  the core-facing part: requests,
//                                     reports, progress displays, result documents
//
// The denoising runs belong to the ProcessingCore inside the controller's
// ProcessingLink: the controller hands it complete requests (processingRequest)
// and change notices, and follows its reports through the link's signals. The
// change flags and the result lists live in the core; nothing here shares them.

#include "AutoPreset.h"
#include "DenoisePresetItem.h"
#include "MyElidedLabel.h"
#include "PresetTableCellView.h"
#include "ProcessingCore.h"
#include "ProcessingLink.h"
#include "ProgressCallback.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QAction;
class QCheckBox;
class QFrame;
class QSlider;
class QLabel;
class QMainWindow;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class QWidget;

class MyBusyIndicator;
class PaneZoomSync;
class SaveBatchRunner;
class SharpeningPanel;
class ResultPane;
class PresetPanel;
class MyFloatSlider;
class MyNORespondTextField;
class MyRoundBackgroundView;
class MyTitleView;
class AutoPresetPanel;
class ProtectMaskController;
class QUndoStack;
class ResultVariantChooser;
class SaveProgressSheet;
class StatusStrip;
class StatusStripPresenter;
class BeforeAfterPeek;
class FileList;
class DeferredSliderRestart;
class ParameterUndo;
class SidePanelKeys;
class SWCenteringClipView;
class SWImageDataSource;
class SWPaintView;
class SWScalingScrollView;
class UZDragDropView;

// Converts a picture to a width x height RGBA buffer (premultiplied, rows
// top-first): cleared to transparent black, then the picture drawn over it,
// scaled to fill when its size differs.
void NSImageRepToRGBADataArray(const QImage& bitmap, uint8_t* data, int32_t width, int32_t height);
// A read-only picture over a result's pixels, keeping the result alive; null
// for a missing or malformed result.
QImage imageOfResult(const ResultRef& result);
// The same into a new RgbaImage of the picture's own size.
std::shared_ptr<RgbaImage> rgbaImageFromQImage(const QImage& bitmap);

class MainWindowController : public QObject, public PresetEditingDelegate {
    Q_OBJECT
public:
    // Asks whether to quit; true to close the window.
    using QuitConfirmer = std::function<bool(QWidget* window)>;
    // Shows a modal alert for a file that could not be opened.
    using AlertPresenter =
        std::function<void(QWidget* window, const QString& text, const QString& informativeText)>;

    // Creates the controller's state, builds the window and sets it up.
    // `physicalMemory` replaces the installed-memory query that decides whether
    // a full-image run follows each preview (benchmarks, tests).
    explicit MainWindowController(QObject* parent = nullptr,
                                  std::function<uint64_t()> physicalMemory = nullptr);
    ~MainWindowController() override;

    QMainWindow* window() const { return m_window; }

    // The loader for every button image: "name.png" becomes ":/images/name.png",
    // or ":/images/name@2x.png" when the screen scale is exactly 2.0. A missing
    // image gives a null pixmap. @2x pixmaps carry a device pixel ratio of 2.
    QPixmap myCustomImageNamed(const QString& name) const;
    static QPixmap myCustomImageNamed(const QString& name, float screenScale);

    // Gives the whole title of a button that colour.
    static void setTextColor(const QColor& color, QWidget* button);

    // Enables the Save controls when a document is open.
    void updateControlStatus();

    // Whether the scheduled tutorial may show in this run. Off until the
    // application turns it on (main() does, unless started with --no-tutorial),
    // so windows made by tests and tools never raise it.
    void setTutorialAtStart(bool on) { m_tutorialAtStart = on; }

    // Replaces the quit confirmation (tests; the default asks with a QMessageBox).
    void setQuitConfirmer(QuitConfirmer confirmer) { m_quitConfirmer = std::move(confirmer); }
    // Replaces the alert shown when a file cannot be opened (tests).
    void setAlertPresenter(AlertPresenter presenter) { m_alertPresenter = std::move(presenter); }

    // Quit confirmation: true when the window may close.
    bool windowShouldClose();

    // Adds the acceptable files (and the images directly inside folders) to the
    // file list and opens the first one added; one alert names what was refused.
    void openFilesWithURLArray(const QList<QUrl>& urls);
    // Makes the file the open document. Decoding runs off the GUI thread; the
    // outcome arrives as fileOpenFinished(). False when nothing was started.
    bool openFileWithURL(const QUrl& url);

    // True for a path whose lower-case extension is one of the sixteen accepted.
    static bool isAcceptedImagePath(const QString& path);
    // Whether a drop of these paths is accepted: any local path (refusals are
    // explained after the drop).
    bool judgeWhetherAcceptDrop(const QStringList& paths) const;

    SWImageDataSource* dataSource() const { return m_dataSource.get(); }
    // The open photo's path; empty when none is open.
    QString openFilePath() const { return m_dataSource ? m_currentFilePath : QString(); }
    SWImageDataSource* resultDataSource() const;

    // The processing threads and their result lists, and the link that
    // reports them (tests watch its signals).
    ProcessingCore& processingCore() { return m_processing->core(); }
    const ProcessingCore& processingCore() const { return m_processing->core(); }
    ProcessingLink* processingLink() const { return m_processing.get(); }
    // The complete request of a run of that variant from the window's state now:
    // the open document, the current preset, the visible rectangle and scale, the
    // sharpening controls and (outside a batch) the protect mask.
    ProcessingRequest processingRequest(RunVariant variant) const;
    // A result document is still being made off the GUI thread.
    bool resultDocumentPending() const;
    // Cancels every run and stops posting to this window (quitting). The run
    // threads end on their own; waitForProcessingThreads() waits for them.
    void shutdownProcessing();
    // After shutdownProcessing(): waits until every run thread has ended;
    // false on timeout.
    bool waitForProcessingThreads(int timeoutMs) const;

    // ---- the window's state as the requests read it ----
    // The left pane's visible rectangle in picture pixels.
    VisibleRect visibleRect() const;
    // The zoom factor times the screen scale.
    float viewScale() const;
    // The item of the current preset; false when there is none.
    bool currentPresetItem(DenoisePresetItem& item) const;
    // The sharpening controls.
    SharpenSettings sharpenSettings() const;
    // The progress bar under the panes, 0..100.
    void updateProgressWindow(int percent);
    // The protect mask for a run that starts now (none by default).
    ProtectSettings protectSettings() const;

    // ---- the preset editing protocol (main sliders and PresetTableCellView) ----
    void luminanceChangedWithCellID(quint64 cellID, float value) override;
    void chrominanceChangedWithCellID(quint64 cellID, float value) override;
    void colorSigmaChangedWithCellID(quint64 cellID, float value) override;
    void thresholdChangedWithCellID(quint64 cellID, float value) override;
    void sliderValueBeginChanged() override;
    void resetValueWithCellID(quint64 cellID) override;

signals:
    // An open finished: `ok` false when the file could not be decoded.
    void fileOpenFinished(const QString& path, bool ok);
    // A result document was made the right pane's document (they are made off
    // the GUI thread, so this comes a moment after the request).
    void resultImageShown();
    // A burst of resize events has ended (windowResizeDidEnd).
    void windowResizeEnded();

public slots:
    // Side panel tabs.
    void clickPresetButton();
    void clickAdjustButton();

    // Layout.
    void windowDidResize();
    void windowResizeDidEnd();

    // Presets and parameter controls.
    void clickPresetTypeButton();
    void parameterValueSliderChanged();
    void clickResetParameterButton();
    void clickBM3DShowButton();
    void clickBilateralShowButton();
    void clickCombinedShowShowButton();
    void clickNoiseShowButton();
    void sharpCheckButtonClicked();
    void sharpImageParameterValueSliderChanged();
    void sharpParameterResetButtonClicked();

    // Opening and the file list.
    void selectFile();
    void addItemsInFileList();
    void deleteItemsInFileList();
    void clearItemsInFileList();

    // Zoom.
    void click200ScaleButton();
    void click100ScaleButton();
    void click50ScaleButton();
    void clickFitScaleButton();
    void zoomIn();
    void zoomOut();

    // Saving and batch processing.
    void saveImage();
    void batchProcessImage();
    void cancelAllTaskButtonClicked();

    // Pane notifications: scrolling, and mouse input from the paint views.
    void originalScrollViewDidChange();
    void resultScrollViewDidChange();
    void SWPaintViewMouseDown();
    void SWPaintViewMouseDragged(const QPointF& delta);
    void SWPaintViewMouseUp();

    // Help and links.
    // Shows the tutorial unless it is off for this run or the user turned it off.
    void showHelpWindow();
    // Shows the tutorial whatever the settings say (Help menu).
    void showTutorial();
    void openHelpURL();
    void openAPPForum();
    // Hands the rating prompt its store identifier, the window and the busy
    // check (a save or batch in progress); the prompt asks on its own schedule.
    void promptForRating();

public slots:
    // ---- run requests (handed to the processing core) ----
    // A preview of the current preset.
    void processDenoiseBasedCurrentSetting();
    // The running previews cancelled, then a preview / a reuse run of `item`.
    void denoiseBM3DParametersChangedWithInfo(const DenoisePresetItem& item);
    void denoiseBilateralParametersChangedWithInfo(const DenoisePresetItem& item);

public:
    // The deferred halves of slider edits.
    void denoiseParametersChanged(QSlider* slider);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shared body of the luminance and chrominance edits.
    void strengthChangedWithCellID(quint64 cellID, float DenoisePresetItem::*strength, float value);
    // The preset of an editing protocol cell (the eight); null for another number.
    DenoisePresetItem* presetOfCell(quint64 cellID);
    void buildWindow();  // the widget tree (MainWindowController_ui.cpp)
    void buildMenus();
    QWidget* buildPresetPage();
    void connectPresetControls();
    QWidget* buildFileListPage();
    void awakeFromNib();  // set-up, in order
    void setUpPresetPanelAndZoomButtons();
    void setUpWindowBackground();
    void setUpPanes();
    void setUpToolTips();
    void setUpStatusDisplays();
    void setUpDropTargetsAndMenus();
    void connectPaneNotifications();
    void connectDeferredSliders();
    void selectDefaultPresetAndTab();
    void resetProgressBar();
    void setUpEditingHelpers();
    void applyLayout();
    void finishOpen(quint64 generation, const QString& path,
                    std::unique_ptr<SWImageDataSource> document,
                    std::unique_ptr<SWImageDataSource> resultCopy, const QString& error);
    void showOpenAlert(const QString& path, const QString& error);
    void showAlert(const QString& text, const QString& detail);
    // After a failed open: the photo still shown becomes the open document
    // again; false when there is none or its row is gone.
    bool restoreShownDocument();
    void drawProgressBar(int percent);
    // The save sheet, 0..100 of the current picture (a batch spreads it over the list).
    void updateSaveProgressWindow(int percent);
    // Segment 0 combined, 1 fine, 2 coarse, 3 the removed noise.
    void showResultVariantOfSegment(int index);
    // A save or a batch is in progress (its sheet is open).
    bool saveOrBatchInProgress() const;
    // A batch is running: runs use no marks, and an opened picture goes to a full-image run.
    bool batchRunning() const;
    void connectSaveRunner();
    // ---- the processing core's reports (MainWindowController_processing.cpp) ----
    // Follows the link's signals; the run log as the debug setting says.
    void connectProcessingReports();
    // Prepares the open document's picture for the runs (opening an image).
    void startSynthsisThreadForFirst();
    // Its copies are ready: the first preview, or during a batch the full image.
    void startFirstRun();
    std::shared_ptr<const RgbaImage> documentPicture() const;
    void startInpaintProgressIndicator();
    void stopInpaintProgressIndicator();
    void showResultImage(const ResultRef& result);
    // After each edit that took effect: edited marks and tips, one undo step.
    void parameterEditDone();
    void showResultVariant(int previewType, int fullType);
    // Selects the Auto preset with the open photo's values (on opening).
    void selectAutoPreset();
    // Shared bodies of the strength and threshold edits of one item (null: none).
    void strengthChanged(DenoisePresetItem* item, float DenoisePresetItem::*strength, float value);
    void thresholdChanged(DenoisePresetItem* item, float value);
    void sharpeningRestart();
    void closeOpenDocument();

    // Both panes show the open document; the right one a copy of it (made
    // here unless `resultCopy` brings one).
    void setUpPaintView(std::unique_ptr<SWImageDataSource> resultCopy = nullptr);
    // The step buttons' images follow the chosen step.
    void changeScaleButtonState();
    // The protect mask's views follow the panes' scale and documents.
    void updateOriginalScrollView();
    void createPaneZoom();

    // ---- the window's widgets ----
    QMainWindow* m_window = nullptr;
    MyTitleView* m_titleView = nullptr;
    MyNORespondTextField* m_resultCaption = nullptr;
    QStackedWidget* m_pParameterSetTabView = nullptr;
    QToolButton* m_pPresetButton = nullptr;
    QToolButton* m_pFileListButton = nullptr;
    QScrollArea* m_presetScrollView = nullptr;
    QPushButton* m_btnSave = nullptr;
    QAction* m_openMenuItem = nullptr;
    QAction* m_saveMenuItem = nullptr;
    QAction* m_undoMenuItem = nullptr;
    QAction* m_redoMenuItem = nullptr;
    MyElidedLabel* m_pImageInfoTitle = nullptr;
    QLabel* m_pImageSizeInfo = nullptr;
    StatusStrip* m_strip = nullptr;
    QPushButton* m_pBatchProcessButton = nullptr;
    QPushButton* m_pDeleteFileButton = nullptr;
    QPushButton* m_pClearFileButton = nullptr;
    UZDragDropView* m_dragDropView = nullptr;
    MyRoundBackgroundView* m_roundDropView = nullptr;

    // ---- state created by the controller ----
    std::unique_ptr<SWImageDataSource> m_dataSource;
    QString m_currentFilePath;
    // The processing core (threads, picture copies, result lists, change flags)
    // and its reports.
    std::unique_ptr<ProcessingLink> m_processing;
    float m_settingTabViewWidth = 290.0f;

    QTimer* m_resizeDidEndTimer = nullptr;

    // Outlets only the controller itself uses; the owned objects borrow theirs.
    SWScalingScrollView* scrollViewOriginal = nullptr;
    SWPaintView* paintView = nullptr;
    SWScalingScrollView* m_pResultScrollView = nullptr;
    SWPaintView* m_pResultPaintView = nullptr;
    SWCenteringClipView* m_clipView = nullptr;
    SWCenteringClipView* m_pResultClipView = nullptr;
    QToolButton* m_p200ScaleButton = nullptr;
    QToolButton* m_p100ScaleButton = nullptr;
    QToolButton* m_p50ScaleButton = nullptr;
    QToolButton* m_pFitScaleButton = nullptr;
    MyNORespondTextField* m_originalCaption = nullptr;
    QFrame* m_paneDivider = nullptr;
    QWidget* m_presetDocumentView = nullptr;
    QPushButton* m_btnOpen = nullptr;
    QAction* m_aboutMenuItem = nullptr;
    QPushButton* m_pAddFileButton = nullptr;
    QTimer* m_helpWindowTimer = nullptr;

    bool m_tutorialAtStart = false;
    QuitConfirmer m_quitConfirmer;
    AlertPresenter m_alertPresenter;
    quint64 m_openGeneration = 0;  // only the newest open's outcome is applied
    // The open document's picture as an RGBA buffer, made on the decoding thread
    // so that the GUI thread never copies a large picture; handed to the
    // preparation run, then dropped.
    mutable std::shared_ptr<const RgbaImage> m_documentPicture;
    // After a failed open no document is open, yet the left pane keeps showing
    // the previous picture; this keeps that picture alive until the next open.
    std::unique_ptr<SWImageDataSource> m_shownOriginalDocument;
    QString m_shownFileName;
    QString m_shownFilePath;
    QWidget* m_contentView = nullptr;
    StatusStripPresenter* m_statusPresenter = nullptr;
    ParameterUndo* m_parameterUndo = nullptr;
    SidePanelKeys* m_sidePanelKeys = nullptr;
    BeforeAfterPeek* m_beforeAfterPeek = nullptr;
    QWidget* m_paneHeaderWidgets = nullptr;
    // Owned parts (children of this object): saving and batch, zoom and panes.
    SaveBatchRunner* m_saveRunner = nullptr;
    PaneZoomSync* m_paneSync = nullptr;

public:
    // The protect mask's controls, marks and stroke history
    // (MainWindowController_mask.cpp).
    ProtectMaskController* protectMask() const { return m_protectMask; }
    // The two panes' zoom: its steps, transition and state.
    PaneZoomSync* paneZoom() const { return m_paneSync; }
    // The listed photos and which of them is open.
    FileList* fileList() const { return m_fileList; }
    // The preset cards, the chosen preset and the noise reduction sliders.
    PresetPanel* presets() const { return m_presets; }
    // The sharpening section: its two filters and their values.
    SharpeningPanel* sharpening() const { return m_sharpening; }
    // Which result the right pane shows.
    ResultVariantChooser* resultVariant() const { return m_variantChooser; }
    // The save progress sheet, over the window while a save or a batch runs.
    SaveProgressSheet* saveSheet() const { return m_saveSheet; }
    // The strip under the panes: run state, busy indicator, progress bar.
    StatusStrip* statusStrip() const { return m_strip; }

private:
    void setUpProtectMask();
    void joinProtectMaskUndo(QUndoStack* stack);
    ProtectMaskController* m_protectMask = nullptr;
    SharpeningPanel* m_sharpening = nullptr;
    ResultPane* m_resultPane = nullptr;  // the right pane's document
    ResultVariantChooser* m_variantChooser = nullptr;
    SaveProgressSheet* m_saveSheet = nullptr;
    PresetPanel* m_presets = nullptr;
    FileList* m_fileList = nullptr;
    // The preset sliders' restarts, once per drag or key burst.
    DeferredSliderRestart* m_deferredSliders = nullptr;
};
