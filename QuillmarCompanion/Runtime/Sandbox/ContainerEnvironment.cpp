/*
 * Builds the environment a box starts with, along with the mount of its Hermes profile folder.
 * buildContainerEnvironment runs numbered steps over one shared map, so their order decides which
 * value stands when two steps write the same variable. Extra entries are filtered once at the
 * start, and the later steps work from that filtered set. Model server addresses are noted early,
 * but are granted and rewritten only after the agent's settings and the extras have been merged.
 * The configuration files come near the end because they are built from the finished variables.
 * When the launch port is found gone after a wait, the function returns what it has built so far.
 */
#include "QuillmarCompanion/Runtime/Sandbox/ContainerEnvironment.h"

#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Support/McpConfig.h"
#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IConnectors.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IHermesHome.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"

#include "QuillmarCore/Egress/EgressPolicy.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <array>

namespace quillmar::runtime {

namespace {

const QString kBoxHermesProfileVar = QStringLiteral("QUILLMAR_HERMES_PROFILE");

// Wraps the keyring's own message in advice the user can act on; buildContainerEnvironment stores
// the result as the box's launch trouble.
QString keyNotGivenText(const QString& trouble)
{
    return u"The agent key could not be given to this box: the keyring did not answer (" + trouble
           + u"). Unlock the keyring and check the key under Settings \u25B8 Agent keys, or, on a computer "
             u"without a keyring, start Quillmar under scripts/with-keyring; then start the box again.";
}
const QString kBoxHermesSoulVar = QStringLiteral("QUILLMAR_HERMES_SOUL");
const QString kBoxHermesModelVar = QStringLiteral("HERMES_MODEL");

// A lone carriage return counts too, not just a line feed.
bool envHoldsLineBreak(const QString& value)
{
    return value.contains(u'\n') || value.contains(u'\r');
}

// The extra entries that may reach the box: admitted names whose value stays one line of the
// env file. Each refused entry is logged by its name alone.
AgentEnvironment boxExtraEntries(const QString& name, const AgentEnvironment& extra)
{
    // The name is tested before the value, so an entry that fails both tests is logged once, as
    // refused. Dropping an entry does not stop the launch.
    AgentEnvironment admitted;
    for (auto entry = extra.cbegin(); entry != extra.cend(); ++entry) {
        if (!admitsExtraEntry(entry.key())) {
            qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name) + u": extra environment entry refused: "
                                                  + loggable(entry.key());
            continue;
        }
        if (envHoldsLineBreak(entry.value())) {
            qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name) + u": extra environment entry "
                                                  + loggable(entry.key())
                                                  + u" dropped: its value holds a line break, which an env file cannot carry";
            continue;
        }
        admitted.insert(entry.key(), entry.value());
    }
    return admitted;
}

// Every line break of the text as a single space.
QString envOneLine(QString text)
{
    // The pair has to go first: "a\r\nb" becomes "a b", whereas replacing the single characters
    // first would leave two spaces.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    return text;
}

