/*
 * Holds the behaviour behind three nested value types: a brief owns chapters, a chapter owns
 * items, and items point into the brief's reference list by tag rather than by index or pointer.
 * Encoding and decoding go down the same levels, and each decode fills its struct by position from
 * named keys. The factories make complete briefs without chapters, while the queries scan the
 * lists on each call and keep no result between calls.
 */
#include "models/Brief/Brief.h"

#include "models/Brief/BriefText.h"

namespace quillmar {

void BriefItem::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"text", text);
    out.write(u"referenceTokens", referenceTokens);
}

BriefItem BriefItem::decode(const JsonObjectReader& in)
{
    return BriefItem{in.required<QUuid>(u"id"), in.required<QString>(u"text"),
                     in.required<QStringList>(u"referenceTokens")};
}

const QList<BriefChapter::Kind>& BriefChapter::displayOrder()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid. The
    // sequence differs from the enum's declared order, so comparing the kinds' numeric values
    // would not sort chapters for display.
    static const QList<Kind> order{Kind::needsAttention, Kind::yourDay,      Kind::overnight,
                                   Kind::openWork,       Kind::progress,     Kind::intelligence,
                                   Kind::recommendedAction, Kind::topic};
    return order;
}

const QList<BriefChapter::Kind>& BriefChapter::standardKinds()
{
    static const QList<Kind> kinds{Kind::needsAttention, Kind::yourDay, Kind::overnight, Kind::openWork,
                                   Kind::progress};
    return kinds;
}

int BriefChapter::orderIndex(Kind kind)
{
    const qsizetype index = displayOrder().indexOf(kind);
    // A kind left out of the display list would get its size, 8 at present, and so sort after the
    // listed ones; `topic`, the last entry, gets 7.
    return index < 0 ? int(displayOrder().size()) : int(index);
}

int BriefChapter::wordCount() const
{
    int words = BriefText::wordCount(summary);
    for (const BriefItem& item : items)
        words += BriefText::wordCount(item.text);
    return words;
}

bool BriefChapter::isEmpty() const
{
    // Only the list's length is asked for items: one item with blank text still makes the chapter
    // non-empty.
    return items.isEmpty() && BriefText::wordCount(summary) == 0;
}

void BriefChapter::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"type", type);
    out.write(u"title", title);
    out.write(u"summary", summary);
    out.write(u"items", items);
}

BriefChapter BriefChapter::decode(const JsonObjectReader& in)
{
    // The values land in the members by position, so this order must follow the struct's
    // declaration; title and summary are both strings, and swapping them would still compile.
    return BriefChapter{in.required<QUuid>(u"id"), in.required<Kind>(u"type"), in.required<QString>(u"title"),
                        in.required<QString>(u"summary"), in.required<QList<BriefItem>>(u"items")};
}

Brief Brief::failed(const QString& reason, Date periodStart, Date periodEnd, Date generatedAt)
{
    return Brief{randomUuid(), generatedAt, periodStart, periodEnd, Status::failed,
                 QStringLiteral("Couldn't build your brief."), {}, {}, QString(), reason};
}

Brief Brief::quiet(const QString& text, Date periodStart, Date periodEnd, Date generatedAt)
{
    return Brief{randomUuid(), generatedAt, periodStart, periodEnd, Status::quiet, text, {}, {}, text, std::nullopt};
}

int Brief::attentionCount() const
{
    for (const BriefChapter& chapter : chapters) {
        // Stops at the first match, even an empty one, so a second chapter of this kind is never
        // added in.
        if (chapter.type == BriefChapter::Kind::needsAttention)
            return int(chapter.items.size());
    }
    return 0;
}

bool Brief::hasContent() const
{
    return status == Status::ready && !chapters.isEmpty();
}

std::optional<FactPack::Reference> Brief::referenceForToken(const QString& tag) const
{
    for (const FactPack::Reference& reference : references) {
        if (reference.token == tag)
            return reference;
    }
    return std::nullopt;
}

QList<FactPack::Reference> Brief::referencesForItem(const BriefItem& item) const
{
    QList<FactPack::Reference> out;
    for (const QString& tag : item.referenceTokens) {
        // The optional holds this loop's own copy, so moving out of it leaves the brief's list
        // intact for a tag that comes again.
        if (auto reference = referenceForToken(tag))
            out.append(std::move(*reference));
    }
    return out;
}

void Brief::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"generatedAt", generatedAt);
    out.write(u"periodStart", periodStart);
    out.write(u"periodEnd", periodEnd);
    out.write(u"status", status);
    out.write(u"headline", headline);
    out.write(u"chapters", chapters);
    out.write(u"references", references);
    out.write(u"transcript", transcript);
    out.write(u"failure", failure);
}

Brief Brief::decode(const JsonObjectReader& in)
{
    return Brief{in.required<QUuid>(u"id"),
                 in.required<Date>(u"generatedAt"),
                 in.required<Date>(u"periodStart"),
                 in.required<Date>(u"periodEnd"),
                 in.required<Status>(u"status"),
                 in.required<QString>(u"headline"),
                 in.required<QList<BriefChapter>>(u"chapters"),
                 in.required<QList<FactPack::Reference>>(u"references"),
                 in.required<QString>(u"transcript"),
                 in.optional<QString>(u"failure")};
}

} // namespace quillmar
