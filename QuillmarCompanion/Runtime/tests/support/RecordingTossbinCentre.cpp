/*
 * Answers as a Tossbin centre from public fields and appends a line to a shared log for its other
 * calls, so a test can check their order.
 */
#include "RecordingTossbinCentre.h"

#include "protocol/Messages/Payload.h"

namespace quillmar::runtime::tests {

// Starts a fresh list, so `log` is not null: the methods append to it without a check, and a log
// passed in must not be null either.
RecordingTossbinCentre::RecordingTossbinCentre() : RecordingTossbinCentre(std::make_shared<QStringList>()) {}
RecordingTossbinCentre::RecordingTossbinCentre(CallLog log) : log(std::move(log)) {}
RecordingTossbinCentre::~RecordingTossbinCentre() = default;

QCoro::Task<void> RecordingTossbinCentre::handlePayload(Payload payload)
{
    log->append(u"tossbin.handlePayload " + textView(payload.caseName()).toString());
    co_return;
}

QCoro::Task<void> RecordingTossbinCentre::receivePeerToPeer(QUuid, QUuid, QString name, qint64 size, PieceOpener opener)
{
    log->append(u"tossbin.receivePeerToPeer " + name + u' ' + QString::number(size));
    lastOpener = std::move(opener);
    co_return;
}

// Const, yet it can log: the list is reached through a pointer.
QList<TossbinItem> RecordingTossbinCentre::macItems() const
{
    log->append(QStringLiteral("tossbin.macItems"));
    return items;
}

// Reading the folder leaves no line in the log.
QString RecordingTossbinCentre::folder() const
{
    return folderPath;
}

QCoro::Task<void> RecordingTossbinCentre::useTossbinItemInWorker(QUuid, WorkerID)
{
    log->append(QStringLiteral("tossbin.useTossbinItemInWorker"));
    co_return;
}

} // namespace quillmar::runtime::tests
