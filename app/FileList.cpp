/*
 * Keeps a list of file URLs and a table in step with it, row for row, and turns the user's
 * selections into openRequested(). Each change to m_urls is followed by reload(), which refills
 * the rows. While m_reloading is set, tableViewSelectionDidChange() returns early, which tells the
 * class's own selections from clicks. buildTable() must run before the methods that touch the
 * table, as m_table is null until then.
 */
#include "FileList.h"

#include "MyCustomedTableRowView.h"
#include "MyScrollers.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableWidget>

#include <algorithm>
#include <set>

FileList::FileList(OpenPath openPath, QObject* parent)
    : QObject(parent), m_openPath(std::move(openPath)) {}

QTableWidget* FileList::buildTable() {
    m_table = new QTableWidget(0, 2);
    m_table->setObjectName("fileList");
    auto* name = new QTableWidgetItem(tr("Name"));
    name->setData(Qt::UserRole, QStringLiteral("Name"));
    auto* path = new QTableWidgetItem(tr("Path"));
    path->setData(Qt::UserRole, QStringLiteral("Path"));
    m_table->setHorizontalHeaderItem(0, name);
    m_table->setHorizontalHeaderItem(1, path);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(32);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setColumnWidth(0, 110);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setFocusPolicy(Qt::NoFocus);
    // The view does not take ownership of its delegate; the table as parent is what deletes it.
    m_table->setItemDelegate(new MyCustomedTableRowView(m_table));
    installDarkScrollers(m_table);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileList::tableViewSelectionDidChange);
    return m_table;
}

void FileList::reload() {
    // Shrinking the row count deletes the surplus items, and setItem() deletes the item it
    // replaces. Dropping rows can also change the selection, so callers set m_reloading first.
    m_table->setRowCount(int(m_urls.size()));
    for (int row = 0; row < m_urls.size(); ++row) {
        const QString path = m_urls[row].toLocalFile();
        auto* name = new QTableWidgetItem(QFileInfo(path).fileName());
        auto* full = new QTableWidgetItem(path);
        name->setToolTip(path);
        full->setToolTip(path);
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, full);
    }
}

// A row of -1 selects nothing. The flag does not nest: it is false on return, even if the caller
// had set it.
void FileList::selectQuietly(int row) {
    m_reloading = true;
    m_table->clearSelection();
    if (row >= 0)
        m_table->selectRow(row);
    m_reloading = false;
}

void FileList::clearSelection() {
    selectQuietly(-1);
}

void FileList::append(const QList<QUrl>& urls) {
    if (urls.isEmpty())
        return;
    const int first = int(m_urls.size());
    m_urls.append(urls);
    m_reloading = true;
    m_lastIndex = m_currentIndex;
    m_currentIndex = first;
    reload();
    m_table->clearSelection();
    m_table->selectRow(first);
    // Emitted with m_reloading still set, so a directly connected slot sees isReloading() as true,
    // and selection changes it causes in the table ask for no further file.
    emit openRequested(m_urls[first]);
    m_reloading = false;
}

void FileList::setUrls(const QList<QUrl>& urls) {
    m_urls = urls;
    // On an empty list this gives 0 instead of -1; std::clamp is undefined when the upper bound is
    // below the lower one.
    const int last = std::max(0, int(m_urls.size()) - 1);
    m_currentIndex = std::clamp(m_currentIndex, 0, last);
    m_lastIndex = std::clamp(m_lastIndex, 0, last);
    m_reloading = true;
    reload();
    m_reloading = false;
}

void FileList::removeSelected() {
    // Sorted from the highest row down, so each removal leaves the row numbers still to come
    // valid.
    std::set<int, std::greater<int>> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.insert(index.row());
    if (rows.empty())
        return;
    int current = m_currentIndex;
    const bool currentGoes = rows.count(current) > 0;
    for (int row : rows) {
        if (row < 0 || row >= m_urls.size())
            continue;
        m_urls.removeAt(row);
        // With current 4 and rows 5, 2 and 1 removed, only 2 and 1 lie before it, so it ends at 2.
        // If the current row itself goes, its number is not lowered for that and then names the
        // row that followed it.
        if (row < current)
            --current;
    }
    const int last = std::max(0, int(m_urls.size()) - 1);
    m_currentIndex = std::clamp(current, 0, last);
    m_lastIndex = std::clamp(m_lastIndex, 0, last);

    m_reloading = true;
    m_table->clearSelection();
    reload();
    // Nothing is left to select or open, and the code below would index an empty list.
    if (m_urls.isEmpty()) {
        m_reloading = false;
        emit emptied();
        return;
    }
    // The screen always shows a listed file.
    if (!m_openPath().isEmpty() || currentGoes)
        m_table->selectRow(m_currentIndex);
    m_reloading = false;
    if (currentGoes) {
        m_lastIndex = m_currentIndex;
        emit openRequested(m_urls[m_currentIndex]);
    }
}

void FileList::clear() {
    m_urls.clear();
    m_currentIndex = m_lastIndex = 0;
    m_reloading = true;
    m_table->clearSelection();
    reload();
    m_reloading = false;
    emit emptied();
}

bool FileList::restoreCurrent(const QString& path) {
    int row = -1;
    // The same path can be listed twice; trying m_lastIndex first returns to the row that was open
    // before, not merely to the first match.
    if (m_lastIndex >= 0 && m_lastIndex < m_urls.size() &&
        m_urls[m_lastIndex].toLocalFile() == path)
        row = m_lastIndex;
    for (int i = 0; row < 0 && i < m_urls.size(); ++i)
        if (m_urls[i].toLocalFile() == path)
            row = i;
    if (row < 0)
        return false;  // removed from the list meanwhile
    m_currentIndex = row;
    selectQuietly(row);
    return true;
}

int FileList::userChosenRow() const {
    // The row just clicked; otherwise the last selected one.
    QItemSelectionModel* selection = m_table->selectionModel();
    int row = m_table->currentIndex().row();
    // Ctrl-clicking a selected row deselects it but leaves it the current index. With rows 1, 3
    // and 5 selected, such a click on 5 yields 3; with no row selected the result is -1.
    if (!selection->isRowSelected(row, QModelIndex())) {
        row = -1;
        for (const QModelIndex& index : selection->selectedRows())
            row = std::max(row, index.row());
    }
    return row;
}

void FileList::tableViewSelectionDidChange() {
    if (m_reloading || m_table->selectionModel()->selectedRows().isEmpty())
        return;
    const int row = userChosenRow();
    if (row < 0 || row >= m_urls.size())
        return;
    // Extending a selection by the open row does not reopen it.
    if (row == m_currentIndex && m_openPath() == m_urls[row].toLocalFile())
        return;
    // The old row is noted before the signal, so that restoreCurrent() can find it if the open
    // fails.
    m_lastIndex = m_currentIndex;
    m_currentIndex = row;
    emit openRequested(m_urls[row]);
}

void FileList::reopenSelected() {
    if (m_urls.isEmpty())
        return;
    int row = -1;
    QItemSelectionModel* selection = m_table->selectionModel();
    const QModelIndexList selected = selection->selectedRows();
    if (!selected.isEmpty())
        row = selection->isRowSelected(m_table->currentIndex().row(), QModelIndex())
                  ? m_table->currentIndex().row()
                  : selected.first().row();
    if (row < 0 || row >= m_urls.size())
        row = 0;
    // Unlike a click, this leaves m_lastIndex alone and asks even for the row that is already
    // open.
    m_currentIndex = row;
    emit openRequested(m_urls[row]);
}
