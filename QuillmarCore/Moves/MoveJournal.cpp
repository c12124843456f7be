/*
 * Turns a move into journal text and a checkpoint. The field map and the summary wording come from
 * `MovePlan`, so the code here adds only the sorted text form and the checkpoint around the
 * summary.
 */
#include "QuillmarCore/Moves/MoveJournal.h"

#include "QuillmarCore/Moves/MovePlan.h"

#include <QStringList>

#include <algorithm>

namespace quillmar::moves::MoveJournal {

namespace {

// QString's own order compares UTF-16 units, which puts U+E000…U+FFFF after the
// supplementary planes; keys are compared by code point instead.
bool precedesByCodePoint(const QString& a, const QString& b)
{
    // For example, U+FF21 sorts before U+1F600 here, while UTF-16 order would compare 0xFF21 with
    // the surrogate 0xD83D and reverse them.
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

StringMap fields(const MovePlan& plan)
{
    return plan.auditFields();
}

QString summary(const QString& source, const QString& target)
{
    return MovePlan::movedSummary(source, target);
}

QString canonicalText(const StringMap& fields)
{
    QStringList keys = fields.keys();
    // Sorting makes the text independent of the map's own order: to = b and from = a give "from=a
    // to=b". An empty map gives an empty string.
    std::sort(keys.begin(), keys.end(), precedesByCodePoint);
    QStringList pairs;
    pairs.reserve(keys.size());
    for (const QString& key : keys)
        pairs.append(key + u'=' + fields.value(key));
    return pairs.join(u' ');
}

StepCheckpoint checkpoint(const MovePlan& plan)
{
    return checkpoint(plan.source, plan.target);
}

StepCheckpoint checkpoint(const QString& source, const QString& target, const std::optional<Date>& time)
{
    return StepCheckpoint{summary(source, target), time.value_or(Date::fromUnixSeconds(0)), std::nullopt};
}

} // namespace quillmar::moves::MoveJournal
