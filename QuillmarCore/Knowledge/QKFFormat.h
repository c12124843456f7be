#pragma once
// The QKF page text: a frontmatter block between two "---" fences, then a Markdown body.
// Pure functions of their arguments; a text that is no page gives an empty result.

#include "models/Foundation/Date.h"

#include <QMap>
#include <QString>

#include <optional>

namespace quillmar::knowledge {

class QKFFormat {
public:
    struct Parsed {
        QMap<QString, QString> frontmatter;
        // Every line after the closing fence, joined with line feeds.
        QString body;
    };

    [[nodiscard]] static std::optional<Parsed> parse(const QString& text);
    // The frontmatter map of a page text; none when the text is no page.
    [[nodiscard]] static std::optional<QMap<QString, QString>> frontmatter(const QString& text);
    // A path-safe segment: lower case, letters, marks and numbers kept, every run of other
    // characters one "-", "-" trimmed at both ends; possibly empty.
    [[nodiscard]] static QString slug(const QString& text);
    // The frontmatter time form: an internet date-time with whole seconds ("Z" or an offset).
    [[nodiscard]] static std::optional<Date> parseTimestamp(const QString& text);
};

} // namespace quillmar::knowledge
