// The main window's widget tree and the wiring of its controls to the actions.
// Geometry that follows the window size is set by applyLayout(); everything
// inside the side panel uses ordinary layouts.

#include "MainWindowController.h"
#include "PanelRows.h"
#include "PresetPanel.h"
#include "ProtectMaskController.h"

#include "AboutBox.h"
#include "DropViews.h"
#include "FileList.h"
#include "MainWindowLayout.h"
#include "MyBusyIndicator.h"
#include "MyFloatSlider.h"
#include "MyCustomedTableRowView.h"
#include "MyNORespondTextField.h"
#include "MyScrollers.h"
#include "MyElidedLabel.h"
#include "MyTitleView.h"
#include "AutoPresetPanel.h"
#include "ResultSegmentControl.h"
#include "ResultVariantChooser.h"
#include "SaveProgressSheet.h"
#include "StatusStrip.h"
#include "SWCenteringClipView.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"
#include "SharpeningPanel.h"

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
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

// Builds the main window's widget tree, fills its menus and connects both to the controller's
// slots. buildWindow drives the sequence: the two side panel pages, the header, the panes, the
// status strip and save sheet, then the menus and connections, and last the event filters and the
// first layout. Panel sections are built by the objects that own them, such as m_presets,
// m_sharpening and m_fileList, so these must exist before the call. Buttons and menu entries for
// the same action share one slot, so a change to the slot reaches both.
void MainWindowController::buildWindow() {
    m_window = new QMainWindow;
    m_window->setObjectName("mainWindow");
    m_window->setWindowTitle("Velmora");
    m_window->setMinimumSize(960, 640);
    m_window->resize(1280, 800);
    // Closing only hides the window, so m_window and the widget pointers kept in members stay
    // valid afterwards.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);

    m_contentView = new QWidget;
    m_contentView->setObjectName("contentView");
    m_contentView->setAutoFillBackground(true);
    // The main window takes ownership of the content view, and with it of the widgets parented to
    // that view below.
    m_window->setCentralWidget(m_contentView);

    // Side panel first, so that it sits below the right pane (its left margin
    // lies under the pane).
    m_pParameterSetTabView = new QStackedWidget(m_contentView);
    m_pParameterSetTabView->setObjectName("parameterSetTabView");
    m_pParameterSetTabView->setContentsMargins(MainWindowLayout::kTabViewLeftMargin, 0,
                                               MainWindowLayout::kTabViewRightMargin, 0);
    // The order of the two calls sets the page indexes: presets 0, file list 1. A stacked widget
    // shows the first page added until told otherwise. It also adopts the pages, which are built
    // without a parent.
    m_pParameterSetTabView->addWidget(buildPresetPage());
    m_pParameterSetTabView->addWidget(buildFileListPage());

    // Header strip.
    m_titleView = new MyTitleView(m_contentView);
    m_titleView->setObjectName("windowTitleBand");
    m_btnOpen = panelFlatButton(tr("Open"));
    // No layout adopts the header buttons, so their parent is set by hand. A widget left without a
    // parent would be a separate window.
    m_btnOpen->setParent(m_contentView);
    m_btnSave = panelFlatButton(tr("Save"), "accentButton");
    m_btnSave->setParent(m_contentView);
    m_pImageInfoTitle = new MyElidedLabel(m_contentView);
    m_pImageInfoTitle->setObjectName("imageInfoTitle");
    m_pImageSizeInfo = new QLabel(m_contentView);
    m_pImageSizeInfo->setObjectName("imageSizeInfo");
    const QSize zoomSize(48, 26);
    m_p200ScaleButton = panelImageButton(m_contentView, zoomSize);
    m_p100ScaleButton = panelImageButton(m_contentView, zoomSize);
    m_p50ScaleButton = panelImageButton(m_contentView, zoomSize);
    m_pFitScaleButton = panelImageButton(m_contentView, zoomSize);
    m_p200ScaleButton->setToolTip(tr("200 %"));
    m_p100ScaleButton->setToolTip(tr("100 %"));
    m_p50ScaleButton->setToolTip(tr("50 %"));
    m_pFitScaleButton->setToolTip(tr("Fit in window"));
    const QSize tabSize(44, 30);
    m_pPresetButton = panelImageButton(m_contentView, tabSize);
    m_pFileListButton = panelImageButton(m_contentView, tabSize);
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
    // Later siblings are stacked above earlier ones, so the captions are made after the scroll
    // views and stay visible where they overlap the panes.
    m_originalCaption = new MyNORespondTextField(tr("Original"), m_contentView);
    m_originalCaption->setObjectName("paneCaption");
    m_resultCaption = new MyNORespondTextField(tr("Denoised"), m_contentView);
    m_resultCaption->setObjectName("paneCaption");
    // The chooser built its control earlier, in buildPresetPage, but the caption exists only from
    // here on.
    m_variantChooser->setCaption(m_resultCaption);

    // Made after the panes and captions, so it is stacked above them. Moving it up would put it
    // beneath them.
    m_dragDropView = new UZDragDropView(m_contentView);

    m_strip = new StatusStrip(m_contentView, this);

    // Save progress window: window-modal over the main window, hidden until a save.
    m_saveSheet = new SaveProgressSheet(m_window, this);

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
    connect(m_saveSheet, &SaveProgressSheet::cancelRequested, this,
            &MainWindowController::cancelAllTaskButtonClicked);

    // From here on, events of the window and the content view pass through the controller's
    // eventFilter first. Installing the filters after the widgets are made keeps the filter from
    // running on a half-built tree.
    m_window->installEventFilter(this);
    m_contentView->installEventFilter(this);
    // Places the header, panes and side panel for the first time. It comes last because those
    // widgets must exist before they can be positioned.
    applyLayout();
}

