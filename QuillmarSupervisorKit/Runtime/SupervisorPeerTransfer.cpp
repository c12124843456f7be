#include "QuillmarSupervisorKit/Runtime/SupervisorPeerTransfer.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/StagedFileNames.h"

#include <QDir>

namespace quillmar::supervisor {

namespace {

const QString kDash = QStringLiteral(" \u2014 ");

QString lastComponentOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// A sent name that names no file of its own.
bool namesNoFile(const QString& component)
{
    return component.isEmpty() || component == u"." || component == u".." || component == u"/";
}

} // namespace

SupervisorPeerTransfers::SupervisorPeerTransfers(Deps deps) : m_state(std::make_shared<State>())
{
    m_state->deps = std::move(deps);
}

QString SupervisorPeerTransfers::inboxFolder(const QString& workspaceRoot, const WorkSessionID& sessionID)
{
    return workspaces::SessionWorkspace::make(sessionID, workspaceRoot).inboxFolder();
}

QCoro::Task<void> SupervisorPeerTransfers::pullPeerFile(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID)
{
    const std::shared_ptr<State> state = m_state;
    const std::optional<DeviceID> holder = state->peerFiles.holder(itemID);
    if (!holder) {
        state->deps.log(u"cannot attach " + uuidText(itemID) + kDash
                        + u"no pinned peer has advertised holding it");
        co_return;
    }
    const std::optional<TossbinItem> item = state->peerFiles.item(itemID);
    if (item && item->size > SupervisorPeerTransfer::cap) {
        state->deps.log(u"refusing to pull " + text::loggable(item->name) + kDash + QString::number(item->size)
                        + u" bytes is over this box's " + QString::number(SupervisorPeerTransfer::cap) + u" cap");
        co_return;
    }
    // Recorded before the send, so an answer that comes back quickly finds it.
    state->pendingPulls.insert(itemID, PendingPull{.taskID = taskID, .sessionID = sessionID, .holder = *holder});
    co_await state->deps.sendPull(*holder, itemID);
    state->deps.log(u"asked " + holder->description() + u" for "
                    + (item ? text::loggable(item->name) : uuidText(itemID)));
}

void SupervisorPeerTransfers::beginPeerFile(const TossbinFileBegin& begin, const DeviceID& sender)
{
    State& state = *m_state;
    const QString shown = text::loggable(begin.filename);
    const auto pending = state.pendingPulls.constFind(begin.itemID);
    if (pending == state.pendingPulls.cend()) {
        state.deps.log(u"ignoring an unsolicited file " + shown + u" from a peer (no pull was pending)");
        return;
    }
    if (pending->holder != sender) {
        // The pull stays for the peer it was sent to.
        state.deps.log(u"ignoring a file " + shown + u" from " + sender.description()
                       + u" (the pull was sent to another peer)");
        return;
    }
    const PendingPull pull = *pending;
    if (begin.totalBytes > SupervisorPeerTransfer::cap) {
        state.deps.log(u"refusing " + shown + kDash + QString::number(begin.totalBytes) + u" bytes is over the cap");
        state.pendingPulls.remove(begin.itemID);
        return;
    }
    const QString component = paths::lastPathComponent(begin.filename);
    if (namesNoFile(component)) {
        state.deps.log(u"refusing the file \"" + shown + u"\"" + kDash + u"it names no file");
        state.pendingPulls.remove(begin.itemID);
        return;
    }
    const QString inbox = inboxFolder(state.deps.workspaceRoot, pull.sessionID);
    (void)QDir().mkpath(inbox);
    const QString name = paths::safeFileName(component);
    paths::UniqueDestination destination;
    try {
        destination = paths::createUniqueDestination(inbox, name);
    } catch (const PathError&) {
        state.deps.log(u"could not open " + inbox + u'/' + name + u" for the incoming " + name);
        state.pendingPulls.remove(begin.itemID);
        return;
    }
    state.transfers.insert(begin.transferID, SupervisorPeerTransfer{.itemID = begin.itemID,
                                                                    .taskID = pull.taskID,
                                                                    .sessionID = pull.sessionID,
                                                                    .sender = sender,
                                                                    .destination = destination.path,
                                                                    .handle = std::move(destination.file),
                                                                    .written = 0});
}

void SupervisorPeerTransfers::appendPeerFile(const QUuid& transferID, const QByteArray& chunk, const DeviceID& sender)
{
    State& state = *m_state;
    const auto found = state.transfers.find(transferID);
    if (found == state.transfers.end() || found->sender != sender)
        return;
    const qint64 total = found->written + chunk.size();
    if (total <= SupervisorPeerTransfer::cap) {
        (void)found->handle->write(chunk);
        found->written = total;
        return;
    }
    const SupervisorPeerTransfer transfer = *found;
    state.transfers.erase(found);
    state.pendingPulls.remove(transfer.itemID);
    state.deps.log(u"aborting " + lastComponentOf(transfer.destination) + kDash + u"it exceeded the cap mid-flight");
    transfer.handle->close();
    (void)QFile::remove(transfer.destination);
}

QCoro::Task<void> SupervisorPeerTransfers::finishPeerFile(QUuid transferID, bool cancelled, DeviceID sender)
{
    const std::shared_ptr<State> state = m_state;
    const auto found = state->transfers.constFind(transferID);
    if (found == state->transfers.cend() || found->sender != sender)
        co_return;
    const SupervisorPeerTransfer transfer = *found;
    state->transfers.remove(transferID);
    state->pendingPulls.remove(transfer.itemID);
    transfer.handle->close();
    const QString name = lastComponentOf(transfer.destination);
    if (cancelled) {
        (void)QFile::remove(transfer.destination);
        state->deps.log(u"the peer cancelled " + name);
        co_return;
    }
    const Date now = state->deps.clock->now();
    const std::shared_ptr<sessions::SessionManager>& sessions = state->deps.sessions;
    (void)sessions->addTaskAttachments(transfer.taskID, {u"inbox/" + name}, now);
    const std::optional<WorkTask> task = sessions->task(transfer.taskID);
    if (task && task->status == WorkTaskStatus::waiting)
        (void)sessions->setTaskStatus(transfer.taskID, WorkTaskStatus::draft, std::nullopt, now);
    co_await state->deps.publishSnapshot();
    state->deps.log(u"attached " + name + u" to " + transfer.taskID.description() + u" from a peer's zone");
}

} // namespace quillmar::supervisor
