/*
 * Builds the tutorial dialog and the page it shows. shortcutRows() walks the parent window's menus
 * and actions, helpPageHtml() writes the rows into the bundled page, and HelpBrowser serves that
 * text when the page's address is loaded. The rows are gathered once, in the constructor, so
 * shortcuts changed while the window is open do not show. The box writes its setting through
 * setHideHelpWindow(), and hideHelpWindowSetting() reads the same key back.
 */
#include "HelpWindow.h"

#include "AppSettings.h"
#include "MainWindowController.h"
#include "MyTitleView.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kBottomBarHeight = 38;

// The Close button: its image scaled to fill the button, the title over it.
class ImageTitleButton : public QPushButton {
public:
    ImageTitleButton(const QPixmap& image, const QString& title, QWidget* parent)
        : QPushButton(title, parent), m_image(image) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The base class is not called, so the style draws no frame or focus mark of its own. With a
    // null image the title alone is painted.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_image.isNull())
            p.drawPixmap(rect(), m_image);
        if (isDown())
            p.fillRect(rect(), QColor(0, 0, 0, 60));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QPixmap m_image;
};

// Serves the page with its keyboard table filled in; images and styles come
// from the resources like any other.
class HelpBrowser : public QTextBrowser {
public:
    HelpBrowser(QString html, QWidget* parent) : QTextBrowser(parent), m_html(std::move(html)) {}

    QVariant loadResource(int type, const QUrl& name) override {
        // The fragment is ignored, so a link to a section of the page also gets the filled-in
        // text; the base class would load the bundled file with its table still empty.
        if (type == QTextDocument::HtmlResource &&
            name.adjusted(QUrl::RemoveFragment) == QUrl(HelpWindow::pageUrl()))
            return m_html;
        return QTextBrowser::loadResource(type, name);
    }

private:
    QString m_html;
};

// In action texts a single ampersand marks the mnemonic and a double one stands for a real
// ampersand. The double ones are parked as \x01 while the single ones are removed: "&Save &&
// Close..." becomes "Save & Close".
QString plainActionText(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove('&');
    text.replace('\x01', '&');
    if (text.endsWith(QChar(0x2026)))
        text.chop(1);
    else if (text.endsWith(QStringLiteral("...")))
        text.chop(3);
    return text.trimmed();
}

void collectRows(const QList<QAction*>& actions, QList<ShortcutRow>& rows,
                 QList<const QAction*>& seen) {
    for (const QAction* a : actions) {
        // The seen list is shared by the recursion and by both passes of shortcutRows(), so an
        // action found in a menu and again on the window gives one row.
        if (!a || seen.contains(a))
            continue;
        seen << a;
        // An action that opens a menu stands only for its entries and gets no row itself.
        if (a->menu()) {
            collectRows(a->menu()->actions(), rows, seen);
            continue;
        }
        QStringList keys;
        for (const QKeySequence& k : a->shortcuts())
            if (!k.isEmpty())
                keys << k.toString(QKeySequence::NativeText);
        const QString fixedName = a->property(kShortcutTableNameProperty).toString();
        if (!keys.isEmpty())
            rows.append({fixedName.isEmpty() ? plainActionText(a->text()) : fixedName,
                         keys.join(QStringLiteral(", "))});
    }
}

}  // namespace

bool hideHelpWindowSetting() {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    return settings.value(kHideHelpWindowKey, false).toBool();
}

// A frame at (100, 50) of 1000 by 800 gives a rectangle at (200, 130) of 800 by 640.
QRect helpWindowContentRect(const QRect& mainFrame) {
    const double w = mainFrame.width(), h = mainFrame.height();
    return QRect(mainFrame.x() + int(std::lround(w / 10)), mainFrame.y() + int(std::lround(h / 10)),
                 int(std::lround(w * 4 / 5)), int(std::lround(h * 4 / 5)));
}

QList<ShortcutRow> shortcutRows(const QWidget* window) {
    QList<ShortcutRow> rows;
    QList<const QAction*> seen;
    if (!window)
        return rows;
    // menuWidget() is null when the window has no menu bar, whereas menuBar() would create one.
    if (const auto* main = qobject_cast<const QMainWindow*>(window))
        if (const auto* bar = qobject_cast<const QMenuBar*>(main->menuWidget()))
            collectRows(bar->actions(), rows, seen);
    collectRows(window->actions(), rows, seen);
    return rows;
}

