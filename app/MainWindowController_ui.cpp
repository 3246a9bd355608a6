// The main window's widget tree and the wiring of its controls to the actions.
// Geometry that follows the window size is set by applyLayout(); everything
// inside the side panel uses ordinary layouts.

#include "MainWindowController.h"
#include "PanelRows.h"
#include "ProtectMaskController.h"

#include "AboutBox.h"
#include "DropViews.h"
#include "MainWindowLayout.h"
#include "MyBusyIndicator.h"
#include "MyFloatSlider.h"
#include "MyCustomedTableRowView.h"
#include "MyNORespondTextField.h"
#include "MyScrollers.h"
#include "MyTitleView.h"
#include "AutoPresetPanel.h"
#include "ResultSegmentControl.h"
#include "SWCenteringClipView.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* imageButton(QWidget* parent, QSize iconSize) {
    auto* b = new QToolButton(parent);
    b->setObjectName("imageButton");
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(iconSize);
    b->setFixedSize(iconSize);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A parameter row: name on the left, value on the right, slider below.
QWidget* sliderRow(const QString& name, MyFloatSlider*& slider, QLabel*& value) {
    slider = new MyFloatSlider;
    return panelSliderRow(name, slider, value);
}

}  // namespace

void MainWindowController::buildWindow() {
    m_window = new QMainWindow;
    m_window->setObjectName("mainWindow");
    m_window->setWindowTitle("Velmora");
    m_window->setMinimumSize(960, 640);
    m_window->resize(1280, 800);
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);

    m_contentView = new QWidget;
    m_contentView->setObjectName("contentView");
    m_contentView->setAutoFillBackground(true);
    m_window->setCentralWidget(m_contentView);

    // Side panel first, so that it sits below the right pane (its left margin
    // lies under the pane).
    m_pParameterSetTabView = new QStackedWidget(m_contentView);
    m_pParameterSetTabView->setObjectName("parameterSetTabView");
    m_pParameterSetTabView->setContentsMargins(MainWindowLayout::kTabViewLeftMargin, 0,
                                               MainWindowLayout::kTabViewRightMargin, 0);
    m_pParameterSetTabView->addWidget(buildPresetPage());
    m_pParameterSetTabView->addWidget(buildFileListPage());

    // Header strip.
    m_titleView = new MyTitleView(m_contentView);
    m_btnOpen = panelFlatButton(tr("Open"));
    m_btnOpen->setParent(m_contentView);
    m_btnSave = panelFlatButton(tr("Save"), "accentButton");
    m_btnSave->setParent(m_contentView);
    m_pImageInfoTitle = new QLabel(m_contentView);
    m_pImageInfoTitle->setObjectName("imageInfoTitle");
    m_pImageSizeInfo = new QLabel(m_contentView);
    m_pImageSizeInfo->setObjectName("statusText");
    const QSize zoomSize(48, 26);
    m_p200ScaleButton = imageButton(m_contentView, zoomSize);
    m_p100ScaleButton = imageButton(m_contentView, zoomSize);
    m_p50ScaleButton = imageButton(m_contentView, zoomSize);
    m_pFitScaleButton = imageButton(m_contentView, zoomSize);
    m_p200ScaleButton->setToolTip(tr("200 %"));
    m_p100ScaleButton->setToolTip(tr("100 %"));
    m_p50ScaleButton->setToolTip(tr("50 %"));
    m_pFitScaleButton->setToolTip(tr("Fit in window"));
    const QSize tabSize(44, 30);
    m_pPresetButton = imageButton(m_contentView, tabSize);
    m_pFileListButton = imageButton(m_contentView, tabSize);
    m_pPresetButton->setToolTip(tr("Presets and adjustments"));
    m_pFileListButton->setToolTip(tr("File list"));

    // The two panes.
    scrollViewOriginal = new SWScalingScrollView(m_contentView);
    scrollViewOriginal->setObjectName("scrollViewOriginal");
    paintView = new SWPaintView;
    m_pResultScrollView = new SWScalingScrollView(m_contentView);
    m_pResultScrollView->setObjectName("resultScrollView");
    m_pResultPaintView = new SWPaintView;
    m_paneDivider = new QFrame(m_contentView);
    m_paneDivider->setObjectName("paneDivider");
    m_originalCaption = new MyNORespondTextField(tr("Original"), m_contentView);
    m_originalCaption->setObjectName("paneCaption");
    m_resultCaption = new MyNORespondTextField(tr("Denoised"), m_contentView);
    m_resultCaption->setObjectName("paneCaption");

    m_dragDropView = new UZDragDropView(m_contentView);

    // Status strip.
    m_statusStrip = new QFrame(m_contentView);
    m_statusStrip->setObjectName("statusStrip");
    m_progressAnimationView = new QFrame(m_contentView);
    m_progressAnimationView->setObjectName("progressBar");
    m_inpaintProgressIndicator = new MyBusyIndicator(m_contentView);
    m_pProcessStateInfo = new QLabel(m_contentView);
    m_pProcessStateInfo->setObjectName("statusText");
    statusInfo = new QLabel(m_contentView);
    statusInfo->setObjectName("statusText");
    statusInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Save progress window: window-modal over the main window, hidden until a save.
    m_wndProgress = new QProgressDialog(m_window);
    m_wndProgress->setWindowTitle(tr("Saving"));
    m_wndProgress->setWindowModality(Qt::WindowModal);
    m_wndProgress->setAutoClose(false);
    m_wndProgress->setAutoReset(false);
    m_wndProgressTitle = new QLabel;
    m_wndProgress->setLabel(m_wndProgressTitle);
    m_treeProgressIndicator = new QProgressBar;
    m_treeProgressIndicator->setRange(0, 100);
    m_treeProgressIndicator->setTextVisible(false);
    m_wndProgress->setBar(m_treeProgressIndicator);
    m_wndProgress->setCancelButtonText(tr("Cancel"));
    m_wndProgress->setMinimumWidth(360);
    // QProgressDialog shows itself after a few seconds unless reset.
    m_wndProgress->reset();
    m_wndProgress->hide();

    buildMenus();

    // Wiring.
    connect(m_pPresetButton, &QToolButton::clicked, this, &MainWindowController::clickPresetButton);
    connect(m_pFileListButton, &QToolButton::clicked, this,
            &MainWindowController::clickAdjustButton);
    connect(m_p200ScaleButton, &QToolButton::clicked, this,
            &MainWindowController::click200ScaleButton);
    connect(m_p100ScaleButton, &QToolButton::clicked, this,
            &MainWindowController::click100ScaleButton);
    connect(m_p50ScaleButton, &QToolButton::clicked, this,
            &MainWindowController::click50ScaleButton);
    connect(m_pFitScaleButton, &QToolButton::clicked, this,
            &MainWindowController::clickFitScaleButton);
    connect(m_btnOpen, &QPushButton::clicked, this, &MainWindowController::selectFile);
    connect(m_btnSave, &QPushButton::clicked, this, &MainWindowController::saveImage);
    connect(m_wndProgress, &QProgressDialog::canceled, this,
            &MainWindowController::cancelAllTaskButtonClicked);

    m_window->installEventFilter(this);
    m_contentView->installEventFilter(this);
    applyLayout();
}

