/*
 * Brings a phone up to date by replaying stored events or by sending a whole snapshot. A sync
 * request first tries the recent window of the event store; if that cannot bridge the gap, it
 * falls back to the resync. A successful replay is followed by a snapshot too, and the sync time
 * is stamped last. The services are tested again after awaits, as they may go in between.
 */
#include "QuillmarCompanion/Runtime/Devices/PhoneRequests.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"
#include "models/Snapshot/RegistrySnapshot.h"

#include <exception>
#include <limits>

namespace quillmar::runtime {

namespace {

void logUnreadableStore()
{
    qCWarning(lcRuntime).noquote()
        << QStringLiteral("syncRequest: the event store could not be read; sending a full snapshot");
}

// No event is missing between the phone's last one and the oldest kept: lastOrdinal + 1 is at
// least the oldest ordinal, written so that the largest ordinal does not overflow.
bool reachesWindow(quint64 lastOrdinal, quint64 oldest)
{
    // With a last ordinal of 41, an oldest of 42 passes because 42 >= 42, while an oldest of 43
    // fails because event 42 is lost. The largest value plus one would wrap to 0 and wrongly fail.
    return lastOrdinal == std::numeric_limits<quint64>::max() || lastOrdinal + 1 >= oldest;
}

} // namespace

// The clock is kept as a plain reference and must outlive this object; the other services are held
// by pointers that turn null.
PhoneRequests::PhoneRequests(Deps deps)
    : m_clock(deps.basics.clock), m_fleet(&deps.fleet), m_stores(&deps.stores), m_devices(&deps.devices)
{
}

QCoro::Task<void> PhoneRequests::handleSyncRequest(quint64 lastOrdinal, DeviceReply reply)
{
    if (lastOrdinal == 0) {
        co_await resync(std::move(reply));
        co_return;
    }
    QList<WorkerEvent> window;
    if (m_stores) {
        if (const std::optional<eventstore::EventStore> store = m_stores->store()) {
            bool unreadable = false;
            try {
                window = co_await store->recentEvents(kReplayWindow);
            } catch (const std::exception&) {
                unreadable = true;
            }
            if (unreadable)
                logUnreadableStore();
        }
    }
    // An empty window stands for a missing, unreadable or empty store alike, and testing it first
    // guards the access to the first element. That element is taken as the oldest, so the store
    // must return events in ascending order.
    if (window.isEmpty() || !reachesWindow(lastOrdinal, window.first().ordinal)) {
        co_await resync(std::move(reply));
        co_return;
    }

    QList<WorkerEvent> missed;
    for (const WorkerEvent& event : window) {
        if (event.ordinal > lastOrdinal)
            missed.append(event);
    }
    // Up to date: nothing to send and nothing to stamp.
    if (missed.isEmpty())
        co_return;
    for (WorkerEvent& event : missed) {
        Payload payload = Payload::EventCase{._0 = std::move(event)};
        co_await reply(std::move(payload));
    }
    if (!m_fleet)
        co_return;
    std::optional<RegistrySnapshot> snapshot = co_await m_fleet->currentSnapshot();
    // No snapshot means no stamp here, whereas the resync stamps even without one.
    if (!snapshot || !m_fleet)
        co_return;
    Payload payload = Payload::SnapshotCase{._0 = std::move(*snapshot)};
    co_await reply(std::move(payload));
    if (m_fleet)
        m_fleet->setLastSyncAt(m_clock.now());
}

QCoro::Task<void> PhoneRequests::resync(DeviceReply reply)
{
    if (!m_fleet)
        co_return;
    std::optional<RegistrySnapshot> snapshot = co_await m_fleet->currentSnapshot();
    if (!m_fleet)
        co_return;
    if (snapshot) {
        Payload payload = Payload::SnapshotCase{._0 = std::move(*snapshot)};
        co_await reply(std::move(payload));
        if (!m_fleet)
            co_return;
    }
    m_fleet->setLastSyncAt(m_clock.now());
}

QCoro::Task<void> PhoneRequests::replayTerminalProgress(DeviceReply reply)
{
    if (!m_devices)
        co_return;
    // A copy: the map may change while a reply is awaited.
    const DeviceLinkService::TerminalProgress progress = m_devices->lastTerminalProgress();
    for (const QHash<QString, TerminalSignal>& terminals : progress) {
        // The hashes have no fixed order, so the sequence among terminals may differ from one
        // replay to the next.
        for (const TerminalSignal& signal : terminals) {
            Payload payload = Payload::TerminalSignalCase{._0 = signal};
            co_await reply(std::move(payload));
        }
    }
}

} // namespace quillmar::runtime
