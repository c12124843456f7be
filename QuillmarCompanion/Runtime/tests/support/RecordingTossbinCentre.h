#pragma once
// The Tossbin centre as the test sets it: the items on this computer and their folder as
// given; every call written into the log.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include <QList>

namespace quillmar::runtime::tests {

// Written as "tossbin.handlePayload <case>", "tossbin.receivePeerToPeer <name> <size>",
// "tossbin.macItems" and "tossbin.useTossbinItemInWorker".
class RecordingTossbinCentre final : public ITossbinCentre {
public:
    RecordingTossbinCentre();
    explicit RecordingTossbinCentre(CallLog log);
    ~RecordingTossbinCentre() override;

    QCoro::Task<void> handlePayload(Payload payload) override;
    // The opener kept in `lastOpener`.
    QCoro::Task<void> receivePeerToPeer(QUuid transferID, QUuid itemID, QString name, qint64 size,
                                        PieceOpener opener) override;
    // `items`.
    QList<TossbinItem> macItems() const override;
    // `folderPath`.
    QString folder() const override;
    QCoro::Task<void> useTossbinItemInWorker(QUuid itemID, WorkerID workerID) override;

    CallLog log;
    QList<TossbinItem> items;
    QString folderPath;
    PieceOpener lastOpener;
};

} // namespace quillmar::runtime::tests