QWidget* MainWindowController::buildPresetPage() {
    auto* page = new QWidget;
    page->setObjectName("sidePanelPage");
    page->setAttribute(Qt::WA_StyledBackground);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(1, 0, 0, 0);

    m_presetScrollView = new QScrollArea;
    m_presetScrollView->setObjectName("presetScrollView");
    m_presetScrollView->setFrameShape(QFrame::NoFrame);
    m_presetScrollView->setWidgetResizable(true);
    m_presetScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    installDarkScrollers(m_presetScrollView);
    pageLayout->addWidget(m_presetScrollView);

    m_presetDocumentView = new QWidget;
    m_presetDocumentView->setObjectName("presetDocument");
    m_presetDocumentView->setAttribute(Qt::WA_StyledBackground);
    auto* v = new QVBoxLayout(m_presetDocumentView);
    v->setContentsMargins(10, 14, 10, 14);
    v->setSpacing(8);

    // Presets.
    v->addWidget(panelSectionTitle(tr("Presets")));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    for (int i = 0; i < kPresetCount; ++i) {
        QToolButton* b = imageButton(nullptr, QSize(128, 46));
        b->setProperty("tag", i);
        b->setToolTip(m_presetItemsNamesArray.value(i));
        connect(b, &QToolButton::clicked, this, &MainWindowController::clickPresetTypeButton);
        m_presetTypeButtons[i] = b;
        grid->addWidget(b, i / 2, i % 2);
    }
    m_autoPreset =
        new AutoPresetPanel([this](const QString& name) { return myCustomImageNamed(name); }, this);
    // The card carries tag kAutoPresetType: it is chosen like the eight.
    connect(m_autoPreset->card(), &QToolButton::clicked, this,
            &MainWindowController::clickPresetTypeButton);
    m_autoPreset->addTo(grid, (kPresetCount + 1) / 2);
    v->addLayout(grid);
    v->addSpacing(4);
    v->addWidget(panelSectionRule());

    // Denoise strengths.
    m_resetSettingButton = panelFlatButton(tr("Reset"));
    m_resetSettingButton->setToolTip(tr("Restore the preset's values"));
    connect(m_resetSettingButton, &QPushButton::clicked, this,
            &MainWindowController::clickResetParameterButton);
    v->addLayout(panelTitleWithButton(tr("Noise reduction"), m_resetSettingButton));
    v->addWidget(sliderRow(tr("Luminance"), m_luminanceSlider, m_luminanceValueLabel));
    v->addWidget(sliderRow(tr("Chrominance"), m_chrominanceSlider, m_chrominanceValueLabel));
    v->addWidget(sliderRow(tr("Threshold"), m_thresholdSlider, m_thresholdValueLabel));
    for (MyFloatSlider* s : {m_luminanceSlider, m_chrominanceSlider, m_thresholdSlider})
        connect(s, &QSlider::valueChanged, this,
                &MainWindowController::parameterValueSliderChanged);
    v->addSpacing(4);
    v->addWidget(panelSectionRule());

    // Result variant.
    v->addWidget(panelSectionTitle(tr("Show result")));
    m_pResultSegmentControl =
        new ResultSegmentControl({tr("Combined"), tr("Fine"), tr("Coarse"), tr("Noise")});
    m_pResultSegmentControl->setToolTip(
        tr("Combined result, fine pass, coarse pass or the noise removed"));
    m_pResultSegmentControl->setSegmentToolTips(
        {tr("Combined: the fine and coarse passes blended by local contrast, sharpened"),
         tr("Fine: the pass at the view's scale, before blending"),
         tr("Coarse: the pass at a quarter of the view's scale, before blending"),
         tr("Noise: what was removed, 4 × (original − result) on mid-grey; edges or texture "
            "in it mean the setting is too strong")});
    connect(m_pResultSegmentControl, &MySegmentedCell::segmentClicked, this, [this](int index) {
        showResultVariantOfSegment(index);
        parameterEditDone();
    });
    // The right pane's caption says when it shows the removed noise.
    connect(m_pResultSegmentControl, &MySegmentedCell::selectedSegmentChanged, this,
            [this](int index) {
                if (!m_resultCaption)
                    return;
                m_resultCaption->setText(index == kNoiseSegment ? tr("Removed noise × 4")
                                                                : tr("Denoised"));
                m_resultCaption->adjustSize();
            });
    v->addWidget(m_pResultSegmentControl);
    v->addSpacing(4);
    v->addWidget(panelSectionRule());

    // Sharpening.
    m_sharpResetButton = panelFlatButton(tr("Reset"));
    m_sharpResetButton->setToolTip(tr("Both filters on, default values"));
    connect(m_sharpResetButton, &QPushButton::clicked, this,
            &MainWindowController::sharpParameterResetButtonClicked);
    v->addLayout(panelTitleWithButton(tr("Sharpening"), m_sharpResetButton));
    m_sharp0Button = new QCheckBox(tr("Sharpen luminance"));
    m_sharp0Button->setFocusPolicy(Qt::NoFocus);
    v->addWidget(m_sharp0Button);
    v->addWidget(sliderRow(tr("Sharpness"), m_sharp00Slider, m_sharp00ValueLabel));
    v->addSpacing(2);
    m_sharp1Button = new QCheckBox(tr("Unsharp mask"));
    m_sharp1Button->setFocusPolicy(Qt::NoFocus);
    v->addWidget(m_sharp1Button);
    v->addWidget(sliderRow(tr("Radius"), m_sharp10Slider, m_sharp10ValueLabel));
    v->addWidget(sliderRow(tr("Intensity"), m_sharp11Slider, m_sharp11ValueLabel));
    for (QCheckBox* c : {m_sharp0Button, m_sharp1Button})
        connect(c, &QCheckBox::clicked, this, &MainWindowController::sharpCheckButtonClicked);
    for (MyFloatSlider* s : {m_sharp00Slider, m_sharp10Slider, m_sharp11Slider})
        connect(s, &QSlider::valueChanged, this,
                &MainWindowController::sharpImageParameterValueSliderChanged);
    v->addSpacing(4);
    v->addWidget(panelSectionRule());
    v->addWidget(m_protectMask->buildSection());
    v->addStretch(1);

    m_presetScrollView->setWidget(m_presetDocumentView);
    return page;
}

