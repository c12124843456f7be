#include "models/Jobs/JobCompletion.h"

#include "models/Coding/Hashing.h"

namespace quillmar {

size_t qHash(const JobCompletion& completion, size_t seed)
{
    return hashing::recordHash(seed, completion.satisfied, completion.missing);
}

JobCompletion JobCompletionEngine::evaluate(const QList<JobContract::Slot>& slots, const QSet<QString>& foundIDs,
                                            const QSet<QString>& foundTitles, const QSet<QString>& sharedIDs)
{
    JobCompletion completion;
    for (const JobContract::Slot& slot : slots) {
        if (!slot.required)
            continue;
        const QString id = slot.id.toLower();
        const bool found = foundIDs.contains(id) || sharedIDs.contains(id) || foundTitles.contains(slot.label.toLower());
        (found ? completion.satisfied : completion.missing).append(slot);
    }
    return completion;
}

QStringList JobCompletionEngine::pendingDeliverables(const QList<JobContract::Slot>& slots,
                                                     const QSet<QString>& delivered, const QSet<QString>& produced)
{
    QStringList pending;
    if (produced.isEmpty())
        return pending;
    for (const JobContract::Slot& slot : slots) {
        if (!slot.required)
            continue;
        const QString id = slot.id.toLower();
        if (produced.contains(id) && !delivered.contains(id))
            pending.append(id);
    }
    return pending;
}

} // namespace quillmar
