#pragma once
// The catch-up a phone asks for with `syncRequest`: the worker events it missed, replayed
// from the event store while the store still holds all of them (else one full snapshot), then
// the latest progress signal of every worker terminal. Each answer goes through the reply of
// the asking device and is awaited before the next, so the phone gets them in order.
// Main thread only; it holds the runtime's services weakly and answers nothing once they
// are gone.

#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include <QPointer>

namespace quillmar::runtime {

class DeviceLinkService;
class IFleet;
class RuntimeStores;

class PhoneRequests final : public ISyncAnswers {
public:
    // The most events one catch-up replays; a phone that missed more gets a snapshot.
    static constexpr qint64 kReplayWindow = 500;

    struct Deps {
        ServiceBasics basics;
        IFleet& fleet;
        RuntimeStores& stores;
        DeviceLinkService& devices;
    };
    explicit PhoneRequests(Deps deps);

    QCoro::Task<void> handleSyncRequest(quint64 lastOrdinal, DeviceReply reply) override;
    QCoro::Task<void> replayTerminalProgress(DeviceReply reply) override;

private:
    // The snapshot and the stamp of a full resync.
    QCoro::Task<void> resync(DeviceReply reply);

    const Clock& m_clock;
    QPointer<IFleet> m_fleet;
    QPointer<RuntimeStores> m_stores;
    QPointer<DeviceLinkService> m_devices;
};

} // namespace quillmar::runtime
