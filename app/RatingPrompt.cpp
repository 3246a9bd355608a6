/*
 * Counts launches in the settings store and, once enough have passed, puts the rating question and
 * acts on the answer. The first setStoreIdentifier() starts a single-shot timer; its timeout runs
 * tryToAsk(), which either starts the timer again or calls the asker, whose callback ends in
 * finish(). The launch threshold and the delay are read in that first call, so their setters must
 * run before it.
 */
#include "RatingPrompt.h"

#include "AppSettings.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

namespace {

constexpr const char* kLaunchesKey = "RatingPrompt/launches";
constexpr const char* kAnsweredKey = "RatingPrompt/answered";

void askWithMessageBox(QWidget* window, std::function<void(RatingPrompt::Answer)> done) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QObject::tr("Rate Velmora"));
    box->setText(QObject::tr("Do you like Velmora?"));
    box->setInformativeText(QObject::tr(
        "A rating in your software centre helps others find it. We will not ask again."));
    QPushButton* rate = box->addButton(QObject::tr("Rate Velmora"), QMessageBox::AcceptRole);
    QPushButton* no = box->addButton(QObject::tr("No, Thanks"), QMessageBox::RejectRole);
    box->setDefaultButton(rate);
    box->setEscapeButton(no);
    // `done` is copied into the connection because this function returns before the user answers.
    // Any way of closing the box other than the rate button counts as Decline.
    QObject::connect(box, &QMessageBox::finished, box, [box, rate, done] {
        done(box->clickedButton() == rate ? RatingPrompt::Answer::Rate
                                          : RatingPrompt::Answer::Decline);
    });
    box->open();
}

// QDesktopServices hands every address to xdg-open and reports success when
// that started, so whether a software centre takes appstream:// addresses is
// asked of xdg-mime first.
bool openUrl(const QUrl& url) {
    if (url.scheme() == QLatin1String("appstream")) {
        QProcess query;
        query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                 QStringLiteral("x-scheme-handler/appstream")});
        // Blocks the caller for up to 3 seconds. An xdg-mime that cannot be started also ends
        // here, as waitForFinished() then returns false.
        if (!query.waitForFinished(3000) || query.exitCode() != 0 ||
            query.readAllStandardOutput().trimmed().isEmpty())
            return false;
    }
    return QDesktopServices::openUrl(url);
}

}  // namespace

RatingPrompt::RatingPrompt(QObject* parent)
    : QObject(parent), m_asker(askWithMessageBox), m_openUrl(openUrl) {
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &RatingPrompt::tryToAsk);
}

RatingPrompt::~RatingPrompt() = default;

RatingPrompt& RatingPrompt::sharedInstance() {
    // The application object owns the instance; the QPointer turns null when it is deleted, so a
    // later call makes a new one instead of using a dangling pointer.
    static QPointer<RatingPrompt> instance;
    if (!instance)
        instance = new RatingPrompt(qApp);
    return *instance;
}

int RatingPrompt::launchCount() {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    return settings.value(kLaunchesKey, 0).toInt();
}

bool RatingPrompt::answered() {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    return settings.value(kAnsweredKey, false).toBool();
}

void RatingPrompt::setStoreIdentifier(const QString& identifier) {
    m_storeIdentifier = identifier;
    if (m_launchCounted)
        return;
    m_launchCounted = true;
    if (answered())
        return;
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    const int launches = settings.value(kLaunchesKey, 0).toInt() + 1;
    settings.setValue(kLaunchesKey, launches);
    settings.sync();
    // With the default of 5, launches 1 to 4 only store their number and the fifth starts the
    // timer. Using >= keeps launch 6 and later asking while no answer is stored.
    if (launches >= m_launchesBeforeAsking)
        m_timer->start(m_delayMs);
}

void RatingPrompt::tryToAsk() {
    if (m_asking || answered())
        return;
    const bool busy = (m_isBusy && m_isBusy()) || QApplication::activeModalWidget() != nullptr;
    if (busy) {
        m_timer->start(m_retryMs);
        return;
    }
    // Set before the asker runs, since an asker may call `done` at once and finish() clears the
    // flag again.
    m_asking = true;
    emit asked();
    QPointer<RatingPrompt> self(this);
    m_asker(m_window, [self](Answer answer) {
        if (self)
            self->finish(answer);
    });
}

void RatingPrompt::finish(Answer answer) {
    m_asking = false;
    {
        // Stored before any address is opened, so a failed opening cannot bring the question back.
        QSettings settings(kSettingsOrganization, kSettingsApplication);
        settings.setValue(kAnsweredKey, true);
        settings.sync();
    }
    if (answer == Answer::Rate) {
        const bool opened = !m_storeIdentifier.isEmpty() &&
                            m_openUrl(QUrl(QStringLiteral("appstream://") + m_storeIdentifier));
        if (!opened && m_webPage.isValid())
            m_openUrl(m_webPage);
    }
    emit answeredWith(answer);
}
