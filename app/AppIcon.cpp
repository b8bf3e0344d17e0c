/*
 * Paints a small picture at 16, 32 and 64 pixels and gathers the three pixmaps in one QIcon, from
 * which Qt picks a fitting size.
 */
#include "app/AppIcon.h"

#include <QPainter>
#include <QPixmap>

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // All shapes use a 64-unit grid: at size 16 the factor is 0.25, so the 40-unit body is 10
        // pixels wide.
        p.scale(size / 64.0, size / 64.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x20, 0x24, 0x2c));
        p.drawRoundedRect(QRectF(4, 14, 40, 36), 6, 6);
        const QPointF lens[] = {{44, 26}, {60, 18}, {60, 46}, {44, 38}};
        p.drawPolygon(lens, 4);
        p.setBrush(QColor(0x3d, 0x7b, 0xd9));
        p.drawEllipse(QPointF(24, 32), 11, 11);
        p.setBrush(QColor(0x0b, 0x12, 0x20));
        p.drawEllipse(QPointF(24, 32), 5, 5);
        p.setBrush(QColor(0xe0, 0x40, 0x40));
        p.drawEllipse(QPointF(12, 21), 2.5, 2.5);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
