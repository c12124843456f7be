// What a remote worker's registration binds it with, filed while its container boots: the
// launch notes under its name, and its first prompt (a crew lead's brief for a crew contract).

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/Jobs/JobContract.h"

#include <QPointer>

namespace quillmar::runtime {

// The registration sends it as the worker's first prompt.
void RemoteCloudService::setPendingPrompt(const QString& workerName, QString prompt)
{
    if (m_deps.launchNotes.isBound())
        m_deps.launchNotes->notePendingPrompt(workerName, prompt);
    m_pendingPrompts.edit([&](QHash<QString, QString>& byName) { byName.insert(workerName, std::move(prompt)); });
}

void RemoteCloudService::removePendingPrompt(const QString& workerName)
{
    if (m_deps.launchNotes.isBound())
        m_deps.launchNotes->notePendingPrompt(workerName, std::nullopt);
    if (m_pendingPrompts->contains(workerName))
        m_pendingPrompts.edit([&](QHash<QString, QString>& byName) { byName.remove(workerName); });
}

QCoro::Task<void> RemoteCloudService::recordPendingRemoteLaunch(std::optional<LaunchIntent> intent, QString workerName,
                                                                std::optional<QString> prompt)
{
    if (!intent)
        co_return;
    const QPointer<RemoteCloudService> self(this);
    const QString goal = prompt ? text::trimmed(*prompt) : QString();

    if (intent->contractID && !intent->contractID->isEmpty()) {
        std::optional<JobContract> contract;
        if (const std::shared_ptr<ICatalogMirror> catalog = m_deps.catalog ? m_deps.catalog() : nullptr) {
            try {
                contract = co_await catalog->jobContract(*intent->contractID);
            } catch (const std::exception& error) {
                qCWarning(lcRuntime).noquote() << u"remote: the job contract of " + loggable(workerName)
                                                      + u" could not be read: " + messageOf(error);
            }
            if (!self)
                co_return;
        }
        if (contract && contract->squad) {
            const std::shared_ptr<ICrewCapacity> crew = m_crew;
            const std::optional<QString> brief = co_await crew->leadBrief(*contract->squad, goal, *intent);
            if (!self)
                co_return;
            if (brief) {
                QString first = *brief;
                if (!goal.isEmpty())
                    first += u"\n\n---\n\n" + goal;
                setPendingPrompt(workerName, std::move(first));
            }
        }
    }

    PendingRemoteLaunch launch;
    launch.sessionID = intent->sessionID;
    // The solution's display name titles a fresh session, unless it only repeats the name.
    if (intent->solutionDisplayName && *intent->solutionDisplayName != workerName)
        launch.sessionTitle = intent->solutionDisplayName;
    if (!goal.isEmpty())
        launch.intentText = goal;
    launch.intent = *intent;
    // An empty solution id is none: the launch intent carries the solution to the registration.
    if (launch.intent.solutionID && launch.intent.solutionID->isEmpty())
        launch.intent.solutionID = std::nullopt;
    m_deps.launchNotes->notePendingRemoteLaunch(workerName, launch);
}

void RemoteCloudService::forgetPendingRemoteLaunch(const QString& workerName)
{
    m_deps.launchNotes->forgetPendingRemoteLaunch(workerName);
}

void RemoteCloudService::notePendingRuntimeHost(const QString& workerName, const QString& hostID)
{
    m_deps.launchNotes->notePendingRuntimeHost(workerName, hostID);
}

void RemoteCloudService::notePendingRuntime(const QString& workerName, const QString& runtime)
{
    m_deps.launchNotes->notePendingRuntime(workerName, runtime);
}

} // namespace quillmar::runtime
