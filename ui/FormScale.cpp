/*
 * Enlarges a pixel-designed form by one factor from its font, children first and then the form
 * itself.
 */
#include "ui/FormScale.h"

#include <QFontMetricsF>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace zvp {

namespace {
constexpr double designLineHeight = 13.0;
constexpr double designCharWidth = 5.0;

QRect scaled(const QRect &r, double f)
{
    return QRect(int(std::lround(r.x() * f)), int(std::lround(r.y() * f)),
                 int(std::lround(r.width() * f)), int(std::lround(r.height() * f)));
}

void scaleChildren(QWidget *parent, double f)
{
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        // A child that is a window of its own is placed in screen coordinates, so scaling would
        // move it.
        if (!w || w->isWindow())
            continue;
        w->setGeometry(scaled(w->geometry(), f));
        scaleChildren(w, f);
    }
}
} // namespace

double ScaleFormToFont(QWidget *form)
{
    const QFontMetricsF fm(form->font());
    // The larger ratio wins: a 16-pixel line and 6-pixel characters give max(1, 1.2, 1.23) = 1.23.
    const double f = std::max({1.0, fm.averageCharWidth() / designCharWidth,
                               fm.height() / designLineHeight});
    if (f <= 1.0)
        return 1.0;
    const QSize designSize = form->size();
    scaleChildren(form, f);
    const QSize size(int(std::lround(designSize.width() * f)),
                     int(std::lround(designSize.height() * f)));
    // Equal limits mean a fixed size, which resize() alone could not exceed.
    if (form->minimumSize() == designSize && form->maximumSize() == designSize)
        form->setFixedSize(size);
    else
        form->resize(size);
    return f;
}

} // namespace zvp
