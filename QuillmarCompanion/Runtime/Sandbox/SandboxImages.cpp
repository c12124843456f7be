// The worker images a sandboxed spawn boots: the base agent image, the pack images and the
// recipe images baked from a generated Dockerfile. Each readiness wait goes through the bake
// coordinator, so one build runs per engine, kind and subject; what can be reused is (the
// engines known good this run, the version file of the base image, the stamp of each baked
// image); builds are refused below a free-space floor; progress goes to the status line and,
// as the runtime status, to the phones.
//
// Where this is stricter than the plain rules:
// - the derived build context lives in the private temporary folder, and its Dockerfile is
//   created anew (the old one removed, the new one made exclusively, never through a link);
// - version and stamp files are written atomically and read only as small regular files
//   reached without a link; anything else reads as no value, which only causes a rebuild;
// - builds carry the owner labels and every prune selects by the owner label, so no image of
//   the user's is pruned;
// - a pack build or recipe bake on an engine that can (Podman) reaches the network only
//   through the egress proxy, in a holder box's namespace confined as a box is, with only
//   the package hosts it needs allowed; a refused host is named in its failure;
// - running builds are counted: the phones hear "no build" only once the last one ended;
// - an engine's error text reaches the status line cleaned of control characters and cut.

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "QuillmarCompanion/Runtime/Support/AtomicFile.h"
#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"
#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include "QuillmarCore/Sandbox/ImageBakeCoordinator.h"
#include "QuillmarCore/Sandbox/RecipeImageBake.h"

#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include <qcoro/qcorosignal.h>

#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/Paths.h"
#include "models/Workers/Worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

