/*
 * Writes outbox deletions and refreshes into the log and keeps the name index that came with each
 * call, in the same order. Nothing is deleted.
 */
#include "RecordingOutboxCentre.h"

#include <QStringList>

namespace quillmar::runtime::tests {

RecordingOutboxCentre::RecordingOutboxCentre() : log(std::make_shared<QStringList>()) {}
// The log is kept as given and used without a check, so it must not be null.
RecordingOutboxCentre::RecordingOutboxCentre(CallLog log) : log(std::move(log)) {}
RecordingOutboxCentre::~RecordingOutboxCentre() = default;

QCoro::Task<void> RecordingOutboxCentre::deleteDeliverable(OutboxDeliverable deliverable, SessionNameIndex index)
{
    log->append(u"delete " + deliverable.name);
    indexes.append(std::move(index));
    co_return;
}

QCoro::Task<void> RecordingOutboxCentre::deleteAll(OutboxCase outboxCase, SessionNameIndex index)
{
    log->append(u"deleteAll " + outboxCase.title);
    indexes.append(std::move(index));
    co_return;
}

QCoro::Task<void> RecordingOutboxCentre::refresh(SessionNameIndex index)
{
    QStringList names = index.names.values();
    // Sorted so that the line depends on the names alone, not on the order values() gives: b and a
    // become "refresh a,b".
    names.sort();
    log->append(u"refresh " + names.join(u','));
    // Moved only now, since the names above are read from it.
    indexes.append(std::move(index));
    ++refreshes;
    co_return;
}

} // namespace quillmar::runtime::tests
