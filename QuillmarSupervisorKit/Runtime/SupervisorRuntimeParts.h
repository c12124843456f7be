#pragma once
// The units the supervisor runtime is made of, as it composes them: the phone link (uplink,
// intake, pairing, peer pins, the phone's actions), the held workers (channels, effects, step
// hygiene, approvals, policy, the schedule tick) and the hand-off of cases (agent switch,
// automatic hand-off, hand-back). Private to the runtime's own sources.
//
// Main thread (the runtime's).

#include "QuillmarSupervisorKit/Runtime/SupervisorApprovals.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorAuthorityHandover.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorBoxKnowledge.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorHandoff.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorIntake.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPeerPins.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPeerTransfer.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPhoneActions.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPhonePairing.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPolicy.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorRuntime.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorScheduleTick.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorSessionCommands.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorSessionJournal.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorStepHygiene.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorUplink.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerChannels.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerEffects.h"

#include <QHash>

#include <memory>
#include <optional>

namespace quillmar::supervisor {

struct SupervisorRuntime::Parts {
    // The cases (SupervisorRuntimeCases.cpp), made first by `compose`: the journal every
    // append goes through, the peer files, the box's knowledge and the session commands.
    std::unique_ptr<SupervisorSessionJournal> journal;
    std::unique_ptr<SupervisorPeerTransfers> transfers;
    std::unique_ptr<SupervisorBoxKnowledge> knowledge;
    std::shared_ptr<SupervisorSessionCommands> caseCommands;
    // The hooks most units take, each holding the runtime weakly.
    struct Common {
        std::function<void(const QString& line)> log;
        std::function<QCoro::Task<void>(Payload payload)> broadcast;
        std::function<QCoro::Task<void>()> publishSnapshot;
        std::function<QCoro::Task<void>(QString channel, IngestServerFrame frame)> sendFrame;
        CaseOfChannel caseOfChannel;
        // A held worker's record.
        std::function<std::optional<Worker>(const WorkerID& worker)> worker;
    };
    static Common commonHooks(SupervisorRuntime& runtime);
    static void composeCases(SupervisorRuntime& runtime, const Common& common);
    // The cases' hooks into the worker effects and the approvals.
    // Journal entries of the box through the held sessions' journal (its tenures and trim).
    static SupervisorJournaling::Appender journalAppender(SupervisorRuntime& runtime);
    static void addCaseHooks(SupervisorRuntime& runtime, SupervisorWorkerEffects::Hooks& effects,
                             SupervisorApprovals::Hooks& approvals);
    // The cases' handlers of the phone's actions, session commands included.
    static void addCaseHandlers(SupervisorRuntime& runtime, SupervisorPhoneActions::Handlers& actions);

    // Made by `SupervisorRuntime::compose`, in this order.
    std::unique_ptr<SupervisorWorkerEffects> effects;
    std::unique_ptr<SupervisorApprovals> approvals;
    std::unique_ptr<SupervisorPolicy> policy;
    std::unique_ptr<SupervisorStepHygiene> hygiene;
    std::unique_ptr<SupervisorWorkerChannels> channels;
    std::shared_ptr<SwapAwaits> swaps = std::make_shared<SwapAwaits>();
    std::shared_ptr<SupervisorAgentSwitch> agentSwitch;
    std::unique_ptr<SupervisorAutoHandoff> autoHandoff;
    std::unique_ptr<SupervisorHandBack> handBack;
    std::unique_ptr<SupervisorScheduleTick> tick;
    std::unique_ptr<SupervisorPhonePairing> pairing;
    // Made at start, over the introduced peers read then.
    std::unique_ptr<SupervisorPeerPins> pins;
    std::unique_ptr<SupervisorPhoneActions> actions;
    std::unique_ptr<SupervisorIntake> intake;
    std::unique_ptr<SupervisorUplink> uplink;
    // -- Authority hand-over (SupervisorRuntimeAuthority.cpp)
    std::unique_ptr<SupervisorAuthorityHandover> authority;
    // -- end of authority hand-over
    // The case a channel's work is filed in, for the channels that were bound to one.
    QHash<QString, WorkSessionID> channelSessions;
};

} // namespace quillmar::supervisor