QString helpPageHtml(const QList<ShortcutRow>& rows) {
    QFile file(QStringLiteral(":/help/index.html"));
    // An unreadable resource gives an empty string, and the browser then shows a blank page.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString html = QString::fromUtf8(file.readAll());
    QString table;
    // Both values go in through one arg() call, so a "%2" inside the keys is not taken for a place
    // marker. Escaping keeps a key such as "<" from being read as markup.
    for (const ShortcutRow& r : rows)
        table += QStringLiteral("<tr><td class=\"keys\">%1</td><td>%2</td></tr>\n")
                     .arg(r.keys.toHtmlEscaped(), r.action.toHtmlEscaped());
    // The marker must match the comment in the page exactly; otherwise the page is returned
    // without its rows.
    html.replace(QStringLiteral("<!-- shortcut rows -->"), table);
    return html;
}

HelpWindow::HelpWindow(const QRect& contentRect, QWidget* parent) : QDialog(parent) {
    setGeometry(contentRect);
    initViews(shortcutRows(parent));
}

void HelpWindow::initViews(const QList<ShortcutRow>& rows) {
    setWindowTitle(tr("%1 Tutorial").arg(QGuiApplication::applicationDisplayName()));
    setObjectName(QStringLiteral("helpWindow"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_titleView = new MyTitleView(this);
    m_titleView->setWindowTitleText(tr("Velmora Tutorial"));
    m_titleView->setFixedHeight(m_titleView->sizeHint().height());
    column->addWidget(m_titleView);

    // The text has to be in the browser before setSource(), because that call fetches the page
    // through loadResource().
    m_browser = new HelpBrowser(helpPageHtml(rows), this);
    m_browser->setObjectName(QStringLiteral("helpBrowser"));
    m_browser->setOpenExternalLinks(true);
    m_browser->document()->setDocumentMargin(14);
    m_browser->setSource(QUrl(pageUrl()));
    column->addWidget(m_browser, 1);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("helpBottomBar"));
    bar->setFixedHeight(kBottomBarHeight);
    // A plain child widget does not paint its Window colour unless this is on.
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(0.25f, 0.25f, 0.25f));
    bar->setPalette(pal);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(32, 0, 45, 0);

    m_checkButton = new QCheckBox(tr(" Don't show this on startup"), bar);
    m_checkButton->setStyleSheet(QStringLiteral("QCheckBox { color: white; }"));
    m_checkButton->setChecked(false);
    // Connected after the initial state is set, so building the window never overwrites the stored
    // choice.
    connect(m_checkButton, &QCheckBox::toggled, this, &HelpWindow::setHideHelpWindow);
    row->addWidget(m_checkButton);
    row->addStretch(1);

    const qreal dpr = devicePixelRatioF();
    m_closeButton = new ImageTitleButton(
        MainWindowController::myCustomImageNamed("mat-close.png", float(dpr)), tr("Close"), bar);
    m_closeButton->setFixedSize(60, 28);
    m_closeButton->setDefault(true);
    connect(m_closeButton, &QPushButton::clicked, this, &HelpWindow::closeHelpWindow);
    row->addWidget(m_closeButton);
    column->addWidget(bar);
}

HelpWindow* HelpWindow::showOver(QWidget* mainWindow) {
    // Without a main window a 1000 by 800 frame is assumed, which puts the dialog at (100, 80)
    // with 800 by 640.
    const QRect frame = mainWindow ? mainWindow->frameGeometry() : QRect(0, 0, 1000, 800);
    auto* w = new HelpWindow(helpWindowContentRect(frame), mainWindow);
    // The returned pointer must not be used once the window has closed.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowModality(Qt::WindowModal);
    w->open();
    return w;
}

void HelpWindow::setHideHelpWindow(bool hide) {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    settings.setValue(kHideHelpWindowKey, hide);
    settings.sync();
}

void HelpWindow::closeHelpWindow() {
    // Deletion is left to the attribute set in showOver(); a window constructed directly is only
    // hidden here and stays with its parent.
    close();
}