// Builds the preset page as a scroll area around one document widget that stacks the sections from
// top to bottom. The page is returned without a parent and the stacked widget adopts it.
// m_presets, m_variantChooser, m_sharpening and m_protectMask must be set before the call, as each
// supplies a section.
QWidget* MainWindowController::buildPresetPage() {
    auto* page = new QWidget;
    page->setObjectName("sidePanelPage");
    // Lets a style sheet rule paint the background of this plain widget.
    page->setAttribute(Qt::WA_StyledBackground);
    auto* pageLayout = new QVBoxLayout(page);
    // Keeps a one-pixel column free at the left edge, where the page's own background shows beside
    // the scroll area.
    pageLayout->setContentsMargins(1, 0, 0, 0);

    m_presetScrollView = new QScrollArea;
    m_presetScrollView->setObjectName("presetScrollView");
    m_presetScrollView->setFrameShape(QFrame::NoFrame);
    // The document follows the width of the viewport. As the horizontal bar is switched off below,
    // a row whose minimum width exceeds the panel would be cut off with no way to scroll to it.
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

    // Presets, then the denoise strengths.
    v->addWidget(m_presets->buildPresetSection());
    v->addSpacing(4);
    v->addWidget(panelSectionRule());
    v->addWidget(m_presets->buildSliderSection());
    // Has to wait until both preset sections are built: it reads the cards, the reset button and
    // the sliders from m_presets->controls(), and a connection from a null control would not be
    // made.
    connectPresetControls();
    v->addSpacing(4);
    v->addWidget(panelSectionRule());

    // Result variant.
    v->addWidget(panelSectionTitle(tr("Show result")));
    v->addWidget(m_variantChooser->buildControl());
    connect(m_variantChooser, &ResultVariantChooser::variantChosen, this,
            &MainWindowController::showResultVariantOfSegment);
    // Kept apart from variantChosen, which puts the result on screen. This signal refreshes the
    // hints and records an undo step, so a change that emits only variantChosen is shown without
    // being recorded here.
    connect(m_variantChooser, &ResultVariantChooser::variantClicked, this,
            [this] { parameterEditDone(); });
    v->addSpacing(4);
    v->addWidget(panelSectionRule());

    v->addWidget(m_sharpening->buildSection());
    v->addSpacing(4);
    v->addWidget(panelSectionRule());
    v->addWidget(m_protectMask->buildSection());
    // Takes up spare height, so the sections stay together at the top when the panel is taller
    // than its content.
    v->addStretch(1);

    // The document already has its layout at this point, which QScrollArea needs in order to size
    // and show it. The scroll area becomes its owner.
    m_presetScrollView->setWidget(m_presetDocumentView);
    return page;
}

