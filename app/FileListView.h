#pragma once

// The main window's list of the order's files: a view of the OrderModel, with a thin grid as in
// a report view, one selected row at a time, and local files or folders dropped on it announced.

#include <QStringList>
#include <QTreeView>

class FileListView : public QTreeView
{
    Q_OBJECT
public:
    explicit FileListView(QWidget *parent = nullptr);

    // The row of the current entry; -1 when there is none.
    int CurrentRow() const;
    // Makes `row` the current (and selected) row without scrolling the view to it.
    void SetCurrentRowInPlace(int row);

Q_SIGNALS:
    // Local files or folders were dropped on the list, in the order the drag gave them.
    void filesDropped(const QStringList &paths);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};
