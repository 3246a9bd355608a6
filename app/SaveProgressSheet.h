#pragma once
// The save progress sheet: a window-modal progress dialog over the main window
// while a save or a batch runs, with its title line, its bar and Cancel.
//
// Rules:
// - GUI thread only. It knows nothing of saving: SaveBatchRunner's signals open,
//   update and close it (the controller wires them), and Cancel only emits
//   cancelRequested().
// - Hidden until open(); it never pops itself up (QProgressDialog would after a
//   few seconds) and close() hides it without emitting cancelRequested().
// - Between runs the title is the single save's ("Saving, please wait for a
//   moment...") and the bar is empty.
// - isOpen() holds from open() to close(): a save or a batch is in progress.

#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class QProgressDialog;
class QWidget;

class SaveProgressSheet : public QObject {
    Q_OBJECT
public:
    // Builds the hidden sheet over `window`.
    explicit SaveProgressSheet(QWidget* window, QObject* parent = nullptr);

    bool isOpen() const { return m_open; }
    QString title() const;
    // The bar, 0..100 (0 while it shows nothing).
    int progress() const;
    // The dialog itself (tests click its Cancel).
    QProgressDialog* dialog() const { return m_dialog; }

    static QString savingTitle();

public slots:
    // Shows the sheet with `title` and an empty bar.
    void open(const QString& title);
    // A batch's entry: its title, and the bar moved up to `percent` (never down).
    void update(const QString& title, int percent);
    // The bar at `percent` (0..100).
    void setProgress(int percent);
    // Hides the sheet; the title and bar as between runs.
    void close();

signals:
    // The user pressed Cancel.
    void cancelRequested();

private:
    QProgressDialog* m_dialog;
    QLabel* m_title;
    QProgressBar* m_bar;
    bool m_open = false;
};
