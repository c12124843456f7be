#pragma once
// A crew member's hand-over to its planner: the Markdown file it writes into its outbox before
// it finishes (what it did, what worries it, where it deviated, what it found, what should
// happen next), the instruction that asks for it, the reader and the few summary lines the
// planner gets. The file is the member's, so nothing in it is trusted: the reader takes any
// text, and the summary cuts every section to a limit and carries no control characters but
// line breaks.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace quillmar::tasks {

struct SquadHandoff {
    QUILLMAR_NESTED_ENUM(Section, done, concerns, deviations, findings, next)

    QString done;
    QString concerns;
    QString deviations;
    QString findings;
    QString next;
    // The text before the first heading.
    QString preamble;

    // Written by the member into its own "outbox/" folder.
    static constexpr QStringView fileName = u"HANDOFF.md";
    // The most of the file that is read: the member wrote it, so its size is not trusted.
    static constexpr qsizetype maxFileBytes = 256 * 1024;
    // The most characters of one section a summary shows.
    static constexpr qsizetype summaryLimit = 600;
    // The most delivered files a summary names.
    static constexpr qsizetype listedDeliveries = 8;

    // The paragraph of a member's brief that asks for the hand-over.
    [[nodiscard]] static const QString& instruction();

    [[nodiscard]] bool isEmpty() const;

    // Any text parses. A heading line opens a section; a section met twice collects both bodies.
    [[nodiscard]] static SquadHandoff parse(const QString& text);
    // The first `maxFileBytes` of the file, read as UTF-8 (what does not read becomes U+FFFD).
    [[nodiscard]] static SquadHandoff parse(QByteArrayView bytes);
    // The section a line opens: one of the five words alone (or "concern", "next steps",
    // "what's next" and the like), in any case, with or without leading "#", bold or italic
    // markers and a trailing colon; none for any other line.
    [[nodiscard]] static std::optional<Section> headingField(const QString& line);
    // The non-empty sections as (heading word, text), in the order of the headings; the
    // preamble is not a section.
    [[nodiscard]] QList<std::pair<QString, QString>> sections() const;
    [[nodiscard]] const QString& text(Section section) const;

    // "### name" ("#" and the ordinal from the second copy on), the delivered files, then each
    // section on a line of its own, cut to `limit` characters (or the preamble when there is
    // no section, or "Wrote no handoff.").
    [[nodiscard]] static QString summary(const QString& memberName, qint64 ordinal, const SquadHandoff& handoff,
                                         const QStringList& deliveredFiles, qsizetype limit = summaryLimit);
    // The text trimmed; with more than `limit` characters, its first `limit` cut back to
    // before their last space when they hold one, then " (trimmed)".
    [[nodiscard]] static QString trimmed(const QString& text, qsizetype limit);

    QUILLMAR_RECORD_FIELDS(SquadHandoff, done, concerns, deviations, findings, next, preamble)

private:
    QString& textRef(Section section);
};

} // namespace quillmar::tasks
