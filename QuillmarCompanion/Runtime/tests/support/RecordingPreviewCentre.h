#pragma once
// A preview centre without development servers: it answers the containers a test gives it,
// keeps (or only counts) the terminal output it is given to sniff, and, given a log, writes
// the calls its user chooses into it. Sockets and requests end at once, unanswered.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include <QByteArray>
#include <QHash>
#include <QList>

namespace quillmar::runtime::tests {

class RecordingPreviewCentre final : public IPreviewCentre {
public:
    // What reaches the log, when there is one.
    enum class Lines {
        // Every call but the sniffs and the containers set, "preview.<call> <detail>".
        everyCall,
        // The forgets alone, without the worker: "preview.forget", with " closing sockets" when
        // the worker's sockets close.
        forgets,
    };

    // Without a log.
    RecordingPreviewCentre();
    explicit RecordingPreviewCentre(CallLog log, Lines lines = Lines::everyCall);
    ~RecordingPreviewCentre() override;

    QCoro::Task<void> openSocket(QUuid socketID, WorkerID workerID, QString path, StringMap headers,
                                 DeviceReply reply) override;
    QCoro::Task<void> sendSocketData(QUuid socketID, bool isText, QByteArray data) override;
    QCoro::Task<void> closeSocket(QUuid socketID) override;
    std::optional<QString> containerName(WorkerID workerID) const override;
    QCoro::Task<void> handle(PreviewRequest request, DeviceReply reply) override;
    void forget(const WorkerID& workerID, bool closeSockets) override;
    // Counted in `sniffedBytes`; kept in `sniffed` unless `keepsSniffed` is off.
    void sniffPort(const WorkerID& workerID, const QByteArray& output) override;
    // Kept in `containers` when `recordsContainers`; ignored otherwise.
    void setContainerName(const WorkerID& workerID, std::optional<QString> name) override;

    // Null: nothing is logged.
    CallLog log;
    Lines lines = Lines::everyCall;
    QHash<WorkerID, QString> containers;
    bool recordsContainers = false;
    bool keepsSniffed = true;
    QList<QByteArray> sniffed;
    qint64 sniffedBytes = 0;

private:
    void note(const QString& line) const;
};

} // namespace quillmar::runtime::tests
