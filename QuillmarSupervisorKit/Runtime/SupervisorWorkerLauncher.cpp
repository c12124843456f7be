#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerLauncher.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerNetwork.h"

#include "QuillmarCore/Process/CommandRunnerError.h"
#include "QuillmarCore/Process/ContainerPrivileges.h"
#include "models/RemoteCatalog/CatalogRowChecks.h"
#include "models/Runtime/MountSpec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::supervisor {

namespace {

constexpr qsizetype kContainerNameLength = 60;
constexpr qsizetype kRefusalTail = 400;

bool holdsLineBreak(const QString& value)
{
    return value.contains(u'\n') || value.contains(u'\r');
}

// A name the engine reads back as exactly this variable: a line "A=B=c" would set A.
bool isVariableName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

bool isReservedVariable(const QString& name)
{
    return name == SupervisorWorkerLauncher::kRelayURLVariable || name == SupervisorWorkerLauncher::kRelayIdentityVariable
        || name == SupervisorWorkerLauncher::kWorkerNameVariable;
}

bool holdsSpaceOrControl(const QString& text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

std::optional<SupervisorWorkerLauncher::LaunchError> mountRefusal(const QString& mount)
{
    using LaunchError = SupervisorWorkerLauncher::LaunchError;
    if (mount.count(u':') != 1)
        return LaunchError::refused(u"the mount " + mount + u" is not one host:container pair");
    const qsizetype colon = mount.indexOf(u':');
    const MountSpec spec{mount.left(colon), mount.sliced(colon + 1), false};
    if (!spec.isValid() || holdsSpaceOrControl(mount))
        return LaunchError::refused(u"the mount " + mount + u" is not a pair of absolute paths this supervisor mounts");
    return std::nullopt;
}

QString lineText(QStringView name, const QString& value)
{
    return name + u'=' + value + u'\n';
}

// Deletes the env file when the launch leaves its scope, whichever way it leaves.
class EnvFileRemoval {
public:
    explicit EnvFileRemoval(QString path) : m_path(std::move(path)) {}
    ~EnvFileRemoval() { ::unlink(QFile::encodeName(m_path).constData()); }
    EnvFileRemoval(const EnvFileRemoval&) = delete;
    EnvFileRemoval& operator=(const EnvFileRemoval&) = delete;

private:
    QString m_path;
};

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The spawn folder made (parents as needed) and left owner-only and ours; the reason when it
// cannot be.
std::optional<QString> ownerOnlyFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("its parent cannot be made");
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return systemReason();
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return systemReason();
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return QStringLiteral("it is not a folder of this supervisor's own");
    if ((status.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return systemReason();
    return std::nullopt;
}

// Created exclusively, owner-only and written whole; the reason when it is not.
std::optional<QString> writeExclusively(const QString& file, const QByteArray& text, bool& existed)
{
    existed = false;
    const QByteArray path = QFile::encodeName(file);
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        existed = errno == EEXIST;
        return systemReason();
    }
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t step = ::write(descriptor, text.constData() + written, size_t(text.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            const QString reason = systemReason();
            ::close(descriptor);
            ::unlink(path.constData());
            return reason;
        }
        written += step;
    }
    if (::close(descriptor) != 0) {
        const QString reason = systemReason();
        ::unlink(path.constData());
        return reason;
    }
    return std::nullopt;
}

// The file made by `writeExclusively`, written whole again; the reason when it is not.
std::optional<QString> rewriteOwnerOnly(const QString& file, const QByteArray& text)
{
    const QByteArray path = QFile::encodeName(file);
    const int descriptor = ::open(path.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return systemReason();
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t step = ::write(descriptor, text.constData() + written, size_t(text.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            const QString reason = systemReason();
            ::close(descriptor);
            return reason;
        }
        written += step;
    }
    if (::close(descriptor) != 0)
        return systemReason();
    return std::nullopt;
}

} // namespace

SupervisorWorkerLauncher::LaunchError::LaunchError(Kind kind, QString payload, QString sentence)
    : Error(static_cast<int>(kind), std::move(sentence)), m_kind(kind), m_payload(std::move(payload))
{
}

SupervisorWorkerLauncher::LaunchError SupervisorWorkerLauncher::LaunchError::imageMissing(QString image)
{
    QString sentence = u"the image " + image + u" is not on this box, and a supervisor never fetches one";
    return {Kind::imageMissing, std::move(image), std::move(sentence)};
}

SupervisorWorkerLauncher::LaunchError SupervisorWorkerLauncher::LaunchError::refused(QString detail)
{
    QString sentence = u"docker refused to start the worker: " + detail;
    return {Kind::refused, std::move(detail), std::move(sentence)};
}

SupervisorWorkerLauncher::LaunchError SupervisorWorkerLauncher::LaunchError::noDockerSocket()
{
    return {Kind::noDockerSocket, {},
            QStringLiteral("this supervisor has no docker socket, so it cannot start a worker on its box")};
}

SupervisorWorkerLauncher::LaunchError SupervisorWorkerLauncher::LaunchError::unconfined(QString why)
{
    QString sentence = u"the worker was not started, as its network could not be held to this supervisor's egress proxy: "
                       + why;
    return {Kind::unconfined, std::move(why), std::move(sentence)};
}

SupervisorWorkerLauncher::SupervisorWorkerLauncher() : SupervisorWorkerLauncher(Settings{}) {}

SupervisorWorkerLauncher::SupervisorWorkerLauncher(Settings settings, process::CommandRunner runner)
    : m_settings(std::move(settings)), m_runner(std::move(runner))
{
}

bool SupervisorWorkerLauncher::hasDockerSocket() const
{
    return QFileInfo::exists(m_settings.socketPath);
}

QString SupervisorWorkerLauncher::containerName(const QString& workerName)
{
    // The engine takes ASCII letters and digits only, so every other character, a letter of
    // another script too, becomes "-".
    QString name;
    for (const char32_t c : workerName.toUcs4()) {
        if (name.size() == kContainerNameLength)
            break;
        if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'))
            name += QChar(char16_t(c));
        else if (c >= U'A' && c <= U'Z')
            name += QChar(char16_t(c - U'A' + U'a'));
        else
            name += u'-';
    }
    return name;
}

QString SupervisorWorkerLauncher::envFilePath(const QString& workerName) const
{
    return m_settings.spawnFolder + u'/' + containerName(workerName) + u".env";
}

std::optional<SupervisorWorkerLauncher::LaunchError> SupervisorWorkerLauncher::requestRefusal(const Request& request)
{
    if (request.name.isEmpty())
        return LaunchError::refused(QStringLiteral("the worker has no name"));
    if (!catalogchecks::isImageReference(request.image))
        return LaunchError::refused(u"the image " + request.image + u" is not an image reference");
    for (const QStringList* list : {&request.mounts, &request.readOnlyMounts}) {
        for (const QString& mount : *list) {
            if (auto refusal = mountRefusal(mount))
                return refusal;
        }
    }
    const QList<std::pair<QStringView, QString>> fixed{
        {kRelayURLVariable, request.relayURL.toString(QUrl::FullyEncoded)},
        {kRelayIdentityVariable, request.identity},
        {kWorkerNameVariable, request.name},
    };
    for (const auto& [name, value] : fixed) {
        if (holdsLineBreak(value))
            return LaunchError::refused(u"the value for " + name + u" contains a newline");
    }
    for (auto it = request.environment.constBegin(); it != request.environment.constEnd(); ++it) {
        if (isReservedVariable(it.key()))
            continue;
        if (!isVariableName(it.key()))
            return LaunchError::refused(u"the variable name " + it.key() + u" cannot be written to an env file");
        if (holdsLineBreak(it.value()))
            return LaunchError::refused(u"the value for " + it.key() + u" contains a newline");
    }
    return std::nullopt;
}

QByteArray SupervisorWorkerLauncher::envFileText(const Request& request)
{
    return envFileText(request, {});
}

QByteArray SupervisorWorkerLauncher::envFileText(const Request& request, const QMap<QString, QString>& network)
{
    QString text = lineText(kRelayURLVariable, request.relayURL.toString(QUrl::FullyEncoded))
                 + lineText(kRelayIdentityVariable, request.identity) + lineText(kWorkerNameVariable, request.name);
    QMap<QString, QString> extras = request.environment;
    for (auto it = network.constBegin(); it != network.constEnd(); ++it)
        extras.insert(it.key(), it.value());
    // A QMap walks its keys in ascending order.
    for (auto it = extras.constBegin(); it != extras.constEnd(); ++it) {
        if (!isReservedVariable(it.key()))
            text += lineText(it.key(), it.value());
    }
    return text.toUtf8();
}

QStringList SupervisorWorkerLauncher::runArguments(const Request& request, const QString& envFile,
                                                   const QStringList& network)
{
    // No restart policy: an engine that started the worker again would give it a namespace
    // without its rules (or, for Podman, start its holder anew without them).
    QStringList arguments{QStringLiteral("docker"),     QStringLiteral("run"),     QStringLiteral("-d"),
                          QStringLiteral("--name"),     containerName(request.name), QStringLiteral("--restart"),
                          QStringLiteral("no")};
    arguments << process::container_privileges::runFlags() << network << QStringLiteral("--env-file") << envFile;
    for (const QString& mount : request.mounts)
        arguments << QStringLiteral("-v") << mount;
    for (const QString& mount : request.readOnlyMounts)
        arguments << QStringLiteral("-v") << mount + u":ro";
    arguments << request.image;
    return arguments;
}

QCoro::Task<> SupervisorWorkerLauncher::launch(Request request) const
{
    return launchWith(*this, std::move(request));
}

QCoro::Task<> SupervisorWorkerLauncher::remove(QString workerName) const
{
    if (!hasDockerSocket())
        co_return;
    const SupervisorWorkerLauncher self = *this;
    const QStringList arguments{QStringLiteral("docker"), QStringLiteral("rm"), QStringLiteral("-f"),
                                containerName(workerName)};
    try {
        const DockerResult ignored = co_await runDockerWith(self, arguments);
        Q_UNUSED(ignored);
    } catch (const std::exception&) {
        // Removal is best effort: a container that is gone already is no failure.
    }
    if (const std::shared_ptr<SupervisorWorkerNetwork> network = self.m_settings.network) {
        QCoro::Task<> releasing = network->release(self, std::move(workerName));
        co_await releasing;
    }
}

QCoro::Task<SupervisorWorkerLauncher::DockerResult> SupervisorWorkerLauncher::runDocker(QStringList arguments,
                                                                                        QByteArray input) const
{
    return runDockerWith(*this, std::move(arguments), std::move(input));
}

QCoro::Task<SupervisorWorkerLauncher::DockerResult> SupervisorWorkerLauncher::runDockerWith(SupervisorWorkerLauncher self,
                                                                                            QStringList arguments,
                                                                                            QByteArray input)
{
    process::CommandOptions options;
    if (!input.isEmpty())
        options.standardInput = std::move(input);
    options.environment.insert(QStringLiteral("DOCKER_HOST"), u"unix://" + self.m_settings.socketPath);
    std::optional<process::CommandResult> result;
    try {
        process::CommandResult ran =
            co_await self.m_runner.run(self.m_settings.envProgram, arguments, self.m_settings.timeout, options);
        result = std::move(ran);
    } catch (const process::CommandRunnerError& error) {
        throw LaunchError::refused(error.message());
    }
    co_return DockerResult{result->exitCode, result->stdout + result->stderr};
}

QCoro::Task<> SupervisorWorkerLauncher::launchWith(SupervisorWorkerLauncher self, Request request)
{
    if (!self.hasDockerSocket())
        throw LaunchError::noDockerSocket();
    if (std::optional<LaunchError> refusal = requestRefusal(request))
        throw *refusal;

    const QStringList inspect{QStringLiteral("docker"), QStringLiteral("image"), QStringLiteral("inspect"), request.image};
    const DockerResult inspected = co_await runDockerWith(self, inspect);
    if (inspected.status != 0)
        throw LaunchError::imageMissing(request.image);

    const std::shared_ptr<SupervisorWorkerNetwork> network = self.m_settings.network;
    if (!network)
        throw LaunchError::unconfined(QStringLiteral("this supervisor has no network for its workers"));

    const QString container = containerName(request.name);
    if (std::optional<QString> reason = ownerOnlyFolder(self.m_settings.spawnFolder))
        throw LaunchError::refused(u"the spawn folder " + self.m_settings.spawnFolder + u" cannot hold the env file: "
                                   + *reason);
    const QString envFile = self.envFilePath(request.name);
    bool existed = false;
    // Claimed before the network is made, so that a second start of the name touches nothing
    // of the first's.
    if (std::optional<QString> reason = writeExclusively(envFile, QByteArray(), existed)) {
        if (existed)
            throw LaunchError::refused(u"another start of " + container + u" is under way");
        throw LaunchError::refused(u"the env file for " + container + u" could not be written: " + *reason);
    }
    const EnvFileRemoval removal(envFile);

    std::optional<SupervisorWorkerNetwork::Held> held;
    std::optional<LaunchError> failure;
    try {
        QCoro::Task<SupervisorWorkerNetwork::Held> holding = network->hold(self, request);
        held = co_await holding;
        if (std::optional<QString> reason = rewriteOwnerOnly(envFile, envFileText(request, held->environment)))
            failure = LaunchError::refused(u"the env file for " + container + u" could not be written: " + *reason);
    } catch (const LaunchError& error) {
        failure = error;
    }
    if (!failure) {
        const QStringList run = runArguments(request, envFile, held->runArguments);
        const DockerResult started = co_await runDockerWith(self, run);
        if (started.status != 0)
            failure = LaunchError::refused(started.output.trimmed().right(kRefusalTail));
    }
    if (failure) {
        // Nothing of a worker that did not start is left: its holder and its token go.
        QCoro::Task<> releasing = network->release(self, request.name);
        co_await releasing;
        throw *failure;
    }
}

} // namespace quillmar::supervisor
