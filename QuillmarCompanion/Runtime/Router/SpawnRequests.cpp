/*
 * Turns a phone's spawn requests into the structs the launch paths take, and reports failed starts
 * on the event bus. An ordinary worker spawn is prepared in one uninterrupted run, then placed and
 * launched, while remote and cloud requests go through static coroutines of their own. These
 * coroutines hold the object by a QPointer and test it after a wait, since it may be destroyed
 * meanwhile. The launch, status, stores and launchPaths ports must be bound before a request
 * arrives.
 */
#include "QuillmarCompanion/Runtime/Router/SpawnRequests.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Support/WorkerNames.h"

#include "QuillmarCore/Registry/EventBus.h"

#include "protocol/Messages/Payload.h"

#include "models/Capture/InstallEval.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"

namespace quillmar::runtime {

namespace {


void logLaunchFailure(const QString& label, const QString& detail)
{
    // One arg call fills both places in a single pass, so a "%2" in the phone's label stays text
    // and does not draw in the detail.
    qCCritical(lcRuntime).noquote() << QStringLiteral("spawn %1: reporting failure to the phone \u2014 %2")
                                           .arg(loggable(label), loggable(detail));
}

void logRefusedHost(const QString& host)
{
    qCCritical(lcRuntime).noquote()
        << QStringLiteral("spawn: refusing a remote worker on host %1 \u2014 a host beginning with \"-\" would be "
                          "read by ssh as an option")
               .arg(loggable(host));
}

void spawnLogRefusedSSHField(const QString& field, const QString& user, const QString& host)
{
    qCCritical(lcRuntime).noquote()
        << QStringLiteral("spawn: refusing a remote worker for %1@%2 \u2014 the %3 holds what ssh can't be given safely")
               .arg(loggable(user), loggable(host), field);
}

// The field of the phone's ssh login that ssh could read as more than a name (the user, then
// the host: empty, beginning with "-", or holding a character of the refused set); none when
// both may be given to ssh. The key travels as text and is staged later.
std::optional<QString> spawnRefusedSSHField(const QString& user, const QString& host)
{
    try {
        // The port and key are fixed fillers, so the outcome turns on the user and host alone.
        // validate speaks by throwing: the error's field names the refused part, and no throw
        // means none.
        RemoteHost{.host = host, .port = 22, .user = user, .identityFile = QStringLiteral("key")}.validate();
    } catch (const VPSProviderError& error) {
        return error.field();
    }
    return std::nullopt;
}

// The phone's name as the report quotes it: control characters and line or paragraph
// separators removed, at most `limit` characters (a surrogate pair kept whole).
QString spawnReportedLabel(const QString& label, qsizetype limit)
{
    QString kept;
    for (qsizetype i = 0; i < label.size() && kept.size() < limit; ++i) {
        const QChar c = label.at(i);
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            continue;
        if (c.isHighSurrogate()) {
            // The limit counts UTF-16 units and a pair takes two: with 79 kept and a limit of 80
            // it would make 81, so neither half is added.
            if (i + 1 < label.size() && label.at(i + 1).isLowSurrogate()
                && kept.size() + 2 <= limit) {
                kept.append(c);
                kept.append(label.at(i + 1));
            }
            ++i;
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        kept.append(c);
    }
    return kept;
}

// Views of string literals, which live as long as the program, so they stay valid when returned by
// value. The opening ends with an opening quote that failureSummary closes.
struct FailureWording {
    QStringView opening;
    QStringView fallback;
};

FailureWording wording(SpawnRequests::FailedStart kind)
{
    switch (kind) {
    case SpawnRequests::FailedStart::launch:
        return {u"Couldn\u2019t launch \u201c", u"The worker couldn\u2019t be started on your computer."};
    case SpawnRequests::FailedStart::provisioning:
        return {u"Couldn\u2019t provision \u201c", u"This computer couldn\u2019t start provisioning."};
    case SpawnRequests::FailedStart::cloudServer:
        return {u"Couldn\u2019t create a server for \u201c", u"This computer couldn\u2019t create the server."};
    }
    return {};
}

// An empty status line counts as none, so that value_or in the callers picks the fallback sentence
// instead of giving no reason.
std::optional<QString> statusLineText(const std::optional<QString>& statusLine)
{
    if (statusLine && !statusLine->isEmpty())
        return statusLine;
    return std::nullopt;
}

} // namespace

SpawnRequests::SpawnRequests(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps))
{
    // prepareSpawn calls uuids without a test, and an empty std::function throws when called, so a
    // default is put in here.
    if (!m_deps.uuids)
        m_deps.uuids = &randomUuid;
}

QStringList SpawnRequests::unboundPorts() const
{
    return unboundNames(m_deps.launch, m_deps.status, m_deps.stores, m_deps.launchPaths);
}

// A launch labelled Ada with no status line gives: Couldn’t launch “Ada”. The worker couldn’t be
// started on your computer. The limit cuts the label alone, not the reason.
QString SpawnRequests::failureSummary(FailedStart kind, const QString& label, const std::optional<QString>& statusLine,
                                     qsizetype labelLimit)
{
    const FailureWording words = wording(kind);
    const QString reason = statusLineText(statusLine).value_or(words.fallback.toString());
    return words.opening.toString() + spawnReportedLabel(label, labelLimit) + u"\u201d. " + reason;
}

QCoro::Task<void> SpawnRequests::spawnWorker(Payload::SpawnWorkerCase request, DeviceID)
{
    // An install-time evaluation runs alone; without a solution it is an ordinary spawn.
    if (InstallEval::isEvalWorker(request.name) && request.solutionID) {
        InstallEvalStart start{
            .recipe = request.recipe,
            .name = *request.name,
            .credentials = request.credentials.value_or(StringMap()),
            .mcpServers = request.mcpServers,
            .skills = request.skills,
            .solutionID = *request.solutionID,
            .prompt = request.prompt,
        };
        // Held in the coroutine frame, so the launch paths stay alive through the wait. Nothing
        // after the wait uses this object, so no QPointer is needed.
        const std::shared_ptr<ISpawnLaunch> launchPaths = m_deps.launchPaths.shared();
        co_await launchPaths->startInstallEval(std::move(start));
        co_return;
    }
    PhoneSpawn spawn = prepareSpawn(request);
    // The label is the name as the phone sent it, or the recipe's role, so a failure report does
    // not show the unique name made for the worker.
    co_await placeAndStart(QPointer<SpawnRequests>(this), std::move(spawn),
                           request.name.value_or(request.recipe.role));
}

// The order matters: the notes are moved to the unique key before the launch looks for them, and
// the hint replaces the whole intent before this request's own values go on top.
PhoneSpawn SpawnRequests::prepareSpawn(const Payload::SpawnWorkerCase& request)
{
    PhoneSpawn spawn{
        .recipe = request.recipe,
        .workerName = std::nullopt,
        .credentials = request.credentials.value_or(StringMap()),
        .mcpServers = request.mcpServers,
        .skills = request.skills,
        .prompt = request.prompt,
        .intent = {},
    };
    LaunchService& launch = *m_deps.launch;

    if (request.name) {
        // The requested name is the phone's text: the notes are found by its key only.
        const QString key = Worker::nameSlug(*request.name);
        const QString uniqueName = uniqueWorkerName(*request.name, m_deps.uuids());
        spawn.workerName = uniqueName;
        // The unique name's own key, where the starts look: it differs from the unique name
        // when the key is long.
        const QString uniqueKey = Worker::nameSlug(uniqueName);

        // take removes the note from the requested key, so a second request of that name finds
        // none. The test comes first because taking an absent key would yield a default value,
        // which would then be stored as an empty note.
        if (launch.pendingAttachmentsByName().contains(key)) {
            launch.editPendingAttachmentsByName([&](LaunchService::AttachmentsByName& byName) {
                byName.insert(uniqueKey, byName.take(key));
            });
            m_deps.launchPaths->scheduleAttachmentExpiry(uniqueKey);
        }
        if (launch.pendingSessionHintByName().contains(key)) {
            launch.editPendingSessionHintByName([&](LaunchService::SessionHintsByName& byName) {
                byName.insert(uniqueKey, byName.take(key));
            });
        }
    }

    std::optional<QString> displayName = request.name;
    StringMap metadata;
    if (request.name && request.name->contains(kRebuildMarker)) {
        // The display name is built from the requested name, not the unique one. "Ada ·
        // __rebuild_from_store__" becomes "Ada" here and sets the rebuild metadata.
        displayName = QString(*request.name).remove(u" \u00b7 " + kRebuildMarker.toString());
        metadata.insert(QStringLiteral("rebuildFromStore"), QStringLiteral("true"));
    }
    if (request.knowledgeBaseIDs && !request.knowledgeBaseIDs->isEmpty())
        metadata.insert(QStringLiteral("knowledgeBaseIDs"), request.knowledgeBaseIDs->join(u','));

    if (request.name) {
        if (std::optional<LaunchIntent> hint = launch.takeLaunchHint(*request.name))
            spawn.intent = std::move(*hint);
    }
    // These two overwrite what the hint held, even with none, whereas the metadata below is merged
    // in key by key and leaves the hint's other entries.
    spawn.intent.solutionID = request.solutionID;
    spawn.intent.solutionDisplayName = displayName;
    for (auto entry = metadata.cbegin(); entry != metadata.cend(); ++entry)
        spawn.intent.spawnMetadata.insert(entry.key(), entry.value());
    return spawn;
}

QCoro::Task<void> SpawnRequests::placeAndStart(QPointer<SpawnRequests> self, PhoneSpawn spawn, QString label)
{
    // A QCoro task runs at once up to its first wait, so self is still alive here and needs no
    // test.
    const std::shared_ptr<ISpawnLaunch> launchPaths = self->m_deps.launchPaths.shared();
    const RuntimePreference preference = spawn.intent.runtimePreference;
    RuntimePlace place = co_await launchPaths->decidePlace(preference);
    if (!self)
        co_return;
    const bool started = co_await launchPaths->launchPhoneSpawn(std::move(spawn), std::move(place));
    // Reporting goes through this object, so once it is gone a failed start ends without a report.
    if (!self || started)
        co_return;
    co_await self->reportFailure(FailedStart::launch, std::move(label));
}

QCoro::Task<void> SpawnRequests::spawnLocalWorker(Payload::SpawnLocalWorkerCase request, DeviceID)
{
    LocalSpawn spawn{
        .runtime = std::move(request.runtime),
        .backend = std::move(request.backend),
        .name = std::move(request.name),
        .role = std::move(request.role),
        .credentials = request.credentials.value_or(StringMap()),
        .path = std::move(request.path),
        .terminal = request.terminal,
        .gitURL = std::move(request.gitURL),
        .mcpServers = std::move(request.mcpServers),
        .skills = std::move(request.skills),
    };
    const std::shared_ptr<ISpawnLaunch> launchPaths = m_deps.launchPaths.shared();
    // No result is read, so this method adds no failure report of its own, unlike the remote and
    // cloud requests.
    co_await launchPaths->spawnLocalWorker(std::move(spawn));
}

QCoro::Task<void> SpawnRequests::spawnRemoteWorker(Payload::SpawnRemoteWorkerCase request, DeviceID)
{
    // Not a coroutine itself: the request moves into the frame of the static one, which outlives
    // this call.
    return provisionRemote(QPointer<SpawnRequests>(this), std::move(request));
}

QCoro::Task<void> SpawnRequests::provisionRemote(QPointer<SpawnRequests> self, Payload::SpawnRemoteWorkerCase request)
{
    // Copied out first, since name and recipe are moved into the spawn below while a report may
    // still need the label.
    const QString label = request.name.value_or(request.recipe.role);
    const QString host = request.server.trimmedHost();
    // ssh reads an argument that begins with "-" as an option, never as a host.
    if (host.startsWith(u'-')) {
        logRefusedHost(host);
        co_await self->reportFailure(FailedStart::provisioning, label);
        co_return;
    }
    const QString user = request.server.trimmedUser();
    if (const std::optional<QString> field = spawnRefusedSSHField(user, host)) {
        spawnLogRefusedSSHField(*field, user, host);
        co_await self->reportFailure(FailedStart::provisioning, label);
        co_return;
    }
    // host is the same text that was checked above. Absent credentials become an empty map, and
    // superviseOnBox comes from the stored defaults, not from the request.
    RemoteSpawn spawn{
        .server = std::move(request.server),
        .host = host,
        .recipe = std::move(request.recipe),
        .name = std::move(request.name),
        .credentials = request.credentials.value_or(StringMap()),
        .mcpServers = std::move(request.mcpServers),
        .skills = std::move(request.skills),
        .intent = std::nullopt,
        .environment = {},
        .superviseOnBox = self->m_deps.basics.defaults.boolValue(kSuperviseOnBoxKey.toString(), false),
    };
    const std::shared_ptr<ISpawnLaunch> launchPaths = self->m_deps.launchPaths.shared();
    const bool started = co_await launchPaths->spawnRemoteWorker(std::move(spawn));
    if (!self || started)
        co_return;
    co_await self->reportFailure(FailedStart::provisioning, label);
}

QCoro::Task<void> SpawnRequests::createCloudServer(Payload::CreateCloudServerCase request, DeviceID)
{
    return provisionCloud(QPointer<SpawnRequests>(this), std::move(request));
}

QCoro::Task<void> SpawnRequests::provisionCloud(QPointer<SpawnRequests> self, Payload::CreateCloudServerCase request)
{
    // Taken before the moves below, as in provisionRemote.
    const QString label = request.name.value_or(request.recipe.role);
    CloudServerSpawn spawn{
        .request = std::move(request.request),
        .recipe = std::move(request.recipe),
        .name = std::move(request.name),
        .credentials = request.credentials.value_or(StringMap()),
        .mcpServers = std::move(request.mcpServers),
        .skills = std::move(request.skills),
    };
    const std::shared_ptr<ISpawnLaunch> launchPaths = self->m_deps.launchPaths.shared();
    const bool started = co_await launchPaths->createCloudServer(std::move(spawn));
    if (!self || started)
        co_return;
    co_await self->reportFailure(FailedStart::cloudServer, label);
}

// Unlike its callers it has no QPointer: the members are read before its single wait, and nothing
// of the object is used afterwards.
QCoro::Task<void> SpawnRequests::reportFailure(FailedStart kind, QString label)
{
    const std::optional<QString> statusLine = m_deps.status->statusMessage();
    if (kind == FailedStart::launch)
        logLaunchFailure(label, statusLineText(statusLine).value_or(wording(kind).fallback.toString()));
    RuntimeStores& stores = *m_deps.stores;
    // Without a bus the phones get no event, though the log line for a failed launch is already
    // written.
    if (!stores.bus())
        co_return;
    // The request never produced a worker: the report names a fresh id of none.
    const std::optional<WorkerEvent> stored =
        co_await stores.publishNew(WorkerID::random(), WorkerEventKind::finishedTask(false, failureSummary(kind, label, statusLine)),
                                   m_deps.basics.clock.now());
    Q_UNUSED(stored);
}

} // namespace quillmar::runtime

#include "moc_SpawnRequests.cpp"