// Connects the preset cards, the reset button and the three sliders to their slots. Call it once
// for each set of controls: a second call would duplicate the connections, and each signal would
// then run its slot twice.
void MainWindowController::connectPresetControls() {
    const PresetControls& c = m_presets->controls();
    // The Auto card carries tag kAutoPresetType: it is chosen like the eight.
    for (QToolButton* card : c.allPresetTypeButtons)
        connect(card, &QToolButton::clicked, this, &MainWindowController::clickPresetTypeButton);
    connect(m_presets->autoPreset()->card(), &QToolButton::clicked, this,
            &MainWindowController::clickPresetTypeButton);
    connect(c.resetSettingButton, &QPushButton::clicked, this,
            &MainWindowController::clickResetParameterButton);
    // valueChanged fires for each step of a drag, and also when code sets a new value with signals
    // unblocked. That is why these go to the slot that schedules a restart, not to one that
    // submits a run directly.
    for (MyFloatSlider* s : {c.luminanceSlider, c.chrominanceSlider, c.thresholdSlider})
        connect(s, &QSlider::valueChanged, this,
                &MainWindowController::parameterValueSliderChanged);
}

// Builds the file list page: the table, its edit buttons, the drop area and the batch button. Like
// the preset page it is returned without a parent for the stacked widget to adopt, and m_fileList
// must already exist.
QWidget* MainWindowController::buildFileListPage() {
    auto* page = new QWidget;
    page->setObjectName("sidePanelPage");
    page->setAttribute(Qt::WA_StyledBackground);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(11, 14, 10, 14);
    v->setSpacing(8);

    v->addWidget(panelSectionTitle(tr("Files")));

    // The only widget here with a stretch factor, so extra height goes to the table while the rows
    // below keep their preferred height.
    v->addWidget(m_fileList->buildTable(), 1);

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
    // Spare width goes to the right of the buttons, which keeps them together at the left.
    buttons->addStretch(1);
    // Adding the row to the page's layout also makes the page the parent of the three buttons,
    // which were created without one.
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

// Fills the menu bar. Actions needed outside this method are kept in members; the others belong to
// their menu and are reached only through it.
void MainWindowController::buildMenus() {
    // menuBar() creates the bar on its first call, so m_window has to exist by now.
    QMenuBar* bar = m_window->menuBar();

    QMenu* file = bar->addMenu(tr("&File"));
    m_openMenuItem = file->addAction(tr("&Open…"), this, &MainWindowController::selectFile);
    m_openMenuItem->setShortcut(QKeySequence::Open);
    m_saveMenuItem = file->addAction(tr("&Save…"), this, &MainWindowController::saveImage);
    m_saveMenuItem->setShortcut(QKeySequence::Save);
    file->addSeparator();
    file->addAction(tr("&Batch Process…"), this, &MainWindowController::batchProcessImage);
    file->addSeparator();
    // Quit closes the main window instead of ending the application directly. It therefore sends
    // the same close event as the window's own close button, and the event filter gets to see it.
    QAction* quit = file->addAction(tr("&Quit"), m_window, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    // On macOS this role moves the entry to the application menu. Setting it explicitly avoids
    // relying on Qt's guess from the text, which translation can change.
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu(tr("&Edit"));
    m_undoMenuItem = edit->addAction(tr("&Undo"));
    m_undoMenuItem->setShortcut(QKeySequence::Undo);
    m_redoMenuItem = edit->addAction(tr("&Redo"));
    // Both customary redo keys are given explicitly, so they work whatever the platform's standard
    // redo key is.
    m_redoMenuItem->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});

    QMenu* view = bar->addMenu(tr("&View"));
    // The platform's own zoom keys too (Ctrl++ where + needs Shift); a key listed
    // twice would make the shortcut ambiguous, and Qt then triggers nothing.
    auto zoomKeys = [](QKeySequence main, QKeySequence::StandardKey standard) {
        // The fixed key comes first because a menu displays the first shortcut of an action. If
        // the platform lists Ctrl+= and Ctrl++ for zooming in and main is Ctrl+=, the loop skips
        // the first and the result is Ctrl+=, Ctrl++.
        QList<QKeySequence> keys{main};
        for (const QKeySequence& k : QKeySequence::keyBindings(standard))
            if (!keys.contains(k))
                keys << k;
        return keys;
    };
    QAction* zoomIn = view->addAction(tr("Zoom In"), this, &MainWindowController::zoomIn);
    // Ctrl+= is the plus key without Shift on many keyboards, so zooming in needs no third key
    // there.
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
    // m_window is the context object of the connection, so the lambda is disconnected when the
    // window is destroyed and cannot run with a dangling parent.
    m_aboutMenuItem =
        help->addAction(tr("&About Velmora"), m_window, [this] { showAboutBox(m_window); });
    // As with Quit, the explicit role places the entry in the macOS application menu whatever the
    // translated text says.
    m_aboutMenuItem->setMenuRole(QAction::AboutRole);
}
