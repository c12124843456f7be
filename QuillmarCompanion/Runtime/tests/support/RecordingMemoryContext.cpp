/*
 * Answers memory reads with one preset text, whichever solution or session is asked for, and looks
 * up display names in a table. Both methods note their call before answering.
 */
#include "RecordingMemoryContext.h"

namespace quillmar::runtime::tests {

RecordingMemoryContext::RecordingMemoryContext() = default;
RecordingMemoryContext::~RecordingMemoryContext() = default;

QCoro::Task<std::optional<QString>> RecordingMemoryContext::workerMemoryContext(
    std::optional<QString> solutionID, std::optional<WorkSessionID> sessionID)
{
    const QString solution = solutionID.value_or(QStringLiteral("-"));
    // With neither a solution nor a session the line is "memory - -".
    calls.append(u"memory " + solution + u" " + (sessionID ? sessionID->description() : QStringLiteral("-")));
    solutionsAsked.append(solution);
    // A copy: the text stays for the next read.
    std::optional<QString> copy = text;
    co_return copy;
}

QCoro::Task<QList<QPair<QString, QString>>> RecordingMemoryContext::solutionDisplayNames(QStringList ids)
{
    calls.append(u"names " + ids.join(u','));
    QList<QPair<QString, QString>> named;
    // The order and any repeats of the ids are kept: if only a is named, as Alpha, then a and b
    // give Alpha and b.
    for (const QString& id : ids)
        named.append({id, names.value(id, id)});
    co_return named;
}

} // namespace quillmar::runtime::tests
