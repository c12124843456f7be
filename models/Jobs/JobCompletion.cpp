/*
 * Matches the required slots of a job against sets of names found after a turn. Both methods bring
 * the two sides to the same canonical form before comparing, and both walk the slots in their
 * given order, which the results keep.
 */
#include "models/Jobs/JobCompletion.h"

#include "models/Coding/Text.h"

namespace quillmar {

namespace {

// Texts compare under canonical equivalence: a deliverable whose name comes back in
// decomposed form (as some file systems hand names back) still names its slot.
QSet<QString> canonicalTexts(const QSet<QString>& texts)
{
    // Two spellings of one name fold into a single key, so the result can be smaller than the
    // input.
    QSet<QString> out;
    out.reserve(texts.size());
    for (const QString& text : texts)
        out.insert(text::canonicalKey(text));
    return out;
}

} // namespace



JobCompletion JobCompletionEngine::evaluate(const QList<JobContract::Slot>& slots, const QSet<QString>& foundIDs,
                                            const QSet<QString>& foundTitles, const QSet<QString>& sharedIDs)
{
    JobCompletion completion;
    const QSet<QString> files = canonicalTexts(foundIDs);
    const QSet<QString> titles = canonicalTexts(foundTitles);
    const QSet<QString> shared = canonicalTexts(sharedIDs);
    for (const JobContract::Slot& slot : slots) {
        if (!slot.required)
            continue;
        // Only the slot's side is lower-cased here: a slot "Report" is looked up as "report", and
        // a set holding "Report" would not match.
        const QString id = text::canonicalKey(text::lowercased(slot.id));
        const bool found = files.contains(id) || shared.contains(id)
            || titles.contains(text::canonicalKey(text::lowercased(slot.label)));
        (found ? completion.satisfied : completion.missing).append(slot);
    }
    return completion;
}

QStringList JobCompletionEngine::pendingDeliverables(const QList<JobContract::Slot>& slots,
                                                     const QSet<QString>& delivered, const QSet<QString>& produced)
{
    QStringList pending;
    // Nothing produced means nothing to copy, so the sets need not be converted.
    if (produced.isEmpty())
        return pending;
    const QSet<QString> producedTexts = canonicalTexts(produced);
    const QSet<QString> deliveredTexts = canonicalTexts(delivered);
    for (const JobContract::Slot& slot : slots) {
        if (!slot.required)
            continue;
        const QString id = text::lowercased(slot.id);
        const QString key = text::canonicalKey(id);
        // Hands back the lower-cased id rather than the canonical key used for the comparison.
        if (producedTexts.contains(key) && !deliveredTexts.contains(key))
            pending.append(id);
    }
    return pending;
}

} // namespace quillmar
