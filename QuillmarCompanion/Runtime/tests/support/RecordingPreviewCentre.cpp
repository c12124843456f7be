#include "RecordingPreviewCentre.h"

namespace quillmar::runtime::tests {

RecordingPreviewCentre::RecordingPreviewCentre() = default;
RecordingPreviewCentre::RecordingPreviewCentre(CallLog log, Lines lines) : log(std::move(log)), lines(lines) {}
RecordingPreviewCentre::~RecordingPreviewCentre() = default;

void RecordingPreviewCentre::note(const QString& line) const
{
    if (log && lines == Lines::everyCall)
        log->append(line);
}

QCoro::Task<void> RecordingPreviewCentre::openSocket(QUuid socketID, WorkerID, QString path, StringMap, DeviceReply)
{
    note(u"preview.openSocket " + socketID.toString(QUuid::WithoutBraces) + u" " + path);
    co_return;
}

QCoro::Task<void> RecordingPreviewCentre::sendSocketData(QUuid socketID, bool, QByteArray data)
{
    note(u"preview.sendSocketData " + socketID.toString(QUuid::WithoutBraces) + u" " + QString::fromUtf8(data));
    co_return;
}

QCoro::Task<void> RecordingPreviewCentre::closeSocket(QUuid socketID)
{
    note(u"preview.closeSocket " + socketID.toString(QUuid::WithoutBraces));
    co_return;
}

std::optional<QString> RecordingPreviewCentre::containerName(WorkerID workerID) const
{
    note(QStringLiteral("preview.containerName"));
    if (const auto found = containers.constFind(workerID); found != containers.cend())
        return *found;
    return std::nullopt;
}

QCoro::Task<void> RecordingPreviewCentre::handle(PreviewRequest request, DeviceReply)
{
    note(u"preview.handle " + request.requestID.toString(QUuid::WithoutBraces));
    co_return;
}

void RecordingPreviewCentre::forget(const WorkerID& workerID, bool closeSockets)
{
    note(u"preview.forget " + workerID.description() + (closeSockets ? u" closing sockets" : u""));
    if (log && lines == Lines::forgets)
        log->append(closeSockets ? QStringLiteral("preview.forget closing sockets") : QStringLiteral("preview.forget"));
}

void RecordingPreviewCentre::sniffPort(const WorkerID&, const QByteArray& output)
{
    sniffedBytes += output.size();
    if (keepsSniffed)
        sniffed.append(output);
}

void RecordingPreviewCentre::setContainerName(const WorkerID& workerID, std::optional<QString> name)
{
    if (!recordsContainers)
        return;
    if (name)
        containers.insert(workerID, *name);
    else
        containers.remove(workerID);
}

} // namespace quillmar::runtime::tests
