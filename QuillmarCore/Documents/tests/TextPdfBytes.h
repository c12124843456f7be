#pragma once
// PDFs written byte by byte, so that a page's text layer holds exactly the characters asked
// for (Helvetica, one line a page). Header-only; needs Qt Core alone.

#include <QByteArray>
#include <QList>
#include <QSizeF>

namespace quillmar::tests {

struct TextPdfPage {
    QByteArray text;   // drawn as one line; ASCII without parentheses or backslashes
    double fontSize = 36;
    QSizeF points = {612, 792};
};

// A PDF from numbered objects ("1 0 obj" …), catalog first, with its cross-reference table.
inline QByteArray assemblePdf(const QList<QByteArray>& objects, const QByteArray& trailerExtra = {})
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R" + trailerExtra + " >>\n";
    pdf += "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Objects: 1 catalog, 2 page tree, 3 font, then per page its page object and its content.
inline QByteArray textPdf(const QList<TextPdfPage>& pages)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {},
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray kids;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const TextPdfPage& page = pages[i];
        const qsizetype pageObject = objects.size() + 1;
        kids += QByteArray::number(pageObject) + " 0 R ";
        const QByteArray content =
            page.text.isEmpty() ? QByteArray()
                                : "BT /F1 " + QByteArray::number(page.fontSize) + " Tf 20 "
                                      + QByteArray::number(page.points.height() - 20 - page.fontSize) + " Td ("
                                      + page.text + ") Tj ET";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(page.points.width()) + ' '
                       + QByteArray::number(page.points.height()) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents "
                       + QByteArray::number(pageObject + 1) + " 0 R >>");
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    return assemblePdf(objects);
}

} // namespace quillmar::tests
