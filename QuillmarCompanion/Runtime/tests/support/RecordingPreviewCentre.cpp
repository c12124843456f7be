#include "RecordingPreviewCentre.h"

namespace quillmar::runtime::tests {

RecordingPreviewCentre::RecordingPreviewCentre() = default;
RecordingPreviewCentre::RecordingPreviewCentre(CallLog log) : log(std::move(log)) {}
RecordingPreviewCentre::~RecordingPreviewCentre() = default;

void RecordingPreviewCentre::note(const QString& line) const
{
    if (log)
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
}

void RecordingPreviewCentre::sniffPort(const WorkerID&, const QByteArray& output)
{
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
