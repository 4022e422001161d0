#include "app/OrderView.h"

#include "order/OrderModel.h"
#include "transfer/TransferDialog.h"

#include <QPlainTextEdit>
#include <QTextDocument>

int SendList(TransferDialog &transfer, const TSettings &settings, OrderModel &model, const QPlainTextEdit *note)
{
    // The note exactly as the field's document holds it (start.txt carries its paragraphs).
    model.setNote(note ? note->document()->toRawText() : QString());
    TOrder &order = model.OrderToSend();
    // The dialog is modal: the rows stay where they are while the order goes.
    const QMetaObject::Connection follow =
        QObject::connect(&transfer, &TransferDialog::entryChanged, &model, [&model](int index) {
            model.EntryChanged(index);
        });
    const int result = transfer.RunTransfer(settings, order);
    QObject::disconnect(follow);
    return result;
}
