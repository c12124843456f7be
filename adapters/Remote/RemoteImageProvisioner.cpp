/*
 * Runs ssh, scp and tar commands in turn to learn whether a host's image is current and to rebuild
 * it when it is not. `ensure` wraps `provision` as the coordinator's work; `provision` probes,
 * then calls `shipContext` and `buildAndVerify` in that order, since the build reads the folder
 * that shipping unpacked. The command makers only compose shell text, which `runRemote` sends.
 * What lasts between calls is on the host: the stamp `verifyCommand` writes is the one a later
 * probe reads. `readiness` shares the probe and its verdict but changes nothing.
 */
#include "adapters/Remote/RemoteImageProvisioner.h"

#include "adapters/Corrandel/CorrandelClient.h"
#include "adapters/Remote/RemoteCommand.h"
#include "QuillmarCore/Process/ContainerPrivileges.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <chrono>

namespace quillmar::remote {

namespace {

// Everything this app keeps on a host, relative to the login's home folder.
const QString kImageRemoteFolder = QStringLiteral("quillmar");
const QString kImageRemoteArchive = QStringLiteral("quillmar/build-context.tgz");
const QString kImageRemoteContext = QStringLiteral("quillmar/build-context");
// Kept beside the context folder, not in it: `unpackCommand` deletes that folder on every upload
// and would take the stamps along.
const QString kImageRemoteStamps = QStringLiteral("quillmar/image-versions");

// These limits are in seconds, like `buildTimeout`, and each covers one command, not the whole
// work. With the default build limit, a full rebuild allows 60 + 300 + 60 + 900 + 300 + 3600 + 60
// = 5280 seconds, or 88 minutes.
constexpr double kImageProbeLimit = 60;
constexpr double kImagePrepareLimit = 60;
constexpr double kImageUnpackLimit = 300;
constexpr double kImageVerifyLimit = 60;
constexpr double kImagePackLimit = 300;
constexpr double kImageCopyLimit = 900;
// A build that ended this close to its limit was stopped by it.
constexpr double kImageBuildOverrunMargin = 5;

QString imageStampPath(const QString& image)
{
    // The writer in `verifyCommand` and the reader in `probeCommand` both take the path from here;
    // if they differed, a versioned image would look stale at each probe. "team/worker:2.1" gives
    // "quillmar/image-versions/team-worker-2.1".
    return kImageRemoteStamps + u'/' + sanitizedFileName(image);
}

// A failed command's detail as a status line may show it.
QString imageCommandDetail(const process::CommandResult& result)
{
    return shownDetail(corrandel::commandFailureDetail(result.stdout, result.stderr));
}

// A stamp is the host's text: only a short line without control characters counts.
std::optional<QString> imageUsableStamp(const QString& stamp)
{
    // Empty is the ordinary case of a host without a stamp file. A stamp of 128 units still counts
    // and one of 129 does not; a rejected stamp makes a versioned image stale, so it is rebuilt.
    if (stamp.isEmpty() || stamp.size() > RemoteImageProvisioner::kMaxStampLength)
        return std::nullopt;
    for (const QChar c : stamp) {
        if (text::isControl(c))
            return std::nullopt;
    }
    return stamp;
}

} // namespace

QString RemoteImageProvisioner::coordinatorKey(const QString& image) const
{
    // User and port are part of the key, so the same machine reached by another login or port is
    // separate work, as its home folder and stamps may differ.
    return host.user + u'@' + host.host + u':' + QString::number(host.port) + u'|' + image;
}

QString RemoteImageProvisioner::probeCommand(const QString& image)
{
    // The line ends in an `echo`, so a missing image or stamp still exits with 0, and `probe` can
    // take any other exit code as a failure to reach the host. The unquoted `$(cat ...)` turns
    // line breaks in the stamp file into spaces, which keeps the answer on one line.
    return QStringLiteral("docker image inspect ") + shellQuote(image) + QStringLiteral(" >/dev/null 2>&1 ")
           + QStringLiteral("&& echo quillmar-image=present || echo quillmar-image=missing; ")
           + QStringLiteral("echo quillmar-stamp=$(cat ") + shellQuote(imageStampPath(image))
           + QStringLiteral(" 2>/dev/null)");
}

RemoteImageProvisioner::ProbeAnswer RemoteImageProvisioner::readProbe(const QString& output)
{
    static const QString stampMarker = QStringLiteral("quillmar-stamp=");
    ProbeAnswer answer;
    // Lines that carry neither marker, such as a login greeting, are passed over. With no marker
    // at all the answer stays "not present", without a stamp.
    for (const QString& line : outputLines(output)) {
        if (line == u"quillmar-image=present")
            answer.present = true;
        else if (line.startsWith(stampMarker))
            answer.stamp = imageUsableStamp(line.mid(stampMarker.size()));
    }
    return answer;
}

RemoteImageReadiness RemoteImageProvisioner::readinessOf(const ProbeAnswer& answer,
                                                         const RemoteImageFreshness& freshness)
{
    // Presence is settled first: a stamp can outlast its image, and a matching stamp alone must
    // not make a removed image current.
    if (!answer.present)
        return RemoteImageReadiness::missing;
    if (freshness.kind == RemoteImageFreshness::Kind::presence)
        return RemoteImageReadiness::current;
    const std::optional<QString> wanted = freshness.wantedVersion();
    // `wanted` is tested on its own because two empty optionals compare equal: without the test, a
    // request with no version and a host with no stamp would count as current.
    return wanted && answer.stamp == wanted ? RemoteImageReadiness::current : RemoteImageReadiness::stale;
}

QString RemoteImageProvisioner::unpackCommand()
{
    // The old folder goes first so that files dropped from the context don't linger in the next
    // build. The `&&` chain stops at the first failure, and the archive is deleted only once it
    // has been unpacked.
    return QStringLiteral("rm -rf ") + shellQuote(kImageRemoteContext) + QStringLiteral(" && mkdir -p ")
           + shellQuote(kImageRemoteContext) + QStringLiteral(" && tar -xzf ") + shellQuote(kImageRemoteArchive)
           + QStringLiteral(" -C ") + shellQuote(kImageRemoteContext) + QStringLiteral(" && rm -f ")
           + shellQuote(kImageRemoteArchive);
}

QString RemoteImageProvisioner::buildCommand(const RemoteImageBuildRequest& request, const sandbox::HeldBuildPlan& plan,
                                             const QString& holder)
{
    const auto quoted = [](const QStringList& words) {
        QStringList out;
        for (const QString& word : words)
            out.append(shellQuote(word));
        return out.join(u' ');
    };
    const QString flags = quoted(process::container_privileges::runFlags());
    // The script does not stop on errors by itself, so a docker command added here needs its own
    // `|| exit 1` or `|| fail`. The Podman branch leaves through `exec` before any holder exists.
    // The trap is set before `docker run`, so a holder that was created but failed to start is
    // removed too. The sleep loop keeps the holder alive between the `docker exec` calls.
    QStringList lines{
        u"h=" + shellQuote(holder) + u"; base=" + shellQuote(plan.baseImage),
        // Podman's service, driven by the docker program, takes no commit from it (it reads a
        // body the docker program never sends): there the engine's own build runs, as before.
        QStringLiteral("if docker version --format '{{range .Server.Components}}{{.Name}};{{end}}' 2>/dev/null "
                       "| grep -q 'Podman Engine'; then exec docker build -f ")
            + shellQuote(kImageRemoteContext + u'/' + request.dockerfile) + QStringLiteral(" -t ")
            + shellQuote(request.image) + u' ' + shellQuote(kImageRemoteContext) + QStringLiteral("; fi"),
        QStringLiteral("docker image inspect \"$base\" >/dev/null 2>&1 || docker pull \"$base\" >/dev/null || exit 1"),
        QStringLiteral("ep=$(docker image inspect --format '{{json .Config.Entrypoint}}' \"$base\") || exit 1"),
        QStringLiteral("cmd=$(docker image inspect --format '{{json .Config.Cmd}}' \"$base\") || exit 1"),
        QStringLiteral("trap 'docker rm -f \"$h\" >/dev/null 2>&1' EXIT"),
        // The holder's wait stands in for the base image's entrypoint only where it has one,
        // which the commit puts back: a commit keeps the holder's where it is given none.
        QStringLiteral("if [ \"$ep\" = null ] || [ \"$ep\" = '[]' ]; then"),
        u"  docker run -d --name \"$h\" " + flags
            + u" \"$base\" /bin/sh -c 'while sleep 3600; do :; done' >/dev/null || exit 1",
        QStringLiteral("else"),
        u"  docker run -d --name \"$h\" " + flags
            + u" --entrypoint /bin/sh \"$base\" -c 'while sleep 3600; do :; done' >/dev/null || exit 1",
        QStringLiteral("fi"),
        QStringLiteral("fail() { printf '%s failed\\n' \"$1\" >&2; exit 1; }"),
    };
    // The path is passed as `$1` (the word `sh` fills `$0`), so it needs quoting for the outer
    // shell only. The trailing space matters: callers append the quoted folder directly.
    const QString makeFolder = QStringLiteral("docker exec -u 0 \"$h\" /bin/sh -c 'mkdir -p -- \"$1\"' sh ");
    for (const sandbox::HeldBuildStep& step : plan.steps) {
        if (step.kind == sandbox::HeldBuildStep::Kind::makeFolder) {
            lines << makeFolder + shellQuote(step.arguments.first()) + QStringLiteral(" || exit 1");
            continue;
        }
        if (step.kind == sandbox::HeldBuildStep::Kind::run) {
            // Environment, folder and user are given afresh for each step, because one `docker
            // exec` leaves none of them to the next. An empty folder or user adds no option, and
            // the holder's own setting applies.
            QStringList exec{QStringLiteral("docker exec")};
            for (auto it = step.environment.cbegin(); it != step.environment.cend(); ++it)
                exec << QStringLiteral("-e") << shellQuote(it.key() + u'=' + it.value());
            if (!step.workdir.isEmpty())
                exec << QStringLiteral("-w") << shellQuote(step.workdir);
            if (!step.user.isEmpty())
                exec << QStringLiteral("-u") << shellQuote(step.user);
            exec << QStringLiteral("\"$h\"") << quoted(step.arguments);
            // The last argument labels the failure, as one line of at most 200 characters, so a
            // long multi-line RUN doesn't flood the message.
            lines << exec.join(u' ') + u" || fail " + shellQuote(u"RUN " + step.arguments.last().simplified().left(200));
            continue;
        }
        // Whatever is neither a folder nor a run step is handled as a copy: the last argument is
        // the destination, the ones before it are sources, and each source gets a line of its own.
        const QString destination = step.arguments.last();
        const bool intoFolder = destination.endsWith(u'/');
        for (const QString& source : step.arguments.first(step.arguments.size() - 1)) {
            // "./src/" becomes "quillmar/build-context/src". Whether a source is a folder is
            // tested on the host, where the unpacked copy is. For a file, the folder made first
            // depends on the slash: "/app/" is made itself, while for "/app/run.sh" it is "/app".
            const QString from = kImageRemoteContext + u'/' + QDir::cleanPath(source);
            // A folder's contents go into the destination, as the builder copies them.
            lines << u"if [ -d " + shellQuote(from) + u" ]; then " + makeFolder + shellQuote(destination)
                         + u" && docker cp " + shellQuote(from + u"/.") + u" \"$h\":" + shellQuote(destination)
                         + u"; else " + makeFolder
                         + shellQuote(intoFolder ? destination : QFileInfo(destination).path()) + u" && docker cp "
                         + shellQuote(from) + u" \"$h\":" + shellQuote(destination) + u"; fi || fail "
                         + shellQuote(u"COPY " + source);
        }
    }
    // The changes become the script's positional parameters, so the lines below can append to them
    // and `"$@"` still hands each one to the commit as a single word.
    QStringList changes;
    for (const QString& change : plan.changes)
        changes << QStringLiteral("--change") << change;
    if (plan.entrypoint)
        changes << QStringLiteral("--change") << *plan.entrypoint;
    if (plan.command)
        changes << QStringLiteral("--change") << *plan.command;
    lines << u"set -- " + quoted(changes);
    // Only the host knows the base image's entrypoint, so the choice is made in the script. `null`
    // and `[]` both mean that it has none, and then nothing is added.
    if (!plan.entrypoint)
        lines << QStringLiteral("if [ \"$ep\" != null ] && [ \"$ep\" != '[]' ]; then set -- \"$@\" --change \"ENTRYPOINT $ep\"; fi");
    // The holder was started with the sleep loop as its command, which the commit would otherwise
    // carry into the image in place of the base image's own.
    if (!plan.command)
        lines << QStringLiteral("if [ \"$cmd\" != null ] && [ \"$cmd\" != '[]' ]; then set -- \"$@\" --change \"CMD $cmd\"; fi");
    // The image gets its name only here, after every step has succeeded, so a failed build leaves
    // an earlier image of that name as it was.
    lines << u"docker commit \"$@\" \"$h\" " + shellQuote(request.image) + u" >/dev/null || fail 'the commit'";
    return lines.join(u'\n');
}

sandbox::HeldBuildPlan RemoteImageProvisioner::heldBuildPlan(const RemoteImageBuildRequest& request,
                                                             const QString& contextRoot)
{
    QFile file(QDir(contextRoot).filePath(request.dockerfile));
    // A Dockerfile over 1 MiB (1048576 bytes) is refused like one that can't be opened, before it
    // is read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20))
        throw RemoteImageError::buildFailed(u"the Dockerfile " + request.dockerfile + u" could not be read");
    sandbox::HeldBuildPlan plan = sandbox::planHeldBuild(QString::fromUtf8(file.readAll()));
    if (!plan.refusal.isEmpty())
        throw RemoteImageError::buildFailed(u"the Dockerfile can't be built there: " + plan.refusal);
    // A source reached through a link out of the context is refused here, where its files are.
    const QString root = QFileInfo(contextRoot).canonicalFilePath();
    for (const sandbox::HeldBuildStep& step : std::as_const(plan.steps)) {
        if (step.kind != sandbox::HeldBuildStep::Kind::copy)
            continue;
        for (const QString& source : step.arguments.first(step.arguments.size() - 1)) {
            // Links are resolved on both sides before comparing; a path that doesn't exist comes
            // back empty and is refused below.
            const QString real = QFileInfo(QDir(contextRoot).filePath(source)).canonicalFilePath();
            // The slash keeps a sibling folder from passing: with root "/tmp/ctx",
            // "/tmp/ctx-old/a" starts with the root but not with "/tmp/ctx/". The root itself is
            // allowed, for `COPY .`.
            if (real.isEmpty() || (real != root && !real.startsWith(root + u'/')))
                throw RemoteImageError::buildFailed(u"COPY " + source + u": not found inside the build context");
        }
    }
    return plan;
}

QString RemoteImageProvisioner::verifyCommand(const RemoteImageBuildRequest& request)
{
    QString line = QStringLiteral("docker image inspect ") + shellQuote(request.image) + QStringLiteral(" >/dev/null 2>&1");
    // The stamp is written only after the inspection has found the image, so no version is
    // recorded for a build that left none. Without a wanted version the line checks presence
    // alone.
    if (const std::optional<QString> version = request.freshness.wantedVersion()) {
        line += QStringLiteral(" && mkdir -p ") + shellQuote(kImageRemoteStamps) + QStringLiteral(" && printf '%s' ")
                + shellQuote(*version) + QStringLiteral(" > ") + shellQuote(imageStampPath(request.image));
    }
    return line;
}

// `-C` makes the `include` names relative to the context root. They come last because GNU tar
// applies an exclude to the names that follow it.
QStringList RemoteImageProvisioner::packArguments(const QString& archive, const QString& contextRoot,
                                                  const QStringList& include)
{
    // GNU tar has no "--no-mac-metadata" (it refuses the option): there is no such metadata
    // to leave out here.
    return QStringList{QStringLiteral("-czf"),    archive,       QStringLiteral("-C"),
                       contextRoot,               QStringLiteral("--exclude"), QStringLiteral("node_modules"),
                       QStringLiteral("--exclude"), QStringLiteral("dist"), QStringLiteral("--exclude"),
                       QStringLiteral(".git")}
           + include;
}

QCoro::Task<process::CommandResult> RemoteImageProvisioner::runRemote(RemoteImageProvisioner self, QString line,
                                                                      double timeout)
{
    // The line travels as one word, so a whole script keeps its quoting and line breaks. `words`
    // and `self` live in this coroutine's frame until the command ends.
    const QStringList words{std::move(line)};
    co_return co_await remote::runRemote(self.host, self.sshPath, self.runner, SshOptionSet::standard, QStringList(),
                                         words, timeout);
}

QCoro::Task<RemoteImageProvisioner::ProbeAnswer> RemoteImageProvisioner::probe(RemoteImageProvisioner self,
                                                                               QString image)
{
    const process::CommandResult probed = co_await runRemote(self, probeCommand(image), kImageProbeLimit);
    // A missing image is no failure here, since the probe line reports it in its output.
    if (probed.exitCode != 0)
        throw RemoteImageError::unreachable(probed.stderr.isEmpty() ? QStringLiteral("the host didn't answer")
                                                                    : shownDetail(probed.stderr));
    co_return readProbe(probed.stdout);
}

QCoro::Task<RemoteImageResult> RemoteImageProvisioner::ensure(RemoteImageBuildRequest request, QString contextRoot,
                                                              PhaseReport phase) const
{
    host.validate();
    const QString key = coordinatorKey(request.image);
    const std::optional<QString> version = request.freshness.wantedVersion();
    // Without a coordinator a fresh one serves this call alone: the work still runs, but it is not
    // shared with other calls and no proven version is remembered.
    const std::shared_ptr<RemoteImageEnsureCoordinator> shared =
        coordinator ? coordinator : std::make_shared<RemoteImageEnsureCoordinator>();
    // Key, version and name are taken out before `request` is moved into the work below.
    const QString image = request.image;
    // The work holds copies of everything it reads: it may outlive this call.
    RemoteImageEnsureCoordinator::Work work = [self = *this, request = std::move(request),
                                               contextRoot = std::move(contextRoot), phase = std::move(phase)] {
        return provision(self, request, contextRoot, phase);
    };
    co_return co_await shared->run(key, image, version, std::move(work));
}

QCoro::Task<RemoteImageReadiness> RemoteImageProvisioner::readiness(RemoteImageBuildRequest request) const
{
    // The awaits below may outlast the object this was called on, so the rest reads a copy and not
    // `this`.
    const RemoteImageProvisioner self = *this;
    try {
        // Inside the `try`, so a host that fails its own check is reported as unknown as well.
        self.host.validate();
        const ProbeAnswer answer = co_await probe(self, request.image);
        co_return readinessOf(answer, request.freshness);
    } catch (...) {
        // Not knowing is the answer: the caller decides what an unknown host means.
        co_return RemoteImageReadiness::unknown;
    }
}

QCoro::Task<RemoteImageResult> RemoteImageProvisioner::provision(RemoteImageProvisioner self,
                                                                 RemoteImageBuildRequest request, QString contextRoot,
                                                                 PhaseReport phase)
{
    if (phase)
        co_await phase(RemoteImagePhase::probing());
    const ProbeAnswer answer = co_await probe(self, request.image);
    if (readinessOf(answer, request.freshness) == RemoteImageReadiness::current)
        co_return RemoteImageResult{request.image, false, std::nullopt};

    // Checked before anything is sent. With no Dockerfile here, a stale image is better than none
    // and is returned with a warning; only a missing image makes this an error.
    if (!QFileInfo::exists(QDir(contextRoot).filePath(request.dockerfile))) {
        const QString missing = QStringLiteral("this app carries no build context for ") + request.image;
        if (answer.present)
            co_return RemoteImageResult{request.image, false, missing};
        throw RemoteImageError::contextUnavailable(missing);
    }

    try {
        if (phase)
            co_await phase(RemoteImagePhase::shipping());
        co_await shipContext(self, request, contextRoot);
        // `answer.present` tells the listener whether this build replaces an image or makes the
        // first one.
        if (phase)
            co_await phase(RemoteImagePhase::building(answer.present));
        co_await buildAndVerify(self, request, contextRoot);
    } catch (const RemoteImageError& error) {
        // The probe's answer decides what a failure means: with no image on the host it reaches
        // the caller, with a stale one it becomes the warning. Other exceptions, such as a
        // runner's, are not caught here and pass through in both cases.
        if (!answer.present)
            throw;
        co_return RemoteImageResult{request.image, false, error.sentence()};
    }
    co_return RemoteImageResult{request.image, true, std::nullopt};
}

QCoro::Task<void> RemoteImageProvisioner::shipContext(RemoteImageProvisioner self, RemoteImageBuildRequest request,
                                                      QString contextRoot)
{
    static const QString packFailure = QStringLiteral("couldn't pack the build context: ");
    QString archive;
    try {
        const QString folder = self.temporaryFolder.isEmpty() ? paths::privateTemporaryFolder() : self.temporaryFolder;
        // The random name keeps shipments that run at the same time from meeting in one folder.
        archive = folder + QStringLiteral("/quillmar-agent-context-")
                  + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tgz");
        // Made here, exclusively and private; tar then writes into it.
        paths::createExclusiveFile(archive)->close();
    } catch (const PathError& error) {
        throw RemoteImageError::shipFailed(packFailure + error.message());
    }
    // Set only once the file exists. The guard sits in the coroutine's frame and so covers every
    // later exit, by a throw as well as by a normal return.
    const auto removeArchive = qScopeGuard([archive] { QFile::remove(archive); });

    const process::CommandResult packed =
        co_await self.runner.run(self.tarPath, packArguments(archive, contextRoot, request.include), kImagePackLimit);
    if (packed.exitCode != 0)
        throw RemoteImageError::shipFailed(packFailure + imageCommandDetail(packed));

    // The copy below writes into this folder, which a host used for the first time doesn't have
    // yet.
    const process::CommandResult prepared =
        co_await runRemote(self, QStringLiteral("mkdir -p ") + shellQuote(kImageRemoteFolder), kImagePrepareLimit);
    if (prepared.exitCode != 0)
        throw RemoteImageError::shipFailed(QStringLiteral("couldn't prepare quillmar on the host: ")
                                           + imageCommandDetail(prepared));

    const process::CommandResult copied =
        co_await self.runner.run(self.scpPath, scpArguments(self.host, archive, kImageRemoteArchive), kImageCopyLimit);
    if (copied.exitCode != 0)
        throw RemoteImageError::shipFailed(QStringLiteral("couldn't copy the build context to the host: ")
                                           + imageCommandDetail(copied));

    const process::CommandResult unpacked = co_await runRemote(self, unpackCommand(), kImageUnpackLimit);
    if (unpacked.exitCode != 0)
        throw RemoteImageError::shipFailed(QStringLiteral("couldn't unpack the build context on the host: ")
                                           + imageCommandDetail(unpacked));
}

QCoro::Task<void> RemoteImageProvisioner::buildAndVerify(RemoteImageProvisioner self, RemoteImageBuildRequest request,
                                                         QString contextRoot)
{
    // Planned before the first build command, so a Dockerfile that can't be held starts nothing in
    // the host's engine.
    const sandbox::HeldBuildPlan plan = heldBuildPlan(request, contextRoot);
    // Twelve random hex digits keep builds of different images on one host from claiming the same
    // container name.
    const QString holder = u"quillmar-build-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const Clock& clock = self.clock ? *self.clock : SystemClock::shared();
    const std::chrono::nanoseconds started = clock.continuousNow();
    const QString build = buildCommand(request, plan, holder);
    const process::CommandResult built = co_await runRemote(self, build, self.buildTimeout);
    if (built.exitCode != 0) {
        const double elapsed = std::chrono::duration<double>(clock.continuousNow() - started).count();
        // A stopped command shows only a failing exit code, so the elapsed time tells the cases
        // apart. With the default 3600, a failure after 3595 seconds or more is a timeout reported
        // as 60 minutes, and one after 100 seconds is a failed build with its output.
        if (elapsed >= self.buildTimeout - kImageBuildOverrunMargin)
            throw RemoteImageError::buildTimedOut(static_cast<int>(self.buildTimeout / 60));
        throw RemoteImageError::buildFailed(imageCommandDetail(built));
    }
    // The image is looked up again even after a zero exit code, and the same command stamps it, so
    // a version is never stamped before the build has ended.
    const process::CommandResult verified = co_await runRemote(self, verifyCommand(request), kImageVerifyLimit);
    if (verified.exitCode != 0)
        throw RemoteImageError::verifyFailed(QStringLiteral("the build finished but ") + request.image
                                             + QStringLiteral(" isn't in that host's image store"));
}

} // namespace quillmar::remote
