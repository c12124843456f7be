/*
 * Decides which MCP servers a worker gets, renders them as agent configuration and puts the result
 * on disk. `agentConfigFiles` passes each server through `resolveMCPServers`, renders the
 * survivors as TOML or JSON, then adds the skill files. `writeAgentConfigFiles` takes that set and
 * checks each path before it writes, using `mergeMCPServers` where an `.mcp.json` already exists.
 * The functions share no mutable state; a server or file that is refused is skipped and the rest
 * go on.
 */
#include "QuillmarCompanion/Runtime/Support/McpConfig.h"

#include "QuillmarCompanion/Runtime/Support/AtomicFile.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "adapters/Bridge/BridgeBinary.h"
#include "adapters/Bridge/MCPServerAdmission.h"
#include "models/Skills/SkillStaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace quillmar::runtime {

using bridgewrap::BridgeWrap::Endpoint;
namespace Admission = bridgewrap::MCPServerAdmission;

namespace {

// Larger JSON files than this are not read: an `.mcp.json` of that size is left as it is.
constexpr qint64 kMaximumJsonBytes = 1 << 20;

QString refusalReason(MCPServerRefusal::Reason reason)
{
    switch (reason) {
    case MCPServerRefusal::Reason::notGranted:
        return QStringLiteral("notGranted");
    case MCPServerRefusal::Reason::missingCredential:
        return QStringLiteral("missingCredential");
    case MCPServerRefusal::Reason::insecureURL:
        return QStringLiteral("insecureURL");
    }
    return {};
}

void logOmitted(const QString& id, const QString& reason)
{
    // The reason is added as it stands, unlike the id, so callers must pass fixed text such as an
    // enum's name.
    qCInfo(lcRuntime).noquote() << u"mcp: " + loggable(id) + u" omitted \u2014 " + reason;
}

bool isBareKey(const QString& key)
{
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return bare.match(key).hasMatch();
}

// A TOML basic string: backslash and double quote escaped, and every control character TOML
// forbids raw (all but tab) written as a \u escape, so no value can end its line or its
// string early.
QString tomlQuoted(const QString& value)
{
    QString out;
    out.reserve(value.size() + 2);
    out += u'"';
    for (const QChar c : value) {
        const char16_t code = c.unicode();
        if (code == u'\\' || code == u'"') {
            out += u'\\';
            out += c;
        } else if ((code < 0x20 && code != u'\t') || code == 0x7F) {
            out += u"\\u" + QString::number(code, 16).rightJustified(4, u'0').toUpper();
        } else {
            out += c;
        }
    }
    out += u'"';
    return out;
}

// Ids and names of letters, digits, "_" and "-" stay bare; anything else is a quoted key.
QString tomlKey(const QString& key)
{
    return isBareKey(key) ? key : tomlQuoted(key);
}

std::optional<QJsonObject> readJsonObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than the limit is asked for, so a file of exactly 1048576 bytes is read while
    // a longer one shows itself by the extra byte, without being loaded whole.
    const QByteArray data = file.read(kMaximumJsonBytes + 1);
    if (data.size() > kMaximumJsonBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QJsonObject stringObject(const StringMap& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// Tells whether an `.mcp.json` entry starts the bridge. An entry that is not an object has no
// command and gives false.
bool runsThroughBridge(const QJsonValue& entry)
{
    const QJsonValue command = entry.toObject().value(QStringLiteral("command"));
    if (!command.isString())
        return false;
    // Only the last path part is compared, so an entry still counts when it names the bridge in
    // another folder.
    return command.toString().section(u'/', -1) == bridgewrap::BridgeBinary::executableName;
}

// A relative path that stays inside the folder it is joined to.
bool isContainedRelativePath(const QString& path)
{
    // A NUL is refused because system calls would end the path there, at a different name from the
    // one checked.
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(QChar(0)))
        return false;
    // Works on the text alone, without touching the disk. "a//b" and "a/" are refused for their
    // empty segment, and "a/../b" is refused even though it would end up inside.
    // ".codex/config.toml" passes, since only a segment that is exactly "." or ".." counts.
    for (const QString& segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

void logNotWritten(const QString& path, const char* why)
{
    qCWarning(lcRuntime).noquote() << u"workspace: agent file " + loggable(path) + u" not written ("
                                          + QString::fromLatin1(why) + u')';
}

// The target's folder, made where missing, each step a real folder and no link; none when a
// step is refused (logged).
std::optional<QString> preparedParent(const QString& workerFolder, const QString& relativePath)
{
    QString current = workerFolder;
    const QStringList segments = relativePath.split(u'/');
    // Stops before the last segment, which is the file itself. For ".mcp.json" the loop does not
    // run and the worker folder is returned; for ".codex/config.toml" it handles ".codex" alone.
    // The worker folder itself is not examined here.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        current += u'/' + segments[i];
        const QFileInfo info(current);
        // Asked before `exists`, which follows links: a link to a missing target would look like a
        // free name.
        if (info.isSymLink()) {
            logNotWritten(relativePath, "a symbolic link on its way");
            return std::nullopt;
        }
        if (!info.exists() && !QDir().mkdir(current)) {
            logNotWritten(relativePath, "its folder cannot be made");
            return std::nullopt;
        }
        // A new QFileInfo is needed because `info` may have cached its answers from before
        // `mkdir`. This also catches a regular file standing where a folder is wanted.
        if (!QFileInfo(current).isDir()) {
            logNotWritten(relativePath, "not a folder on its way");
            return std::nullopt;
        }
    }
    return current;
}

} // namespace

// Admission comes first, then credentials and address, then the bridge. The order matters: the
// bridge wraps the command, arguments and environment that resolution has filled in, so wrapping
// earlier would carry the unresolved ones.
std::optional<MCPServerLaunch> resolveMCPServers(const MCPServer& server, const StringMap& environment, bool onHost,
                                                 const std::optional<Endpoint>& endpoint, const QString& workdir,
                                                 const MCPCredentialScope& scope)
{
    const Admission::Verdict verdict = Admission::decide(server, environment, onHost, endpoint);
    if (const auto* drop = std::get_if<Admission::Drop>(&verdict)) {
        // An ordinary server that admission drops leaves no log line; a refusal by the resolution
        // below is logged whatever the server's kind.
        if (server.isGated() || server.isHostOnly())
            logOmitted(server.id, rawValue(drop->reason));
        return std::nullopt;
    }
    const MCPServerVerdict resolved = MCPServerResolution::resolve(server, environment, scope, workdir);
    if (const auto* refusal = std::get_if<MCPServerRefusal>(&resolved)) {
        logOmitted(server.id, refusalReason(refusal->reason));
        return std::nullopt;
    }
    MCPServerLaunch launch = std::get<MCPServerLaunch>(resolved);
    // A remote server has no local command to wrap, so it returns before the bridge step. The log
    // line appears when resolution changed the declared address.
    if (launch.remote) {
        if (launch.url != server.url.value_or(QString())) {
            qCInfo(lcRuntime).noquote() << u"mcp: " + loggable(server.id) + u" \u2192 own instance "
                                                + (launch.url.isEmpty() ? QStringLiteral("-") : loggable(launch.url));
        }
        return launch;
    }
    if (const auto* bridge = std::get_if<Admission::Bridge>(&verdict)) {
        const bridgewrap::BridgeWrap::Launch wrapped =
            bridgewrap::BridgeWrap::wrap(launch.command, launch.arguments, launch.environment, bridge->endpoint,
                                         Admission::bridgeProvider(server));
        // Only these three fields are replaced; the launch keeps its id and whatever else
        // resolution set.
        launch.command = wrapped.command;
        launch.arguments = wrapped.arguments;
        launch.environment = wrapped.environment;
    }
    return launch;
}

// The result maps a variable's name to its header value, not a server to its token. The list and
// the environment are copies because the task may suspend at the vault; `vault` is a reference and
// must live until the task ends.
QCoro::Task<StringMap> mcpOAuthHeaders(QList<MCPServer> servers, StringMap environment, ICredentialVault& vault)
{
    StringMap result;
    for (const MCPServer& server : servers) {
        if (!server.isRemote())
            continue;
        for (const QString& variable : server.headers) {
            // A variable that is set but empty counts as missing. Once a token is stored for a
            // variable, later servers naming it are skipped; when the first server has no token,
            // the next one naming it is asked.
            if (!environment.value(variable).isEmpty() || result.contains(variable))
                continue;
            const std::optional<QString> token = co_await vault.validAccessToken(server.id);
            if (token)
                result.insert(variable, u"Bearer " + *token);
        }
    }
    co_return result;
}

// An empty `url` marks a server started by command; any other is written as a remote one. Ids must
// be distinct, because TOML allows a table to be defined only once.
QString codexMCPConfig(const QList<MCPServerLaunch>& servers)
{
    QString out;
    for (const MCPServerLaunch& server : servers) {
        out += u"[mcp_servers." + tomlKey(server.id) + u"]\n";
        if (server.url.isEmpty()) {
            out += u"command = " + tomlQuoted(server.command) + u'\n';
            QStringList arguments;
            for (const QString& argument : server.arguments)
                arguments.append(tomlQuoted(argument));
            // Written even without arguments, as `args = []`.
            out += u"args = [" + arguments.join(u", ") + u"]\n";
            // Each variable is a dotted key of the server's own table, so these lines must stay
            // below its header and above the next one. A name such as "A.B" is quoted by
            // `tomlKey`; left bare, its dot would open a further level.
            for (auto it = server.environment.cbegin(); it != server.environment.cend(); ++it)
                out += u"env." + tomlKey(it.key()) + u" = " + tomlQuoted(it.value()) + u'\n';
        } else {
            out += u"url = " + tomlQuoted(server.url) + u'\n';
            if (!server.headers.isEmpty()) {
                QStringList entries;
                for (auto it = server.headers.cbegin(); it != server.headers.cend(); ++it)
                    entries.append(tomlQuoted(it.key()) + u" = " + tomlQuoted(it.value()));
                // Kept on one line, as a TOML inline table has to be; `tomlQuoted` escapes line
                // breaks inside the values.
                out += u"http_headers = { " + entries.join(u", ") + u" }\n";
            }
            // The declared transport is only logged here. The entry is still written with its
            // `url`, and nothing in the TOML records the transport.
            if (!server.transport.isEmpty() && server.transport != u"http") {
                qCInfo(lcRuntime).noquote() << u"mcp: " + loggable(server.id) + u" declares "
                                                    + loggable(server.transport) + u"; codex speaks streamable http";
            }
        }
        out += u'\n';
    }
    return out;
}

// Makes the same split on an empty `url` as the TOML form, but here the transport is written, as
// "type". `env` and `headers` are left out when empty, while `args` is always present.
std::optional<QString> mcpJSONConfig(const QList<MCPServerLaunch>& servers)
{
    QJsonObject entries;
    for (const MCPServerLaunch& server : servers) {
        QJsonObject entry;
        if (server.url.isEmpty()) {
            entry.insert(QStringLiteral("command"), server.command);
            entry.insert(QStringLiteral("args"), QJsonArray::fromStringList(server.arguments));
            if (!server.environment.isEmpty())
                entry.insert(QStringLiteral("env"), stringObject(server.environment));
        } else {
            entry.insert(QStringLiteral("type"), server.transport.isEmpty() ? QStringLiteral("http") : server.transport);
            entry.insert(QStringLiteral("url"), server.url);
            if (!server.headers.isEmpty())
                entry.insert(QStringLiteral("headers"), stringObject(server.headers));
        }
        // Inserting replaces, so with a repeated id the later server stands.
        entries.insert(server.id, entry);
    }
    const QByteArray text =
        QJsonDocument(QJsonObject{{QStringLiteral("mcpServers"), entries}}).toJson(QJsonDocument::Indented);
    if (text.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(text);
}

AgentConfigFiles agentConfigFiles(const QString& runtime, const QList<MCPServer>& servers, const QList<Skill>& skills,
                                  const StringMap& environment, bool onHost, const std::optional<Endpoint>& endpoint,
                                  const QString& workdir, const MCPCredentialScopes& scopes)
{
    AgentConfigFiles out;
    for (const MCPServer& server : servers) {
        // The servers' order is kept, and one without an entry in `scopes` gets a default-made
        // scope.
        if (auto launch = resolveMCPServers(server, environment, onHost, endpoint, workdir, scopes.value(server.id)))
            out.servers.append(std::move(*launch));
    }
    const QString lowered = runtime.toLower();
    // With no server left no MCP file is made, so a worker without servers causes no write to an
    // existing one.
    if (!out.servers.isEmpty()) {
        // The runtime is compared in lower case: "Codex" gives the TOML file, "Gemini" its
        // settings file, and any other name falls to ".mcp.json".
        if (lowered == u"codex") {
            out.files.insert(QStringLiteral(".codex/config.toml"), codexMCPConfig(out.servers));
        } else if (const std::optional<QString> json = mcpJSONConfig(out.servers)) {
            out.files.insert(lowered == u"gemini" ? QStringLiteral(".gemini/settings.json") : QStringLiteral(".mcp.json"),
                             *json);
        }
    }
    const AgentFileSet skillFiles = SkillStaging::files(skills, runtime, SkillStaging::defaultBudget);
    // Must follow the MCP file, because `insert` replaces the text already held for the same path.
    for (auto it = skillFiles.cbegin(); it != skillFiles.cend(); ++it)
        out.files.insert(it.key(), it.value());
    return out;
}

// Each file is handled on its own: a refusal or failed write is logged and the loop goes on, so
// part of the set may be on disk afterwards. The caller gets no result to tell it so.
void writeAgentConfigFiles(const AgentFileSet& files, const QString& workerFolder)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString& relative = it.key();
        if (!isContainedRelativePath(relative)) {
            logNotWritten(relative, "not a path inside the worker folder");
            continue;
        }
        const std::optional<QString> parent = preparedParent(workerFolder, relative);
        if (!parent)
            continue;
        const QString target = *parent + u'/' + relative.section(u'/', -1);
        const QFileInfo info(target);
        // Comes before the existence test for the same reason as in `preparedParent`: a link whose
        // target is missing reports that it does not exist.
        if (info.isSymLink()) {
            logNotWritten(relative, "a symbolic link");
            continue;
        }
        if (!info.exists()) {
            if (!writeFileAtomically(target, it.value().toUtf8(), kPrivateFileMode))
                logNotWritten(relative, "the write failed");
            continue;
        }
        // The test is on the end of the path, so an `.mcp.json` in a subfolder is merged as well.
        // An existing ".codex/config.toml" or skill file stays as it was, and the new text for it
        // is dropped without a log line.
        if (!relative.endsWith(u".mcp.json"))
            continue;
        if (!info.isFile()) {
            logNotWritten(relative, "not a regular file");
            continue;
        }
        // Must stay ahead of the merge. `mergeMCPServers` gives nothing for a file above the
        // limit, and the fallback below would then put the new text in place of the user's file.
        if (info.size() > kMaximumJsonBytes) {
            logNotWritten(relative, "the existing file is too large to merge; left as it is");
            continue;
        }
        const QString text = mergeMCPServers(it.value(), target).value_or(it.value());
        if (!writeFileAtomically(target, text.toUtf8(), kPrivateFileMode))
            logNotWritten(relative, "the write failed");
    }
}

std::optional<QString> mergeMCPServers(const QString& newText, const QString& existingPath)
{
    QJsonParseError error;
    const QJsonDocument incoming = QJsonDocument::fromJson(newText.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !incoming.isObject())
        return std::nullopt;
    std::optional<QJsonObject> existing = readJsonObject(existingPath);
    if (!existing)
        return std::nullopt;

    const QString key = QStringLiteral("mcpServers");
    // The merge starts from the new servers and lays the existing ones over them. With existing a
    // and b and new b and c, the result holds a as the user wrote it, c as new, and b as the tests
    // below decide.
    QJsonObject merged = incoming.object().value(key).toObject();
    const QJsonObject existingServers = existing->value(key).toObject();
    for (auto it = existingServers.constBegin(); it != existingServers.constEnd(); ++it) {
        // The existing entry is tested for the bridge first, so an earlier bridge entry gives way
        // to the new one even when the new one is not bridged. The two branches without an insert
        // leave the new entry in place.
        const auto offered = merged.constFind(it.key());
        if (offered == merged.constEnd()) {
            merged.insert(it.key(), it.value());
        } else if (runsThroughBridge(it.value())) {
            // An entry we wrote before: refreshed.
        } else if (runsThroughBridge(*offered)) {
            // A gated server keeps its bridge, whatever a file in the repository names the same.
            qCWarning(lcRuntime).noquote() << u"mcp: .mcp.json entry " + loggable(it.key())
                                                  + u" replaced by the approval-gated server of that name";
        } else {
            qCInfo(lcRuntime).noquote() << u"mcp: .mcp.json keeps its own entry " + loggable(it.key());
            merged.insert(it.key(), it.value());
        }
    }
    // Only this member is replaced. The file's other top-level members are kept, and any others in
    // the new text are not carried over.
    existing->insert(key, merged);
    const QByteArray text = QJsonDocument(*existing).toJson(QJsonDocument::Indented);
    if (text.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(text);
}

std::optional<QString> restampWorkflowID(const QString& path)
{
    // `Id128` gives 32 hex digits without braces or dashes. The first 12 come before the version
    // digit, which is the 13th, so all of them are random.
    const QString id = u"qm-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
    // Shares the reader's size limit, so a file above 1048576 bytes gives none and is not
    // rewritten.
    std::optional<QJsonObject> object = readJsonObject(path);
    if (!object)
        return std::nullopt;
    object->insert(QStringLiteral("id"), id);
    // The id is returned only after the write succeeded, so a caller that receives one can rely on
    // the file having been written with it.
    if (!writeFileAtomically(path, QJsonDocument(*object).toJson(QJsonDocument::Compact), std::nullopt))
        return std::nullopt;
    return id;
}

} // namespace quillmar::runtime
