#pragma once
// The closed switch over what a pinned device may ask of the supervisor, one action at a time
// with the sender's device id: turns and commands go to the channel of the worker they name,
// snapshots and knowledge are answered to the sender alone, session commands run through the
// owner's executor (a decline is one line, no answer), and the larger actions go to the
// handlers their owners provide. A machine peer (an introduced peer, a birth peer with a
// machine id) is served journals, file catalogues, files and snapshots only: anything that
// decides for a worker, changes its policy, starts or deletes one, moves authority or pins a
// further peer is refused with one line and nothing sent.
//
// Thread: the runtime's (main) thread.

#include "QuillmarSupervisorKit/Gateway/SupervisorInbound.h"

#include "QuillmarCore/SessionCommands/SessionCommandOutcome.h"

#include "models/Foundation/Date.h"

#include <qcorotask.h>

#include <functional>
#include <optional>

namespace quillmar {
class Clock;
struct IngestServerFrame;
} // namespace quillmar

namespace quillmar::supervisor {

class SupervisorPhoneActions {
public:
    using Log = std::function<void(const QString& line)>;

    // Who asked, and when the supervisor took it up.
    struct Request {
        DeviceID sender;
        Date now;
    };

    template <typename Case>
    using Handler = std::function<QCoro::Task<void>(Case action, Request request)>;

    // An absent handler drops its action with one line.
    struct Handlers {
        // Outlives the switch.
        const Clock* clock = nullptr;
        Log log;
        // The relay channel on which a worker is adopted now (`SupervisorGateway::channel`).
        std::function<std::optional<QString>(const WorkerID& worker)> channelOf;
        std::function<QCoro::Task<void>(IngestServerFrame frame, QString channel)> sendServerFrame;
        // Raises the snapshot version and answers the snapshot to `request.sender` only.
        std::function<QCoro::Task<void>(Request request)> sendSnapshot;
        // Runs the command through a session command executor at `request.now`.
        std::function<QCoro::Task<sessioncommands::Outcome>(SessionCommand command, Request request)>
            applySessionCommand;
        Handler<SupervisorInbound::ResolveApproval> resolveApproval;
        Handler<SupervisorInbound::SendKnowledge> sendKnowledge;
        Handler<SupervisorInbound::AdoptPolicy> adoptPolicy;
        Handler<SupervisorInbound::ServeJournal> serveJournal;
        Handler<SupervisorInbound::SetAuthority> setAuthority;
        Handler<SupervisorInbound::RememberPeerFiles> rememberPeerFiles;
        Handler<SupervisorInbound::BeginPeerFile> beginPeerFile;
        Handler<SupervisorInbound::AppendPeerFile> appendPeerFile;
        Handler<SupervisorInbound::FinishPeerFile> finishPeerFile;
        Handler<SupervisorInbound::SpawnWorkerHere> spawnWorkerHere;
        Handler<SupervisorInbound::PinPeer> pinPeer;
        Handler<SupervisorInbound::DeleteWorkerHere> deleteWorkerHere;
    };

    explicit SupervisorPhoneActions(Handlers handlers);

    // Never throws; every refusal is one line.
    [[nodiscard]] QCoro::Task<void> performAction(SupervisorInbound::Received received, DeviceID sender) const;

    // The action's case name ("resolveApproval").
    [[nodiscard]] static QString actionName(const SupervisorInbound::Action& action);
    // Whether a machine peer may ask for it.
    [[nodiscard]] static bool servesMachinePeers(const SupervisorInbound::Action& action);

private:
    Handlers m_handlers;
};

} // namespace quillmar::supervisor
