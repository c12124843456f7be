#pragma once
// A real PDF for page tests, written with Qt's PDF writer: three pages told apart by their
// size, 100×200, 300×100 and 200×200 points, each with a red square. Header-only; the test
// links Qt Gui.

#include <QDir>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

namespace quillmar::tests {

inline void writeThreePagePdf(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter writer(path);
    writer.setResolution(72);
    const QSizeF sizes[] = {{100, 200}, {300, 100}, {200, 200}};
    writer.setPageSize(QPageSize(sizes[0], QPageSize::Point));
    writer.setPageMargins(QMarginsF());
    QPainter painter(&writer);
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            writer.setPageSize(QPageSize(sizes[i], QPageSize::Point));
            writer.newPage();
        }
        painter.fillRect(QRectF(10, 10, 40, 40), Qt::red);
    }
}

} // namespace quillmar::tests
