#pragma once

#include "order/OrderModel.h"

#include <QString>
#include <QStringList>

// What the main window's list shows in a cell of the order: the model's display text.
inline QString cellText(const OrderModel &model, int row, int column)
{
    return model.data(model.index(row, column)).toString();
}

// One column of every row, top to bottom.
inline QStringList columnTexts(const OrderModel &model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.Count(); ++row)
        texts << cellText(model, row, column);
    return texts;
}
