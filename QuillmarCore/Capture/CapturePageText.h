#pragma once
// A captured page's HTML as readable text: a Markdown heading and a source line, then the
// page's text, cut at a limit with a note pointing to the HTML kept beside it. The text is
// filed into the case's workspace as data, never rendered.
//
// The HTML comes from the web, so everything here is one linear pass without recursion:
// nested or unclosed tags can neither exhaust the stack nor make the work quadratic. Tags
// and references are found by their ASCII delimiters, one UTF-16 unit at a time; only the
// limit counts user-perceived characters. Pure; any thread.

#include <QString>
#include <QStringView>

namespace quillmar {

class CapturePageText {
public:
    CapturePageText() = delete;

    // "# " + title and "Source: " + url (each when not blank), the page text cut to `limit`
    // characters (grapheme clusters; a negative limit counts as 0) with the truncation note,
    // and a final line feed.
    [[nodiscard]] static QString markdown(QStringView html, const QString& title, const QString& url,
                                          qsizetype limit);
    // The page text alone.
    [[nodiscard]] static QString plainText(QStringView html);

    // Tags removed (script, style and the like with their content), a line feed for each tag
    // of a block element, then references decoded and whitespace collapsed.
    [[nodiscard]] static QString htmlToText(QStringView html);
    // The named references of the table ("&amp;" last), then the numeric ones.
    [[nodiscard]] static QString decodeEntities(QString text);
    // "&#65;" and "&#x41;" as their characters; a body longer than 8, a number that does not
    // read or is no Unicode scalar value stays as written.
    [[nodiscard]] static QString decodeNumericEntities(QString text);
    // Words of each line joined by single spaces, at most one blank line in a row, none at
    // either end.
    [[nodiscard]] static QString collapseWhitespace(QString text);
};

} // namespace quillmar
