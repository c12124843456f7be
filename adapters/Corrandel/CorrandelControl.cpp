// The control's exchanges and the reconcile run. Every value an await uses is a named local:
// GCC destroys temporaries of a co_await's full expression twice.

#include "adapters/Corrandel/CorrandelControl.h"

#include "adapters/Corrandel/CorrandelTopology.h"

#include <QFuture>
#include <QPromise>
#include <QTextBoundaryFinder>
#include <qcoro/qcorofuture.h>

#include <map>
#include <memory>
#include <mutex>

namespace quillmar::corrandel {

namespace {

// These ids name the kind of request, not the single request: sendText and sendKeys both use
// kInputID, and each layout of a run goes out under kLayoutID.
const QString kInputID = QStringLiteral("quillmar:input");
const QString kTerminateID = QStringLiteral("quillmar:terminate");
const QString kWorkspacesID = QStringLiteral("quillmar:workspaces");
const QString kWorkspaceID = QStringLiteral("quillmar:workspace");
const QString kLayoutID = QStringLiteral("quillmar:layout");
const QString kMetadataID = QStringLiteral("quillmar:metadata");
const QString kControlProcessInfoID = QStringLiteral("quillmar:process-info");

const QString kDot = QStringLiteral(" \u00b7 ");

QString inQuotes(const QString& text)
{
    return u'"' + text + u'"';
}

// Used in failure details, when a reply is not of the kind that was asked for. It accepts both
// sides of a reply: an error body is spelled out with its code and message, and the std::get below
// it relies on that check having ruled the error out.
QString replyRendering(const CorrandelReply& reply)
{
    if (const std::optional<CorrandelErrorBody> failure = reply.errorBody())
        return QStringLiteral("error(code %1, message %2)").arg(inQuotes(failure->code), inQuotes(failure->message));
    return Internal::resultRendering(std::get<CorrandelResult>(reply.value));
}

QString clientErrorCase(CorrandelClientErrorCode code)
{
    // With no default label, compilers that check enum switches can report an enumerator that
    // lacks a case. The return after the switch covers a value outside the enumeration.
    switch (code) {
    case CorrandelClientErrorCode::serverNotRunning:
        return QStringLiteral("serverNotRunning");
    case CorrandelClientErrorCode::transportFailed:
        return QStringLiteral("transportFailed");
    case CorrandelClientErrorCode::protocolMismatch:
        return QStringLiteral("protocolMismatch");
    case CorrandelClientErrorCode::serverError:
        return QStringLiteral("serverError");
    case CorrandelClientErrorCode::unexpectedResult:
        return QStringLiteral("unexpectedResult");
    }
    return QStringLiteral("clientError");
}

// Any failure of a step as its failure line's tail: the case and its payload.
QString failureRendering(const std::exception& error)
{
    // The types are tried from the control's own errors to the client's, and any other exception
    // falls back to its plain message. A client error with code serverError, code "busy" and
    // message "later" becomes: serverError(code "busy", message "later"). That is the same form
    // CorrandelControlError::rendering gives, so failure lines read alike whichever layer threw.
    if (const auto* control = dynamic_cast<const CorrandelControlError*>(&error))
        return control->rendering();
    if (const auto* client = dynamic_cast<const CorrandelClientError*>(&error)) {
        if (client->code() == CorrandelClientErrorCode::serverError)
            return QStringLiteral("serverError(code %1, message %2)")
                .arg(inQuotes(client->serverCode()), inQuotes(client->detail()));
        return QStringLiteral("%1(%2)").arg(clientErrorCase(client->code()), inQuotes(client->detail()));
    }
    return messageOf(error);
}

CorrandelControlError serverErrorOf(const CorrandelErrorBody& body)
{
    return CorrandelControlError::serverError(body.code, body.message);
}

// Runs against one endpoint, in call order: each run waits for the one before it.
class RunQueue {
public:
    // The future the new run waits for (none when it is first), and the promise it finishes.
    std::pair<std::optional<QFuture<void>>, std::shared_ptr<QPromise<void>>> enter(const QString& endpoint)
    {
        // The promise is started at once, so the future stored for the next run counts as
        // unfinished until RunTurn finishes it. It is shared because the caller takes it over into
        // its RunTurn.
        auto mine = std::make_shared<QPromise<void>>();
        mine->start();
        // Looking up the last run and putting this one in its place happen under one lock.
        // Otherwise two callers could both find the same predecessor and then run side by side.
        const std::lock_guard lock(m_mutex);
        std::optional<QFuture<void>> before;
        // Each run waits only for its direct predecessor, which makes a chain. With runs A, B and
        // C on one endpoint, A gets no future, B gets A's and C gets B's, so C starts after both.
        // The future is copied out before the cleanup below may erase its entry.
        if (const auto last = m_last.find(endpoint); last != m_last.end() && !last->second.isFinished())
            before = last->second;
        // Endpoints whose last run ended hold nothing.
        std::erase_if(m_last, [](const auto& entry) { return entry.second.isFinished(); });
        // Replaces the predecessor's entry, so the map holds one future per endpoint: that of the
        // run that entered last.
        m_last[endpoint] = mine->future();
        return {std::move(before), std::move(mine)};
    }

