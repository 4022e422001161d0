#include "app/OrderFiles.h"

#include "order/ListFile.h"
#include "order/OrderModel.h"
#include "ui/MessageBoxes.h"

#include <QWidget>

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
    const bool ok = WriteListFile(model.Value().Entries, fileName, model.Value().OrderDirName);
    if (!ok)
        zvp::ShowErrorBox(window ? window->window() : nullptr, ListFileWriteErrorText());
    return ok;
}

qint64 ReadListFile(OrderModel &model, const QString &fileName, QWidget *window)
{
    const qint64 before = model.TotalSize();
    QString orderDirName;
    const QString error = ReadListFile(fileName, orderDirName, [&](const QString &path, TFileState state) {
        AddFileToList(model, path, state, window);
    });
    model.setOrderDirName(orderDirName);
    if (!error.isEmpty())
        zvp::ShowErrorBox(window ? window->window() : nullptr, error);
    return model.TotalSize() - before;
}
