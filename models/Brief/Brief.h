#pragma once
// One daily brief: a short written report about the user's own fleet over a period, with its
// state, headline, chapters of fixed kinds, the references its items point at and its
// plain-text transcript. Plain values; any thread.
//
// JSON form: every key is required but "failure", which may be missing or null (absent) and is
// written only when present. An unknown status fails the decoding; an unknown chapter kind reads
// as `topic`. Dates go through the coder's date form; stored briefs use the wire form
// ("YYYY-MM-DDTHH:MM:SS.mmmZ"), which writing and reading a history must both keep.
// Decoding is whole or nothing.

#include "models/Brief/FactPack.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quillmar {

struct BriefItem {
    QUuid id;
    // One or two sentences, without tags.
    QString text;
    // The reference tags the item speaks about, in order; each meant to be the token of one of
    // the brief's references.
    QStringList referenceTokens;

    void encode(JsonObjectWriter& out) const;
    static BriefItem decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::make_tuple(std::cref(id), hashing::CanonicalText{text}, std::cref(referenceTokens));
    }
    QUILLMAR_RECORD_EQUALITY(BriefItem)
};

struct BriefChapter {
    // Declared order; chapters are shown in `displayOrder`.
    QUILLMAR_NESTED_ENUM(Kind, yourDay, overnight, needsAttention, openWork, progress, intelligence,
                         recommendedAction, topic)
    // A kind name outside the eight decodes as `topic`.
    friend constexpr Kind quillmarUnknownCase(Kind) { return Kind::topic; }

    // needsAttention, yourDay, overnight, openWork, progress, intelligence, recommendedAction,
    // topic.
    [[nodiscard]] static const QList<Kind>& displayOrder();
    // needsAttention, yourDay, overnight, openWork, progress.
    [[nodiscard]] static const QList<Kind>& standardKinds();
    // The kind's position in `displayOrder`, 0 to 7; chapters are sorted by it.
    [[nodiscard]] static int orderIndex(Kind kind);

    QUuid id;
    Kind type = Kind::topic;
    QString title;
    // The chapter's lead, before any item.
    QString summary;
    QList<BriefItem> items;

    // The words of the summary and of every item's text; the title is not counted.
    [[nodiscard]] int wordCount() const;
    // A blank summary and no items; the title plays no part.
    [[nodiscard]] bool isEmpty() const;

    void encode(JsonObjectWriter& out) const;
    static BriefChapter decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::make_tuple(std::cref(id), std::cref(type), hashing::CanonicalText{title},
                               hashing::CanonicalText{summary}, std::cref(items));
    }
    QUILLMAR_RECORD_EQUALITY(BriefChapter)
};

struct Brief {
    // generating → ready, quiet or failed; a stored brief still generating when its history is
    // loaded was interrupted.
    QUILLMAR_NESTED_ENUM(Status, generating, ready, failed, quiet)

    QUuid id;
    Date generatedAt;
    Date periodStart;
    Date periodEnd;
    Status status = Status::generating;
    QString headline;
    // In the order they are shown.
    QList<BriefChapter> chapters;
    // The sessions, tasks and workers that items may point at.
    QList<FactPack::Reference> references;
    // The whole brief as one plain text.
    QString transcript;
    // Why the brief was not made.
    std::optional<QString> failure;

    // A brief that was not written: a new id, "Couldn't build your brief." as headline, no
    // content and the reason as failure.
    [[nodiscard]] static Brief failed(const QString& reason, Date periodStart, Date periodEnd, Date generatedAt);
    // A brief with nothing to tell: a new id and the text as both headline and transcript.
    [[nodiscard]] static Brief quiet(const QString& text, Date periodStart, Date periodEnd, Date generatedAt);

    // The items of the first `needsAttention` chapter; 0 without one.
    [[nodiscard]] int attentionCount() const;
    // Ready with at least one chapter.
    [[nodiscard]] bool hasContent() const;
    // The first reference whose token is exactly `tag`.
    [[nodiscard]] std::optional<FactPack::Reference> referenceForToken(const QString& tag) const;
    // The reference of each of the item's tags in order; tags without one are skipped, a tag
    // listed twice gives its reference twice.
    [[nodiscard]] QList<FactPack::Reference> referencesForItem(const BriefItem& item) const;

    void encode(JsonObjectWriter& out) const;
    static Brief decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::make_tuple(std::cref(id), std::cref(generatedAt), std::cref(periodStart), std::cref(periodEnd),
                               std::cref(status), hashing::CanonicalText{headline}, std::cref(chapters),
                               std::cref(references), hashing::CanonicalText{transcript},
                               hashing::CanonicalText{failure});
    }
    QUILLMAR_RECORD_EQUALITY(Brief)
};

} // namespace quillmar
