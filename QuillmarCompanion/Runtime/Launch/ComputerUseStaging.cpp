/*
 * Decides whether a worker's agent gets the screen tool's server, and backs that decision with a
 * search for the tool's program and a check of the configuration left on disk. Staging works only
 * on its arguments and yields either a server or a block whose message is shown to the user. The
 * program search and the configuration check do read the file system, so their answers hold only
 * for the moment of the call. The block for an unwritten file is not produced by staging, since it
 * can only be known once the agent's file has been looked at.
 */
#include "QuillmarCompanion/Runtime/Launch/ComputerUseStaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace quillmar::runtime {

namespace PeekabooHost = computeruse::PeekabooHost;

ComputerUseBlock ComputerUseBlock::peekaboo(PeekabooHost::Readiness readiness)
{
    return {Kind::peekaboo, std::move(readiness), {}};
}

ComputerUseBlock ComputerUseBlock::agentUnsupported(QString agent)
{
    return {Kind::agentUnsupported, std::nullopt, std::move(agent)};
}

ComputerUseBlock ComputerUseBlock::noGate()
{
    return {Kind::noGate, std::nullopt, {}};
}

ComputerUseBlock ComputerUseBlock::notWritten(QString file)
{
    return {Kind::notWritten, std::nullopt, {}, std::move(file)};
}

QString ComputerUseBlock::message() const
{
    switch (kind) {
    case Kind::notWritten:
        return u"Quillmar couldn't add computer use to " + file + u" \u2014 remove it or add the server by hand.";
    case Kind::peekaboo:
        // The factory fills in the readiness, but the field is optional and public, so a block
        // built by hand without one reads as unreadable.
        return readiness.value_or(PeekabooHost::Readiness::unreadable()).message();
    case Kind::agentUnsupported:
        return u"Computer use isn't wired for " + agent + u" workers yet \u2014 use Claude or pi.";
    case Kind::noGate:
        // Leaves the switch for the text below, which also serves as the return for a value
        // outside the enumeration.
        break;
    }
    return QStringLiteral("Quillmar can't gate actions right now, so it won't hand over the keyboard. "
                          "Restart the Companion and try again.");
}

bool supportsComputerUse(const QString& agent)
{
    static const QStringList supported{
        QStringLiteral("claude-code"), QStringLiteral("claude"), QStringLiteral("pi"),  QStringLiteral("codex"),
        QStringLiteral("gemini"),      QStringLiteral("grok"),   QStringLiteral("acp"),
    };
    // Whole names are compared after lowering: "Codex" passes as "codex", while "codex-cli" does
    // not.
    return supported.contains(agent.toLower());
}

ComputerUseStaging stageComputerUse(const QString& agent, const std::optional<PeekabooHost::Readiness>& readiness,
                                    const std::optional<bridgewrap::BridgeWrap::Endpoint>& endpoint,
                                    const QList<MCPServer>& registry, const std::optional<QString>& executable)
{
    if (!supportsComputerUse(agent))
        return ComputerUseStaging::blocked(ComputerUseBlock::agentUnsupported(agent));
    const PeekabooHost::Readiness known = readiness.value_or(PeekabooHost::Readiness::unreadable());
    if (!known.isReady())
        return ComputerUseStaging::blocked(ComputerUseBlock::peekaboo(known));
    if (!endpoint)
        return ComputerUseStaging::blocked(ComputerUseBlock::noGate());
    const auto found = std::find_if(registry.cbegin(), registry.cend(),
                                    [](const MCPServer& server) { return server.id == kScreenToolServerID; });
    // A registry without the server gives the same block as a missing endpoint, so the user sees
    // one text for both.
    if (found == registry.cend())
        return ComputerUseStaging::blocked(ComputerUseBlock::noGate());
    // A copy, so the command set below never reaches the caller's registry. Without an executable
    // the registry's own command stays.
    MCPServer server = *found;
    if (executable)
        server.command = *executable;
    return ComputerUseStaging::ready(std::move(server));
}

bool configurationCarries(const QString& folder, const QString& relativePath, const QString& rendered)
{
    const QFileInfo info(QDir(folder).filePath(relativePath));
    // isFile() follows links, so a link to a regular file would pass it; the link test has to
    // stand on its own.
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // Files other than JSON are compared as text: the rendered block must occur in one piece, so
    // changed spacing or reordered lines count as not carried.
    if (!relativePath.endsWith(u".json"))
        return QString::fromUtf8(bytes).contains(rendered);
    const QJsonObject wanted = QJsonDocument::fromJson(rendered.toUtf8()).object().value(u"mcpServers").toObject();
    const QJsonObject present = QJsonDocument::fromJson(bytes).object().value(u"mcpServers").toObject();
    // With no wanted servers, or rendered text that does not parse, the loop below would find
    // nothing to reject and report success.
    if (wanted.isEmpty())
        return false;
    for (auto entry = wanted.constBegin(); entry != wanted.constEnd(); ++entry) {
        // A missing key yields an undefined value, which differs from any parsed entry. Servers
        // present beyond the wanted ones are ignored.
        if (present.value(entry.key()) != entry.value())
            return false;
    }
    return true;
}

std::optional<QString> screenToolExecutable()
{
    const PeekabooHost::Places places = PeekabooHost::Places::standard();
    QStringList candidates = places.fixed;
    if (places.home)
        candidates.append(*places.home + u"/.local/bin/peekaboo");
    for (const QString& candidate : std::as_const(candidates)) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    // Reached only when no fixed or home location holds an executable file, so those win over a
    // copy found through PATH.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("peekaboo"));
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

} // namespace quillmar::runtime
