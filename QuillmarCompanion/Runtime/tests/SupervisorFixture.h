/*
 * Lets tests drive the supervisor service without real devices: the fixture composes a runtime
 * around in-memory ports, and a test then inspects what the service asked of them. The fakes share
 * one call log, so the order of calls across ports can be checked as a single list. Peers that the
 * service trusts land in a hash that later lookups read, while sends are stored and go nowhere. On
 * the session side, a test makes a session in this Mac's manager, copies it into a holder that
 * writes journal entries, and compares pages read from the holder with the journal held here.
 */
#pragma once
// The hub's runtime with the supervisor service's ports as recording fakes (trusted devices,
// supervised workers, direct sends) writing into the hub's call log, a session manager of its
// own, and a second manager that plays the supervisor holding sessions and writing journals.

#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "HubFixture.h"
#include "support/RecordingSupervisors.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"

namespace quillmar::runtime::tests {

// Trust is decided by `peers` alone. A test that fills the hash directly leaves no log line,
// whereas `addTrustedPeer` does.
class FakePeerTrust final : public IPeerTrust {
public:
    explicit FakePeerTrust(CallLog log) : log(std::move(log)) {}
    std::optional<QUuid> machineID() const override { return machine; }
    std::optional<networking::PairingPeer> trustedPeer(DeviceID device) const override
    {
        // QHash::value would return a default-built peer for an unknown device, so absence is
        // checked first and reported as nullopt.
        if (!peers.contains(device))
            return std::nullopt;
        return peers.value(device);
    }
    QCoro::Task<void> addTrustedPeer(networking::PairingPeer peer) override
    {
        // A QCoro task starts eagerly and nothing here awaits, so the line is logged and the peer
        // stored by the time the call returns. The name is read here, before the peer is moved
        // from.
        log->append(u"addTrustedPeer " + peer.name + u" " + uuidText(peer.deviceID.rawValue()));
        // Adding a device that is already known replaces its entry.
        peers.insert(peer.deviceID, std::move(peer));
        co_return;
    }
    CallLog log;
    std::optional<QUuid> machine;
    QHash<DeviceID, networking::PairingPeer> peers;
};

// Each send recorded as "send <case> <session> after <ordinal> limit <limit> to <device>".
class FakeDeviceSends final : public IDeviceSends {
public:
    explicit FakeDeviceSends(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> sendToDevice(Payload payload, DeviceID device) override
    {
        // The text is built in full before the payload is moved into `sent`, because `request`
        // points into that payload. Other cases skip the session part and read "send <case> to
        // <device>".
        QString line = u"send " + payload.kindName();
        if (const auto* request = payload.as<Payload::SessionJournalRequestCase>())
            line += u" " + uuidText(request->sessionID.rawValue()) + u" after "
                    + QString::number(request->afterOrdinal) + u" limit " + QString::number(request->limit);
        log->append(line + u" to " + uuidText(device.rawValue()));
        sent.append({std::move(payload), device});
        co_return;
    }
    CallLog log;
    // Whole payloads in send order, for checks the log text can't make. Clearing the call log
    // doesn't empty this list.
    QList<std::pair<Payload, DeviceID>> sent;
};

// Fills both 32-byte keys with one repeated character. Passing 's' and 'a' gives the same keys as
// `introduction()` carries.
inline networking::PairingPeer pairedPeer(DeviceID device, const QString& name, char signing, char agreement)
{
    networking::PairingPeer peer;
    peer.deviceID = device;
    peer.name = name;
    peer.signingKey = QByteArray(32, signing);
    peer.agreementKey = QByteArray(32, agreement);
    return peer;
}

inline QList<SupervisedWorker> supervisedBy(const QUuid& machine, DeviceID device)
{
    SupervisedWorker worker;
    worker.name = QStringLiteral("w");
    worker.supervision.machineID = machine;
    worker.supervision.deviceID = device.rawValue();
    return {worker};
}

struct SupervisorFixture : HubFixture {
    // The base class is built before these members, so `calls` already exists when the fakes take
    // it. The fixture keeps its own pointers, letting a test change or read a fake after the
    // runtime is composed.
    std::shared_ptr<FakePeerTrust> trust = std::make_shared<FakePeerTrust>(calls);
    std::shared_ptr<RecordingSupervisors> supervised = std::make_shared<RecordingSupervisors>(calls);
    std::shared_ptr<FakeDeviceSends> sends = std::make_shared<FakeDeviceSends>(calls);

