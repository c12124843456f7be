#pragma once
// A preview centre without development servers: it answers the containers a test gives it,
// keeps the terminal output it is given to sniff, and, given a log, writes each call into it
// as "preview.<call> <detail>". Sockets and requests end at once, unanswered.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include <QByteArray>
#include <QHash>
#include <QList>

namespace quillmar::runtime::tests {

class RecordingPreviewCentre final : public IPreviewCentre {
public:
    // Without a log.
    RecordingPreviewCentre();
    explicit RecordingPreviewCentre(CallLog log);
    ~RecordingPreviewCentre() override;

    QCoro::Task<void> openSocket(QUuid socketID, WorkerID workerID, QString path, StringMap headers,
                                 DeviceReply reply) override;
    QCoro::Task<void> sendSocketData(QUuid socketID, bool isText, QByteArray data) override;
    QCoro::Task<void> closeSocket(QUuid socketID) override;
    std::optional<QString> containerName(WorkerID workerID) const override;
    QCoro::Task<void> handle(PreviewRequest request, DeviceReply reply) override;
    void forget(const WorkerID& workerID, bool closeSockets) override;
    void sniffPort(const WorkerID& workerID, const QByteArray& output) override;
    // Kept in `containers` when `recordsContainers`; ignored otherwise.
    void setContainerName(const WorkerID& workerID, std::optional<QString> name) override;

    // Null: nothing is logged.
    CallLog log;
    QHash<WorkerID, QString> containers;
    bool recordsContainers = false;
    QList<QByteArray> sniffed;

private:
    void note(const QString& line) const;
};

} // namespace quillmar::runtime::tests