// The compact form puts no line breaks between elements, and breaks inside strings are escaped, so
// the result fits on one line of the env file.
QString envCompactJSON(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// "You are <name>. <helps with, else tagline>" for the catalog's solution of the id; empty
// when there is none or its text is empty.
QString hermesCatalogPersona(const QList<Solution>& solutions, const QString& solutionID)
{
    // The first solution with the id decides; later ones are not looked at.
    for (const Solution& solution : solutions) {
        if (solution.id != solutionID)
            continue;
        // A helpsWith that is present but empty still takes precedence over the tagline, and the
        // persona is then empty.
        const QString text = solution.bot && solution.bot->helpsWith ? *solution.bot->helpsWith : solution.tagline;
        if (text.isEmpty())
            return {};
        return u"You are " + solution.name + u". " + text;
    }
    return {};
}

// The Hermes profile folder: QUILLMAR_HERMES_PROFILE, the persona, the folder and its mount,
// the persona and model files. Awaits the catalog only when the extras carry no persona.
QCoro::Task<void> stageHermesProfile(const ContainerEnvironmentPorts& ports, const ContainerEnvironmentInput& input,
                                     const AgentEnvironment& extra, AgentEnvironment& environment,
                                     std::optional<QString>& mount)
{
    // The caller must have checked that the solution id is set and not empty; it is dereferenced
    // here without a test.
    const QString& solutionID = *input.solutionID;
    environment.insert(kBoxHermesProfileVar, solutionID);

    // A persona from the extras needs no flattening, because boxExtraEntries has already dropped
    // values with line breaks.
    QString persona = extra.value(kBoxHermesSoulVar);
    if (persona.isEmpty() && ports.catalog) {
        // This copy of the shared pointer keeps the catalog alive while the coroutine is
        // suspended.
        const std::shared_ptr<ICatalogMirror> catalog = ports.catalog;
        QList<Solution> solutions;
        try {
            solutions = co_await catalog->freshSnapshot();
        } catch (const std::exception& error) {
            // A failed read leaves the solution list empty, so the persona stays empty and the
            // launch goes on without one.
            qCWarning(lcRuntime).noquote() << u"spawn " + loggable(input.name)
                                                  + u": the catalog could not be read for the Hermes persona: "
                                                  + messageOf(error);
        }
        // Catalog text may span lines, and an env file value may not.
        persona = envOneLine(hermesCatalogPersona(solutions, solutionID));
    }
    if (!persona.isEmpty())
        environment.insert(kBoxHermesSoulVar, persona);

    // Tested after the catalog wait, not before it. Nothing below suspends, so the reference taken
    // next is used to the end without another test.
    if (!ports.hermes)
        co_return;
    IHermesHome& hermes = *ports.hermes;
    const std::optional<QString> profile = hermes.profileName(solutionID);
    const std::optional<QString> boxPath = hermes.containerProfilePath(solutionID);
    if (!profile || !boxPath)
        co_return;
    const QString hostFolder = ports.hermesProfilesDirectory + u'/' + *profile;
    // The checks run in order and the first that fails supplies the reason. The parent folder is
    // made and the profile name checked before the open, which happens inside the last condition:
    // on success that condition is false, folder holds the open folder and reason stays empty.
    std::optional<BoxFolder> folder;
    QString reason;
    if (ports.hermesProfilesDirectory.isEmpty())
        reason = QStringLiteral("no folder for Hermes profiles is known");
    else if (!QDir().mkpath(ports.hermesProfilesDirectory))
        reason = QStringLiteral("the folder for Hermes profiles could not be made");
    else if (!BoxFolder::isChildName(*profile))
        reason = QStringLiteral("the profile name is no folder name");
    else if (folder = BoxFolder::open(ports.hermesProfilesDirectory, *profile, BoxFolder::Create::yes); !folder)
        reason = QStringLiteral("it could not be made as a real folder");
    if (!folder) {
        // The box still starts: the profile and persona variables are already set, and only the
        // mount and the files in the folder are missing.
        qCCritical(lcRuntime).noquote() << u"spawn " + loggable(input.name) + u": couldn't create the Hermes home "
                                               + hostFolder + u" \u2014 booting with an ephemeral one: " + reason;
        co_return;
    }
    // The mount is set only once the folder is open, in the form "host folder:box path"; for
    // example, "/srv/p/ada" and "/home/p/ada" give "/srv/p/ada:/home/p/ada".
    mount = hostFolder + u':' + *boxPath;
    if (!persona.isEmpty())
        (void)hermes.writeSoul(persona, *folder);

    // With a local model URL in the environment, no default model is chosen and no model file is
    // written.
    if (environment.contains(sandbox::SandboxCredentials::localModelURLKey))
        co_return;
    // The extras are asked first so that a choice they imply wins over one drawn from the whole
    // environment.
    std::optional<HermesModelChoice> choice = hermes.defaultModel(extra);
    if (!choice)
        choice = hermes.defaultModel(environment);
    if (!choice)
        co_return;
    // A model named in the environment replaces the default choice's model but keeps its provider,
    // and is written with the forced flag. A value of blanks counts as no model.
    const QString pinned = text::trimmed(environment.value(kBoxHermesModelVar));
    if (!pinned.isEmpty())
        (void)hermes.writeConfig(choice->provider, pinned, HermesConfigForce::forced, *folder);
    else
        (void)hermes.writeConfig(choice->provider, choice->model, HermesConfigForce::no, *folder);
}

} // namespace

