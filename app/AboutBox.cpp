/*
 * Draws the program's picture in code, puts it into the form built by the generated Ui class,
 * enlarges the product name and then fixes the dialog's size. setupUi comes first, since it
 * creates the labels the later steps use.
 */
#include "app/AboutBox.h"

#include "ui/MessageBoxes.h"
#include "ui_AboutBox.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int HelpContextAbout = 1;

// The program's picture: a printed sheet with a turned-down corner and the shop's letter.
QPixmap programPicture()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath sheet;
    sheet.moveTo(12, 4);
    sheet.lineTo(42, 4);
    sheet.lineTo(54, 16);
    sheet.lineTo(54, 60);
    sheet.lineTo(12, 60);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(40, 40, 90), 2));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.setBrush(QColor(200, 200, 225));
    p.drawPolygon(QPolygonF({QPointF(42, 4), QPointF(42, 16), QPointF(54, 16)}));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(30);
    p.setFont(font);
    p.setPen(QColor(180, 20, 30));
    p.drawText(QRect(12, 18, 42, 40), Qt::AlignCenter, QStringLiteral("Z"));
    return pixmap;
}

} // namespace

AboutBox::AboutBox(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::AboutBox>())
{
    m_ui->setupUi(this);
    ProgramIcon = m_ui->ProgramIcon;
    Comments = m_ui->Comments;
    ProgramIcon->setPixmap(programPicture());
    QFont name = m_ui->ProductName->font();
    name.setBold(true);
    name.setPointSizeF(name.pointSizeF() * 1.3);
    m_ui->ProductName->setFont(name);
    zvp::setHelpContext(this, HelpContextAbout);
    // Asked for after the picture and the larger font are set; each dimension is the greater of
    // the hint and 298 by 210.
    setFixedSize(sizeHint().expandedTo(QSize(298, 210)));
}

// Defined here because unique_ptr needs the complete Ui::AboutBox to delete it, and the header
// only declares that class.
AboutBox::~AboutBox() = default;
