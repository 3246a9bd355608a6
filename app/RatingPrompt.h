#pragma once
// Asks the user, once, to rate Velmora.
//
// Rules:
// - GUI thread only.
// - Launches are counted in the settings store (AppSettings.h) under
//   "RatingPrompt/launches", one per instance: the first setStoreIdentifier()
//   of an instance is its launch.
// - From launch number launchesBeforeAsking() on, the question comes a while
//   after the launch (delayMs()). It never comes while isBusy() says yes (a save
//   or a batch) or while another modal window is up: it waits and looks again.
// - Any answer, rating or declining, is stored under "RatingPrompt/answered" at
//   once, and then it never asks again. A run that ends before the user answers
//   asks at the next launch.
// - Rating opens the software centre's page of the store identifier
//   ("appstream://ID"); where no software centre takes that address, the
//   rating web page of the build.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QTimer;
class QWidget;

class RatingPrompt : public QObject {
    Q_OBJECT
public:
    enum class Answer { Rate, Decline };
    // Puts the question to the user and reports the answer through `done`
    // (possibly later). The default shows a window-modal message box.
    using Asker = std::function<void(QWidget* window, std::function<void(Answer)> done)>;
    // Opens an address; false when nothing took it.
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit RatingPrompt(QObject* parent = nullptr);
    ~RatingPrompt() override;

    // The one instance the application uses.
    static RatingPrompt& sharedInstance();

    // Sets the identifier of the application in the software centre and, the
    // first time, counts this launch and schedules the question when due.
    void setStoreIdentifier(const QString& identifier);
    QString storeIdentifier() const { return m_storeIdentifier; }

    void setWindow(QWidget* window) { m_window = window; }
    void setBusyCheck(std::function<bool()> isBusy) { m_isBusy = std::move(isBusy); }
    void setAsker(Asker asker) { m_asker = std::move(asker); }
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    void setRatingWebPage(const QUrl& url) { m_webPage = url; }

    int launchesBeforeAsking() const { return m_launchesBeforeAsking; }
    void setLaunchesBeforeAsking(int n) { m_launchesBeforeAsking = n; }
    int delayMs() const { return m_delayMs; }
    void setDelayMs(int ms) { m_delayMs = ms; }
    // How long to wait before looking again while busy.
    void setRetryMs(int ms) { m_retryMs = ms; }

    // The stored state.
    static int launchCount();
    static bool answered();

signals:
    // The question was put to the user.
    void asked();
    // The user answered.
    void answeredWith(RatingPrompt::Answer answer);

private:
    void tryToAsk();
    void finish(Answer answer);

    QString m_storeIdentifier;
    bool m_launchCounted = false;
    bool m_asking = false;
    QPointer<QWidget> m_window;
    std::function<bool()> m_isBusy;
    Asker m_asker;
    UrlOpener m_openUrl;
    QUrl m_webPage;
    int m_launchesBeforeAsking = 5;
    int m_delayMs = 90 * 1000;
    int m_retryMs = 30 * 1000;
    QTimer* m_timer = nullptr;
};