std::optional<BoxModelEndpoint> boxModelEndpoint(const QString& variable, const QString& value)
{
    QUrl url(text::trimmed(value), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    const int port = url.port(scheme == u"https" ? 443 : 80);
    // The comparisons below are made against the normalized spelling of the host, not the text the
    // user typed.
    const QString host = egress::EgressPolicy::normalizeHost(url.host());
    const std::optional<egress::IPAddress> address = egress::IPAddress::parse(host);
    // For IPv4 the first byte decides, so the whole 127.x.x.x range is loopback; for IPv6 only ::1
    // is.
    const bool loopback = host == u"localhost"
                          || (address && (address->family == egress::IPAddress::Family::v4 ? address->bytes.at(0) == 127
                                                                                           : host == u"::1"));
    if (loopback) {
        // The target is the address on this computer's side. IPv6 loopback is kept, since a server
        // listening there need not answer on 127.0.0.1.
        const QString target = host == u"::1" ? host : QStringLiteral("127.0.0.1");
        url.setHost(HostResources::kBoxModelHostName.toString());
        // The unchanged value travels along with the rewritten one, so that step 8 can tell
        // whether the variable still holds what was examined here.
        return BoxModelEndpoint{variable, value, url.toString(),
                                {HostResources::kBoxModelHostName.toString(), port, target}};
    }
    // Metadata addresses are excluded explicitly: being blocked by the policy would otherwise earn
    // them a grant.
    if (address && egress::EgressPolicy::isBlockedAddress(host) && !egress::EgressPolicy::isMetadataAddress(host))
        return BoxModelEndpoint{variable, value, value, {host, port, host}};
    return std::nullopt;
}

// For the paths "a.pdf" and "b.pdf" the list reads: knowledge, the output, --from, a.pdf, b.pdf,
// --ocr, auto, --embedder, auto, --ingested-at and the time. None when the clock's time cannot be
// written as text.
std::optional<QStringList> knowledgeIngestArguments(const QStringList& paths, const Clock& clock)
{
    const std::optional<QString> now = dates::iso8601SecondsString(clock.now());
    if (!now)
        return std::nullopt;
    QStringList arguments{QStringLiteral("knowledge"), kIngestOutput.toString(), QStringLiteral("--from")};
    arguments += paths;
    arguments += {QStringLiteral("--ocr"), QStringLiteral("auto"), QStringLiteral("--embedder"), QStringLiteral("auto"),
                  QStringLiteral("--ingested-at"), *now};
    return arguments;
}

// Both parameters are taken by value, so they live in the coroutine's frame and stay valid across
// its waits, whatever the caller does with its own copies.
QCoro::Task<ContainerEnvironment> buildContainerEnvironment(ContainerEnvironmentPorts ports,
                                                            ContainerEnvironmentInput input)
{
    ContainerEnvironment result;
    AgentEnvironment& environment = result.environment;
    const QString& name = input.name;
    if (!ports.launch)
        co_return result;
    // Later steps must read this filtered set and not input.extraEnvironment, or refused names and
    // multi-line values would reach the env file.
    const AgentEnvironment extra = boxExtraEntries(name, input.extraEnvironment);

    // 1. Only the model credentials of this computer's launch environment.
    const AgentEnvironment source = co_await ports.launch->workerLaunchEnvironment(extra);
    // The launch port can go away while the coroutine is suspended, so it is tested again after
    // waits before its next use.
    if (!ports.launch)
        co_return result;
    environment = sandbox::SandboxCredentials::environment(input.runtime, input.backend, source, ports.endpointURLs);
    // A box given none of its agent's keys because the keyring did not answer is told so in
    // its conversation, with the ways to a key; a key not stored at all is the agent's to say.
    const QStringList keyVariables = sandbox::SandboxCredentials::keyVariables(input.runtime, input.backend);
    // One non-empty key variable is enough; a variable that is present but empty does not count.
    const bool keyGiven = std::any_of(keyVariables.cbegin(), keyVariables.cend(), [&](const QString& variable) {
        return !environment.value(variable).isEmpty();
    });
    // A note left by an earlier launch under this name is taken away first, so that a box which
    // now has its key does not repeat the old trouble.
    RegistrationNotes& notes = ports.launch->registrationNotes();
    (void)notes.launchTrouble.take(name);
    if (const std::optional<QString> trouble = ports.launch->keyringTrouble(); trouble && !keyGiven)
        notes.launchTrouble.set(name, keyNotGivenText(*trouble));
    // The model servers this computer's native workers are pointed at reach the box too; the
    // launch environment holds the extra entries as well, and those are granted nothing.
    QList<BoxModelEndpoint> modelEndpoints;
    // Inside this loop, name is the variable's name and hides the box's name declared above.
    for (const QStringView name : kModelBaseURLVariables) {
        const QString variable = name.toString();
        // A variable supplied by the extras is skipped altogether, so it never becomes an endpoint
        // and step 8 cannot grant it.
        if (extra.contains(variable))
            continue;
        // Fills in a base URL that the credential selection left out. The local model URL is not
        // copied this way; it takes part below only if the selection already put it in the
        // environment.
        if (!environment.contains(variable) && name != u"QUILLMAR_LOCAL_MODEL_URL"
            && !text::trimmed(source.value(variable)).isEmpty())
            environment.insert(variable, source.value(variable));
        if (const auto found = environment.constFind(variable); found != environment.cend())
            if (std::optional<BoxModelEndpoint> endpoint = boxModelEndpoint(variable, *found))
                modelEndpoints.append(std::move(*endpoint));
    }

    // 2.
    if (input.runtime.toLower() == u"hermes" && input.solutionID && !input.solutionID->isEmpty())
        co_await stageHermesProfile(ports, input, extra, environment, result.profileMount);

    // 3.
    if (!ports.launch)
        co_return result;
    // The name tells which runtime's settings are wanted; they are merged before the extras, which
    // can therefore override them.
    const AgentEnvironment agent = co_await ports.launch->agentSpawnEnvironment(input.runtime);
    if (!ports.launch)
        co_return result;
    mergeEnvironment(environment, agent);

    // 4.
    for (auto entry = extra.cbegin(); entry != extra.cend(); ++entry) {
        // An empty extra does not erase a value set by an earlier step; a non-empty one replaces
        // it.
        if (!entry.value().isEmpty())
            environment.insert(entry.key(), entry.value());
    }

    // 5.
    if (input.installAtBoot) {
        // An empty list leaves its variable unset; otherwise the items are joined by spaces, so
        // "git" and "curl" become "git curl".
        const auto setList = [&](const char16_t* variable, const QStringList& list) {
            if (!list.isEmpty())
                environment.insert(QString::fromUtf16(variable), list.join(u' '));
        };
        setList(u"QUILLMAR_SETUP_APT", input.aptPackages);
        setList(u"QUILLMAR_SETUP_PIP", input.pipPackages);
        setList(u"QUILLMAR_SETUP_NPM", input.npmPackages);
        QStringList toolchains;
        for (const Toolchain& toolchain : input.toolchains)
            toolchains.append(toolchain.spec());
        setList(u"QUILLMAR_TOOLCHAINS", toolchains);
    }

    // 6-7.
    if (!environment.contains(QStringLiteral("HOST")))
        environment.insert(QStringLiteral("HOST"), QStringLiteral("0.0.0.0"));
    // Set without a test, unlike HOST, so it replaces an extra entry of the same name.
    environment.insert(QStringLiteral("QUILLMAR_CAPABILITY_URL"), input.ingestURL + u"/v1/host/capability");

    // 8. Only a model server of this computer's own settings is granted, and only while no
    // later step replaced its variable.
    if (ports.gateways) {
        QList<egress::PinnedEndpoint> pinned;
        QList<BoxModelEndpoint> granted;
        for (const BoxModelEndpoint& endpoint : std::as_const(modelEndpoints)) {
            // The agent's settings from step 3 may have replaced the variable since it was
            // examined. The grant was worked out for the old address, so it is dropped.
            if (environment.value(endpoint.variable) != endpoint.original)
                continue;
            granted.append(endpoint);
            // Two variables may point at the same server; it is pinned once, while both stay in
            // the granted list to be rewritten.
            if (!pinned.contains(endpoint.pinned))
                pinned.append(endpoint.pinned);
        }
        const QMap<QString, QString> proxy = ports.gateways->egressProxyEnvironment(name, input.engine, pinned);
        // The rewritten URLs go in only when the gateway returned proxy settings. Without them,
        // the variables keep their original addresses.
        if (!proxy.isEmpty()) {
            for (const BoxModelEndpoint& endpoint : std::as_const(granted))
                environment.insert(endpoint.variable, endpoint.value);
        }
        mergeEnvironment(environment, proxy);
    }

    // 9.
    const QList<Skill> skills =
        ports.skillPacks ? ports.skillPacks->skillsForStaging(input.skills, input.solutionID) : input.skills;
    QList<MCPServer> servers = input.mcpServers;
    // A connected server draws only its own sign-in's token variable, which its connector grants.
    MCPCredentialScopes scopes;
    // The shared pointer is copied so that the connectors outlive the wait for their servers.
    if (const std::shared_ptr<IConnectors> connectors = ports.connectors) {
        QSet<QString> given;
        // A server given with the input wins over a connected one with the same id: the connected
        // one is skipped and no scope is recorded for it.
        for (const MCPServer& server : input.mcpServers)
            given.insert(server.id);
        for (const MCPServer& server : co_await connectors->connectedServers()) {
            if (given.contains(server.id))
                continue;
            servers.append(server);
            scopes.insert(server.id, connectorScope(server));
        }
    }
    // With neither servers nor skills, the vault is not read and no workspace files are set.
    if (!servers.isEmpty() || !skills.isEmpty()) {
        if (ports.vault) {
            const std::shared_ptr<ICredentialVault> vault = ports.vault;
            try {
                // The token variables have to be merged before agentConfigFiles runs, because it
                // is handed this environment.
                mergeEnvironment(environment, co_await mcpOAuthHeaders(servers, environment, *vault));
            } catch (const std::exception& error) {
                // A failed read is not fatal: the files below are still built, without the
                // variables this call would have added.
                qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name)
                                                      + u": the MCP sign-in tokens could not be read: " + messageOf(error);
            }
            // Step 11 uses the launch port's registration notes without a further test, so the
            // port is checked here, after the last wait.
            if (!ports.launch)
                co_return result;
        }
        const AgentFileSet files = agentConfigFiles(input.runtime, servers, skills, environment, false, std::nullopt,
                                                    kWorkspacePlaceholder.toString(), scopes)
                                       .files;
        // Each file becomes one member of a JSON object, its path as the key and its text as the
        // value. JSON escapes the line feeds in the text, so files of many lines still fit in one
        // env value.
        if (!files.isEmpty()) {
            QJsonObject object;
            for (auto file = files.cbegin(); file != files.cend(); ++file)
                object.insert(file.key(), file.value());
            environment.insert(QStringLiteral("QUILLMAR_WORKSPACE_FILES"),
                               QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        }
    }

    // 10.
    if (ports.stageWorkflow)
        ports.stageWorkflow(name);

    // 11. The in-box knowledge ingest: in place of the agent for a rebuild, before it for
    // prebuild documents.
    const std::optional<QStringList> rebuild =
        input.rebuildSources && !input.rebuildSources->isEmpty() ? input.rebuildSources : std::nullopt;
    // An empty list is treated like an absent one, here and for the rebuild sources.
    const std::optional<QStringList> prebuild =
        input.prebuildDocuments && !input.prebuildDocuments->isEmpty() ? input.prebuildDocuments : std::nullopt;
    // A rebuild takes precedence when both lists are filled, and the prebuild documents are then
    // ignored. The prompt noted for this box is also discarded, since the ingest command runs in
    // the agent's place.
    if (rebuild) {
        environment.insert(QStringLiteral("QUILLMAR_RUNTIME_PARSER"), QStringLiteral("tool-progress"));
        environment.insert(QStringLiteral("QUILLMAR_RUNTIME_CMD"), kIngestCommand.toString());
        if (ports.noteDeterministicSpawn)
            ports.noteDeterministicSpawn(name);
        if (ports.clock) {
            if (const std::optional<QStringList> arguments = knowledgeIngestArguments(*rebuild, *ports.clock))
                environment.insert(QStringLiteral("QUILLMAR_RUNTIME_ARGS"),
                                   envCompactJSON(QJsonArray::fromStringList(*arguments)));
        }
        (void)ports.launch->registrationNotes().prompt.take(name);
    } else if (prebuild) {
        // Separate variables from the rebuild's leave the agent's own command untouched.
        environment.insert(QStringLiteral("QUILLMAR_PREBUILD_CMD"), kIngestCommand.toString());
        if (ports.clock) {
            if (const std::optional<QStringList> arguments = knowledgeIngestArguments(*prebuild, *ports.clock))
                environment.insert(QStringLiteral("QUILLMAR_PREBUILD_ARGS"),
                                   envCompactJSON(QJsonArray::fromStringList(*arguments)));
        }
    }

    // 12. As compact JSON, so that the gates stay one line of the env file.
    if (input.verifyGates) {
        // Valid JSON is written out again without layout: "{ \"a\":", a line break and "1 }"
        // become {"a":1}. Text that does not parse is passed on as it is if it is a single line;
        // otherwise it is left out with a warning, and the box starts without gates.
        QJsonParseError error{};
        const QJsonDocument gates = QJsonDocument::fromJson(input.verifyGates->toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && !gates.isNull())
            environment.insert(QStringLiteral("QUILLMAR_VERIFY_GATES"),
                               QString::fromUtf8(gates.toJson(QJsonDocument::Compact)));
        else if (!envHoldsLineBreak(*input.verifyGates))
            environment.insert(QStringLiteral("QUILLMAR_VERIFY_GATES"), *input.verifyGates);
        else
            qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name)
                                                  + u": QUILLMAR_VERIFY_GATES left out: it is no JSON and spans lines";
    }
    co_return result;
}

} // namespace quillmar::runtime
