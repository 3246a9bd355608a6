#pragma once
// The file list: the photos the user added, in order, shown as a two-column
// table (name, full path), and which of them is open.
//
// Rules:
// - GUI thread only. It knows no document: a row to open is asked for by
//   openRequested(url), and removing the last row says emptied(); the
//   controller opens and closes documents.
// - Rows the list selects itself (adding, removing, restoring after a failed
//   open) never ask to open; only a selection the user makes does, and
//   extending a selection by the open row does not reopen it.
// - currentIndex() is the row of the open (or opening) photo, lastIndex() the
//   one before it; both stay inside the list, 0 when it is empty.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QTableWidget;

class FileList : public QObject {
    Q_OBJECT
public:
    // The path of the open document; empty while none is open (also while the
    // next one decodes).
    using OpenPath = std::function<QString()>;

    explicit FileList(OpenPath openPath, QObject* parent = nullptr);

    // The table, made once; the side panel's page takes it over.
    QTableWidget* buildTable();
    QTableWidget* tableView() const { return m_table; }

    const QList<QUrl>& urls() const { return m_urls; }
    int currentIndex() const { return m_currentIndex; }
    int lastIndex() const { return m_lastIndex; }
    // The list is selecting rows itself (a user selection is not yet possible).
    bool isReloading() const { return m_reloading; }

    // Appends `urls`; the first of them becomes current, its row alone is
    // selected and it is asked for.
    void append(const QList<QUrl>& urls);
    // Replaces the whole list, selecting and asking for nothing.
    void setUrls(const QList<QUrl>& urls);
    // Removes the selected rows. The open photo's row stays selected; when it
    // went, the row that took its place (or the new last one) is asked for.
    void removeSelected();
    // Empties the list; emits emptied().
    void clear();
    // After a failed open: the row of `path` (the previous current row first)
    // becomes current and alone selected; false when it is no longer listed.
    bool restoreCurrent(const QString& path);
    // Selects no row, without asking for anything.
    void clearSelection();
    // Asks again for the selected row (the clicked one when it is selected,
    // else the first selected), or row 0 when none is selected.
    void reopenSelected();

signals:
    void openRequested(const QUrl& url);
    void emptied();

private:
    void reload();
    void selectQuietly(int row);
    void tableViewSelectionDidChange();
    int userChosenRow() const;

    OpenPath m_openPath;
    QTableWidget* m_table = nullptr;
    QList<QUrl> m_urls;
    int m_currentIndex = 0;
    int m_lastIndex = 0;
    bool m_reloading = false;
};
