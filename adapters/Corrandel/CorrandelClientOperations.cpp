// The client's read operations: one query each with the check of its answer, and the two
// compound ones built on them (the topology, and the host report with its liveness probes).
// Every value an await uses is a named local: GCC destroys temporaries of a co_await's full
// expression twice.

#include "adapters/Corrandel/CorrandelClient.h"

#include "adapters/Corrandel/CorrandelTopology.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"

#include <algorithm>
#include <chrono>

namespace quillmar::corrandel {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcCorrandelClient, QUILLMAR_LOG_COMPANION, "corrandel")

const QString kProbeID = QStringLiteral("quillmar:probe");
const QString kPanesID = QStringLiteral("quillmar:panes");
const QString kProcessInfoID = QStringLiteral("quillmar:process-info");
const QString kReadID = QStringLiteral("quillmar:read");

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

// A result as the detail of `unexpectedResult`: its case, then what it carries. Texts in it
// are the server's.
QString rendering(const CorrandelResult& result)
{
    struct Render {
        QString operator()(const CorrandelResult::Pong& pong) const
        {
            return QStringLiteral("pong(version %1, protocol %2)")
                .arg(quoted(pong.identity.version))
                .arg(pong.identity.protocolVersion);
        }
        QString operator()(const CorrandelResult::PaneList& list) const
        {
            return QStringLiteral("paneList(%1 panes)").arg(list.panes.size());
        }
        QString operator()(const CorrandelResult::PaneProcessInfo& info) const
        {
            return QStringLiteral("paneProcessInfo(pane %1, %2 processes)")
                .arg(quoted(info.info.paneID))
                .arg(info.info.foregroundProcesses.size());
        }
        QString operator()(const CorrandelResult::LayoutApplied& applied) const
        {
            return QStringLiteral("layoutApplied(tab %1, %2 panes)")
                .arg(quoted(applied.layout.tabID))
                .arg(applied.layout.paneIDs.size());
        }
        QString operator()(const CorrandelResult::WorkspaceList& list) const
        {
            return QStringLiteral("workspaceList(%1 workspaces)").arg(list.workspaces.size());
        }
        QString operator()(const CorrandelResult::WorkspaceCreated& created) const
        {
            return QStringLiteral("workspaceCreated(workspace %1)").arg(quoted(created.workspace.workspaceID));
        }
        QString operator()(const CorrandelResult::PaneText& text) const
        {
            return QStringLiteral("paneText(pane %1, %2 characters)").arg(quoted(text.text.paneID)).arg(text.text.text.size());
        }
        QString operator()(const CorrandelResult::Unmodelled& unmodelled) const
        {
            return QStringLiteral("unmodelled(%1)").arg(quoted(unmodelled.type));
        }
        QString operator()(const CorrandelResult::Ok&) const { return QStringLiteral("ok"); }
    };
    return std::visit(Render{}, result.value);
}

// The answer check shared by the single-query operations.
template <typename Case>
Case expected(CorrandelReply reply)
{
    if (const std::optional<CorrandelErrorBody> failure = reply.errorBody())
        throw CorrandelClientError::serverError(failure->code, failure->message);
    CorrandelResult& result = std::get<CorrandelResult>(reply.value);
    if (Case* payload = std::get_if<Case>(&result.value))
        return std::move(*payload);
    throw CorrandelClientError::unexpectedResult(rendering(result));
}

using Clock = std::chrono::steady_clock;

double secondsUntil(Clock::time_point until)
{
    return std::chrono::duration<double>(until - Clock::now()).count();
}

QString deadlinePassed(double deadline)
{
    return QStringLiteral("the report's deadline of %1 s passed").arg(deadline);
}

} // namespace

QString Internal::resultRendering(const CorrandelResult& result)
{
    return rendering(result);
}

CorrandelClient CorrandelClient::boundedTo(double seconds) const
{
    CorrandelClient bounded = *this;
    bounded.m_timeout = std::min(m_timeout, seconds);
    return bounded;
}

QCoro::Task<CorrandelServerIdentity> CorrandelClient::probe() const
{
    const QString host = m_host.host;
    const CorrandelQuery query{CorrandelQuery::Ping{}};
    CorrandelReply reply = co_await sendQuery(query, kProbeID);
    CorrandelServerIdentity identity = expected<CorrandelResult::Pong>(std::move(reply)).identity;
    const qint64 found = identity.protocolVersion;
    constexpr qint64 current = CorrandelProtocolVersion::current;
    if (found == current)
        co_return identity;
    const CorrandelCompatibility::Verdict verdict = found > current
                                                        ? CorrandelCompatibility::Verdict::serverAhead(found, current)
                                                        : CorrandelCompatibility::Verdict::serverBehind(found, current);
    throw CorrandelClientError::protocolMismatch(verdict,
                                                 CorrandelCompatibility::explanation(verdict, host).value_or(QString()));
}

