// The launch notes of a remote worker not registered yet, filed under its name's key.

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"

#include "models/Workers/Worker.h"

namespace quillmar::runtime {

void LaunchService::notePendingRemoteLaunch(const QString& workerName, const PendingRemoteLaunch& launch)
{
    const QString key = Worker::nameSlug(workerName);
    // Merges with what is already filed: value() gives an empty hint for a new key, and only the
    // fields this launch carries are overwritten. A note with just a session ID followed by one
    // with just a title leaves a hint holding both.
    if (launch.sessionID || launch.sessionTitle) {
        PendingSessionHint hint = m_sessionHints->value(key);
        if (launch.sessionID)
            hint.sessionID = launch.sessionID;
        if (launch.sessionTitle)
            hint.name = launch.sessionTitle;
        m_sessionHints.edit([&](SessionHintsByName& byName) { byName.insert(key, hint); });
    }
    if (launch.intentText)
        m_intents.edit([&](IntentsByName& byName) { byName.insert(key, *launch.intentText); });
    // Written on each call, so the latest intent replaces the earlier one, while a launch without
    // intentText leaves an older text filed under the same key.
    m_launchHints.edit([&](LaunchHintsByName& byName) { byName.insert(key, launch.intent); });
}

void LaunchService::notePendingRuntimeHost(const QString& workerName, const QString& hostID)
{
    m_registrationNotes.runtimeHost.set(workerName, hostID);
}

void LaunchService::notePendingRuntime(const QString& workerName, const QString& runtime)
{
    m_registrationNotes.runtime.set(workerName, runtime);
}

void LaunchService::notePendingHostRecord(const QString& workerName, const StringMap& record)
{
    m_registrationNotes.hostRecord.set(workerName, record);
}

void LaunchService::notePendingPrompt(const QString& workerName, const std::optional<QString>& prompt)
{
    // No prompt means that an earlier one is withdrawn, not kept: the note is taken and dropped.
    if (prompt)
        m_registrationNotes.prompt.set(workerName, *prompt);
    else
        (void)m_registrationNotes.prompt.take(workerName);
}

void LaunchService::forgetPendingRemoteLaunch(const QString& workerName)
{
    // Only the first three notes are keyed here by slug; the registration notes are handed the
    // plain name, just as when they were set.
    const QString key = Worker::nameSlug(workerName);
    (void)takeNote(m_sessionHints, key);
    (void)takeNote(m_intents, key);
    (void)takeNote(m_launchHints, key);
    (void)m_registrationNotes.runtimeHost.take(workerName);
    (void)m_registrationNotes.hostRecord.take(workerName);
    (void)m_registrationNotes.runtime.take(workerName);
    (void)m_registrationNotes.prompt.take(workerName);
}

} // namespace quillmar::runtime
