/*
 * Composes a sandboxed worker's first prompt and leaves it, with the launch's other entries, in
 * the launch notes. Entries known up front are written before anything is awaited; the prompt
 * grows in one local value and is stored near the end, once a possible squad briefing has been put
 * in front. The notebook instruction is read on the host but names the path the box sees. Setters
 * take the worker's plain name, while maps edited directly are keyed by its slug, so new code must
 * keep the two apart.
 */
#include "QuillmarCompanion/Runtime/Sandbox/PendingLaunchState.h"

#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"

#include "QuillmarCore/Sessions/SessionNotepad.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/Jobs/JobContract.h"
#include "models/Workers/Worker.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace quillmar::runtime {

namespace {

namespace pendingNotepad = sessions::SessionNotepad;

// The most bytes of a notebook read; a larger one counts as unreadable.
constexpr qint64 kPendingNotebookMaxBytes = qint64(16) * 1024 * 1024;

const QString kPendingPartSeparator = QStringLiteral("\n\n");
// The rule between the blank lines shows the lead where its briefing ends and the goal begins.
const QString kPendingBriefingSeparator = QStringLiteral("\n\n---\n\n");

// The notebook's instruction for the box: the returning-run one when the work folder holds a
// readable UTF-8 notebook that is not blank (shortened first when over the limit), else the
// first-run one. Everything is reached through the box folder: a link at "work" or at the
// notebook counts as no notebook and is never written through.
QString pendingNotebookInstruction(const workspaces::SessionWorkspace& workspace, const QString& name)
{
    const QString boxPath = kBoxNotebookPath.toString();
    const QString file = pendingNotepad::fileName.toString();
    const std::optional<BoxFolder> work = BoxFolder::open(workspace.root, QStringLiteral("work"));
    if (!work)
        return pendingNotepad::firstRunInstruction(boxPath);
    // Nothing comes back for a notebook over the byte limit as well as for one that can't be read,
    // so both end as a first run.
    const std::optional<QByteArray> bytes = work->readFile(file, kPendingNotebookMaxBytes);
    if (!bytes)
        return pendingNotepad::firstRunInstruction(boxPath);
    // Stateless makes a sequence cut off at the end of the file an error instead of a state kept
    // for a next chunk. Decoding happens when the result is turned into a QString, so `text` must
    // have that type and be set before `hasError` is asked.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name)
                                              + u": the job notebook is not UTF-8 text; the worker starts as on a first run";
        return pendingNotepad::firstRunInstruction(boxPath);
    }
    // The normalized text serves only as the blank test; the shortening below works on the text as
    // read.
    if (!pendingNotepad::normalized(text))
        return pendingNotepad::firstRunInstruction(boxPath);
    // A failed write is only logged: the worker still gets the returning-run instruction and finds
    // the notebook at its old length.
    if (const std::optional<QString> shortened = pendingNotepad::trimmedToLimit(text, pendingNotepad::characterLimit)) {
        if (!work->writeFile(file, shortened->toUtf8(), BoxFolder::Write::atomic))
            qCInfo(lcRuntime).noquote() << u"spawn " + loggable(name)
                                               + u": the shortened job notebook couldn't be written back";
    }
    return pendingNotepad::returningRunInstruction(boxPath);
}

// The text, then the addition: joined by two line feeds when the text is not empty.
QString pendingJoined(const std::optional<QString>& text, const QString& addition)
{
    // An absent or empty text gives the addition alone, so a prompt never opens with blank lines.
    // A text of spaces is not empty and is kept in front.
    if (text && !text->isEmpty())
        return *text + kPendingPartSeparator + addition;
    return addition;
}

} // namespace

QString inputFilesNote(const QStringList& stagedNames)
{
    return u"Your input files are in " + kBoxInboxPath + u"/ (" + stagedNames.join(u", ")
           + u"). Write your deliverables to " + kBoxOutboxPath
           + u"/. Both are outside your working directory \u2014 use the absolute paths.";
}

std::optional<QString> mountHostFolder(const QStringList& mounts, QStringView boxPath)
{
    // The colon belongs to the suffix, so a box path such as "/data/app/inbox" does not match
    // "/app/inbox". Matching from the end also leaves colons in the host part alone:
    // "C:/in:/app/inbox" loses its last 11 characters and gives "C:/in".
    const QString suffix = u':' + boxPath;
    for (const QString& mount : mounts) {
        if (!mount.endsWith(suffix))
            continue;
        const QString host = mount.chopped(suffix.size());
        // The first match decides; a later mount of the same box path is not tried.
        if (host.isEmpty())
            return std::nullopt;
        return host;
    }
    return std::nullopt;
}


