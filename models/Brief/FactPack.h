#pragma once
// The fact pack: the plain-text digest of the fleet over a window of time that the brief's
// writer reads. Titled sections of one-line facts, the references through which a brief points
// back at sessions, tasks and workers, the window the facts cover and whether anything was cut
// for size. Plain values; any thread.
//
// A stored brief keeps the references of its pack, so the JSON form of `Reference` is a stored
// format: four required keys, "kind" one of "session", "task", "worker".

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quillmar {

struct FactPack {
    struct Section {
        // Upper case, one of the builder's titles; a section is known by it.
        QString title;
        // One fact each, every one beginning "- ".
        QStringList lines;
        // Items of the section that have no line (cut by its own cap or by the budget).
        qint64 omitted = 0;

        [[nodiscard]] auto fields() const
        {
            return std::make_tuple(hashing::CanonicalText{title}, std::cref(lines), std::cref(omitted));
        }
        QUILLMAR_RECORD_EQUALITY(Section)
    };

    struct Reference {
        QUILLMAR_NESTED_ENUM(Kind, session, task, worker)

        // "#" and the first eight hexadecimal digits of the entity's identifier, lower case.
        QString token;
        Kind kind = Kind::session;
        // The entity's identifier: its UUID, upper case with hyphens.
        QString id;
        // The entity's display name when the pack was written.
        QString label;

        void encode(JsonObjectWriter& out) const;
        static Reference decode(const JsonObjectReader& in);
        [[nodiscard]] auto fields() const
        {
            return std::make_tuple(hashing::CanonicalText{token}, std::cref(kind), hashing::CanonicalText{id},
                                   hashing::CanonicalText{label});
        }
        QUILLMAR_RECORD_EQUALITY(Reference)
    };

    struct Window {
        // Counted back from the pack's `now`.
        qint64 hours = 24;
        // How the facts and the brief name the span: "the last 24 hours".
        QString label;

        [[nodiscard]] static Window last24Hours();
        [[nodiscard]] static Window last12Hours();
        [[nodiscard]] static Window last7Days();

        // The standard window a request's wording asks for: any of "overnight", "asleep",
        // "sleeping", "night", "tonight" gives the 12 hours; else any of "week", "weekly", "days",
        // "lately", "recently" the 7 days; else the 24 hours. Words are the runs of letters of
        // the lower-cased text, compared whole.
        [[nodiscard]] static Window forPhrase(const QString& request);
        // `now` less the window's hours.
        [[nodiscard]] Date start(Date now) const;
        // An hour count raised to at least 1.
        [[nodiscard]] static qint64 clampedHours(qint64 hours);

        [[nodiscard]] auto fields() const { return std::make_tuple(std::cref(hours), hashing::CanonicalText{label}); }
        QUILLMAR_RECORD_EQUALITY(Window)
    };

    struct SolutionFact {
        QString id;
        QString name;
        // In the solution's own order.
        QStringList jobNames;
        QUILLMAR_RECORD_FIELDS(SolutionFact, id, name, jobNames)
    };

    // Everything a pack is built from (FactPackInput.h).
    struct Input;

    // The ten sections written from the input, then cut to `budget` characters of `text()`:
    // whole sections from the first whose header does not fit, single lines that do not fit
    // (a shorter later line is still tried); only the references whose token stands in a kept
    // line stay. Pure: reads no clock and no store (FactPackBuilder.cpp).
    [[nodiscard]] static FactPack build(const Input& input, const Window& window, qint64 budget);

    // In the builder's fixed order; a section that did not fit is absent.
    QList<Section> sections;
    // The entities whose token occurs in the kept lines, in order of first mention.
    QList<Reference> references;
    Window window;
    // Something was left out: a section or line for the budget, or a kept section's `omitted`.
    bool truncated = false;

    // The pack as its reader sees it: per section "## " and the title, then its lines or
    // "(nothing)", then "(+N more not listed)" when some were omitted; sections apart by one
    // empty line, no line break at the end.
    [[nodiscard]] QString text() const;
    // No section has a line (omitted counts are no content).
    [[nodiscard]] bool isEmpty() const;

    QUILLMAR_RECORD_FIELDS(FactPack, sections, references, window, truncated)
};

} // namespace quillmar