    // This Mac, the supervisor's machine and its device, and the phone that pairs them.
    const QUuid macMachine = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000bb"));
    const QUuid supervisorMachine = QUuid::fromString(QStringLiteral("5e000000-0000-4000-8000-000000000001"));
    const DeviceID supervisorDevice{QUuid::fromString(QStringLiteral("5d000000-0000-4000-8000-000000000001"))};
    const DeviceID phone{QUuid::fromString(QStringLiteral("9a000000-0000-4000-8000-000000000001"))};

    SupervisorFixture()
    {
        // Set before composing, so the machine ID is present even if composition reads it.
        trust->machine = macMachine;
        runtime = composeRuntime(supervisorEnvironment());
        openStores();
        // Drops whatever setup logged, so a test starts from an empty log.
        calls->clear();
    }

    // Starts from the hub's environment and replaces three ports. Another call hands out the same
    // fakes, so a runtime composed again keeps their peers and sends.
    [[nodiscard]] Environment supervisorEnvironment()
    {
        Environment environment = hubEnvironment();
        environment.peerTrust = trust;
        environment.supervisedWorkers = supervised;
        environment.deviceSends = sends;
        return environment;
    }

    // Looked up through `runtime` on every call, so it follows a runtime that a test replaces.
    [[nodiscard]] SupervisorService& service() const { return runtime->supervisors(); }

    [[nodiscard]] SupervisorIntroduction introduction(QList<WorkSessionID> held = {}) const
    {
        return SupervisorIntroduction{.machineID = supervisorMachine,
                                      .deviceID = supervisorDevice.rawValue(),
                                      .name = QStringLiteral("Box"),
                                      .relayToken = QStringLiteral("relay-token"),
                                      .signingKey = QByteArray(32, 's'),
                                      .agreementKey = QByteArray(32, 'a'),
                                      .containerName = QStringLiteral("quillmar-supervisor-box"),
                                      .sessions = std::move(held)};
    }

    // A session of this Mac's manager whose authority is `authority` (none: not recorded).
    WorkSession heldSession(const std::optional<QString>& authority, const QString& name = QStringLiteral("Case"))
    {
        const WorkSession session =
            sessions->sessionOrCreate(WorkSessionID::random(), name, phone, std::nullopt, {}, clock.now());
        if (authority)
            sessions->setSessionMetadata(QStringLiteral("authority"), *authority, session.id, clock.now());
        // Read again by ID, because the local `session` was taken before the authority was
        // written.
        return *sessions->session(session.id);
    }

    // The holder's own manager (the supervisor's unless `machine` names another), holding
    // `session` with `count` journal entries it wrote.
    std::shared_ptr<sessions::SessionManager> holderWith(const WorkSession& session, int count,
                                                         std::optional<QUuid> machine = std::nullopt)
    {
        // One ID serves as both the manager's machine and the session's authority, so the entries
        // come from the machine that holds authority.
        const QUuid writer = machine.value_or(supervisorMachine);
        // The file name depends on the session ID alone, so a second holder for the same session
        // names the same file even with another `machine`.
        auto holder = quillmar::tests::runTask(sessions::SessionManager::open(
            folder.filePath(u"holder-" + uuidText(session.id.rawValue()) + u".sqlite"), writer));
        holder->storeSession(session);
        holder->setAuthority(writer, session.id, clock.now());
        // A count of 3 writes "step 0", "step 1" and "step 2"; a count of 0 leaves no entries. A
        // refused append throws, so a test can't go on with a short journal.
        for (int i = 0; i < count; ++i) {
            const auto written = quillmar::tests::runTask(holder->appendJournal(
                session.id, SessionJournalEntry::Kind::checkpoint, QString(u"step " + QString::number(i)), clock.now()));
            if (!written)
                throw std::runtime_error("the holder did not write its journal");
        }
        return holder;
    }

    QList<SessionJournalEntry> page(const std::shared_ptr<sessions::SessionManager>& holder,
                                    const WorkSession& session, SessionJournalCursor after, qsizetype limit)
    {
        return quillmar::tests::runTask(holder->journalPage(session.id, after, limit)).entries;
    }

    // Reads this Mac's manager, not a holder. A journal that can't be loaded comes back as an
    // empty list, the same as one without entries.
    [[nodiscard]] QList<SessionJournalEntry> heldHere(const WorkSessionID& id)
    {
        return quillmar::tests::runTask(sessions->loadJournal(id)).value_or(SessionJournal()).entries();
    }
};

} // namespace quillmar::runtime::tests
