#include "app/OrderView.h"

#include "app/UFiles.h"
#include "transfer/UTransfer.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTreeWidget>

TOrder OrderOfList(const QTreeWidget *list, const QPlainTextEdit *note, const QString &orderDirName)
{
    TOrder order;
    order.Entries = EntriesOfList(list);
    // The note exactly as the field's document holds it (start.txt carries its paragraphs).
    if (note)
        order.Note = note->document()->toRawText();
    order.OrderDirName = orderDirName;
    return order;
}

int SendList(TTransfer &transfer, const TSettings &settings, QTreeWidget *list, QPlainTextEdit *note,
             QString &orderDirName)
{
    TOrder order = OrderOfList(list, note, orderDirName);
    // The dialog is modal: the rows stay where they are while the order goes.
    const QMetaObject::Connection follow =
        QObject::connect(&transfer, &TTransfer::entryChanged, list, [list, &order](int index) {
            SetFileState(list->topLevelItem(index), order.Entries[index].State);
        });
    const int result = transfer.RunTransfer(settings, order);
    QObject::disconnect(follow);
    orderDirName = order.OrderDirName;
    return result;
}