// Ports and input are taken by value, so they live in the coroutine's frame across the waits. What
// is borrowed from the launch port does not: after each await the port is tested again before use,
// and a new await needs the same test.
QCoro::Task<void> recordPendingLaunchState(PendingLaunchPorts ports, PendingLaunchInput input)
{
    ILaunchNotes* launch = ports.launch ? &*ports.launch : nullptr;
    if (!launch)
        co_return;
    const QString& name = input.name;
    const QString key = Worker::nameSlug(name);

    // 1. The host folders behind the box's inbox and outbox.
    if (const std::optional<QString> inbox = mountHostFolder(input.readWriteMounts, kBoxInboxPath))
        launch->setPendingInbox(name, *inbox);
    if (const std::optional<QString> outbox = mountHostFolder(input.readWriteMounts, kBoxOutboxPath))
        launch->setPendingOutbox(name, *outbox);
    // 2-4.
    RegistrationNotes& notes = launch->registrationNotes();
    if (input.solutionID)
        notes.solution.set(name, *input.solutionID);
    if (!input.spawnMetadata.isEmpty())
        notes.spawnMetadata.set(name, input.spawnMetadata);
    if (!input.runtime.isEmpty())
        notes.runtime.set(name, input.runtime);
    if (input.launchIntent)
        launch->editPendingLaunchHintByName(
            [&](ILaunchNotes::LaunchHintsByName& byName) { byName.insert(key, *input.launchIntent); });
    // 5. Only the intent is trimmed; the prompt keeps the launch prompt as given.
    if (input.launchPrompt) {
        // A prompt of "  Fix it " is noted as the intent "Fix it". One of spaces alone leaves no
        // intent, yet still counts as a prompt further down.
        const QString intent = text::trimmed(*input.launchPrompt);
        if (!intent.isEmpty())
            launch->editPendingIntentByName([&](ILaunchNotes::IntentsByName& byName) { byName.insert(key, intent); });
    }

    // 6. The launch prompt and the input-files note.
    std::optional<QString> prompt = input.launchPrompt;
    // Without a launch prompt the note becomes the whole prompt, so a worker given only files
    // still has something to start from.
    if (!input.stagedNames.isEmpty())
        prompt = pendingJoined(input.launchPrompt, inputFilesNote(input.stagedNames));

    // 7. The job notebook's instruction.
    if (input.workspace)
        prompt = pendingJoined(prompt, pendingNotebookInstruction(*input.workspace, name));

    // 8. A squad's lead opens with its briefing; the composed text follows as the goal.
    if (input.launchIntent && input.launchIntent->contractID && !input.launchIntent->contractID->isEmpty()
        && ports.catalog && ports.squads) {
        // A lookup that throws leaves this empty, and the launch goes on without a briefing.
        std::optional<JobContract> contract;
        try {
            contract = co_await ports.catalog->jobContract(*input.launchIntent->contractID);
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name)
                                                  + u": the job contract could not be read: " + messageOf(error);
        }
        // The launch notes may have gone away during the wait. There is then nowhere to store the
        // prompt, so the step ends quietly.
        if (!ports.launch)
            co_return;
        if (contract && contract->squad) {
            // The goal is the whole text composed so far, input-files note and notebook
            // instruction included, not just the launch prompt.
            const std::optional<QString> goal = prompt ? std::optional<QString>(text::trimmed(*prompt)) : std::nullopt;
            // The wish is read from the launch intent's own metadata, not from
            // `input.spawnMetadata`; without the entry no number is passed on.
            std::optional<qint64> requested;
            const auto concurrency =
                input.launchIntent->spawnMetadata.constFind(SessionSquadKey::concurrency.toString());
            if (concurrency != input.launchIntent->spawnMetadata.cend())
                requested = strictDecimal(*concurrency);
            const std::shared_ptr<ISquads> squads = ports.squads;
            // If measuring throws, the briefing is still asked for, with this default record.
            SquadCapacityRecord capacity;
            try {
                capacity = co_await squads->squadCapacity(*contract->squad, input.sessionID, requested);
            } catch (const std::exception& error) {
                qCWarning(lcRuntime).noquote() << u"spawn " + loggable(name)
                                                      + u": the crew bound could not be measured: " + messageOf(error);
            }
            if (!ports.launch)
                co_return;
            // Without a briefing the prompt stays as composed, untrimmed.
            if (const std::optional<QString> briefing =
                    squads->leadBriefing(*contract->squad, goal.value_or(QString()), SquadLeadMode::sharedFolder, capacity)) {
                QString first = *briefing;
                if (goal && !goal->isEmpty())
                    first += kPendingBriefingSeparator + *goal;
                prompt = std::move(first);
            }
        }
        // The pointer from before the waits is not reused; it is taken again from the port, which
        // has passed its test on each path that gets here.
        launch = &*ports.launch;
    }

    // 9-11.
    RegistrationNotes& after = launch->registrationNotes();
    if (prompt && !prompt->isEmpty())
        after.prompt.set(name, *prompt);
    if (!input.stagedNames.isEmpty())
        launch->editPendingInboxNamesByName(
            [&](ILaunchNotes::InboxNamesByName& byName) { byName.insert(key, input.stagedNames); });
    // A display name equal to the worker's name adds nothing and is not noted.
    if (input.displayName && *input.displayName != name)
        after.displayName.set(name, *input.displayName);
}

} // namespace quillmar::runtime
