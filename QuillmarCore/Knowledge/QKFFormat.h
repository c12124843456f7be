#pragma once
// The QKF page text: a frontmatter block between two "---" fences, then a Markdown body of
// "## " sections. Pure functions of their arguments; a text that is no page gives an empty
// result.

#include "models/Foundation/Date.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace quillmar::knowledge {

class QKFFormat {
public:
    struct Parsed {
        QMap<QString, QString> frontmatter;
        // Every line after the closing fence, joined with line feeds.
        QString body;
    };
    // One body section: its heading and its text.
    using Section = std::pair<QString, QString>;

    // The page text: "type", "id", "title", "description" (only when given and not empty),
    // "timestamp", "tags", then the extra fields in key order (reserved keys among them left
    // out), the closing fence, an empty line and the sections one empty line apart.
    [[nodiscard]] static QString render(const QString& type, const QString& id, const QString& title,
                                        const std::optional<QString>& description, Date timestamp,
                                        const QStringList& tags, const QList<Section>& sections,
                                        const QMap<QString, QString>& extraFields = {});
    [[nodiscard]] static std::optional<Parsed> parse(const QString& text);
    // The frontmatter map of a page text; none when the text is no page.
    [[nodiscard]] static std::optional<QMap<QString, QString>> frontmatter(const QString& text);
    // The problems of a page text, empty for a valid page: no frontmatter, or no "type".
    [[nodiscard]] static QStringList validate(const QString& text);
    // The keys the writer owns: type, id, title, description, timestamp, tags.
    [[nodiscard]] static const QStringList& reservedKeys();
    // The frontmatter without the reserved keys: what a rewrite of the page keeps.
    [[nodiscard]] static QMap<QString, QString> extraFields(const QMap<QString, QString>& frontmatter);
    // The lines under the first "## <name>" heading (the line trimmed of blanks and tabs) up to
    // the next line that begins with "## "; none without such a heading.
    [[nodiscard]] static std::optional<QString> section(const QString& name, const QString& text);
    // A path-safe segment: lower case, letters, marks and numbers kept, every run of other
    // characters one "-", "-" trimmed at both ends; possibly empty.
    [[nodiscard]] static QString slug(const QString& text);
    // Blanks and tabs trimmed, a leading "/" added, ".md" added unless it ends so or holds "#".
    [[nodiscard]] static QString linkPath(const QString& target);
    // "[title](linkPath(path))"; the title is not escaped.
    [[nodiscard]] static QString markdownLink(const QString& title, const QString& path);
    // The wiki-link targets in text order, then the Markdown-link targets in text order;
    // duplicates kept, "http" targets unchanged, the others through `linkPath`.
    [[nodiscard]] static QStringList extractLinks(const QString& text);
    // Every "[[target]]" rewritten as a Markdown link named by the target's last component.
    [[nodiscard]] static QString resolveWikiLinks(const QString& text);
    // The frontmatter time form: "YYYY-MM-DDTHH:MM:SSZ" in UTC; empty for a date it cannot hold.
    [[nodiscard]] static QString formatTimestamp(Date date);
    // The frontmatter time form: an internet date-time with whole seconds ("Z" or an offset).
    [[nodiscard]] static std::optional<Date> parseTimestamp(const QString& text);
    // A frontmatter value on one line: line feeds become blanks, and the value is quoted (its
    // double quotes escaped) when it holds one of : [ ] { } # , " or begins or ends with a blank.
    [[nodiscard]] static QString scalar(const QString& value);
};

// The text with blanks, tabs, carriage returns and line feeds trimmed from both ends: the
// form in which a section's text is written.
[[nodiscard]] QString trimmedSectionText(const QString& text);

} // namespace quillmar::knowledge
