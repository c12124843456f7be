#include "QuillmarSupervisorKit/Runtime/SupervisorPhoneActions.h"

#include "protocol/IngestFrames/IngestServerFrame.h"

#include "models/Foundation/Clock.h"

#include <array>
#include <exception>

namespace quillmar::supervisor {

namespace {

namespace Inbound = SupervisorInbound;
using Handlers = SupervisorPhoneActions::Handlers;
using Request = SupervisorPhoneActions::Request;

constexpr std::array<QStringView, std::variant_size_v<Inbound::Action>> kActionNames{
    u"pair",           u"promptWorker",     u"commandWorker",  u"resolveApproval",     u"sendKnowledge",
    u"adoptPolicy",    u"serveJournal",     u"setAuthority",   u"applySessionCommand", u"rememberPeerFiles",
    u"beginPeerFile",  u"appendPeerFile",   u"finishPeerFile", u"spawnWorkerHere",     u"pinPeer",
    u"deleteWorkerHere", u"ignore",         u"sendSnapshot",
};

void tell(const Handlers& handlers, const QString& line)
{
    if (handlers.log)
        handlers.log(line);
}

QCoro::Task<void> nothing() { co_return; }

QCoro::Task<void> dropped(Handlers handlers, QString name)
{
    tell(handlers, u"dropping " + name + u" \u2014 this supervisor does not serve it");
    co_return;
}

template <typename Case>
QCoro::Task<void> handOver(const Handlers& handlers, const SupervisorPhoneActions::Handler<Case>& handler, Case action,
                           Request request, const QString& name)
{
    if (!handler)
        return dropped(handlers, name);
    return handler(std::move(action), request);
}

QCoro::Task<void> toWorker(Handlers handlers, WorkerID worker, IngestServerFrame frame, QString notHeld)
{
    const std::optional<QString> channel = handlers.channelOf ? handlers.channelOf(worker) : std::nullopt;
    if (!channel) {
        tell(handlers, notHeld);
        co_return;
    }
    if (!handlers.sendServerFrame)
        co_return;
    QCoro::Task<void> sending = handlers.sendServerFrame(std::move(frame), *channel);
    co_await sending;
}

QCoro::Task<void> sessionCommand(Handlers handlers, SessionCommand command, Request request, QString name)
{
    if (!handlers.applySessionCommand) {
        QCoro::Task<void> dropping = dropped(handlers, name);
        co_await dropping;
        co_return;
    }
    QCoro::Task<sessioncommands::Outcome> running = handlers.applySessionCommand(std::move(command), request);
    const sessioncommands::Outcome outcome = co_await running;
    if (const auto* declined = outcome.declined()) {
        tell(handlers, u"declining " + declined->action + u" \u2014 a supervisor holds no "
                              + rawValue(declined->reason) + u" (\u00a76.3)");
    }
}

QCoro::Task<void> snapshot(Handlers handlers, Request request, QString name)
{
    if (!handlers.sendSnapshot) {
        QCoro::Task<void> dropping = dropped(handlers, name);
        co_await dropping;
        co_return;
    }
    QCoro::Task<void> sending = handlers.sendSnapshot(request);
    co_await sending;
}

// The work of one action; nothing of it has run when this returns only for the awaited ones.
QCoro::Task<void> dispatch(const Handlers& h, Inbound::Action action, Request request, const QString& name)
{
    return std::visit(
        [&](auto&& a) -> QCoro::Task<void> {
            using Case = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<Case, Inbound::Pair>) {
                // Pairing messages are answered before an action is formed.
                return nothing();
            } else if constexpr (std::is_same_v<Case, Inbound::PromptWorker>) {
                IngestServerFrame frame{IngestServerFrame::Prompt{a.workerID, a.text}};
                return toWorker(h, a.workerID, std::move(frame),
                                QStringLiteral("a turn arrived for a worker this supervisor does not hold "
                                               "\u2014 dropping it"));
            } else if constexpr (std::is_same_v<Case, Inbound::CommandWorker>) {
                const WorkerID worker = a.command.workerID;
                IngestServerFrame frame{IngestServerFrame::Command{worker, ingestCommandVerb(a.command)}};
                return toWorker(h, worker, std::move(frame),
                                QStringLiteral("a command arrived for a worker this supervisor does not hold "
                                               "\u2014 dropping it"));
            } else if constexpr (std::is_same_v<Case, Inbound::ResolveApproval>) {
                return handOver(h, h.resolveApproval, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::SendKnowledge>) {
                return handOver(h, h.sendKnowledge, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::AdoptPolicy>) {
                return handOver(h, h.adoptPolicy, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::ServeJournal>) {
                return handOver(h, h.serveJournal, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::SetAuthority>) {
                return handOver(h, h.setAuthority, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::ApplySessionCommand>) {
                return sessionCommand(h, std::move(a.command), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::RememberPeerFiles>) {
                return handOver(h, h.rememberPeerFiles, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::BeginPeerFile>) {
                return handOver(h, h.beginPeerFile, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::AppendPeerFile>) {
                return handOver(h, h.appendPeerFile, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::FinishPeerFile>) {
                return handOver(h, h.finishPeerFile, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::SpawnWorkerHere>) {
                return handOver(h, h.spawnWorkerHere, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::PinPeer>) {
                return handOver(h, h.pinPeer, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::DeleteWorkerHere>) {
                return handOver(h, h.deleteWorkerHere, std::move(a), request, name);
            } else if constexpr (std::is_same_v<Case, Inbound::Ignore>) {
                tell(h, u"ignoring " + a.caseName + u" \u2014 not a supervisor's business (\u00a76.3)");
                return nothing();
            } else {
                static_assert(std::is_same_v<Case, Inbound::SendSnapshot>);
                return snapshot(h, request, name);
            }
        },
        action);
}

} // namespace

SupervisorPhoneActions::SupervisorPhoneActions(Handlers handlers) : m_handlers(std::move(handlers)) {}

QString SupervisorPhoneActions::actionName(const Inbound::Action& action)
{
    return kActionNames[action.index()].toString();
}

bool SupervisorPhoneActions::servesMachinePeers(const Inbound::Action& action)
{
    return std::holds_alternative<Inbound::Pair>(action) || std::holds_alternative<Inbound::ServeJournal>(action)
        || std::holds_alternative<Inbound::RememberPeerFiles>(action)
        || std::holds_alternative<Inbound::BeginPeerFile>(action)
        || std::holds_alternative<Inbound::AppendPeerFile>(action)
        || std::holds_alternative<Inbound::FinishPeerFile>(action)
        || std::holds_alternative<Inbound::SendSnapshot>(action) || std::holds_alternative<Inbound::Ignore>(action);
}

QCoro::Task<void> SupervisorPhoneActions::performAction(Inbound::Received received, DeviceID sender) const
{
    const Handlers handlers = m_handlers;
    const QString name = actionName(received.action);
    if (received.sender == Inbound::Sender::machinePeer && !servesMachinePeers(received.action)) {
        tell(handlers, u"refusing " + name + u" from a machine peer");
        co_return;
    }
    const Request request{sender, handlers.clock ? handlers.clock->now() : Date()};
    try {
        QCoro::Task<void> work = dispatch(handlers, std::move(received.action), request, name);
        co_await work;
    } catch (const std::exception&) {
        // The handler's owner reports its own failures; nothing of it escapes the uplink.
        tell(handlers, name + u" failed");
    }
}

} // namespace quillmar::supervisor
