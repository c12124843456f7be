/*
 * Plans which worker images a remote host builds from the app's build context, and reports how
 * that work goes. The plan follows from the image name: the base alone, the base and then a
 * runtime pack, an external image, or one that can't be built. A phase report becomes a status
 * line and, for a named worker, a boot entry sent on to the phones. The move check uses the same
 * plan but asks the host only about its last request, and answers unknown when it has nothing to
 * ask with or the question fails.
 */
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"

#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogRecipes.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteImageProvisioning.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Runtime/RemoteBootProgress.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Runtime/SSHKeyPath.h"
#include "models/Sessions/SessionResume.h"

#include <QDir>

#include <exception>
#include <utility>

namespace quillmar::runtime {

namespace {

// The last non-empty piece of the image name split at ":"; none when there is none.
std::optional<QString> remoteImageTag(const QString& image)
{
    // "family/agent:alpha" gives "alpha", and so does "family/agent:alpha:", as empty pieces are
    // skipped. A name without a colon comes back whole; only an empty name or one of colons alone
    // gives none.
    const QStringList pieces = image.split(u':', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.last();
}

RemoteBootStage remoteImageBootStage(RemoteImagePhase phase)
{
    switch (phase.kind) {
    case RemoteImagePhase::Kind::probing:
        return RemoteBootStage::checkingImage;
    case RemoteImagePhase::Kind::shipping:
        return RemoteBootStage::shippingContext;
    case RemoteImagePhase::Kind::building:
        break;
    }
    return RemoteBootStage::buildingImage;
}

} // namespace

const QStringList& RemoteWorkerImages::baseIncludes()
{
    // Shared by the base and pack requests. The list is built on the first call and lives on, so
    // the returned reference stays valid.
    static const QStringList includes{QStringLiteral("sdk/typescript"), QStringLiteral("containers/agent-shim")};
    return includes;
}

RemoteWorkerImages::RemoteWorkerImages(Deps deps) : m_deps(std::move(deps)) {}

RemoteWorkerImages::~RemoteWorkerImages() = default;

QStringList RemoteWorkerImages::unboundPorts() const
{
    // Provisioning, catalog, sessions and clock are not reported here; the methods test those for
    // null where they use them.
    return unboundNames(m_deps.sandbox, m_deps.status, m_deps.broadcaster);
}

// Drops control characters, line breaks included, and cuts the rest to the length limit, so that a
// label can't break up a status line.
QString RemoteWorkerImages::cleanHostLabel(const QString& label)
{
    QString cleaned;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < label.size() && characters < kMaxHostLabelLength; ++i) {
        const QChar c = label.at(i);
        if (text::isControl(c))
            continue;
        cleaned.append(c);
        // A surrogate pair is taken whole and counts once, so the cut never leaves half a
        // character. "a", a line feed and an emoji come out as "a" and the emoji: two counted,
        // three code units.
        if (c.isHighSurrogate() && i + 1 < label.size() && label.at(i + 1).isLowSurrogate())
            cleaned.append(label.at(++i));
        ++characters;
    }
    return cleaned;
}

QCoro::Task<RemoteImageBuildPlan> RemoteWorkerImages::remoteImageBuildPlan(QString image, QString context) const
{
    const std::optional<QString> version = co_await BuildContext::contextVersion(context, m_deps.runner);
    // The base is judged by the context's content version, the pack below only by its presence.
    RemoteImageBuildRequest base{kBaseImage.toString(), kBaseDockerfile.toString(), baseIncludes(),
                                 RemoteImageFreshness::contentVersion(version)};
    // The exact base name is tested before the family prefix, so it never gets a pack request.
    if (image == kBaseImage)
        co_return RemoteImageBuildPlan::build({std::move(base)});
    if (!image.startsWith(kImageFamilyPrefix))
        co_return RemoteImageBuildPlan::externalImage();

    const std::optional<QString> tag = remoteImageTag(image);
    if (!tag)
        co_return RemoteImageBuildPlan::unbuildableImage(image);
    // For the tag "alpha" this is "containers/agent-alpha", relative to the context as the request
    // needs it.
    const QString folder = u"containers/agent-" + *tag;
    const QString dockerfile = folder + u"/Dockerfile";
    // The sandbox service judges the tag and finds the file; it must be this context's file.
    const std::optional<QString> found = m_deps.sandbox.isBound() ? m_deps.sandbox->packDockerfile(image) : std::nullopt;
    // Cleaning both paths keeps a doubled separator or a "." from causing a mismatch; links are
    // not resolved. With no sandbox service bound, nothing is found and the pack counts as
    // unbuildable.
    if (!found || QDir::cleanPath(*found) != QDir::cleanPath(QDir(context).filePath(dockerfile)))
        co_return RemoteImageBuildPlan::unbuildableImage(image);
    RemoteImageBuildRequest pack{image, dockerfile, baseIncludes() + QStringList{folder},
                                 RemoteImageFreshness::presence()};
    // The order matters to the callers: images are made ready from first to last, and the move
    // check takes the last as the image the worker runs on.
    co_return RemoteImageBuildPlan::build({std::move(base), std::move(pack)});
}

// The text goes out first, so a report without a worker name still reaches the status and the
// caller. The parameters are copies because the task may run after the caller's values are gone.
QCoro::Task<void> RemoteWorkerImages::reportRemoteImagePhase(RemoteImagePhase phase, QString image, QString hostLabel,
                                                             std::function<void(const QString&)> progress,
                                                             std::optional<QString> workerName)
{
    const QString host = cleanHostLabel(hostLabel);
    const QString line = BuildContext::imagePhaseText(phase, image, host);
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(line);
    if (progress)
        progress(line);
    if (!workerName || !m_deps.status.isBound())
        co_return;

    StatusService& status = m_deps.status.get();
    // This copy is changed and then set back as a whole. No await may come between, or an entry
    // stored meanwhile would be overwritten.
    StatusService::RemoteBoots boots = status.remoteBootsByName();
    const auto previous = boots.constFind(*workerName);
    const bool hadPrevious = previous != boots.constEnd();
    // Starts from defaults: only the first-boot flag and the workspace source carry over from the
    // previous entry.
    RemoteBootProgress next;
    next.workerName = *workerName;
    next.hostLabel = host;
    next.stage = remoteImageBootStage(phase);
    const bool firstBuild = phase.kind == RemoteImagePhase::Kind::building && !phase.isRebuild;
    // Once set, the flag stays. A first build of the base sets it, and the pack's later probing,
    // itself no build, keeps it true; a rebuild alone leaves it false.
    next.isFirstBoot = firstBuild || (hadPrevious && previous->isFirstBoot);
    next.workspaceSource = hadPrevious ? previous->workspaceSource : WorkspaceSource::containerLayer;
    next.detail = line;
    next.updatedAt = m_deps.clock ? m_deps.clock->now() : SystemClock().now();
    // `previous` points into `boots`, so it must not be read after this insert.
    boots.insert(*workerName, std::move(next));
    status.setRemoteBootsByName(std::move(boots));

    if (!m_deps.broadcaster.isBound())
        co_return;
    // Taken after the new entry is stored, so that the status sent can reflect it.
    MacRuntimeStatus runtimeStatus = status.macRuntimeStatus();
    // The shared pointer keeps the broadcaster alive during the wait.
    const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster.shared();
    try {
        co_await broadcaster->broadcastRuntimeStatus(std::move(runtimeStatus));
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"image: the runtime status did not reach the phones: " + messageOf(error);
    }
}

QCoro::Task<std::optional<WorkerRecipe>> RemoteWorkerImages::sessionResume(WorkSessionID session) const
{
    // Asked for at each call, since the manager may not be there.
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.sessions ? m_deps.sessions() : nullptr;
    if (!manager)
        co_return std::nullopt;
    const std::optional<SessionResume> record = manager->resume(session);
    if (!record)
        co_return std::nullopt;
    // Stays empty when the record names no recipe, no catalog is given or the lookup throws; the
    // record then makes its recipe without the catalog's help.
    std::optional<WorkerRecipe> catalogRecipe;
    if (record->recipeID && m_deps.catalog) {
        const std::shared_ptr<ICatalogRecipes> catalog = m_deps.catalog;
        try {
            catalogRecipe = co_await catalog->recipe(*record->recipeID);
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"move: the catalog did not answer for recipe " + *record->recipeID
                                                  + u": " + messageOf(error);
        }
    }
    co_return record->recipe(catalogRecipe);
}

QCoro::Task<RemoteImageReadiness> RemoteWorkerImages::moveImageReadiness(WorkSessionID session, RemoteHost host) const
{
    const std::optional<WorkerRecipe> recipe = co_await sessionResume(session);
    if (!recipe)
        co_return RemoteImageReadiness::unknown;
    const QString image = RuntimePackCatalog::resolve(*recipe, RuntimePackCatalog::all()).image;
    const std::optional<QString> context =
        m_deps.sandbox.isBound() ? m_deps.sandbox->agentBuildContext() : std::nullopt;
    if (!context)
        co_return RemoteImageReadiness::unknown;
    const RemoteImageBuildPlan plan = co_await remoteImageBuildPlan(image, *context);
    // External and unbuildable images both end as unknown here, whereas a remote start lets the
    // first pass and refuses the second.
    if (plan.kind != RemoteImageBuildPlan::Kind::requests || plan.requests.isEmpty())
        co_return RemoteImageReadiness::unknown;
    if (!m_deps.provisioning) {
        qCInfo(lcRuntime).noquote() << u"move: no remote image provisioning here; the image readiness of " + image
                                           + u" is unknown";
        co_return RemoteImageReadiness::unknown;
    }
    // The pack request when there are two: the base image is not probed on its own.
    RemoteImageBuildRequest request = plan.requests.last();
    // Changes only this call's own copy of the host.
    host.identityFile = SSHKeyPath::expand(host.identityFile);
    const std::shared_ptr<IRemoteImageProvisioning> provisioning = m_deps.provisioning;
    try {
        // Awaited inside the try, so a failure during the probe is caught here and becomes unknown
        // instead of reaching the caller.
        co_return co_await provisioning->readiness(std::move(host), std::move(request));
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"move: the host's image readiness is unknown: " + messageOf(error);
    }
    co_return RemoteImageReadiness::unknown;
}

} // namespace quillmar::runtime
