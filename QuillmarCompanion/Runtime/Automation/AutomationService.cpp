/*
 * Carries a boxed automation run from its start to the report of its finished turn. A run waits in
 * two maps under its worker's name, one for its marks and one for the continuation the dispatch
 * sleeps on; the registration, a failed spawn and the time limit compete to take that
 * continuation, and the first one answers. Later, noteWorkerReply keeps a marked worker's last
 * reply, and finishAutomationTurn turns the adapter's output, the summary or that reply into a
 * result. It sets session variables from the result before telling the automation centre.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"

#include "QuillmarCompanion/Runtime/Support/FileStems.h"
#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/ISkillCatalog.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Support/SessionFacts.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/SessionVariableDirective.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace quillmar::runtime {

namespace {

// The pointer refers to an element of the given list, so it must not be used after the list
// changes, nor kept across a wait.
const Worker* findWorker(const QList<Worker>& workers, const WorkerID& id)
{
    for (const Worker& worker : workers) {
        if (worker.id == id)
            return &worker;
    }
    return nullptr;
}

// The output as JSON, or none when it is not valid JSON.
std::optional<JSONValue> decodedOutput(const QString& output)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    // The parser accepts an object or an array at the top, so whatever is not an object is passed
    // on as an array. Plain words such as "finished" give none.
    return JSONValue::fromQJsonValue(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
}

} // namespace

AutomationService::AutomationService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList AutomationService::unboundPorts() const
{
    return unboundNames(m_deps.fleet, m_deps.stores, m_deps.launch, m_deps.centre, m_deps.sandbox, m_deps.jobs,
                        m_deps.tasks, m_deps.ocr);
}

// Judges by the name's ending alone and does not open the file; the folder argument is unused.
// "scan.PDF" counts, ".pdf" does not because its dot is at index 0, and "scan." has nothing after
// the dot.
bool AutomationService::isOCRCandidate(const QString& name, const QString&)
{
    static const QSet<QString> kinds{QStringLiteral("pdf"),  QStringLiteral("png"),  QStringLiteral("jpg"),
                                     QStringLiteral("jpeg"), QStringLiteral("tiff"), QStringLiteral("tif"),
                                     QStringLiteral("bmp"),  QStringLiteral("gif"),  QStringLiteral("heic"),
                                     QStringLiteral("heif"), QStringLiteral("webp")};
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return false;
    return kinds.contains(name.mid(dot + 1).toLower());
}

QCoro::Task<void> AutomationService::ocrWithTimeLimit(QString folder, QStringList names, async::CancellationToken stop)
{
    // The recognition is told to stop at the limit or at the program's stop, whichever comes
    // first, and stops before its next file.
    const async::CancellationSource ending(stop);
    // The timer lives in this coroutine's frame, so it is still armed during the recognition and
    // goes away with the frame. Its callback holds a copy of the cancellation source.
    async::ClockTimer limit(m_deps.basics.clock);
    limit.start(kOCRLimit, [ending] { ending.cancel(); });
    // The shared pointer keeps the recogniser alive for the whole wait. The wait ends when the
    // recognition returns, not when the limit fires, so the limit works only as far as the
    // recogniser heeds the token.
    const std::shared_ptr<IHostOCR> ocr = m_deps.ocr.shared();
    QCoro::Task<void> recognition = ocr->recognizeFiles(std::move(folder), std::move(names), ending.token());
    co_await std::move(recognition);
}

// Has to happen before the worker registers, since takeAutomationRunMetadata finds the marks by
// this name. Recording the same name again replaces the earlier entry.
void AutomationService::recordPendingAutomation(const QString& name, PendingAutomationRun run)
{
    m_pendingRuns.insert(name, std::move(run));
}

void AutomationService::storeAutomationContinuation(const QString& name,
                                                    std::shared_ptr<AutomationSpawnContinuation> continuation)
{
    m_continuations.insert(name, std::move(continuation));
}

// Taking removes the entry, and this is what limits a run to one answer: a later caller gets a
// null pointer and stops.
std::shared_ptr<AutomationSpawnContinuation> AutomationService::takeAutomationContinuation(const QString& name)
{
    return m_continuations.take(name);
}

void AutomationService::installAutomationSpawn(std::shared_ptr<AutomationSpawnContinuation> continuation,
                                               Automation automation, QString name,
                                               std::shared_ptr<const QString> prompt,
                                               std::shared_ptr<const QStringList> stagedInputs,
                                               sandbox::ContainerEngine engine, QStringList mounts)
{
    // Stored at once, while the start is queued, so that the continuation is in place before
    // anything that could answer it runs.
    storeAutomationContinuation(name, std::move(continuation));
    // Queued, so that a start failing at once cannot answer the dispatch from inside its own
    // suspension.
    const QPointer<AutomationService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, automation = std::move(automation), name = std::move(name), prompt = std::move(prompt),
         stagedInputs = std::move(stagedInputs), engine, mounts = std::move(mounts)]() mutable {
            // The event loop may reach this call after other objects were torn down, so the weak
            // pointer is tested before the ports are touched.
            if (!self)
                return;
            async::LaunchedTasks& tasks = *self->m_deps.tasks;
            // The name is copied here, not moved, because the registration wait below needs it as
            // well.
            tasks.launch(QStringLiteral("automation spawn"),
                         self->spawnAutomationWorker(std::move(automation), name, std::move(prompt),
                                                     std::move(stagedInputs), engine, std::move(mounts)));
            // The limit runs alongside the start, so time spent starting the box counts towards
            // it. The token lets the end of the launched tasks cut the wait short.
            tasks.launch(QStringLiteral("automation registration wait"),
                         self->expireAutomationSpawn(name, tasks.token()));
        },
        Qt::QueuedConnection);
}

StringMap AutomationService::takeAutomationRunMetadata(const QString& name)
{
    // Taking a missing key would give a default-made run with empty ids, so its presence is tested
    // first. A name that was not recorded, or was already claimed, gets no marks.
    const std::optional<PendingAutomationRun> run =
        m_pendingRuns.contains(name) ? std::optional<PendingAutomationRun>(m_pendingRuns.take(name)) : std::nullopt;
    if (!run)
        return {};
    StringMap marks{{kAutomationIDKey.toString(), run->automationID}, {kRunIDKey.toString(), run->runID}};
    // The digest is there only when the dispatch wrote a plan file, so its absence means there is
    // none to compare with.
    if (run->planDigest)
        marks.insert(QStringLiteral("planDigest"), *run->planDigest);
    return marks;
}

// Called for a name nobody waits on, or after the time limit has already answered, this does
// nothing. No worker id means the registration did not lead to an attached worker, and the
// dispatch receives that as an error.
void AutomationService::answerAutomationRegistration(const QString& name, const std::optional<WorkerID>& worker)
{
    const std::shared_ptr<AutomationSpawnContinuation> continuation = takeAutomationContinuation(name);
    if (!continuation)
        return;
    if (worker)
        continuation->resume(*worker);
    else
        continuation->resume(AutomationEngineError::invalid(kNotAttached.toString()));
}

// Shared by the failed start and the expired wait, so whichever comes second finds no continuation
// and leaves without effect.
void AutomationService::failPendingSpawn(const QString& name, QStringView text)
{
    const std::shared_ptr<AutomationSpawnContinuation> continuation = takeAutomationContinuation(name);
    if (!continuation)
        return;
    // The marks go too, before the dispatch wakes, so a box that registers late is not marked as
    // serving a run already reported as failed.
    m_pendingRuns.remove(name);
    continuation->resume(AutomationEngineError::invalid(text.toString()));
}

// Gathers the skills, fills in the spawn request and asks the sandbox to start it. A true answer
// says only that the start succeeded; the waiting dispatch is answered by the registration.
QCoro::Task<void> AutomationService::spawnAutomationWorker(Automation automation, QString name,
                                                           std::shared_ptr<const QString> prompt,
                                                           std::shared_ptr<const QStringList> stagedInputs,
                                                           sandbox::ContainerEngine engine, QStringList mounts)
{
    const QPointer<AutomationService> self(this);
    const AutomationAction& action = automation.action;
    // Stays false when a step throws, so an exception and a refused start lead to the same failure
    // below.
    bool started = false;
    try {
        const QString jobID = action.jobID;
        const std::optional<Solution> solution = co_await m_deps.jobs->solutionOfJob(jobID);
        // When the service is gone its maps are gone too, so there is no continuation left here to
        // fail.
        if (!self)
            co_return;
        const QStringList skillIDs = solution ? solution->skillIDs : QStringList();
        const QList<Skill> catalog = co_await m_deps.launch->catalogSkills(skillIDs);
        if (!self)
            co_return;

        // The action's own skills first; a catalog skill only when its id is new.
        QList<Skill> skills = action.skills;
        // Own skills "a" and "b" with catalog skills "b" and "c" give "a", "b", "c": the action's
        // version of "b" wins and its skills keep their order.
        for (const Skill& skill : catalog) {
            const bool known = std::any_of(action.skills.cbegin(), action.skills.cend(),
                                           [&skill](const Skill& own) { return own.id == skill.id; });
            if (!known)
                skills.append(skill);
        }
        // Done after the merge, so the result skill is looked for among the action's skills and
        // the catalog's together.
        skills = ensureResultSkill(skills, m_deps.launch->builtInSkills());

        const WorkerRecipe& recipe = action.recipe;
        // The recipe gives the starting values, and the lines below set what belongs to this run,
        // so they have to follow it.
        SandboxedSpawn spawn = SandboxedSpawn::fromRecipe(name, recipe);
        spawn.engine = engine;
        spawn.skills = skills;
        spawn.mcpServers = action.mcpServers;
        spawn.solutionID = action.solutionID.isEmpty() ? std::nullopt : std::optional<QString>(action.solutionID);
        spawn.prompt = prompt ? std::optional<QString>(*prompt) : std::nullopt;
        spawn.stagedInputs = stagedInputs ? *stagedInputs : QStringList();
        spawn.extraMounts = mounts;
        // Only the recipe's id travels in the request. The automation and run ids wait in
        // m_pendingRuns and are fetched by name.
        spawn.metadata = StringMap{{kRecipeIDKey.toString(), recipe.id}};
        started = co_await m_deps.sandbox->spawnSandboxedWorker(std::move(spawn));
    } catch (const std::exception& error) {
        // The cause goes to the log alone; the run itself is failed with the fixed sentence of
        // kSpawnFailed.
        qCWarning(lcRuntime).noquote() << "spawn: the automation worker" << loggable(name)
                                       << "did not start:" << error.what();
    }
    if (!self || started)
        co_return;
    failPendingSpawn(name, kSpawnFailed);
}

// A registration does not cancel this wait. After a successful start it runs to its end, finds the
// continuation taken and changes nothing.
QCoro::Task<void> AutomationService::expireAutomationSpawn(QString name, async::CancellationToken stop)
{
    const QPointer<AutomationService> self(this);
    const Clock& clock = m_deps.basics.clock;
    try {
        // A stop request ends the sleep with an exception. Swallowing it lets the check below run,
        // so a dispatch still waiting gets its answer and is not left suspended.
        co_await async::sleepFor(clock, kRegistrationWait, std::move(stop));
    } catch (...) {
        // An interrupted wait checks all the same.
    }
    if (!self)
        co_return;
    failPendingSpawn(name, kNeverRegistered);
}

void AutomationService::noteWorkerReply(const WorkerID& worker, const QString& reply)
{
    if (!m_deps.fleet.isBound())
        return;
    const Worker* listed = findWorker(m_deps.fleet->directory().workers(), worker);
    // Replies are kept for workers that carry the automation mark, the latest replacing the one
    // before. A running worker that was given a task without having this mark has no reply stored,
    // so its result must come from its adapter or its summary.
    if (listed && listed->metadata && listed->metadata->contains(kAutomationIDKey.toString()))
        m_lastReply.insert(worker, reply);
}

namespace {

constexpr QStringView kResultOpening = u"```quillmar-result";

// The block that opens at `opening`: the body's start and the closing fence's index; none when
// the opening line holds more than the info string or the block is not closed.
std::optional<std::pair<qsizetype, qsizetype>> closedBlockAt(const QString& text, qsizetype opening)
{
    // In a text that begins with the opening, "{}" on the next line and then the fence, infoEnd
    // and lineEnd are both 18 and the closing newline is at 21.
    const qsizetype infoEnd = opening + kResultOpening.size();
    const qsizetype lineEnd = text.indexOf(u'\n', infoEnd);
    // Text after the info string, as in "quillmar-results", makes it a different block; spaces or
    // a carriage return before the line's end are accepted.
    if (lineEnd < 0 || !text.mid(infoEnd, lineEnd - infoEnd).trimmed().isEmpty())
        return std::nullopt;
    // The search starts at the opening line's own newline, not after it, so a fence directly on
    // the next line closes an empty block.
    const qsizetype closing = text.indexOf(QStringLiteral("\n```"), lineEnd);
    if (closing < 0)
        return std::nullopt;
    return std::pair{lineEnd, closing};
}

} // namespace

std::optional<QString> AutomationService::resultBlockOf(const QString& text)
{
    // The last opening decides. If that one is not closed the answer is none, even when a complete
    // block stands earlier in the text.
    const qsizetype opening = text.lastIndexOf(kResultOpening);
    if (opening < 0)
        return std::nullopt;
    const std::optional<std::pair<qsizetype, qsizetype>> block = closedBlockAt(text, opening);
    if (!block)
        return std::nullopt;
    const auto [lineEnd, closing] = *block;
    // An empty block has one newline serving both ends. The length below would then be -1, which
    // QString::mid reads as "to the end", so the case is answered here with an empty string, which
    // still counts as an output.
    if (closing == lineEnd)
        return QString();
    // For the 18 and 21 of the example above, this takes 2 characters from index 19: "{}".
    return text.mid(lineEnd + 1, closing - lineEnd - 1);
}

// Counts closed blocks only, so a stray opening in the worker's prose does not make its result
// look doubled.
qsizetype AutomationService::resultBlockCount(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype from = text.indexOf(kResultOpening); from >= 0; from = text.indexOf(kResultOpening, from)) {
        const std::optional<std::pair<qsizetype, qsizetype>> block = closedBlockAt(text, from);
        if (!block) {
            // Steps over the opening just examined; without it the next search would find the same
            // place again and the loop would not end.
            from += kResultOpening.size();
            continue;
        }
        // The 4 added below is the newline and the three backticks: a block that closes at 21
        // resumes the search at 25.
        ++count;
        // Past the closing fence, so a body's own lines are never read as an opening.
        from = block->second + 4;
    }
    return count;
}

// Settles on one output and decodes it. An empty result without a failure means the turn reported
// nothing in the expected form, which is not an error here.
AutomationService::TurnResult AutomationService::turnResult(std::optional<QString> adapterOutput,
                                                            const std::optional<QString>& summary,
                                                            const std::optional<QString>& reply,
                                                            const IAutomationCentre& centre)
{
    TurnResult result;
    result.output = std::move(adapterOutput);
    // What the adapter holds is used as it stands, without looking for a fence; the summary and
    // the reply are consulted only when there is none.
    if (!result.output) {
        // The turn's summary when it carries the block, else the whole last reply.
        const QString* text = nullptr;
        if (summary && resultBlockCount(*summary) > 0)
            text = &*summary;
        else if (reply)
            text = &*reply;
        // Two closed blocks leave it open which one is meant, so the turn is failed and neither is
        // used.
        if (text && resultBlockCount(*text) > 1) {
            result.failure = kDoubledResultBlock.toString();
            return result;
        }
        if (text)
            result.output = resultBlockOf(*text);
    }
    if (!result.output)
        return result;
    const QString& output = *result.output;
    // The centre decides whether the output is usable. Size is looked at only after a refusal, to
    // pick the sentence that explains it.
    result.structured = centre.structuredOutput(output);
    if (!result.structured) {
        // The first test is cheap and sufficient when true, since a UTF-16 unit needs at least one
        // byte in UTF-8. The second catches text within the limit by units but not by bytes, as
        // with accented letters.
        const bool oversized = output.size() > kMaxOutputBytes || output.toUtf8().size() > kMaxOutputBytes;
        result.failure = (oversized ? kOversizedResultBlock : kInvalidResultBlock).toString();
        // Clearing the output keeps a refused result from setting session variables in
        // finishAutomationTurn. The reference above dangles from here on.
        result.output.reset();
    }
    return result;
}

// True only when every sign agrees: the turn succeeded, no output was found, the worker is listed
// under a deterministic spawn name, its summary is empty or a stock phrase, and its outbox holds
// no files.
bool AutomationService::automationWorkerProducedNothing(const WorkerID& workerID, bool success,
                                                        const std::optional<QString>& summary,
                                                        const std::optional<QString>& pendingOutput) const
{
    if (!success || pendingOutput)
        return false;
    const WorkerDirectory& directory = m_deps.fleet->directory();
    const Worker* worker = findWorker(directory.workers(), workerID);
    if (!worker)
        return false;
    if (!m_deps.sandbox->deterministicSpawnNames().contains(worker->name))
        return false;
    static const QStringList kNoReply{QString(), QStringLiteral("completed."), QStringLiteral("done"),
                                      QStringLiteral("done.")};
    // A missing summary counts as an empty one. " Done. " is trimmed and lower-cased to "done."
    // and matches, while "done with two files" says something and does not.
    if (!kNoReply.contains(summary.value_or(QString()).trimmed().toLower()))
        return false;
    const auto outbox = directory.outboxByID().constFind(workerID);
    // A worker without a known outbox cannot have left files, so the earlier signs decide.
    if (outbox == directory.outboxByID().constEnd())
        return true;
    return fileStems(*outbox).isEmpty();
}

// Stores the variables an output declares in the worker's session, then passes the changed session
// to the fleet's registry. Output without directives, or a worker without a session, ends it
// quietly and the turn goes on.
QCoro::Task<void> AutomationService::applySessionVariables(WorkerID workerID, QString output)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    const Worker* worker = findWorker(m_deps.fleet->directory().workers(), workerID);
    const std::optional<WorkSessionID> sessionID = worker ? worker->sessionID() : std::nullopt;
    if (!sessionID)
        co_return;
    if (output.size() > kMaxOutputBytes || output.toUtf8().size() > kMaxOutputBytes) {
        qCInfo(lcRuntime).noquote() << "automation: the output of" << workerID.description() << "is over"
                                    << kMaxOutputBytes << "bytes; no session variables taken from it";
        co_return;
    }
    const std::optional<JSONValue> decoded = decodedOutput(output);
    if (!decoded)
        co_return;
    QList<std::pair<QString, QString>> pairs;
    qsizetype dropped = 0;
    for (const SessionVariableDirective& directive : SessionVariableDirective::parse(decoded)) {
        // The count is of pairs kept so far, so an overlong directive is dropped without using up
        // a place and a shorter one after it can still be taken.
        if (pairs.size() >= kMaxVariables || directive.key.toUtf8().size() > kMaxVariableBytes
            || directive.value.toUtf8().size() > kMaxVariableBytes) {
            ++dropped;
            continue;
        }
        pairs.append({directive.key, directive.value});
    }
    if (dropped > 0)
        qCInfo(lcRuntime).noquote() << "automation: dropped" << dropped << "session variables of"
                                    << workerID.description() << "(at most" << kMaxVariables << "of at most"
                                    << kMaxVariableBytes << "bytes each)";
    if (pairs.isEmpty())
        co_return;
    const std::optional<WorkSession> session =
        manager->setSessionVariables(pairs, *sessionID, m_deps.basics.clock.now());
    // Without a session handed back there are no new facts to push, so the registry is left alone.
    if (!session)
        co_return;
    // The closure owns a copy of the session, so it does not depend on this frame's optional when
    // the registry applies the change.
    const WorkSession changed = *session;
    const IFleet::RegistryChange change = [changed](registry::WorkerRegistry& registry) {
        return pushSessionFacts(changed, registry);
    };
    co_await m_deps.fleet->updateRegistry(true, change);
}

// Works out what a finished turn produced and reports it to the centre. The order matters: the
// result is settled first, then variables are set and files collected, then the worker leaves the
// in-flight set, and the engine hears of it last.
QCoro::Task<void> AutomationService::finishAutomationTurn(WorkerID workerID, bool success,
                                                          std::optional<QString> summary,
                                                          std::optional<bool> retryable)
{
    const QPointer<AutomationService> self(this);
    try {
        const Worker* worker = findWorker(m_deps.fleet->directory().workers(), workerID);
        const bool marked = worker && worker->metadata && worker->metadata->contains(kAutomationIDKey.toString());
        // Either sign is enough: a worker without the mark still counts while the centre lists it
        // as in flight. Turns of other workers end here.
        if (!marked && !m_deps.centre->inFlightAutomationWorkers().contains(workerID))
            co_return;
        const QString said = summary.value_or(QString());
        // These messages tell of setup, not of the task. Leaving before anything is taken keeps
        // the stored output, the reply and the in-flight entry for the turn that does the work.
        if (said.startsWith(u"Toolchain ready") || said.startsWith(u"Some tools failed to install"))
            co_return;

        // The output the worker left with its adapter (or, behind the ingest gateway, sent in
        // its result frame) comes first.
        std::optional<QString> adapterOutput;
        const IFleet::Adapters& adapters = m_deps.fleet->adapters();
        // Taking empties the adapter's slot, so one output is not reported for two turns.
        if (const auto attached = adapters.constFind(workerID); attached != adapters.constEnd())
            adapterOutput = takePendingAutomationOutput(attached->adapter.get());
        // A worker without an output of its adapter's reports its result in its final text:
        // the turn's summary, or else its last reply, whole.
        const std::optional<QString> reply =
            m_lastReply.contains(workerID) ? std::optional<QString>(m_lastReply.take(workerID)) : std::nullopt;
        // The stored reply has been taken by now even if the adapter's output wins, so it cannot
        // pass for the next turn's result.
        IAutomationCentre& centre = *m_deps.centre;
        TurnResult result = turnResult(std::move(adapterOutput), summary, reply, centre);
        // Only a result that counts sets anything.
        if (result.output && m_deps.stores->sessions()) {
            const QString text = *result.output;
            // The variables are in place before workerFinished is called, so work the engine
            // starts in response finds them set.
            co_await applySessionVariables(workerID, text);
            if (!self)
                co_return;
        }
        // A refused result is left out: the worker did produce something, and the failure already
        // says what was wrong with it.
        const bool producedNothing =
            !result.failure && automationWorkerProducedNothing(workerID, success, summary, result.output);

        // A workflow agent step's files reach the run's next command steps before they start.
        const WorkerDirectory::Folders& outboxes = m_deps.fleet->directory().outboxByID();
        if (const auto outbox = outboxes.constFind(workerID); outbox != outboxes.constEnd())
            centre.collectStepOutput(workerID, *outbox);
        // Done before the engine check, so the worker does not stay in flight when there is no
        // engine to tell.
        centre.removeInFlightAutomationWorker(workerID);
        if (!centre.hasEngine())
            co_return;
        // The finished step tells what the worker said, whichever agent it was.
        QString told = said;
        // A blank summary gives way to the reply, cut to kSummaryLimit characters; a summary with
        // text is passed on whole.
        if (told.trimmed().isEmpty() && reply)
            told = text::prefixCharacters(*reply, kSummaryLimit);
        // A refused result overrides the worker's own success. A successful turn with two result
        // blocks is reported as failed, with that sentence as its summary, no structured output
        // and retryable false; otherwise the given values pass through.
        IAutomationCentre::WorkerTurnEnd turnEnd{
            .workerID = workerID,
            .success = success && !result.failure,
            .summary = result.failure ? *result.failure : told,
            .structuredOutput = result.failure ? std::nullopt : result.structured,
            .retryable = result.failure ? std::optional(false) : retryable,
            .producedNothing = producedNothing,
        };
        co_await centre.workerFinished(std::move(turnEnd));
    } catch (const std::exception& error) {
        // An error from any step above ends the report here with a warning and does not reach
        // whoever awaits this task.
        qCWarning(lcRuntime).noquote() << "automation: the turn end of" << workerID.description()
                                       << "was not reported:" << error.what();
    }
}

} // namespace quillmar::runtime

#include "moc_AutomationService.cpp"
