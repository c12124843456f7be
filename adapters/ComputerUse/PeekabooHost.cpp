#include "adapters/ComputerUse/PeekabooHost.h"

#include "QuillmarCore/Process/CommandRunnerError.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace quillmar::computeruse::PeekabooHost {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcPeekaboo, QUILLMAR_LOG_COMPANION, "computer-use")

void logUnreadable(const QString& path, const char* why)
{
    qCInfo(lcPeekaboo).noquote() << u"peekaboo:" << path << u"gave no usable permission report:"
                                 << QString::fromUtf8(why);
}

[[nodiscard]] bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QCoro::Task<std::optional<RunOutput>> runWith(process::CommandRunner commands, double timeout, QString executable,
                                              QStringList arguments)
{
    try {
        const process::CommandResult result =
            co_await commands.run(std::move(executable), std::move(arguments), timeout);
        co_return RunOutput{result.exitCode, result.stdout.toUtf8()};
    } catch (const process::CommandRunnerError&) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> lookUp(QString program, process::CommandRunner commands)
{
    std::optional<process::CommandResult> result;
    QStringList arguments{QStringLiteral("which"), program};
    try {
        result = co_await commands.run(QStringLiteral("/usr/bin/env"), std::move(arguments), lookupTimeout);
    } catch (const process::CommandRunnerError&) {
        co_return std::nullopt;
    }
    // A lookup cut off at its time-out ends with the signal's number, never 0.
    if (result->exitCode != 0)
        co_return std::nullopt;
    QString path = text::trimmed(result->stdout);
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

QCoro::Task<std::optional<QString>> findPeekaboo(Places places)
{
    QStringList candidates;
    if (std::optional<QString> onPath = co_await whichPath(QStringLiteral("peekaboo"), places.commands))
        candidates.append(*onPath);
    candidates.append(places.fixed);
    if (places.home)
        candidates.append(*places.home + u"/.local/bin/peekaboo");
    for (const QString& candidate : std::as_const(candidates)) {
        if (isExecutableFile(candidate))
            co_return candidate;
    }
    co_return std::nullopt;
}

QCoro::Task<Readiness> checkReadiness(Runner runner, Places places)
{
    const std::optional<QString> path = co_await locate(std::move(places));
    if (!path)
        co_return Readiness::notInstalled();
    if (!runner)
        runner = commandRunner(process::CommandRunner::live(), reportTimeout);
    QStringList arguments{QStringLiteral("permissions"), QStringLiteral("--json")};
    const std::optional<RunOutput> output = co_await runner(*path, std::move(arguments));
    if (!output) {
        logUnreadable(*path, "it could not be launched");
        co_return Readiness::unreadable();
    }
    Readiness readiness = readReport(output->output);
    if (readiness.kind == Readiness::Kind::unreadable)
        logUnreadable(*path, "the report was not one");
    co_return readiness;
}

} // namespace

Readiness Readiness::missingPermissions(QList<Permission> missing)
{
    return {Kind::missingPermissions, std::move(missing)};
}

Readiness Readiness::notInstalled()
{
    return {Kind::notInstalled, {}};
}

Readiness Readiness::ready()
{
    return {Kind::ready, {}};
}

Readiness Readiness::unreadable()
{
    return {Kind::unreadable, {}};
}

QString Readiness::message() const
{
    switch (kind) {
    case Kind::notInstalled:
        return QStringLiteral("Peekaboo isn't installed \u2014 computer use needs the peekaboo screen-control program, which is made for macOS");
    case Kind::ready:
        return QStringLiteral("Ready");
    case Kind::unreadable:
        return QStringLiteral("Peekaboo is installed but didn't report its permissions");
    case Kind::missingPermissions:
        break;
    }
    QStringList names;
    for (const Permission& permission : missing)
        names.append(permission.name);
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return text::compareScalars(a, b) < 0; });
    return u"Needs " + names.join(QStringLiteral(" and ")) + u" in System Settings \u203A Privacy & Security";
}

Runner commandRunner(process::CommandRunner commands, double timeout)
{
    return [commands = std::move(commands), timeout](QString executable, QStringList arguments) {
        return runWith(commands, timeout, std::move(executable), std::move(arguments));
    };
}

Places Places::standard()
{
    Places places;
    if (qEnvironmentVariableIsSet("HOME"))
        places.home = qEnvironmentVariable("HOME");
    return places;
}

QCoro::Task<std::optional<QString>> whichPath(QString program, process::CommandRunner commands)
{
    return lookUp(std::move(program), std::move(commands));
}

QCoro::Task<std::optional<QString>> locate(Places places)
{
    return findPeekaboo(std::move(places));
}

QCoro::Task<Readiness> readiness(Runner runner, Places places)
{
    return checkReadiness(std::move(runner), std::move(places));
}

Readiness readReport(const QByteArray& report)
{
    QJsonValue parsed;
    try {
        parsed = parseJson(report);
    } catch (const DecodingError&) {
        return Readiness::unreadable();
    }
    if (!parsed.isObject())
        return Readiness::unreadable();
    QJsonObject body = parsed.toObject();
    if (const QJsonValue data = body.value(u"data"); data.isObject())
        body = data.toObject();
    const QJsonValue entries = body.value(u"permissions");
    if (!entries.isArray())
        return Readiness::unreadable();

    QList<Permission> kept;
    for (const QJsonValue& entry : entries.toArray()) {
        // The report must be an array of objects: any other element spoils it.
        if (!entry.isObject())
            return Readiness::unreadable();
        const QJsonObject fields = entry.toObject();
        const QJsonValue name = fields.value(u"name");
        if (!name.isString() || name.toString().isEmpty())
            continue;
        Permission permission;
        permission.name = name.toString();
        if (const QJsonValue required = fields.value(u"isRequired"); required.isBool())
            permission.isRequired = required.toBool();
        if (const QJsonValue granted = fields.value(u"isGranted"); granted.isBool())
            permission.isGranted = granted.toBool();
        if (const QJsonValue instructions = fields.value(u"grantInstructions"); instructions.isString())
            permission.grantInstructions = instructions.toString();
        kept.append(std::move(permission));
    }
    if (kept.isEmpty())
        return Readiness::unreadable();

    QList<Permission> missing;
    for (const Permission& permission : std::as_const(kept)) {
        if (permission.isRequired && !permission.isGranted)
            missing.append(permission);
    }
    if (missing.isEmpty())
        return Readiness::ready();
    return Readiness::missingPermissions(std::move(missing));
}

} // namespace quillmar::computeruse::PeekabooHost