namespace quillmar::runtime {

namespace {

using sandboxrules::ImageBakeCoordinator;

// The package hosts of each installer, as the base image's sources and the installers' own
// defaults name them.
const QStringList kDebianHosts{QStringLiteral("deb.debian.org"), QStringLiteral("deb.nodesource.com")};
// The index on the first host points to files served by the second, so pip needs both; with one
// alone its downloads would be refused.
const QStringList kPythonHosts{QStringLiteral("pypi.org"), QStringLiteral("files.pythonhosted.org")};
const QStringList kNpmHosts{QStringLiteral("registry.npmjs.org")};

// The holder box of one build: a name no worker takes.
QString buildHolderName()
{
    // `Id128` is 32 hex digits without braces or dashes. The 12 that are kept come before the
    // digit that holds the UUID version, so they are all random.
    return u"quillmar-build-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// The engine's name in a coordinator key; "none" without one.
QString imageKeyEngine(const std::optional<sandbox::ContainerEngine>& engine)
{
    // A build with no known engine still needs a key of its own, which can't be mistaken for an
    // engine's.
    return engine ? sandbox::container_engine::rawValue(*engine) : QStringLiteral("none");
}

// The last non-empty piece of `tag` split at ":"; none when there is no such piece.
std::optional<QString> imageLastTagPiece(const QString& tag)
{
    // "quillmar/agent:math" gives "math", and a tag without a colon gives itself. Because empty
    // pieces are skipped, "quillmar/agent:" gives "quillmar/agent" and ":" gives none. The piece
    // isn't checked here: callers that build a path from it have to do that themselves.
    const QStringList pieces = tag.split(u':', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.last();
}

// The ranges are compared as plain ASCII, so accented letters and other scripts' digits don't
// pass. "." and "/" are left out too, which matters because the accepted characters end up in file
// and folder names.
bool isImageTagCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

bool isCleanImageTag(const QString& tag)
{
    // `std::all_of` is true for an empty range, so emptiness is tested first.
    return !tag.isEmpty() && std::all_of(tag.cbegin(), tag.cend(), isImageTagCharacter);
}

// The error's own sentence, without control characters and cut for the status line.
QString baseImageMissingText(const QString& base, const QString& owner)
{
    return u"The sandbox's base image " + base + u" isn't on this computer \u2014 make it with "
           u"scripts/make-sandbox-base " + owner + u" (where this computer can't reach the Node.js packages, "
           u"scripts/make-sandbox-base --node-from-this-computer " + owner + u"), then start again.";
}

// The image a Dockerfile builds on when it is one made on this computer ("localhost/…", which
// no registry serves): its FROM, or the default of the argument its FROM names.
std::optional<QString> localBaseImage(const QString& dockerfile)
{
    // The lines are read from the top and the first FROM decides, so later build stages are not
    // looked at. With "ARG BASE=localhost/x:1" followed by "FROM ${BASE}" the result is
    // "localhost/x:1"; with a registry image in the FROM it is none. An unreadable Dockerfile also
    // gives none, and the build then goes on without this check.
    QFile file(dockerfile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QHash<QString, QString> defaults;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        // An ARG without "=" has no default and is not kept. The split is at the first "=", so a
        // default may itself contain one.
        if (words.size() == 2 && words[0].compare(u"ARG", Qt::CaseInsensitive) == 0 && words[1].contains(u'=')) {
            const qsizetype equals = words[1].indexOf(u'=');
            defaults.insert(words[1].left(equals), words[1].mid(equals + 1));
        } else if (words.size() >= 2 && words[0].compare(u"FROM", Qt::CaseInsensitive) == 0) {
            QString image = words[1];
            // Only the braced form is looked up. "${BASE}" has 7 characters, so `mid(2, 4)` cuts
            // out "BASE". A name with no default becomes an empty string, which fails the prefix
            // test below and ends as none.
            if (image.startsWith(u"${") && image.endsWith(u'}'))
                image = defaults.value(image.mid(2, image.size() - 3));
            if (image.startsWith(u"localhost/"))
                return image;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QString imageErrorText(const std::exception& error)
{
    return removal::cleanNote(messageOf(error).trimmed());
}

// A small regular file reached without a link, as trimmed UTF-8; none for anything else.
std::optional<QString> readImageRecord(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // `O_NOFOLLOW` makes the open fail when the last part of the path is a link. `O_NONBLOCK`
    // keeps the open from hanging on a named pipe nobody writes to; the file type check below then
    // turns the pipe away.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // The opened descriptor is checked, not the path, so what is checked is what gets read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > SandboxService::kImageRecordMaxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than the limit is asked for. A file that grew after the size check fills that
    // extra byte and is then refused as a whole rather than cut to a wrong value.
    QByteArray bytes(SandboxService::kImageRecordMaxBytes + 1, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < bytes.size()) {
        // A read may return less than asked, so it is repeated until the end of the file or a full
        // buffer. A read error counts as no value, like every other failure here.
        const ssize_t got = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        total += got;
    }
    ::close(fd);
    if (total > SandboxService::kImageRecordMaxBytes)
        return std::nullopt;
    bytes.truncate(total);
    const QString text = QString::fromUtf8(bytes).trimmed();
    // An empty record is none, so it can't pass for a recorded version or stamp.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool writeImageRecord(const QString& path, const QString& text)
{
    // A folder failure is left to the write, which then fails too.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeFileAtomically(path, text.toUtf8(), std::nullopt);
}

// A real folder (not a link) at `path`, made when missing; false otherwise.
bool makeRealImageFolder(const QString& path)
{
    // `lstat` looks at the entry itself, so a link to a folder is refused where `stat` would
    // accept it. Only the last folder of the path is made: the parent must exist, and callers
    // create nested folders from the outside in.
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) == 0)
        return S_ISDIR(info.st_mode);
    if (::mkdir(native.constData(), 0700) != 0)
        return false;
    // Looked at once more after the creation, so the answer describes what is at the path now.
    return ::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

// The hosts a build may download from. A null manifest stands for a pack build, whose needs no
// manifest lists, so it gets every installer's hosts. A recipe gets only what its manifest calls
// for: one with pip packages alone gets the two Python hosts and nothing else.
QStringList SandboxService::imageBuildHosts(const sandboxrules::RecipeInstallManifest* manifest)
{
    if (!manifest)
        return kDebianHosts + kPythonHosts + kNpmHosts;
    QStringList hosts;
    // Toolchains and Playwright need the Debian hosts even when the manifest lists no apt package.
    if (!manifest->apt().isEmpty() || !manifest->toolchains().isEmpty() || manifest->needsPlaywright())
        hosts += kDebianHosts;
    if (!manifest->pip().isEmpty())
        hosts += kPythonHosts;
    if (!manifest->npm().isEmpty())
        hosts += kNpmHosts;
    return hosts;
}

// The address at which a build's steps reach the egress proxy on this computer; none means this
// engine's builds can't be held to the proxy. `buildNetworkClause` and `buildDownloadingImage`
// both decide by this answer, so what the user is told matches the way the build goes.
std::optional<QString> SandboxService::buildProxyHostAddress(const sandbox::ContainerRuntimeProvider& provider) const
{
    // An engine that builds inside a box's namespace uses the same host address as its boxes, and
    // the user's setting isn't consulted.
    if (provider.commands.buildsInBoxNamespace)
        return provider.commands.boxHostAddress;
    if (!provider.commands.buildsInHolder || !m_deps.basics)
        return std::nullopt;
    const QString address = HostResources::sandboxHostAddress(m_deps.basics->defaults);
    // Inside a holder box, loopback is the box itself, so a proxy address on loopback would lead
    // nowhere.
    if (address.isEmpty() || HostResources::isLoopbackAddress(address))
        return std::nullopt;
    return address;
}

// The part of a "Setting up…" line that tells the user about downloads outside the egress policy,
// empty when the proxy holds them. It starts with "; " because callers put it inside an open
// parenthesis.
QString SandboxService::buildNetworkClause(const sandbox::ContainerRuntimeProvider& provider) const
{
    if (buildProxyHostAddress(provider))
        return QString();
    const QString engine = provider.engineStatus.engine ? sandbox::container_engine::displayName(*provider.engineStatus.engine)
                                                        : QStringLiteral("this engine");
    // This case can be changed by the user, so the sentence names the setting to change. The case
    // below depends on the engine's builder and offers no setting.
    if (provider.commands.buildsInHolder)
        return u"; " + engine + u"'s boxes don't reach the egress proxy on this computer's loopback, so its downloads "
               u"use the engine's own network, outside the egress policy, until \u201C"
               + HostResources::kSandboxHostAddressKey.toString() + u"\u201D is set to the bridge's gateway";
    return u"; " + engine + u"'s builder can't be held to the egress proxy, so its downloads use the engine's own "
           u"network, outside the egress policy";
}

// Builds an image whose steps download packages. The result is none on success and otherwise the
// failure's sentence, so callers handle a refused proxy and a failed engine build alike.
// Exceptions of the build are turned into that sentence here.
QCoro::Task<std::optional<QString>> SandboxService::buildDownloadingImage(sandbox::ContainerRuntimeProvider provider,
                                                                          QString tag, QString context,
                                                                          QString dockerfile, QStringList hosts)
{
    // The service may be destroyed while a build runs. The pointer turns null then, and it has to
    // be tested after each co_await before a member is touched.
    QPointer<SandboxService> self(this);
    const sandbox::ContainerLabels labels = ownerLabels(OwnedKind::image);
    const std::optional<QString> hostAddress = buildProxyHostAddress(provider);
    if (!hostAddress) {
        // Docker's steps run in a holder box, which the janitors leave alone while it builds.
        const QString holder = buildHolderName();
        // Entered before the build starts, so there is no moment at which the box runs and its
        // name is unknown to the set.
        m_buildHolders.insert(holder);
        std::optional<QString> failure;
        try {
            // The `false` leaves the network on for this build; the base image build passes `true`
            // in its place.
            co_await provider.buildImage(tag, context, dockerfile, kImageBuildTimeout, labels, false, holder);
        } catch (const std::exception& error) {
            failure = imageErrorText(error);
        }
        if (self)
            m_buildHolders.remove(holder);
        co_return failure;
    }
    // A build the engine can hold to the egress proxy never downloads past it.
    const QString holder = buildHolderName();
    // The proxy is opened for this build under a label made from the tag, and only for the hosts
    // given. The close below must use the same label to end this opening.
    const std::optional<QString> proxyURL =
        m_deps.ingestTokens.isBound() && !hosts.isEmpty()
            ? m_deps.ingestTokens->openImageBuildProxy(u"image build " + tag, *hostAddress, hosts)
            : std::nullopt;
    // No proxy means no build. Falling back to the engine's own network would let downloads pass
    // the egress policy although this engine can be held to it.
    if (!proxyURL)
        co_return QStringLiteral("the egress proxy isn't running, and its downloads go through it alone");
    m_buildHolders.insert(holder);
    // Named before the co_await: GCC 12 destroys a temporary of a co_await's expression twice.
    const sandbox::ImageBuildProxy way{*proxyURL, holder, sandboxspawn::kBaseImage.toString()};
    std::optional<QString> failure;
    try {
        co_await provider.buildImageThroughProxy(tag, context, dockerfile, kImageBuildTimeout, labels, way);
    } catch (const std::exception& error) {
        failure = imageErrorText(error);
    }
    // With the service gone its holder set and ports are gone too, so nothing is left to tidy from
    // here.
    if (!self)
        co_return failure;
    m_buildHolders.remove(holder);
    // Closed after a success as well, since the opening would otherwise outlast its build. Refused
    // hosts matter only for a failure: a build that succeeded could do without them.
    const QStringList refused =
        m_deps.ingestTokens.isBound() ? m_deps.ingestTokens->closeImageBuildProxy(u"image build " + tag) : QStringList();
    if (failure && !refused.isEmpty()) {
        QStringList shown;
        for (const QString& host : refused)
            shown.append(text::loggable(host));
        // The refused hosts go first, as the engine's own text tends to show only that a download
        // failed and may be long. The host names come from the build's requests, hence the
        // cleaning above.
        failure = u"the egress policy refused " + shown.join(QStringLiteral(", ")) + u" — " + *failure;
    }
    co_return failure;
}

// The free bytes required before a pack build, counted in decimal gigabytes so that the refusal
// can name a round figure. The image name must match in full; a pack not listed here gets the
// general floor.
qint64 SandboxService::packFreeSpaceFloor(const QString& image)
{
    if (image == u"quillmar/agent:math")
        return 60'000'000'000;
    if (image == u"quillmar/agent:docs" || image == u"quillmar/agent:transcribe")
        return 30'000'000'000;
    return kImageFreeSpaceFloor;
}

// Made on first use and then shared by every wait and every `isBaking` question. A second
// coordinator would know nothing of the builds of the first and could start the same one twice.
sandboxrules::ImageBakeCoordinator& SandboxService::imageBakes()
{
    if (!m_imageBakes)
        m_imageBakes = new ImageBakeCoordinator(this);
    return *m_imageBakes;
}

// None means the free space is unknown. The callers then go on with the build, since only a known
// shortage refuses one. A function given in the ports takes precedence over the measurement of the
// disk.
std::optional<qint64> SandboxService::imageFreeSpace() const
{
    return m_deps.freeSpace ? m_deps.freeSpace() : HostResources::availableDiskCapacity();
}

// The line is dropped when no status service is bound. Beyond informing the user, the last line is
// also what `refuseSandboxedSpawn` logs as its reason.
void SandboxService::setImageStatus(const QString& line)
{
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(line);
}

// --- The refusal.

bool SandboxService::refuseSandboxedSpawn(const QString& name, const QString& stage)
{
    // Undoes what was set aside for the spawn under this name: the pending name, the display name,
    // the launch hint and the ingest token. Left in place, they could be picked up by a later
    // spawn of the same name.
    m_pendingSandboxNames.remove(name);
    if (m_deps.launch.isBound()) {
        ILaunchNotes& launch = m_deps.launch.get();
        launch.registrationNotes().displayName.take(name);
        // Launch hints are kept under the slug of the name, while the other records here use the
        // name as given.
        const QString key = Worker::nameSlug(name);
        // Tested first, so that the hints are edited only when there is one to remove.
        if (launch.pendingLaunchHintByName().contains(key))
            launch.editPendingLaunchHintByName([&](ILaunchNotes::LaunchHintsByName& byName) { byName.remove(key); });
    }
    if (m_deps.ingestTokens.isBound())
        m_deps.ingestTokens->releaseIngestToken(name);
    // The refusing step is expected to have set its status line before this call. If it hasn't, an
    // older line would be logged as the reason.
    const std::optional<QString> reason =
        m_deps.status.isBound() ? m_deps.status->statusMessage() : std::optional<QString>();
    qCCritical(lcRuntime).noquote() << u"spawn " + text::loggable(name) + u": refused at " + stage + u" \u2014 "
            + reason.value_or(QStringLiteral("no reason recorded"));
    // The result is always false, so a spawn step can return this call directly as its own
    // refusal.
    return false;
}

// --- The readiness waits.

QCoro::Task<bool> SandboxService::awaitBaseImage(QString image, sandbox::ContainerRuntimeProvider provider,
                                                 async::CancellationToken cancellation)
{
    const std::optional<sandbox::ContainerEngine> engine = provider.engineStatus.engine;
    // Without an engine the check runs directly: it isn't shared with other launches and the
    // cancellation has no effect on it.
    if (!engine)
        co_return co_await ensureAgentImage(image, provider);
    // An engine whose base image was settled earlier in this run answers at once, without asking
    // the engine or hashing the build context again.
    if (m_didEnsureAgentImage.contains(*engine))
        co_return true;
    QPointer<SandboxService> self(this);
    const QString key = imageKeyEngine(engine) + u"|base|" + image;
    // Everything the build needs is captured by copy, because it goes on after a launch has
    // stopped waiting and this call's frame has ended.
    ImageBakeCoordinator::Build build = [self, image, provider]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->ensureAgentImage(image, provider);
    };
    const ImageBakeCoordinator::Outcome outcome = co_await imageBakes().bake(key, std::move(build), cancellation);
    if (!self)
        co_return false;
    // The build ended, with success or failure, and its answer is passed on; a failure has set its
    // own status line by then. Only a wait that was given up goes past this point, and the
    // cancellation ends that wait, not the build.
    if (outcome.isBuilt())
        co_return outcome.imageBuilt();
    qCCritical(lcRuntime).noquote() << u"image: stopped waiting for the " + image
            + u" base build \u2014 the build continues, this launch is refused";
    setImageStatus(QStringLiteral("Your sandbox image is still building \u2014 launch again once it's ready."));
    co_return false;
}

QCoro::Task<bool> SandboxService::awaitPackImage(QString image, QString dockerfile,
                                                 sandbox::ContainerRuntimeProvider provider,
                                                 async::CancellationToken cancellation)
{
    QPointer<SandboxService> self(this);
    // `packImageState` and `buildPackImage` spell this key the same way. If the three differ, a
    // window would offer to build an image that is already being built.
    const QString key = imageKeyEngine(provider.engineStatus.engine) + u"|pack|" + image;
    ImageBakeCoordinator::Build build = [self, image, dockerfile, provider]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->ensurePackImage(image, dockerfile, provider);
    };
    const ImageBakeCoordinator::Outcome outcome = co_await imageBakes().bake(key, std::move(build), cancellation);
    if (!self)
        co_return false;
    if (outcome.isBuilt())
        co_return outcome.imageBuilt();
    qCCritical(lcRuntime).noquote() << u"image: stopped waiting for the " + image
            + u" pack build \u2014 the build continues, this launch is refused";
    setImageStatus(u"The " + image + u" runtime is still building \u2014 launch again once it's ready.");
    co_return false;
}

QCoro::Task<bool> SandboxService::awaitRecipeImage(sandboxrules::DerivedRecipeImage derived,
                                                   sandbox::ContainerRuntimeProvider provider,
                                                   async::CancellationToken cancellation)
{
    QPointer<SandboxService> self(this);
    // The key uses the derived tag, so launches that need the same derived image share one bake.
    const QString key = imageKeyEngine(provider.engineStatus.engine) + u"|recipe|" + derived.tag;
    ImageBakeCoordinator::Build build = [self, derived, provider]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->bakeRecipeImage(derived, provider);
    };
    const ImageBakeCoordinator::Outcome outcome = co_await imageBakes().bake(key, std::move(build), cancellation);
    if (!self)
        co_return false;
    // A false from here is softer than from the base and pack waits: the launch isn't refused but
    // installs the recipe's tools in its box.
    if (outcome.isBuilt())
        co_return outcome.imageBuilt();
    qCCritical(lcRuntime).noquote() << u"image: launch stopped waiting for the " + derived.recipeID
            + u" bake \u2014 the bake continues and will stamp its image; this launch installs in the box instead";
    setImageStatus(u"Still baking the " + derived.recipeID + u" runtime image \u2014 installing its tools in "
                   + u"the box for this launch.");
    co_return false;
}

// The Dockerfile in the build context that makes a pack image, or none when this app can't build
// it. "quillmar/agent:math" leads to "containers/agent-math/Dockerfile".
std::optional<QString> SandboxService::packDockerfile(const QString& image) const
{
    const std::optional<QString> context = agentBuildContext();
    if (!context)
        return std::nullopt;
    const std::optional<QString> tag = imageLastTagPiece(image);
    // The piece becomes part of a path. A tag with "/" or "." in it is turned down here, so the
    // path stays within the build context's "containers" folder.
    if (!tag || !isCleanImageTag(*tag))
        return std::nullopt;
    const QString path = QDir(*context).filePath(u"containers/agent-" + *tag + u"/Dockerfile");
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

// --- Pack images asked for by a window.

QCoro::Task<PackImageState> SandboxService::packImageState(QString image, sandbox::ContainerEngine engine)
{
    // The base image is excluded by name, as it has a build and a version check of its own.
    if (!image.startsWith(sandboxspawn::kPackImagePrefix) || image == sandboxspawn::kBaseImage)
        co_return PackImageState::notPack;
    const std::optional<sandbox::ContainerEngineStatus> status = engineProvider(engine);
    if (!status || !status->engine || !status->executablePath)
        co_return PackImageState::noEngine;
    const QString key = imageKeyEngine(status->engine) + u"|pack|" + image;
    // Two places are asked because they cover different spans. `m_packBuildsAsked` holds a
    // window's request from the start, including the engine start and the base build, before the
    // coordinator knows the pack's key. `isBaking` covers a pack build that a launch began.
    if (m_packBuildsAsked.contains(key) || imageBakes().isBaking(key))
        co_return PackImageState::building;
    QPointer<SandboxService> self(this);
    const sandbox::ContainerRuntimeProvider provider(*status, m_deps.runner);
    const bool exists = co_await provider.imageExists(image);
    if (!self)
        co_return PackImageState::noEngine;
    if (exists)
        co_return PackImageState::built;
    // A build may have begun while the engine answered.
    if (m_packBuildsAsked.contains(key) || imageBakes().isBaking(key))
        co_return PackImageState::building;
    // Not there and not being built: whether a build can be offered depends only on the
    // Dockerfile.
    co_return packDockerfile(image) ? PackImageState::buildable : PackImageState::unbuildable;
}

QCoro::Task<bool> SandboxService::buildPackImage(QString image, sandbox::ContainerEngine engine)
{
    if (!image.startsWith(sandboxspawn::kPackImagePrefix) || image == sandboxspawn::kBaseImage)
        co_return false;
    QPointer<SandboxService> self(this);
    // The engine lookup below reads what detection found, so asking too early would report a
    // missing engine.
    co_await detectEnginesIfUnknown();
    if (!self)
        co_return false;
    const std::optional<sandbox::ContainerEngineStatus> status = engineProvider(engine);
    if (!status || !status->engine || !status->executablePath) {
        setImageStatus(engine == sandbox::ContainerEngine::appleContainer ? sandboxspawn::kNoAppleContainer.toString()
                                                                          : sandboxspawn::kNoDocker.toString());
        co_return false;
    }
    const QString key = imageKeyEngine(status->engine) + u"|pack|" + image;
    // A second ask while the first runs starts nothing: it waits for the first and answers
    // whether the image is there then.
    if (m_packBuildsAsked.contains(key)) {
        // The signal is sent for each key and for starts as well as ends, so a wake-up alone
        // proves nothing and this key is tested again.
        while (self && self->m_packBuildsAsked.contains(key))
            co_await qCoro(self.data(), &SandboxService::packImageBuildsChanged);
        if (!self)
            co_return false;
        // The engine is asked afresh, as the first request leaves no result behind for those who
        // waited.
        const sandbox::ContainerRuntimeProvider provider(*status, m_deps.runner);
        co_return co_await provider.imageExists(image);
    }
    const std::optional<QString> dockerfile = packDockerfile(image);
    if (!dockerfile) {
        setImageStatus(sandboxspawn::unbuildableImageText(image, *status->executablePath, agentBuildContext()));
        co_return false;
    }
    // No co_await lies between the test of this set and this insert, so on the one thread two
    // requests for the same image can't both pass the test. From here the key must be removed
    // again at the end, or later requests would wait for good.
    m_packBuildsAsked.insert(key);
    Q_EMIT packImageBuildsChanged();
    const sandbox::ContainerRuntimeProvider provider(*status, m_deps.runner);
    bool ready = true;
    // Starting the engine is skipped when it was seen running a short while ago.
    if (!engineRecentlyRunning(*status)) {
        try {
            co_await provider.ensureEngineRunning();
            if (self)
                noteEngineRunning(*status);
        } catch (const std::exception& error) {
            if (self)
                setImageStatus(u"Sandbox start failed: " + imageErrorText(error));
            ready = false;
        }
    }
    // The base comes before the pack, and a failed base build leaves the pack untried. The fresh
    // token isn't tied to any launch, so a launch that is cancelled doesn't end this wait.
    if (self && ready)
        ready = co_await awaitBaseImage(sandboxspawn::kBaseImage.toString(), provider, async::CancellationToken());
    if (self && ready)
        ready = co_await awaitPackImage(image, *dockerfile, provider, async::CancellationToken());
    if (!self)
        co_return false;
    // Removed before the signal, because those waiting test the set when the signal arrives. A
    // failed engine start or build comes through here too.
    m_packBuildsAsked.remove(key);
    Q_EMIT packImageBuildsChanged();
    co_return ready;
}

std::optional<QString> SandboxService::packImageBuildCommand(const QString& image,
                                                             sandbox::ContainerEngine engine) const
{
    if (!packDockerfile(image))
        return std::nullopt;
    const std::optional<sandbox::ContainerEngineStatus> status = engineProvider(engine);
    // A missing engine leaves the program empty; the command is still made for an image that has a
    // Dockerfile.
    const QString program = status && status->executablePath ? *status->executablePath : QString();
    return sandboxspawn::packBuildCommand(image, program, agentBuildContext());
}

// --- Build bookkeeping.

QCoro::Task<void> SandboxService::broadcastImageBuildState()
{
    if (!m_deps.status.isBound() || !m_deps.broadcaster.isBound())
        co_return;
    MacRuntimeStatus status = m_deps.status->macRuntimeStatus();
    // The shared pointer keeps the broadcaster alive across the co_await even if the service goes
    // away meanwhile.
    const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster.shared();
    try {
        co_await broadcaster->broadcastRuntimeStatus(std::move(status));
    } catch (const std::exception& error) {
        // Only logged: a phone that can't be reached must not fail the build being reported.
        qCWarning(lcRuntime).noquote() << u"image: the runtime status did not reach the phones: " + messageOf(error);
    }
}

QCoro::Task<void> SandboxService::beginImageBuild()
{
    // Counted before the co_await, so the status sent already shows the build. Only the step from
    // 0 to 1 changes what the phones show, and a second build starting beside the first sends
    // nothing. Each call needs one `finishImageBuild` on every way out while the service lives, or
    // the phones would go on showing a build.
    ++m_runningImageBuilds;
    if (m_runningImageBuilds == 1)
        co_await broadcastImageBuildState();
}

void SandboxService::finishImageBuild()
{
    // Every end of a build tells the phones, each status built when its task runs; the flag
    // stays up while another build still runs.
    if (m_runningImageBuilds > 0)
        --m_runningImageBuilds;
    // The caller needn't wait for the phones, since the broadcast runs from the event loop after
    // it has moved on. With `this` as the timer's context, the call is dropped if the service is
    // destroyed first.
    QTimer::singleShot(0, this, [self = QPointer<SandboxService>(this)] {
        if (!self)
            return;
        // Kept alive by its own frame; it ends when the broadcast is sent.
        [](QPointer<SandboxService> service) -> QCoro::Task<void> {
            // The service is a parameter and not a capture: parameters are copied into the
            // coroutine's frame, while captures would go with the lambda object as soon as the
            // timer's call returns.
            if (service)
                co_await service->broadcastImageBuildState();
        }(self);
    });
}

// --- The base image.

void SandboxService::markAgentImageEnsured(std::optional<sandbox::ContainerEngine> engine)
{
    // Without an engine there is nothing to remember it under, so the next launch checks again.
    if (engine)
        m_didEnsureAgentImage.insert(*engine);
}

std::optional<QString> SandboxService::readAgentImageVersion(std::optional<sandbox::ContainerEngine> engine) const
{
    // With no engine named, the record is the one of Apple's engine; the write below picks the
    // file in the same way, so the two stay a pair.
    return readImageRecord(agentImageVersionFile(engine.value_or(sandbox::ContainerEngine::appleContainer)));
}

bool SandboxService::writeAgentImageVersion(std::optional<sandbox::ContainerEngine> engine, const QString& version)
{
    return writeImageRecord(agentImageVersionFile(engine.value_or(sandbox::ContainerEngine::appleContainer)), version);
}

// Makes the base image ready, building it when it is missing or was made from another build
// context. An image that already exists outranks each obstacle to updating it: without a build
// context, with low disk, with a missing local base or after a failed build the launch goes on
// with the current image. The engine then counts as settled, so the update isn't tried again in
// this run.
QCoro::Task<bool> SandboxService::ensureAgentImage(QString image, sandbox::ContainerRuntimeProvider provider)
{
    QPointer<SandboxService> self(this);
    const std::optional<sandbox::ContainerEngine> engine = provider.engineStatus.engine;
    if (engine && m_didEnsureAgentImage.contains(*engine))
        co_return true;
    const bool exists = co_await provider.imageExists(image);
    if (!self)
        co_return false;
    const std::optional<QString> context = agentBuildContext();
    if (!context) {
        if (exists) {
            markAgentImageEnsured(engine);
            co_return true;
        }
        setImageStatus(QStringLiteral("Sandbox image isn't built and no build context is bundled \u2014 reinstall the app."));
        co_return false;
    }
    // A hash of the build context's content, so a changed file in it leads to a rebuild.
    const std::optional<QString> version = co_await BuildContext::contextVersion(*context, m_deps.runner);
    if (!self)
        co_return false;
    // All three must hold. If the hash couldn't be made, or no version was recorded, an existing
    // image is rebuilt rather than assumed to be current.
    if (exists && version && readAgentImageVersion(engine) == version) {
        markAgentImageEnsured(engine);
        co_return true;
    }
    const std::optional<qint64> free = imageFreeSpace();
    // With 3 GB free and an image present the launch goes on with that image; without one it is
    // refused.
    if (free && *free < kImageFreeSpaceFloor) {
        if (exists) {
            setImageStatus(QStringLiteral(
                "Low disk (<4 GB free) \u2014 running on your current sandbox image; free space to update it."));
            markAgentImageEnsured(engine);
            co_return true;
        }
        setImageStatus(
            QStringLiteral("Low disk (<4 GB free) \u2014 free up space, then spawn again to build the sandbox image."));
        co_return false;
    }
    // A base made on this computer that is not there: the build could only fail with the
    // engine's own words, so the way to make it is said instead.
    if (const std::optional<QString> base = localBaseImage(QDir(*context).filePath(kAgentDockerfile.toString()))) {
        const bool baseExists = co_await provider.imageExists(*base);
        if (!self)
            co_return false;
        if (!baseExists) {
            // The device's ID is filled into the script's command line, so the user gets a command
            // that is complete.
            const QString missing = baseImageMissingText(*base, m_deps.identity->deviceID().description());
            if (exists) {
                setImageStatus(missing + u" Running on your current sandbox image.");
                markAgentImageEnsured(engine);
                co_return true;
            }
            setImageStatus(missing);
            co_return false;
        }
    }
    setImageStatus(exists ? QStringLiteral("Updating your sandbox image (one-time after an app update)\u2026")
                          : QStringLiteral("Setting up your sandbox image (one-time \u2014 building it from the app's build context over "
                                           "the local base image)\u2026"));
    co_await beginImageBuild();
    if (!self)
        co_return false;
    const QString dockerfile = QDir(*context).filePath(kAgentDockerfile.toString());
    // Docker's steps run in a holder box, which the janitors leave alone while it builds.
    const QString holder = buildHolderName();
    m_buildHolders.insert(holder);
    std::optional<QString> failure;
    try {
        // Its Dockerfile only copies the build context over the local base: it is built with
        // no network at all.
        co_await provider.buildImage(image, *context, dockerfile, kImageBuildTimeout, ownerLabels(OwnedKind::image),
                                     true, holder);
    } catch (const std::exception& error) {
        failure = imageErrorText(error);
    }
    if (!self)
        co_return false;
    // Taken out on success and failure alike; a name left behind would keep its box from being
    // cleared away.
    m_buildHolders.remove(holder);
    if (failure) {
        if (exists) {
            setImageStatus(u"Couldn't update the sandbox image (" + *failure + u") \u2014 running on your current one.");
            markAgentImageEnsured(engine);
            finishImageBuild();
            co_return true;
        }
        setImageStatus(u"Couldn't build the sandbox image: " + *failure);
        finishImageBuild();
        co_return false;
    }
    const sandbox::ContainerLabels selection = ownerSelection();
    // Cleaning up comes only after a successful build, when the image just replaced may be left
    // without a tag.
    co_await provider.pruneBuilder(selection);
    co_await provider.pruneImages(selection);
    if (!self)
        co_return false;
    // Recorded only now that the build has succeeded. Written any earlier, a failed update would
    // leave the old image marked with the new version, and it would never be updated.
    if (version && !writeAgentImageVersion(engine, *version))
        qCWarning(lcRuntime).noquote() << u"image: couldn't record the version of " + image
                + u" \u2014 the next run rebuilds it";
    markAgentImageEnsured(engine);
    setImageStatus(QStringLiteral("Sandbox image ready."));
    finishImageBuild();
    co_return true;
}

// --- Pack images.

QCoro::Task<bool> SandboxService::ensurePackImage(QString image, QString dockerfile,
                                                  sandbox::ContainerRuntimeProvider provider)
{
    QPointer<SandboxService> self(this);
    const bool exists = co_await provider.imageExists(image);
    if (!self)
        co_return false;
    // Being there is enough for a pack image: unlike the base and recipe images it has no recorded
    // version or stamp to compare.
    if (exists)
        co_return true;
    const std::optional<QString> context = agentBuildContext();
    if (!context)
        co_return false;
    const qint64 floor = packFreeSpaceFloor(image);
    // Whole gigabytes for the two messages: a floor of 60'000'000'000 bytes reads as "<60 GB
    // free".
    const qint64 floorGB = floor / 1'000'000'000;
    const std::optional<qint64> free = imageFreeSpace();
    if (free && *free < floor) {
        setImageStatus(u"Low disk (<" + QString::number(floorGB)
                       + u" GB free) \u2014 free up space, then launch again to build the " + image + u" runtime.");
        qCCritical(lcRuntime).noquote() << u"image: refused the " + image + u" pack build \u2014 under the "
                + QString::number(floorGB) + u" GB floor";
        co_return false;
    }
    setImageStatus(u"Setting up the " + image + u" runtime image (one-time \u2014 this takes a few minutes"
                   + buildNetworkClause(provider) + u")\u2026");
    co_await beginImageBuild();
    if (!self)
        co_return false;
    qCInfo(lcRuntime).noquote() << u"image: building the " + image + u" pack image";
    const std::optional<QString> failure =
        co_await buildDownloadingImage(provider, image, *context, dockerfile, imageBuildHosts(nullptr));
    if (!self)
        co_return false;
    if (failure) {
        setImageStatus(u"Couldn't build the " + image + u" runtime: " + *failure);
        qCCritical(lcRuntime).noquote() << u"image: the " + image + u" pack build failed \u2014 " + *failure;
        finishImageBuild();
        co_return false;
    }
    const sandbox::ContainerLabels selection = ownerSelection();
    co_await provider.pruneBuilder(selection);
    co_await provider.pruneImages(selection);
    if (!self)
        co_return false;
    setImageStatus(image + u" runtime ready.");
    qCInfo(lcRuntime).noquote() << u"image: " + image + u" pack image ready";
    finishImageBuild();
    co_return true;
}

// --- Recipe images.

QString SandboxService::bakeStampFile(const QString& tag, std::optional<sandbox::ContainerEngine> engine) const
{
    const QString base = m_deps.applicationSupport.isEmpty() ? QDir::tempPath() : m_deps.applicationSupport;
    QString cleaned;
    // Characters outside the tag set are dropped, so the piece can't add folders to the path:
    // "py-3.1" becomes "py-31". A tag made only of colons has no last piece and leaves the name
    // without one.
    for (const QChar c : imageLastTagPiece(tag).value_or(tag))
        if (isImageTagCharacter(c))
            cleaned += c;
    QString suffix;
    // Each engine has its own store of images, so a stamp from one says nothing about another.
    // Apple's engine and no engine share the name without a suffix.
    if (engine && !sandbox::container_engine::isAppleContainer(*engine))
        suffix = u'-' + sandbox::container_engine::rawValue(*engine);
    return base + u"/Quillmar/derived-image-" + cleaned + suffix;
}

std::optional<QString> SandboxService::readBakeStamp(const QString& tag,
                                                     std::optional<sandbox::ContainerEngine> engine) const
{
    return readImageRecord(bakeStampFile(tag, engine));
}

bool SandboxService::writeBakeStamp(const QString& tag, std::optional<sandbox::ContainerEngine> engine,
                                    const QString& stamp)
{
    return writeImageRecord(bakeStampFile(tag, engine), stamp);
}

// Writes the generated Dockerfile into a folder of its own and gives back its path; the caller
// uses that folder as the build context. Any failure gives none, and the recipe's tools are then
// installed in the box instead.
std::optional<QString> SandboxService::stageDerivedBuildContext(const sandboxrules::DerivedRecipeImage& derived) const
{
    const QString piece = imageLastTagPiece(derived.tag).value_or(derived.recipeID);
    // The piece names one folder: nothing that could climb out of the staging folder.
    if (piece.isEmpty() || piece == u"." || piece == u".." || piece.contains(u'/') || piece.contains(QChar(0)))
        return std::nullopt;
    QString base;
    if (m_deps.derivedImagesBase) {
        base = *m_deps.derivedImagesBase;
    } else {
        try {
            base = paths::privateTemporaryFolder();
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"image: no private temporary folder: " + messageOf(error);
            return std::nullopt;
        }
    }
    const QString images = base + u"/derived-images";
    const QString folder = images + u'/' + piece;
    // The outer folder is made first, since each call creates one level only.
    if (!makeRealImageFolder(images) || !makeRealImageFolder(folder))
        return std::nullopt;
    const QString dockerfile = folder + u"/Dockerfile";
    const QByteArray native = QFile::encodeName(dockerfile);
    // A missing file is the normal case on a first bake; any other failure would leave an old
    // Dockerfile in place, so staging stops.
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        return std::nullopt;
    // `O_EXCL` makes the open fail if something took the path after the removal, so the text can't
    // land in a file made by someone else.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    const QByteArray bytes = derived.dockerfile.toUtf8();
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        // A write that takes nothing counts as a failure, as the loop would otherwise never end.
        // The partial file is removed so that no half Dockerfile stays behind.
        if (put <= 0) {
            ::close(fd);
            ::unlink(native.constData());
            return std::nullopt;
        }
        written += put;
    }
    // Some file systems report a failed write only on close, so the Dockerfile counts as written
    // only after this succeeds.
    if (::close(fd) != 0)
        return std::nullopt;
    return dockerfile;
}

QCoro::Task<bool> SandboxService::bakeRecipeImage(sandboxrules::DerivedRecipeImage derived,
                                                  sandbox::ContainerRuntimeProvider provider)
{
    QPointer<SandboxService> self(this);
    const std::optional<sandbox::ContainerEngine> engine = provider.engineStatus.engine;
    // This refers into the by-value parameter, which lives in the coroutine's frame, so it stays
    // valid across the co_awaits.
    const QString& id = derived.recipeID;
    const bool exists = co_await provider.imageExists(derived.tag);
    if (!self)
        co_return false;
    if (exists) {
        const std::optional<QString> recorded = readBakeStamp(derived.tag, engine);
        // The stamp says which manifest the image was made from. A missing stamp is different from
        // any stamp, so an image whose record was lost is baked again.
        if (recorded == derived.stamp)
            co_return true;
        qCInfo(lcRuntime).noquote() << u"image: " + derived.tag + u" exists but "
                + (recorded ? QStringLiteral("a different manifest") : QStringLiteral("no stamp recorded"))
                + u" \u2014 rebaking";
    }
    const std::optional<qint64> free = imageFreeSpace();
    // An existing image doesn't help here, unlike for the base: its stamp differed above, so its
    // tools may not be the recipe's, and the box installs the right ones.
    if (free && *free < kImageFreeSpaceFloor) {
        setImageStatus(u"Low disk (<4 GB free) \u2014 installing " + id + u"'s tools in the box "
                       + u"instead of baking them into an image.");
        qCCritical(lcRuntime).noquote() << u"image: refused the " + id
                + u" bake \u2014 under the 4 GB floor; the box installs at boot instead";
        co_return false;
    }
    setImageStatus(exists ? QString(u"Updating the " + id + u" runtime image (its tools changed)\u2026")
                          : QString(u"Preparing the " + id + u" runtime image (one-time \u2014 its tools are installed once here, "
                                    + u"not on every launch" + buildNetworkClause(provider) + u")\u2026"));
    co_await beginImageBuild();
    if (!self)
        co_return false;
    // The build is already counted at this point, so each failure from here on has to call
    // `finishImageBuild` before it returns.
    const std::optional<QString> dockerfile = stageDerivedBuildContext(derived);
    if (!dockerfile) {
        setImageStatus(u"Couldn't stage the " + id + u" image build \u2014 installing its tools in the box instead.");
        qCCritical(lcRuntime).noquote() << u"image: couldn't stage the " + id + u" build context";
        finishImageBuild();
        co_return false;
    }
    qCInfo(lcRuntime).noquote() << u"image: baking " + derived.tag + u" for " + id;
    const std::optional<QString> failure =
        co_await buildDownloadingImage(provider, derived.tag, QFileInfo(*dockerfile).absolutePath(), *dockerfile,
                                       imageBuildHosts(&derived.manifest));
    if (!self)
        co_return false;
    if (failure) {
        setImageStatus(u"Couldn't bake the " + id + u" runtime image (" + *failure
                       + u") \u2014 installing its tools in the box instead.");
        qCCritical(lcRuntime).noquote() << u"image: the " + id + u" bake failed \u2014 " + *failure
                + u"; the box installs at boot instead";
        finishImageBuild();
        co_return false;
    }
    // Only images are pruned after a bake; the builder is left as it is, unlike after a base or
    // pack build.
    co_await provider.pruneImages(ownerSelection());
    if (!self)
        co_return false;
    // Stamped after the bake, so a failed one is never taken for current. A stamp that can't be
    // written doesn't spoil this launch, as the image is there; it costs another bake next time.
    if (!writeBakeStamp(derived.tag, engine, derived.stamp))
        qCCritical(lcRuntime).noquote() << u"image: baked " + derived.tag
                + u" but could NOT record its stamp \u2014 the next launch will rebake it";
    else
        qCInfo(lcRuntime).noquote() << u"image: " + derived.tag + u" baked and stamped";
    setImageStatus(id + u" runtime ready \u2014 its tools are in the image.");
    finishImageBuild();
    co_return true;
}

bool ForwardedRuntimeFacts::agentImageBuildInProgress() const
{
    // The sandbox service answers when there is one. Otherwise the question goes to `m_rest`,
    // which must then be set.
    return m_sandbox ? m_sandbox->agentImageBuildInProgress() : m_rest->agentImageBuildInProgress();
}

} // namespace quillmar::runtime
