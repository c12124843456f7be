#pragma once
// PDFs for the text recognition tests and bench: those of TextPdfBytes.h, pages drawn from
// them, and "scanned" PDFs whose pages are only pictures. Header-only; needs Qt Gui and Qt Pdf,
// no fonts of Qt's.

#include "TextPdfBytes.h"

#include <QBuffer>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QSizeF>
#include <QString>

namespace quillmar::tests {

// Page `index` of a PDF drawn at `dpi`, on white.
inline QImage rasterised(const QByteArray& pdf, int index, double dpi)
{
    QByteArray bytes = pdf;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    const QSizeF points = document.pagePointSize(index);
    const QImage drawn = document.render(index, (points * dpi / 72.0).toSize());
    QImage page(drawn.size(), QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter(&page).drawImage(0, 0, drawn);
    return page;
}

// A PDF whose every page is one of `pictures` filling a page of `points`: no text layer.
inline QByteArray scannedPdf(const QList<QImage>& pictures, QSizeF points = {612, 792})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(points, QPageSize::Point));
        writer.setPageMargins(QMarginsF());
        QPainter painter(&writer);
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            if (i > 0)
                writer.newPage();
            painter.drawImage(QRectF(QPointF(0, 0), points), pictures[i]);
        }
    }
    return bytes;
}

} // namespace quillmar::tests
