// The agent keys of a box started on a host through its tunnel: what it was given them from,
// kept at its start, and the keys stored now handed to it over its ingest channel when they
// changed since, as a box on this computer is handed them.
//
// Where it is stricter than the plain recipe:
// - only a keyed digest of the keys' values is kept, never the values;
// - a keyring that did not answer hands nothing (it reads as every stored key removed);
// - no key value reaches a log line.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include "adapters/Ingest/ExternalWorkerHandle.h"
#include "adapters/Sandbox/SandboxCredentials.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Foundation/Error.h"
#include "models/Workers/Worker.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>

#include <exception>

namespace quillmar::runtime {

namespace {

// The key variables a box of the recipe's agent is handed.
QStringList hostBoxKeyVariables(const WorkerRecipe& recipe)
{
    QStringList variables = sandbox::SandboxCredentials::keyVariables(recipe.runtime, recipe.backend);
    // Where the agent's Anthropic-compatible endpoint is another provider's, its key goes there.
    if (!variables.contains(u"ANTHROPIC_AUTH_TOKEN"))
        variables.append(QStringLiteral("ANTHROPIC_AUTH_TOKEN"));
    return variables;
}

// A digest of the non-empty values of `variables` in `environment`, keyed by a secret drawn
// once per process and never written anywhere.
QByteArray hostBoxKeysPrint(const QStringList& variables, const StringMap& environment)
{
    static const QByteArray digestKey = [] {
        QByteArray bytes(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        return bytes;
    }();
    QMessageAuthenticationCode digest(QCryptographicHash::Sha256, digestKey);
    QStringList sorted = variables;
    sorted.sort();
    for (const QString& variable : std::as_const(sorted)) {
        const QString value = environment.value(variable);
        if (value.isEmpty())
            continue;
        const QByteArray name = variable.toUtf8();
        const QByteArray bytes = value.toUtf8();
        // Lengths first, so no two maps run together into the same bytes.
        digest.addData(QByteArray::number(name.size()) + ':' + name + QByteArray::number(bytes.size()) + ':');
        digest.addData(bytes);
    }
    return digest.result();
}

bool isRemotePlacement(const Worker& worker)
{
    const std::optional<QString> backend = worker.backend();
    return backend && backend->startsWith(u"remote");
}

} // namespace

void RemoteCloudService::noteHostBoxKeys(const QString& name, const WorkerRecipe& recipe, const StringMap& credentials,
                                         const StringMap& environment)
{
    const QStringList variables = hostBoxKeyVariables(recipe);
    HostBoxKeys keys{.recipe = recipe, .credentials = credentials, .given = {},
                     .print = hostBoxKeysPrint(variables, environment)};
    for (const QString& variable : variables) {
        keys.credentials.remove(variable);
        if (!environment.value(variable).isEmpty())
            keys.given.append(variable);
    }
    m_hostBoxKeys.insert(name, std::move(keys));
}

bool RemoteCloudService::startsAgainWithSavedKeys(const WorkerID& worker) const
{
    if (!m_deps.fleet.isBound())
        return false;
    for (const Worker& listed : m_deps.fleet->directory().workers()) {
        if (listed.id != worker)
            continue;
        if (!isRemotePlacement(listed))
            return false;
        const auto found = m_hostBoxKeys.constFind(listed.containerName());
        if (found == m_hostBoxKeys.cend())
            return false;
        // Still the agent its box started with: a switch of agents since handed it keys of its own.
        const std::optional<AgentOption> option = AgentCatalog::option(found->recipe.runtime, found->recipe.backend);
        return option && option->provider == listed.provider;
    }
    return false;
}

QCoro::Task<bool> RemoteCloudService::restartIfKeysChanged(WorkerID workerID)
{
    const QPointer<RemoteCloudService> self(this);
    if (!startsAgainWithSavedKeys(workerID) || !m_deps.spawnSteps.isBound())
        co_return false;
    QString name;
    for (const Worker& listed : m_deps.fleet->directory().workers()) {
        if (listed.id == workerID)
            name = listed.containerName();
    }
    const HostBoxKeys keys = m_hostBoxKeys.value(name);
    // The environment a start of the same recipe would build now: the keys stored now.
    const std::shared_ptr<IRemoteSpawnSteps> steps = m_deps.spawnSteps.shared();
    RemoteEnvironmentRequest request;
    request.workerName = name;
    request.recipe = keys.recipe;
    request.credentials = keys.credentials;
    const StringMap environment = co_await steps->remoteWorkerEnvironment(std::move(request));
    if (!self)
        co_return false;
    // A keyring that did not answer gave no keys: the box keeps the ones it has.
    if (m_deps.vault.isBound() && m_deps.vault.shared()->keyringTrouble()) {
        qCInfo(lcRuntime).noquote() << u"spawn remote " + loggable(name)
                + u": the keyring did not answer; its agent keeps the keys it has";
        co_return false;
    }
    const QStringList variables = hostBoxKeyVariables(keys.recipe);
    const QByteArray print = hostBoxKeysPrint(variables, environment);
    if (print == keys.print)
        co_return false;
    // The key variables alone: the box reaches its model servers by the names its start gave
    // it. A key the box was given and the keyring no longer holds goes blank.
    QMap<QString, QString> handed;
    for (const QString& variable : variables) {
        const QString value = environment.value(variable);
        if (!value.isEmpty())
            handed.insert(variable, value);
        else if (keys.given.contains(variable))
            handed.insert(variable, QString());
    }
    const auto attached = m_deps.fleet->adapters().constFind(workerID);
    if (attached == m_deps.fleet->adapters().cend() || !attached->adapter)
        co_return false;
    const auto handle = std::dynamic_pointer_cast<ingest::ExternalWorkerHandle>(attached->adapter->agent());
    if (!handle)
        co_return false;
    try {
        // The same agent, no files and no brief: the box stops its agent and starts it again
        // with these keys at its next prompt.
        handle->swapRuntime(keys.recipe.runtime, handed, {}, QString(), false);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"spawn remote " + loggable(name)
                + u": the keys stored now could not be handed to its box: "
                + removal::cleanNote(messageOf(error).trimmed());
        co_return false;
    }
    if (const auto entry = m_hostBoxKeys.find(name); entry != m_hostBoxKeys.end()) {
        entry->print = print;
        entry->given.clear();
        for (auto key = handed.cbegin(); key != handed.cend(); ++key) {
            if (!key.value().isEmpty())
                entry->given.append(key.key());
        }
    }
    qCInfo(lcRuntime).noquote() << u"spawn remote " + loggable(name)
            + u": the stored keys changed since its box on its host started; its agent starts again with the keys "
              u"stored now";
    co_return true;
}

} // namespace quillmar::runtime
