/*
 * Paints the tool's logo into a transparent 402 x 122 image: a rounded gradient band, a chip
 * symbol with five pins on each side and a downward arrow, then a white title and a light-blue
 * subtitle. The chip is drawn by a helper that takes the painter and the chip's body rectangle, so
 * its pins and arrow are placed relative to that rectangle. The painter is ended before the image
 * is returned.
 */
#include "Logo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

void drawChip(QPainter &painter, const QRectF &body)
{
    const QColor pin(230, 236, 245);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pin);
    const int pins = 5;
    // Pins divide each side into six equal gaps. Example: a height of 70 gives a step of about
    // 11.67, so pin centres fall at 11.67, 23.33 and so on up to 58.33 from the top; the -3
    // centres each 6-pixel pin on those points.
    const qreal step = body.height() / (pins + 1);
    for (int i = 1; i <= pins; ++i) {
        const qreal y = body.top() + i * step - 3;
        painter.drawRect(QRectF(body.left() - 10, y, 10, 6));
        painter.drawRect(QRectF(body.right(), y, 10, 6));
        const qreal x = body.left() + i * body.width() / (pins + 1) - 3;
        painter.drawRect(QRectF(x, body.top() - 10, 6, 10));
        painter.drawRect(QRectF(x, body.bottom(), 6, 10));
    }
    painter.setBrush(QColor(24, 34, 52));
    painter.setPen(QPen(pin, 2));
    painter.drawRoundedRect(body, 6, 6);

    // A downward arrow into the chip: firmware going in.
    QPainterPath arrow;
    const QPointF c = body.center();
    arrow.moveTo(c.x() - 7, body.top() + 14);
    arrow.lineTo(c.x() + 7, body.top() + 14);
    arrow.lineTo(c.x() + 7, c.y());
    arrow.lineTo(c.x() + 16, c.y());
    arrow.lineTo(c.x(), body.bottom() - 12);
    arrow.lineTo(c.x() - 16, c.y());
    arrow.lineTo(c.x() - 7, c.y());
    arrow.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(80, 200, 255));
    painter.drawPath(arrow);
}

} // namespace

QImage drawLogo()
{
    QImage image(402, 122, QImage::Format_ARGB32);
    // The transparent fill keeps the corners outside the rounded band clear.
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient band(0, 0, 402, 122);
    band.setColorAt(0, QColor(10, 60, 130));
    band.setColorAt(1, QColor(0, 140, 170));
    painter.setPen(Qt::NoPen);
    painter.setBrush(band);
    // Inset by one pixel on every side, so the antialiased edge of the band stays inside the
    // image.
    painter.drawRoundedRect(QRectF(1, 1, 400, 120), 14, 14);

    drawChip(painter, QRectF(28, 26, 70, 70));

    QFont title(QStringLiteral("Sans Serif"));
    title.setPixelSize(40);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(124, 14, 270, 56), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("ZQ FLASH"));

    QFont subtitle(QStringLiteral("Sans Serif"));
    subtitle.setPixelSize(22);
    painter.setFont(subtitle);
    painter.setPen(QColor(200, 235, 255));
    painter.drawText(QRectF(126, 68, 270, 36), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("USB FLASH KIT"));
    painter.end();
    return image;
}
