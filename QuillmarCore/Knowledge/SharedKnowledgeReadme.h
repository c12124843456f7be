#pragma once
// The README of a worker's "knowledge/shared" folder: what the other solutions' folders there
// are and how to cite them, one line per staged solution. Shared by every program that stages
// knowledge into a worker. Pure.

#include <QList>
#include <QString>

namespace quillmar::knowledge::SharedKnowledgeReadme {

// The most characters of a solution's display name the README shows.
inline constexpr qsizetype maxNameLength = 100;

// A display name as the README may show it: line breaks and other control characters
// removed, cut to `maxNameLength` characters, so that a name can add no line.
[[nodiscard]] QString displayName(const QString& name);

struct Base {
    QString displayName;
    QString slug;
    qint64 pages = 0;
};
// Its fixed lines and one line per staged base, joined with line feeds, no final one.
[[nodiscard]] QString text(const QList<Base>& bases);

} // namespace quillmar::knowledge::SharedKnowledgeReadme
