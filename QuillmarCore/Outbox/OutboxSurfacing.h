#pragma once
// Which files of a worker's outbox the chat shows at the end of a turn: one verdict per
// listed file (a card with its artifact type and title, held back as seen, or ignored),
// judged against what the worker already showed. Pure; callable from any thread.

#include "QuillmarCore/Outbox/OutboxRules.h"

#include <QHash>
#include <QMap>

#include <variant>

namespace quillmar::outbox {

struct OutboxSurfacingDecision {
    // A deliverable not shown now, still recorded as seen.
    enum class Hold { machineCopy, alreadyInline, tooLarge };
    // Not a deliverable of this scan; nothing is recorded.
    enum class Ignore { reservedReceipt, notARegularFile, unchangedSinceLastScan, unsupportedExtension };
    struct Card {
        QString artifactType;
        QString title;
        friend bool operator==(const Card&, const Card&) = default;
    };

    std::variant<Card, Hold, Ignore> value;

    [[nodiscard]] static OutboxSurfacingDecision card(QString artifactType, QString title)
    {
        return {Card{std::move(artifactType), std::move(title)}};
    }
    [[nodiscard]] static OutboxSurfacingDecision hold(Hold reason) { return {reason}; }
    [[nodiscard]] static OutboxSurfacingDecision ignore(Ignore reason) { return {reason}; }

    template <typename T>
    [[nodiscard]] const T* as() const
    {
        return std::get_if<T>(&value);
    }
    friend bool operator==(const OutboxSurfacingDecision&, const OutboxSurfacingDecision&) = default;
};

struct OutboxSurfacingVerdict {
    OutboxFileFacts file;
    OutboxSurfacingDecision decision;
    friend bool operator==(const OutboxSurfacingVerdict&, const OutboxSurfacingVerdict&) = default;
};

namespace OutboxSurfacing {

// File name → the modification date it had when it was last shown or held.
using Ledger = QMap<QString, Date>;

struct Context {
    // The worker's entry of the surfaced ledger.
    Ledger ledger;
    // Lower-cased deliverable slot name → the label to use as title.
    QMap<QString, QString> slotLabels;
    // Lower-cased title → length in characters of an inline artifact the worker already posted.
    QHash<QString, qint64> inlineTitles;
    // The largest size that may become a card.
    qint64 sizeCap = OutboxArtifactScan::kInlineSizeLimit;
    friend bool operator==(const Context&, const Context&) = default;
};

// One verdict per file, duplicates included, ordered by name (by scalar values of the
// composed form); the machine copies are judged over the whole list as given.
[[nodiscard]] QList<OutboxSurfacingVerdict> evaluate(const QList<OutboxFileFacts>& files, const Context& context);
// The first rule that applies: the knowledge receipt, not a regular file, unchanged since the
// ledger's date, no artifact type, a machine copy, already shown inline (at most four bytes per
// character of an inline body of the same title), larger than the cap; else a card.
[[nodiscard]] OutboxSurfacingDecision decide(const OutboxFileFacts& file, const QSet<QString>& machineCopyStems,
                                             const Context& context);
// The slot label under the lower-cased stem, unchanged, else the humanized stem.
[[nodiscard]] QString title(const QString& stem, const QMap<QString, QString>& slotLabels);
// Dashes and underscores as spaces, each word's first character upper-cased, single spaces;
// the stem itself when nothing is left; sanitized.
[[nodiscard]] QString humanizedTitle(const QString& stem);
// Double quotes as apostrophes, angle brackets as parentheses: the title goes into a
// double-quoted attribute.
[[nodiscard]] QString sanitizedTitle(const QString& text);

} // namespace OutboxSurfacing

} // namespace quillmar::outbox