QWidget* MainWindowController::buildFileListPage() {
    auto* page = new QWidget;
    page->setObjectName("sidePanelPage");
    page->setAttribute(Qt::WA_StyledBackground);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(11, 14, 10, 14);
    v->setSpacing(8);

    v->addWidget(panelSectionTitle(tr("Files")));

    m_pFileListTableView = new QTableWidget(0, 2);
    m_pFileListTableView->setObjectName("fileList");
    auto* name = new QTableWidgetItem(tr("Name"));
    name->setData(Qt::UserRole, QStringLiteral("Name"));
    auto* path = new QTableWidgetItem(tr("Path"));
    path->setData(Qt::UserRole, QStringLiteral("Path"));
    m_pFileListTableView->setHorizontalHeaderItem(0, name);
    m_pFileListTableView->setHorizontalHeaderItem(1, path);
    m_pFileListTableView->verticalHeader()->hide();
    m_pFileListTableView->verticalHeader()->setDefaultSectionSize(32);
    m_pFileListTableView->horizontalHeader()->setStretchLastSection(true);
    m_pFileListTableView->horizontalHeader()->setHighlightSections(false);
    m_pFileListTableView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pFileListTableView->setColumnWidth(0, 110);
    m_pFileListTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pFileListTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pFileListTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pFileListTableView->setShowGrid(false);
    m_pFileListTableView->setWordWrap(false);
    m_pFileListTableView->setTextElideMode(Qt::ElideMiddle);
    m_pFileListTableView->setFocusPolicy(Qt::NoFocus);
    m_pFileListTableView->setItemDelegate(new MyCustomedTableRowView(m_pFileListTableView));
    installDarkScrollers(m_pFileListTableView);
    v->addWidget(m_pFileListTableView, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    m_pAddFileButton = panelFlatButton(tr("Add…"));
    m_pAddFileButton->setToolTip(tr("Add images to the list"));
    m_pDeleteFileButton = panelFlatButton(tr("Remove"));
    m_pDeleteFileButton->setToolTip(tr("Remove the selected images from the list"));
    m_pClearFileButton = panelFlatButton(tr("Clear"));
    m_pClearFileButton->setToolTip(tr("Empty the list"));
    buttons->addWidget(m_pAddFileButton);
    buttons->addWidget(m_pDeleteFileButton);
    buttons->addWidget(m_pClearFileButton);
    buttons->addStretch(1);
    v->addLayout(buttons);
    connect(m_pAddFileButton, &QPushButton::clicked, this,
            &MainWindowController::addItemsInFileList);
    connect(m_pDeleteFileButton, &QPushButton::clicked, this,
            &MainWindowController::deleteItemsInFileList);
    connect(m_pClearFileButton, &QPushButton::clicked, this,
            &MainWindowController::clearItemsInFileList);

    m_roundDropView = new MyRoundBackgroundView;
    v->addWidget(m_roundDropView);

    v->addSpacing(4);
    v->addWidget(panelSectionRule());
    m_pBatchProcessButton = panelFlatButton(tr("Batch Process…"), "accentButton");
    m_pBatchProcessButton->setMinimumHeight(30);
    connect(m_pBatchProcessButton, &QPushButton::clicked, this,
            &MainWindowController::batchProcessImage);
    v->addWidget(m_pBatchProcessButton);
    return page;
}

void MainWindowController::buildMenus() {
    QMenuBar* bar = m_window->menuBar();

    QMenu* file = bar->addMenu(tr("&File"));
    m_openMenuItem = file->addAction(tr("&Open…"), this, &MainWindowController::selectFile);
    m_openMenuItem->setShortcut(QKeySequence::Open);
    m_saveMenuItem = file->addAction(tr("&Save…"), this, &MainWindowController::saveImage);
    m_saveMenuItem->setShortcut(QKeySequence::Save);
    file->addSeparator();
    file->addAction(tr("&Batch Process…"), this, &MainWindowController::batchProcessImage);
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), m_window, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu(tr("&Edit"));
    m_undoMenuItem = edit->addAction(tr("&Undo"));
    m_undoMenuItem->setShortcut(QKeySequence::Undo);
    m_redoMenuItem = edit->addAction(tr("&Redo"));
    m_redoMenuItem->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});

    QMenu* view = bar->addMenu(tr("&View"));
    // The platform's own zoom keys too (Ctrl++ where + needs Shift); a key listed
    // twice would make the shortcut ambiguous, and Qt then triggers nothing.
    auto zoomKeys = [](QKeySequence main, QKeySequence::StandardKey standard) {
        QList<QKeySequence> keys{main};
        for (const QKeySequence& k : QKeySequence::keyBindings(standard))
            if (!keys.contains(k))
                keys << k;
        return keys;
    };
    QAction* zoomIn = view->addAction(tr("Zoom In"), this, &MainWindowController::zoomIn);
    zoomIn->setShortcuts(zoomKeys(QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence::ZoomIn));
    QAction* zoomOut = view->addAction(tr("Zoom Out"), this, &MainWindowController::zoomOut);
    zoomOut->setShortcuts(zoomKeys(QKeySequence(Qt::CTRL | Qt::Key_Minus), QKeySequence::ZoomOut));
    view->addSeparator();
    view->addAction(tr("Zoom 200 %"), this, &MainWindowController::click200ScaleButton);
    view->addAction(tr("Zoom 100 %"), QKeySequence(Qt::CTRL | Qt::Key_1), this,
                    &MainWindowController::click100ScaleButton);
    view->addAction(tr("Zoom 50 %"), this, &MainWindowController::click50ScaleButton);
    view->addAction(tr("Fit in Window"), QKeySequence(Qt::CTRL | Qt::Key_0), this,
                    &MainWindowController::clickFitScaleButton);
    view->addSeparator();
    view->addAction(tr("Presets"), this, &MainWindowController::clickPresetButton);
    view->addAction(tr("File List"), this, &MainWindowController::clickAdjustButton);

    QMenu* help = bar->addMenu(tr("&Help"));
    help->addAction(tr("Velmora Tutorial"), this, &MainWindowController::showTutorial);
    help->addSeparator();
    help->addAction(tr("Velmora Help"), this, &MainWindowController::openHelpURL);
    help->addAction(tr("User Forum"), this, &MainWindowController::openAPPForum);
    help->addSeparator();
    m_aboutMenuItem =
        help->addAction(tr("&About Velmora"), m_window, [this] { showAboutBox(m_window); });
    m_aboutMenuItem->setMenuRole(QAction::AboutRole);
}
