/*
 * Moves an order between its model and the list file on disk, reporting failures in boxes over the
 * caller's top-level window. Reading passes each parsed entry through AddFileToList, so loaded
 * files meet the same checks as added ones. The file format itself is left to the overloads that
 * take no model.
 */
#include "app/OrderFiles.h"

#include "order/ListFile.h"
#include "order/OrderModel.h"
#include "ui/MessageBoxes.h"

#include <QWidget>

#include <algorithm>

bool AddFileToList(OrderModel &model, const QString &path, TFileState state, QWidget *window)
{
    QString refusal;
    if (model.Add(path, state, &refusal))
        return true;
    if (!refusal.isEmpty())
        zvp::ShowErrorBox(window ? window->window() : nullptr, refusal);
    return false;
}

bool WriteListFile(const OrderModel &model, const QString &fileName, QWidget *window)
{
    const TOrder &order = model.Value();
    QString reason;
    // The note is written only once the list has been, as && stops at the first failure.
    const bool ok = WriteListFile(order.Entries, fileName, order.OrderDirName, &reason)
                    && WriteListNote(fileName, order.Note, &reason);
    if (!ok) {
        // The emptiness test is needed because all_of is true for an empty list.
        const bool sentWhole = !order.OrderDirName.isEmpty() && !order.Entries.isEmpty()
                               && std::all_of(order.Entries.cbegin(), order.Entries.cend(),
                                              [](const TOrderEntry &e) { return e.State == stSent; });
        zvp::ShowErrorBox(window ? window->window() : nullptr,
                          ListFileNotWrittenText(fileName, reason, sentWhole ? order.OrderDirName : QString()));
    }
    return ok;
}

qint64 ReadListFile(OrderModel &model, const QString &fileName, QWidget *window, bool *readWhole)
{
    // Entries already present must not count: 500 bytes before and 800 after give 300.
    const qint64 before = model.TotalSize();
    QString orderDirName;
    const QString error = ReadListFile(fileName, orderDirName, [&](const QString &path, TFileState state) {
        AddFileToList(model, path, state, window);
    });
    model.setOrderDirName(orderDirName);
    model.setNote(error.isEmpty() ? ReadListNote(fileName) : QString());
    if (readWhole)
        *readWhole = error.isEmpty();
    if (!error.isEmpty())
        zvp::ShowErrorBox(window ? window->window() : nullptr, error);
    return model.TotalSize() - before;
}