QCoro::Task<QList<CorrandelPane>> CorrandelClient::panes(std::optional<QString> workspaceID) const
{
    const CorrandelQuery query{CorrandelQuery::PaneList{std::move(workspaceID)}};
    CorrandelReply reply = co_await sendQuery(query, kPanesID);
    co_return expected<CorrandelResult::PaneList>(std::move(reply)).panes;
}

QCoro::Task<CorrandelPaneProcessInfo> CorrandelClient::processInfo(QString paneID) const
{
    const CorrandelQuery query{CorrandelQuery::PaneProcessInfo{std::move(paneID)}};
    CorrandelReply reply = co_await sendQuery(query, kProcessInfoID);
    co_return expected<CorrandelResult::PaneProcessInfo>(std::move(reply)).info;
}

QCoro::Task<CorrandelPaneText> CorrandelClient::read(QString paneID, std::optional<qint64> lines) const
{
    const CorrandelQuery query{CorrandelQuery::PaneRead{std::move(paneID), lines}};
    CorrandelReply reply = co_await sendQuery(query, kReadID);
    co_return expected<CorrandelResult::PaneText>(std::move(reply)).text;
}

QCoro::Task<CorrandelTopologyReport> CorrandelClient::topology(QList<CorrandelSurfaceID> surfaces) const
{
    // A copy: the caller's client need not outlive the awaits.
    const CorrandelClient self = *this;
    (void)co_await self.probe();
    const QList<CorrandelPane> all = co_await self.panes();
    co_return CorrandelTopology::classify(all, surfaces);
}

QCoro::Task<CorrandelTopologyReport> CorrandelClient::topology(QList<WorkerID> workers) const
{
    QList<CorrandelSurfaceID> surfaces;
    surfaces.reserve(workers.size());
    for (const WorkerID& worker : workers)
        surfaces.append(CorrandelSurfaceID(worker, CorrandelSurfaceID::mainTab));
    return topology(std::move(surfaces));
}

QCoro::Task<HostSurfaceReport> CorrandelClient::hostReport(QList<HostWorkerSubject> subjects, double deadline) const
{
    // Each process query is bounded only by the time-out, one pane after another: without a
    // bound on the whole, a host of many panes would hold its panel for minutes.
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(deadline, 0.0)));
    const CorrandelClient self = *this;
    const auto bounded = [&self, until, deadline] {
        const double left = secondsUntil(until);
        if (left <= 0)
            throw CorrandelClientError::transportFailed(deadlinePassed(deadline));
        return self.boundedTo(left);
    };

    QList<CorrandelSurfaceID> surfaces;
    surfaces.reserve(subjects.size());
    for (const HostWorkerSubject& subject : subjects)
        surfaces.append(subject.surface());
    const CorrandelClient probing = bounded();
    (void)co_await probing.probe();
    const CorrandelClient listing = bounded();
    const QList<CorrandelPane> all = co_await listing.panes();
    const CorrandelTopologyReport topology = CorrandelTopology::classify(all, surfaces);

    QHash<CorrandelSurfaceID, QString> markers;
    markers.reserve(subjects.size());
    for (const HostWorkerSubject& subject : subjects)
        if (!markers.contains(subject.surface()))
            markers.insert(subject.surface(), subject.processMarker);

    CorrandelLivenessMap liveness;
    bool pastDeadline = false;
    for (const CorrandelWorkerPane& matched : topology.matched) {
        const QString marker = markers.value(matched.surface);
        if (marker.isEmpty())
            continue;
        const QString& paneID = matched.pane.paneID;
        const double left = secondsUntil(until);
        if (pastDeadline || left <= 0) {
            pastDeadline = true;
            liveness.insert(paneID, CorrandelLiveness::unknown);
            continue;
        }
        QString failure;
        try {
            const CorrandelClient asking = self.boundedTo(left);
            const CorrandelPaneProcessInfo info = co_await asking.processInfo(paneID);
            liveness.insert(paneID, CorrandelPaneLiveness::hostsMarker(info, marker) ? CorrandelLiveness::alive
                                                                                     : CorrandelLiveness::dead);
            continue;
        } catch (const std::exception& error) {
            failure = messageOf(error);
        } catch (...) {
            failure = QStringLiteral("an unknown failure");
        }
        liveness.insert(paneID, CorrandelLiveness::unknown);
        qCWarning(lcCorrandelClient).noquote() << "host report: the process query of pane" << text::loggable(paneID)
                                               << "failed:" << text::loggable(failure);
    }
    if (pastDeadline) {
        qCWarning(lcCorrandelClient).noquote()
            << "host report:" << deadlinePassed(deadline) << "- the panes not yet asked are unknown";
    }
    co_return CorrandelSurfaceProjection::report(subjects, topology.matched, topology.orphanedPanes,
                                                 topology.foreignPanes, topology.absentSurfaces, liveness);
}

QCoro::Task<HostSurfaceReport> CorrandelClient::surfaceReport(QList<HostWorkerSubject> subjects, double deadline) const
{
    return hostReport(std::move(subjects), deadline);
}

} // namespace quillmar::corrandel