    static RunQueue& shared()
    {
        // One queue for the whole process, since separate controls may address the same server.
        // Initialisation of a function's static local is thread-safe in C++.
        static RunQueue queue;
        return queue;
    }

private:
    std::mutex m_mutex;
    std::map<QString, QFuture<void>> m_last;
};

// Identifies the server for RunQueue, so it holds what the endpoint is and leaves out the
// control's labels and home folder. Controls that differ only in those still wait for each other.
QString endpointKey(const CorrandelClient& client)
{
    // The leading word keeps a local socket apart from a remote one with the same path.
    if (const auto* local = std::get_if<CorrandelClient::Local>(&client.endpoint()))
        return QStringLiteral("local\n") + local->socketPath;
    const auto& remote = std::get<CorrandelClient::Remote>(client.endpoint());
    // The line feeds keep neighbouring fields from running together. The four values go into a
    // single arg call, which replaces all markers in one pass: a "%2" inside the user name is not
    // taken for a marker, as it would be with chained calls.
    return QStringLiteral("remote\n%1\n%2\n%3\n%4")
        .arg(remote.host.user, remote.host.host, QString::number(remote.host.port), remote.socketPath);
}

// Finishes the run's place in the queue however the run ends.
struct RunTurn {
    std::shared_ptr<QPromise<void>> promise;
    ~RunTurn()
    {
        if (promise)
            promise->finish();
    }
};

} // namespace

// Server text is kept out of the message, which the factories below build from fixed sentences.
// What the server said is held in the detail and the server code, and reaches readers through
// those accessors or rendering().
CorrandelControlError::CorrandelControlError(CorrandelControlErrorCode code, QString message, QString detail,
                                             QString serverCode)
    : ErrorWithCode(code, std::move(message)), m_detail(std::move(detail)), m_serverCode(std::move(serverCode))
{
}

CorrandelControlError CorrandelControlError::layoutReturnedNoPane(const QString& worker)
{
    return {CorrandelControlErrorCode::layoutReturnedNoPane,
            QStringLiteral("The terminal server applied the layout for worker %1 but listed no pane in it.").arg(worker),
            worker};
}

CorrandelControlError CorrandelControlError::noWorkspace(const QString& detail)
{
    return {CorrandelControlErrorCode::noWorkspace,
            QStringLiteral("The terminal server gave no usable workspace for the companion's panes."), detail};
}

// The server's own message becomes the detail, not the message of the exception. Note the order:
// the constructor takes the detail before the code.
CorrandelControlError CorrandelControlError::serverError(const QString& code, const QString& serverMessage)
{
    return {CorrandelControlErrorCode::serverError, QStringLiteral("The terminal server refused the request."),
            serverMessage, code};
}

CorrandelControlError CorrandelControlError::unexpectedResult(const QString& detail)
{
    return {CorrandelControlErrorCode::unexpectedResult,
            QStringLiteral("The terminal server answered with an unexpected kind of result."), detail};
}

QString CorrandelControlError::rendering() const
{
    // The detail means something different in each case, so each labels it itself. A worker id is
    // printed bare, while the other details are quoted because they can hold free text with
    // spaces.
    switch (code()) {
    case CorrandelControlErrorCode::layoutReturnedNoPane:
        return QStringLiteral("layoutReturnedNoPane(worker %1)").arg(m_detail);
    case CorrandelControlErrorCode::noWorkspace:
        return QStringLiteral("noWorkspace(%1)").arg(inQuotes(m_detail));
    case CorrandelControlErrorCode::serverError:
        return QStringLiteral("serverError(code %1, message %2)").arg(inQuotes(m_serverCode), inQuotes(m_detail));
    case CorrandelControlErrorCode::unexpectedResult:
        return QStringLiteral("unexpectedResult(%1)").arg(inQuotes(m_detail));
    }
    return message();
}

QString CorrandelReconcileOutcome::summary() const
{
    // The return type is spelled out because, where Qt's string builder is enabled, + yields an
    // expression object that refers to its operands. Returning that would leave it pointing at
    // temporaries that are gone.
    const auto item = [](qsizetype count, const char* word) -> QString {
        return QString::number(count) + u' ' + QString::fromLatin1(word);
    };
    // Zero counts stay in, so the line has the same seven items in the same order for every run. A
    // surface whose pane was created but whose metadata was refused counts under both "created"
    // and "failed".
    return QStringList{item(reused.size(), "reused"),
                       item(created.size(), "created"),
                       item(respawned.size(), "respawned"),
                       item(unestablished.size(), "unknown"),
                       item(orphans.size(), "orphan"),
                       item(foreignPaneIDs.size(), "foreign"),
                       item(failures.size(), "failed")}
        .join(kDot);
}

CorrandelControl::CorrandelControl(CorrandelClient client, QString sessionLabel, QString runtimeLabel, QString homeCwd)
    : m_client(std::move(client)), m_sessionLabel(std::move(sessionLabel)), m_runtimeLabel(std::move(runtimeLabel)),
      m_homeCwd(std::move(homeCwd))
{
}

namespace {

// A single-pane command's answer: any result as it came, an error reply as `serverError`.
QCoro::Task<CorrandelResult> sendPaneCommand(CorrandelClient client, CorrandelCommand command, QString id)
{
    const QByteArray line = CorrandelRequest::commandLine(command, id);
    CorrandelReply reply = co_await client.send(line);
    if (const std::optional<CorrandelErrorBody> failure = reply.errorBody())
        throw serverErrorOf(*failure);
    // The reply holds no error at this point, so it must hold a result. Its kind is not checked
    // here, which leaves that to the caller.
    co_return std::get<CorrandelResult>(std::move(reply.value));
}

} // namespace

QCoro::Task<CorrandelResult> CorrandelControl::sendText(QString paneID, QString text) const
{
    return sendPaneCommand(m_client, CorrandelCommand{CorrandelCommand::SendText{std::move(paneID), std::move(text)}},
                           kInputID);
}

QCoro::Task<CorrandelResult> CorrandelControl::sendKeys(QString paneID, QStringList keys) const
{
    return sendPaneCommand(m_client, CorrandelCommand{CorrandelCommand::SendKeys{std::move(paneID), std::move(keys)}},
                           kInputID);
}

QCoro::Task<CorrandelResult> CorrandelControl::terminate(QString paneID) const
{
    return sendPaneCommand(m_client, CorrandelCommand{CorrandelCommand::ClosePane{std::move(paneID)}}, kTerminateID);
}

QCoro::Task<CorrandelControl::Workspace> CorrandelControl::ensureWorkspace() const
{
    // A member coroutine reaches its members through this, which may be gone after a suspension.
    // QCoro tasks start running when called, so the copy is taken while the control still exists,
    // and later steps use only the copy.
    const CorrandelControl self = *this;
    const CorrandelQuery query{CorrandelQuery::WorkspaceList{}};
    const CorrandelReply listed = co_await self.m_client.sendQuery(query, kWorkspacesID);
    const CorrandelResult* listResult = listed.resultValue();
    const auto* list = listResult ? std::get_if<CorrandelResult::WorkspaceList>(&listResult->value) : nullptr;
    // Both an error reply and a result of another kind leave the list null and end as noWorkspace,
    // with the reply rendered in the detail. An error reply to the creation further down is thrown
    // as serverError instead.
    if (!list)
        throw CorrandelControlError::noWorkspace(QStringLiteral("workspace.list answered ") + replyRendering(listed));
    // An existing workspace comes back without a replaceable tab, because its tabs may already
    // hold panes that a layout would replace. New panes are then added to the workspace itself.
    for (const CorrandelWorkspace& workspace : list->workspaces)
        if (workspace.label == workspaceLabel)
            co_return Workspace{workspace.workspaceID, std::nullopt};

    const CorrandelCommand create{CorrandelCommand::WorkspaceCreate{workspaceLabel, self.m_homeCwd}};
    const QByteArray line = CorrandelRequest::commandLine(create, kWorkspaceID);
    const CorrandelReply answered = co_await self.m_client.send(line);
    if (const std::optional<CorrandelErrorBody> failure = answered.errorBody())
        throw serverErrorOf(*failure);
    const auto* created = std::get_if<CorrandelResult::WorkspaceCreated>(&answered.resultValue()->value);
    if (!created)
        throw CorrandelControlError::noWorkspace(QStringLiteral("workspace.create answered ") + replyRendering(answered));
    const CorrandelWorkspace& workspace = created->workspace;
    // Only a workspace made by this call offers its tab for takeover. An empty tab id becomes no
    // tab, so the first pane is then opened in the workspace and not in place of a tab with no
    // name.
    co_return Workspace{workspace.workspaceID,
                        workspace.activeTabID.isEmpty() ? std::nullopt : std::optional<QString>(workspace.activeTabID)};
}

QString CorrandelControl::tabLabel(const DesiredWorkerSurface& desired)
{
    const QString uuid = desired.worker.description();
    // The first group of the UUID is the short id: "3F2A9C10-77B1-..." gives "quillmar ·
    // 3F2A9C10". Text without a dash is used whole.
    const QStringList pieces = uuid.split(u'-', Qt::SkipEmptyParts);
    const QString shortID = pieces.isEmpty() ? uuid : pieces.first();
    QString label = workspaceLabel + kDot + shortID;
    if (desired.surface().isMain())
        return label;
    // Eight user-perceived characters: a cut inside a cluster would leave half an emoji or
    // a letter without its accent.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, desired.tab);
    qsizetype end = 0;
    // toNextBoundary returns -1 once the text is used up, so a short tab keeps its full length:
    // "logs" stops with end at 4. A tab "feature-login" is cut at 8 and gives "quillmar · 3F2A9C10
    // · feature-".
    for (int taken = 0; taken < 8; ++taken) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return label + kDot + desired.tab.left(end);
}

QCoro::Task<QString> CorrandelControl::openSurface(DesiredWorkerSurface desired, QString targetID, bool targetIsTab) const
{
    // Copied before the first suspension, so nothing after the await reads the control's members.
    const CorrandelClient client = m_client;
    // Provider keys and the signal token go only to a server whose peer this process checks
    // itself: through ssh the line would reach whatever listens at the remote socket.
    if (!desired.env.isEmpty() && !std::holds_alternative<CorrandelClient::Local>(client.endpoint()))
        throw CorrandelClientError::transportFailed(
            QStringLiteral("a pane's environment is sent only to a server on this computer"));
    const CorrandelSurfaceID surface = desired.surface();
    CorrandelCommand::LayoutApply apply;
    // The target id is a tab's or a workspace's depending on the flag. Replacing a tab discards
    // what it holds, so the flag must match the id that is passed.
    apply.target = targetIsTab ? CorrandelLayoutTarget::replacingTab(targetID) : CorrandelLayoutTarget::workspace(targetID);
    apply.tabLabel = tabLabel(desired);
    // The pane label is made from the surface. It ties the new pane to its surface for later runs,
    // whereas the tab label is shortened and cannot identify one.
    apply.pane = CorrandelLayoutPane{CorrandelPaneLabel::make(surface), desired.cwd, desired.command, desired.env};
    apply.focus = false;
    const QByteArray line = CorrandelRequest::commandLine(CorrandelCommand{std::move(apply)}, kLayoutID);
    const CorrandelReply reply = co_await client.send(line);
    if (const std::optional<CorrandelErrorBody> failure = reply.errorBody())
        throw serverErrorOf(*failure);
    const auto* applied = std::get_if<CorrandelResult::LayoutApplied>(&reply.resultValue()->value);
    if (!applied)
        throw CorrandelControlError::unexpectedResult(replyRendering(reply));
    // Checked before first() below, which must not be called on an empty list. The layout asked
    // for one pane, so the first id is the new pane's.
    if (applied->layout.paneIDs.isEmpty())
        throw CorrandelControlError::layoutReturnedNoPane(desired.worker.description());
    co_return applied->layout.paneIDs.first();
}

QCoro::Task<void> CorrandelControl::reportMetadata(CorrandelSurfaceID surface, QString paneID, QStringList* failures) const
{
    const CorrandelClient client = m_client;
    const CorrandelCommand report{CorrandelCommand::ReportMetadata{
        CorrandelDisplayMetadata(surface.worker, paneID, m_sessionLabel, m_runtimeLabel)}};
    const QByteArray line = CorrandelRequest::commandLine(report, kMetadataID);
    // The failure is collected here and recorded once after the handlers, so a refused request and
    // a thrown error give the same kind of line. Success leaves through the co_return inside the
    // try.
    QString failure;
    try {
        const CorrandelReply reply = co_await client.send(line);
        if (const std::optional<CorrandelErrorBody> body = reply.errorBody())
            failure = serverErrorOf(*body).rendering();
        else
            co_return;
    } catch (const std::exception& error) {
        failure = failureRendering(error);
    } catch (...) {
        failure = QStringLiteral("an unknown failure");
    }
    // The list belongs to the caller and is written after the await, so it must outlive this task.
    // reconcileNow satisfies this by awaiting the task while the list sits in its own frame. Null
    // means the failure is dropped.
    if (failures)
        failures->append(QStringLiteral("metadata ") + surface.worker.description() + QStringLiteral(": ") + failure);
}

QCoro::Task<CorrandelLivenessMap> CorrandelControl::probeLiveness(QList<CorrandelWorkerPane> matched,
                                                                  QList<DesiredWorkerSurface> desired) const
{
    const CorrandelClient client = m_client;
    QHash<CorrandelSurfaceID, QString> markers;
    markers.reserve(desired.size());
    for (const DesiredWorkerSurface& surface : desired)
        if (const CorrandelSurfaceID id = surface.surface(); !markers.contains(id))
            markers.insert(id, surface.processMarker);

    CorrandelLivenessMap liveness;
    for (const CorrandelWorkerPane& pane : matched) {
        const auto marker = markers.constFind(pane.surface);
        if (marker == markers.constEnd())
            continue;
        const QString paneID = pane.pane.paneID;
        // Dead takes a positive answer: process info that arrived and does not show the marker. An
        // error reply or a result of another kind leaves the verdict at unknown, so a server that
        // cannot answer does not cause a restart.
        CorrandelLiveness verdict = CorrandelLiveness::unknown;
        try {
            const CorrandelQuery query{CorrandelQuery::PaneProcessInfo{paneID}};
            const CorrandelReply reply = co_await client.sendQuery(query, kControlProcessInfoID);
            if (const CorrandelResult* result = reply.resultValue())
                if (const auto* info = std::get_if<CorrandelResult::PaneProcessInfo>(&result->value))
                    verdict = CorrandelPaneLiveness::hostsMarker(info->info, *marker) ? CorrandelLiveness::alive
                                                                                      : CorrandelLiveness::dead;
        } catch (...) {
            // A failed probe leaves the pane unknown: it is preserved, never respawned.
            verdict = CorrandelLiveness::unknown;
        }
        liveness.insert(paneID, verdict);
    }
    co_return liveness;
}

QCoro::Task<CorrandelReconcileOutcome> CorrandelControl::reconcile(QList<DesiredWorkerSurface> desired) const
{
    const CorrandelControl self = *this;
    // Taking the place comes before any suspension, and the task starts when called, so the order
    // of calls to reconcile is the order of runs.
    std::pair<std::optional<QFuture<void>>, std::shared_ptr<QPromise<void>>> place =
        RunQueue::shared().enter(endpointKey(self.m_client));
    // Made before the first await, so the place is given up on every way out, a thrown error
    // included. Without that, later runs on this endpoint would wait for ever.
    const RunTurn turn{std::move(place.second)};
    if (place.first)
        co_await *place.first;
    CorrandelReconcileOutcome outcome = co_await self.reconcileNow(std::move(desired));
    co_return outcome;
}

QCoro::Task<CorrandelReconcileOutcome> CorrandelControl::reconcileNow(QList<DesiredWorkerSurface> desired) const
{
    const CorrandelControl self = *this;
    (void)co_await self.m_client.probe();
    // Listed only once this run has its turn, so panes created by the run before it are seen here.
    // An error up to this point leaves the method before any action was carried out.
    const QList<CorrandelPane> panes = co_await self.m_client.panes();

    QList<CorrandelSurfaceID> surfaces;
    surfaces.reserve(desired.size());
    QHash<CorrandelSurfaceID, DesiredWorkerSurface> index;
    index.reserve(desired.size());
    for (const DesiredWorkerSurface& surface : desired) {
        surfaces.append(surface.surface());
        // The actions name only a surface, so this index leads back to the command, folder and
        // environment needed to open it. Of duplicates, the first wins.
        if (!index.contains(surface.surface()))
            index.insert(surface.surface(), surface);
    }
    const CorrandelTopologyReport topology = CorrandelTopology::classify(panes, surfaces);
    const CorrandelLivenessMap liveness = co_await self.probeLiveness(topology.matched, desired);
    const CorrandelReconcilePlan plan = CorrandelReconciler::plan(desired, topology.matched, topology.orphanedPanes,
                                                                  topology.foreignPanes, topology.absentSurfaces, liveness);

    QString workspaceID;
    std::optional<QString> pendingTab;
    // The workspace is looked up, and if need be created, only when something will be opened in
    // it. A respawn needs none, since it replaces the tab named in its action.
    if (!plan.creates().isEmpty()) {
        const Workspace workspace = co_await self.ensureWorkspace();
        workspaceID = workspace.workspaceID;
        pendingTab = workspace.replaceableTabID;
    }

    CorrandelReconcileOutcome outcome;
    for (const CorrandelReconcileAction& action : plan.actions) {
        if (const auto* reuse = std::get_if<CorrandelReconcileAction::Reuse>(&action.value)) {
            // The pane is already running, so only its display metadata is sent again. A failure
            // there adds a line but the surface stays in reused.
            outcome.reused.insert(reuse->surface, reuse->paneID);
            co_await self.reportMetadata(reuse->surface, reuse->paneID, &outcome.failures);
        } else if (const auto* respawn = std::get_if<CorrandelReconcileAction::Respawn>(&action.value)) {
            const auto found = index.constFind(respawn->surface);
            if (found == index.constEnd())
                continue;
            QString failure;
            try {
                const QString paneID = co_await self.openSurface(*found, respawn->tabID, true);
                // Recorded before the metadata is sent, so the new pane is in the outcome whatever
                // happens to that step.
                outcome.respawned.insert(respawn->surface, paneID);
                co_await self.reportMetadata(respawn->surface, paneID, &outcome.failures);
                continue;
            } catch (const std::exception& error) {
                failure = failureRendering(error);
            } catch (...) {
                failure = QStringLiteral("an unknown failure");
            }
            outcome.failures.append(QStringLiteral("respawn ") + respawn->surface.description() + QStringLiteral(": ")
                                    + failure);
        } else if (const auto* preserve = std::get_if<CorrandelReconcileAction::Preserve>(&action.value)) {
            outcome.unestablished.insert(preserve->surface, preserve->paneID);
        } else if (const auto* create = std::get_if<CorrandelReconcileAction::Create>(&action.value)) {
            const auto found = index.constFind(create->surface);
            if (found == index.constEnd())
                continue;
            // Only the first create takes over the fresh workspace's tab. With creates A and B in
            // a new workspace, A replaces the tab and B is opened in the workspace. In an existing
            // workspace there is no pending tab and both go into it.
            const bool intoTab = pendingTab.has_value();
            const QString target = intoTab ? *pendingTab : workspaceID;
            // Cleared before the attempt, not after it. If A fails, its tab may or may not have
            // been replaced, and a second attempt on the same tab could remove a pane that A did
            // start.
            pendingTab.reset();
            QString failure;
            try {
                const QString paneID = co_await self.openSurface(*found, target, intoTab);
                outcome.created.insert(create->surface, paneID);
                co_await self.reportMetadata(create->surface, paneID, &outcome.failures);
                continue;
            } catch (const std::exception& error) {
                failure = failureRendering(error);
            } catch (...) {
                failure = QStringLiteral("an unknown failure");
            }
            // The loop goes on after a failed surface, so one refusal does not keep the others
            // from being opened.
            outcome.failures.append(QStringLiteral("create ") + create->surface.description() + QStringLiteral(": ")
                                    + failure);
        } else if (const auto* report = std::get_if<CorrandelReconcileAction::Report>(&action.value)) {
            outcome.orphans.insert(report->orphan, report->paneID);
        } else if (const auto* leave = std::get_if<CorrandelReconcileAction::LeaveAlone>(&action.value)) {
            outcome.foreignPaneIDs.append(leave->paneID);
        }
    }
    co_return outcome;
}

} // namespace quillmar::corrandel
