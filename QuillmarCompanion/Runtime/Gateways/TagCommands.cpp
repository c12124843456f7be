// The "/tag" chat commands of tagged sessions: the fleet list, and the verbs a session's agent
// performs against its worker and that worker's case (talk to the phone, read its replies,
// add a memory note, rename the case, put a task on its calendar, run a catalog job, hand the
// work over to another agent).
//
// The agent's text is the user's, but it reaches the phone, the chat and the case: control
// characters and bidirectional overrides are made U+FFFD there, a memory note is redacted of
// credentials before every later worker of the case is given it, and a hand-off's agent gets
// only the credentials its runtime and backend need.

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/AgentDiscovery.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Support/LaunchHints.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogRecipes.h"
#include "QuillmarCompanion/Runtime/Ports/IHandoffLaunch.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IMemoryPolicy.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerMessaging.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/JobMatching.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/Registry/EventBus.h"

#include "adapters/Gateways/HookGateway.h"
#include "adapters/Sandbox/SandboxCredentials.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Listening/ScheduleSpeech.h"
#include "models/Runtime/RuntimePack.h"

#include <QMetaObject>

#include <algorithm>

namespace quillmar::runtime {

using gateways::ClaudeTagGateway;

namespace {

using TagCommand = ClaudeTagGateway::TagCommandRequest;
using CaseAction = SessionCommandAction;

using TagReply = GatewayService::TagCommandReply;

const QString kNoWorkerText = QStringLiteral("This session has no worker yet.");
const QString kNoCaseText = QStringLiteral("This session has no case yet.");

// Agent text on one line: every control character and bidirectional override made U+FFFD.
QString plainLine(const QString& text)
{
    return gateways::HookGateway::cardText(text);
}

// Agent text that may span lines: the same, the line breaks kept.
QString plainLines(const QString& text)
{
    // Split first because a line break is itself a control character and plainLine would replace
    // it. Empty lines survive: "a", a blank line and "b" give three parts and join back to the
    // same three lines.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = plainLine(line);
    return lines.join(u'\n');
}

QString trimmedArgs(const QString& args)
{
    return args.trimmed();
}

// The agent label of the tagged session, without its " (tagged)".
QString sessionAgentLabel(const QString& tool)
{
    QString label = ClaudeTagGateway::agentLabel(tool);
    label.remove(QStringLiteral(" (tagged)"));
    return label;
}

// The best (score, job, solution) over the snapshot: a strictly higher score wins, ties keep
// the earlier pair.
struct JobMatch {
    // The score is the better of the job's own match and its solution's, so a solution whose name
    // matches lends that score to each of its jobs.
    int score = 0;
    SolutionJob job;
    Solution solution;
};

std::optional<JobMatch> bestJobMatch(const QString& text, const QList<Solution>& solutions)
{
    const QString query = text.toLower();
    std::optional<JobMatch> best;
    for (const Solution& solution : solutions) {
        for (const SolutionJob& job : solution.jobs) {
            const int score = std::max(requestMatchScore(query, job.name), requestMatchScore(query, solution.name));
            // The first pair needs a score above 0, and a later one must beat the best strictly.
            // Scores 0, 2, 2, 3 in that order skip the first, take the second, leave the third out
            // and end on the fourth. When only the solution's name matches, its jobs tie and the
            // first listed is kept.
            if ((!best && score > 0) || (best && score > best->score))
                best = JobMatch{score, job, solution};
        }
    }
    return best;
}

// `word` comes in lower case and is compared with the id as it stands and with the name lowered;
// the first option in catalog order wins. handOff cuts the word at the first space, so an option
// whose name holds a space is reached by its id.
std::optional<AgentOption> handoffOption(const QString& word)
{
    for (const AgentOption& option : AgentCatalog::allOptions()) {
        if (option.id == word || option.name.toLower() == word)
            return option;
    }
    return std::nullopt;
}

QString allOptionIDs()
{
    QStringList ids;
    for (const AgentOption& option : AgentCatalog::allOptions())
        ids.append(option.id);
    return ids.join(u", ");
}

} // namespace

// Names the ports the commands use without a null check. The catalog recipes and the calendar are
// not listed because their absence is handled: handOff answers that there is no general recipe,
// and calendarOf falls back to the current calendar.
QStringList GatewayService::unboundTagCommandPorts() const
{
    return unboundNames(m_tagCommandPorts.sessionCommands, m_tagCommandPorts.memory, m_tagCommandPorts.messaging,
                        m_tagCommandPorts.launch, m_tagCommandPorts.sandbox);
}

void GatewayService::wireTagCommands()
{
    if (!m_tagGateway)
        return;
    // Taken up by the main thread's loop once the gateway has returned, so that the request
    // is held when it is answered; nothing runs once the runtime is gone.
    m_tagGateway->setOnCommand([guard = QPointer<GatewayService>(this)](const TagCommand& command) {
        if (!guard)
            return;
        // The command is captured by value, since the reference the gateway passes need not last
        // until the queued call runs. The guard is tested again there because the runtime can go
        // away between the two moments.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, command] {
                if (!guard)
                    return;
                // A QCoro task starts at once and runs on when its handle is dropped, so nothing
                // awaits this one. No caller is left to see a throw, and handleTagCommand
                // therefore turns a std::exception into a reply itself.
                auto handling = guard->handleTagCommand(command);
                Q_UNUSED(handling);
            },
            Qt::QueuedConnection);
    });
}


namespace {

Calendar calendarOf(const GatewayService::TagCommandPorts& ports)
{
    return ports.calendar ? ports.calendar() : Calendar::current();
}

Date nowOf(const GatewayService::TagDeps& deps)
{
    return deps.clock ? deps.clock->now() : SystemClock::shared().now();
}

// Each command performed and awaited in turn; their outcomes are not looked at.
QCoro::Task<void> performOnCase(std::shared_ptr<ISessionCommands> commands, WorkSessionID session,
                                QList<CaseAction> actions)
{
    // Order matters to the callers: a task is created before the actions that name its id, and
    // each action is awaited before the next begins. A throw ends the loop, leaves the earlier
    // actions done and reaches handleTagCommand, which answers with its message.
    for (CaseAction& action : actions) {
        SessionCommand command{session, std::move(action)};
        QCoro::Task<void> performing = commands->performSessionCommand(std::move(command));
        co_await std::move(performing);
    }
}

// `gateway` must be alive at the call, which performTagCommand ensures by calling straight after
// its own check; the task runs at once up to its first wait. After a wait the pointer is tested
// before it is used again. The same holds for the other case commands below.
QCoro::Task<TagReply> rememberForCase(QPointer<GatewayService> gateway, Worker worker, WorkSessionID session, QString text)
{
    const std::shared_ptr<IMemoryPolicy> memory = gateway->tagCommandPorts().memory.shared();
    QCoro::Task<MemoryPreference> reading = memory->memoryPreference(worker);
    const MemoryPreference preference = co_await std::move(reading);
    if (!gateway)
        co_return TagReply{};
    // The scope is chosen from the worker's solution, the case and the preference just read. No
    // scope means that nothing may be written, so the command ends before the text is redacted or
    // recorded.
    const std::optional<MemoryScope> scope = memory->writeScope(worker.solutionID(), session.description(), preference);
    if (!scope)
        co_return TagReply{QStringLiteral("This case has memory turned off."), false};
    // Every later worker of the case is given the note: a credential pasted into it is not.
    const QString note = policy::CredentialRedactor::redact(text);
    const std::shared_ptr<IKnowledgeCuration> curation = gateway->tagPorts().stores->knowledgeCuration();
    // Built from the redacted note, as is the exchange's other half, so the raw text goes into
    // neither.
    const QString replyLine = u"Remember this: " + note;
    QCoro::Task<void> recording = curation->recordExchange(*scope, note, replyLine, false);
    co_await std::move(recording);
    co_return TagReply{
        QStringLiteral("Noted for this case. It is curated into memory shortly and handed to every later worker here."),
        true};
}

QCoro::Task<TagReply> renameCase(QPointer<GatewayService> gateway, WorkSessionID session, QString text)
{
    // Cleaned before it is cut, so the limit applies to the text that is stored. plainLine rather
    // than plainLines keeps the name on one line, and the reply quotes this same cut name.
    const QString name = plainLine(text).left(GatewayService::kTagCaseNameCharacters);
    QList<CaseAction> actions{CaseAction::Rename{name}};
    QCoro::Task<void> performing =
        performOnCase(gateway->tagCommandPorts().sessionCommands.shared(), session, std::move(actions));
    // Nothing after this wait touches the gateway, so no check follows; handleTagCommand makes its
    // own before it sends the answer.
    co_await std::move(performing);
    co_return TagReply{u"Case renamed to \u201C" + name + u"\u201D.", true};
}

QCoro::Task<TagReply> scheduleOnCase(QPointer<GatewayService> gateway, WorkSessionID session, QString text)
{
    // One calendar serves both the parsing and the phrase in the reply, so the user reads back the
    // time in the same terms in which it was understood.
    const Calendar calendar = calendarOf(gateway->tagCommandPorts());
    // Text that does not look like a schedule is never parsed. It ends in the same "Say when"
    // reply as text that looks like one but cannot be parsed.
    const std::optional<TaskSchedule> schedule =
        ScheduleSpeech::looksLikeSchedule(text)
            ? ScheduleSpeech::parse(text, nowOf(gateway->tagPorts()), calendar)
            : std::nullopt;
    if (!schedule)
        co_return TagReply{QStringLiteral("Say when: \u201Cschedule rerun the tests tomorrow 9am\u201D."), false};
    // The id is made here, so the later actions can name the task without waiting for the creation
    // to return one.
    const WorkTaskID task = WorkTaskID::random();
    const QString plain = plainLines(text);
    // The title is one line cut to the limit, while the intent keeps the whole text with its line
    // breaks. Creation comes first because the other two actions refer to the task by its id.
    QList<CaseAction> actions{
        CaseAction::TaskCreate{task, std::nullopt, plainLine(text).left(GatewayService::kTagTaskNameCharacters)},
        CaseAction::TaskSetIntent{task, plain}, CaseAction::TaskReschedule{task, *schedule}};
    QCoro::Task<void> performing =
        performOnCase(gateway->tagCommandPorts().sessionCommands.shared(), session, std::move(actions));
    co_await std::move(performing);
    co_return TagReply{u"On the calendar: " + ScheduleSpeech::phrase(*schedule, calendar)
                           + u". It's in this case on your phone.",
                       true};
}

QCoro::Task<TagReply> runOnCase(QPointer<GatewayService> gateway, WorkSessionID session, QString text)
{
    std::shared_ptr<ICatalogMirror> catalog;
    // Only a PathError is taken here: the catalog stays null, the snapshot empty, and the user
    // gets the "no match" reply. Another exception passes on to handleTagCommand.
    try {
        catalog = gateway->tagPorts().stores->catalog();
    } catch (const PathError& error) {
        qCWarning(lcRuntime).noquote() << u"tag command run: no catalog: " + error.message();
    }
    QList<Solution> solutions;
    if (catalog) {
        QCoro::Task<QList<Solution>> reading = catalog->freshSnapshot();
        solutions = co_await std::move(reading);
        if (!gateway)
            co_return TagReply{};
    }
    const std::optional<JobMatch> best = bestJobMatch(text, solutions);
    if (!best)
        co_return TagReply{u"No installed Solution or job matches \u201C" + text + u"\u201D.", false};

    const WorkTaskID task = WorkTaskID::random();
    QList<CaseAction> actions{CaseAction::TaskCreate{task, std::nullopt, best->job.name},
                          CaseAction::TaskSetJob{task, best->job.id, best->job.contractID}};
    // The brief is looked for with both names because either may have won the match in
    // bestJobMatch. When it is empty the task gets no intent action at all, rather than an empty
    // intent.
    if (const QString intent = briefAfterName(text, {best->job.name, best->solution.name}); !intent.isEmpty())
        actions.append(CaseAction::TaskSetIntent{task, plainLines(intent)});
    // Last in the list, so the job and the intent have been performed before the run is asked for.
    actions.append(CaseAction::TaskRun{task});
    QCoro::Task<void> performing =
        performOnCase(gateway->tagCommandPorts().sessionCommands.shared(), session, std::move(actions));
    co_await std::move(performing);
    co_return TagReply{u"Running " + best->job.name + u" (" + best->solution.name
                           + u") in this case. Watch it on your phone or in Fleet.",
                       true};
}

// Each refusal up to step 7 returns before anything is held. From step 8 on a name is reserved, so
// a new early return there would have to release it first.
QCoro::Task<TagReply> handOff(QPointer<GatewayService> gateway, TagCommand command, WorkSessionID session, QString text)
{
    // 1. and 2. The agent word and the note after it.
    const qsizetype space = text.indexOf(u' ');
    // "Alpha finish the tests" gives the word "alpha" and the note "finish the tests". "Alpha"
    // alone gives no note, and the brief then has no handoff paragraph. Empty text gives an empty
    // word.
    const QString word = (space < 0 ? text : text.left(space)).toLower();
    const std::optional<QString> note = space < 0 ? std::nullopt : std::optional<QString>(text.mid(space + 1));
    const std::optional<AgentOption> option = handoffOption(word);
    if (!option)
        co_return TagReply{u"Which agent? One of: " + allOptionIDs(), false};

    // 3. A key for it on this computer.
    IHandoffLaunch& launch = *gateway->tagCommandPorts().launch;
    QCoro::Task<BackendReadiness> checking = launch.backendReadiness();
    const BackendReadiness readiness = co_await std::move(checking);
    if (!gateway)
        co_return TagReply{};
    // Checked before the recipe is fetched or a name reserved, so an agent without a key costs no
    // more than the readiness query.
    if (!readiness.ready.contains(option->id))
        co_return TagReply{option->name
                               + u" has no key on this computer. Add one in Settings \u2192 Agent API keys, or on the phone.",
                           false};

    // 4. The catalog's general recipe.
    std::optional<WorkerRecipe> general;
    if (const std::shared_ptr<ICatalogRecipes> recipes = gateway->tagCommandPorts().recipes) {
        QCoro::Task<std::optional<WorkerRecipe>> fetching = recipes->recipe(QStringLiteral("general"));
        general = co_await std::move(fetching);
        if (!gateway)
            co_return TagReply{};
    }
    // Reached both when no recipe port is set and when the port knows no "general" recipe.
    if (!general)
        co_return TagReply{u"The catalog has no general recipe to boot " + option->name + u" with.", false};

    // 5. The takeover brief.
    QString brief = u"You are taking over work from a " + sessionAgentLabel(command.tool) + u" session in "
                    + plainLine(command.projectName) + u".\n";
    // The parts are cleaned one by one with plainLines, so the note and the summary keep their
    // line breaks. Either may be absent, and its heading is then left out with it.
    if (note)
        brief += u"\nHandoff note: " + plainLines(*note) + u'\n';
    if (command.summary)
        brief += u"\nWhere it left off:\n" + plainLines(*command.summary) + u'\n';
    brief += u"\nContinue from here.";

    // 6. Only what the chosen runtime and backend take of the layered keys.
    QCoro::Task<AgentEnvironment> composing = launch.workerLaunchEnvironment();
    const AgentEnvironment layered = co_await std::move(composing);
    if (!gateway)
        co_return TagReply{};
    const UserDefaults* defaults = gateway->tagPorts().defaults;
    const sandbox::SandboxCredentials::EndpointURLs urls =
        defaults ? sandbox::SandboxCredentials::EndpointURLs::load(*defaults) : sandbox::SandboxCredentials::EndpointURLs{};
    // `layered` goes no further than this call: the spawn is given the selection made for the
    // option's runtime and backend, not the whole environment.
    const sandbox::SandboxCredentials::Variables credentials =
        sandbox::SandboxCredentials::environment(option->runtime, option->backend, layered, urls);

    // 7. The general recipe run by the chosen agent.
    WorkerRecipe recipe = *general;
    // Changed on a copy, and before fromRecipe reads it, so that the spawn is built for the chosen
    // agent rather than for the recipe's own.
    recipe.runtime = option->runtime;
    recipe.backend = option->backend;

    // 8. The name held and the case given for the worker to be filed into.
    IFleet& fleet = *gateway->tagPorts().fleet;
    // The name returned by the reservation is the one to use from here on: the hint, the spawn and
    // the release must all agree on it.
    const QString name = fleet.reserveWorkerName(option->name + u" \u00B7 " + plainLine(command.projectName));
    // Recorded before the start, so the case is already known under the name's slug when the new
    // worker turns up.
    launch.notePendingSessionHint(Worker::nameSlug(name), PendingSessionHint{.sessionID = session, .name = std::nullopt});

    // 9. The start.
    SandboxedSpawn spawn = SandboxedSpawn::fromRecipe(name, recipe);
    spawn.prompt = brief;
    spawn.metadata = StringMap{{QStringLiteral("recipeID"), recipe.id}};
    spawn.launchIntent = std::nullopt;
    spawn.credentials = StringMap(credentials);
    const std::shared_ptr<ISandboxSpawn> sandbox = gateway->tagCommandPorts().sandbox.shared();
    // Stays false when the start throws, so a throw and a plain refusal give the user the same
    // reply and differ in the log alone.
    bool started = false;
    // Caught here rather than in handleTagCommand, because the reserved name must be released
    // after a failed start as well.
    try {
        QCoro::Task<bool> starting = sandbox->spawnSandboxedWorker(std::move(spawn));
        started = co_await std::move(starting);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"tag command handoff: the start failed: " + messageOf(error);
    }

    // 10. The name let go, started or not.
    if (gateway)
        gateway->tagPorts().fleet->releaseWorkerName(name);
    if (!started)
        co_return TagReply{option->name + u" could not be started here \u2014 check Runtimes in the Companion.", false};
    co_return TagReply{option->name + u" is starting in this case with your brief. It shows up in Fleet and on your phone.",
                       true};
}

} // namespace

// Reading empties the inbox: the worker's replies are moved out and its entry removed, so a second
// call straight after returns nothing.
QStringList GatewayService::takeTagInbox(const WorkerID& worker)
{
    // A worker with no entry returns early, without opening an edit of the shared inbox.
    if (!m_tagInbox->contains(worker))
        return {};
    QStringList replies;
    m_tagInbox.edit([&](InboxByWorker& inbox) { replies = inbox.take(worker); });
    return replies;
}

// An empty result means that no answer is sent now, either because an "ask" waits for its reply or
// because the runtime went away during a wait. Every other path returns the text to send.
QCoro::Task<std::optional<GatewayService::TagCommandReply>> GatewayService::performTagCommand(TagCommand command)
{
    QPointer<GatewayService> self(this);
    // 1. Nothing is done before the start-up has made the registry.
    if (!m_tagDeps.stores->registry())
        co_return TagReply{kStartingUpText, false};
    IFleet& fleet = *m_tagDeps.fleet;

    // 2. The fleet, in directory order; no worker is made for it.
    if (command.command == u"fleet") {
        // Answered before a session's worker is looked for, so listing the fleet creates nothing.
        // A line reads "• name — status", followed by " · session" when the worker has one.
        QStringList lines;
        for (const Worker& worker : fleet.directory().workers()) {
            QString line = u"\u2022 " + worker.name + u" \u2014 " + rawValue(worker.status);
            if (const std::optional<QString> sessionName = worker.sessionName())
                line += u" \u00B7 " + *sessionName;
            lines.append(line);
        }
        co_return TagReply{lines.isEmpty() ? QStringLiteral("No workers running.") : lines.join(u'\n'), true};
    }

    // 3. The session's worker: the one the companion opened in the folder, else the session's
    // own (made now when it has none).
    WorkerID workerID;
    if (const std::optional<WorkerID> launched = launchedTagWorker(command.cwd)) {
        workerID = *launched;
    } else {
        // Making a worker can wait, so `self` is tested before the result is used. An empty id
        // means that none could be made now, and the user is told that filing is busy.
        QCoro::Task<std::optional<WorkerID>> making =
            tagWorkerID(command.sessionKey, command.cwd, command.projectName, command.tool);
        const std::optional<WorkerID> made = co_await std::move(making);
        if (!self)
            co_return std::nullopt;
        if (!made)
            co_return TagReply{kFilingBusyText, false};
        workerID = *made;
    }
    std::optional<Worker> found;
    // The worker is copied out of the directory, so the steps below do not depend on the list
    // staying unchanged across their waits.
    for (const Worker& listed : m_tagDeps.fleet->directory().workers()) {
        if (listed.id == workerID) {
            found = listed;
            break;
        }
    }
    if (!found)
        co_return TagReply{kNoWorkerText, false};
    const Worker worker = *found;

    // 4. The case and the text as they are now: the later steps keep these values.
    const std::optional<WorkSessionID> session = worker.sessionID();
    const QString text = trimmedArgs(command.args);
    const QString verb = command.command;

    // Both verbs put the text into the worker's chat, broadcast it and publish it as a question,
    // in that order. They part at the end: "ping" is answered at once, "ask" stays open.
    if (verb == u"ping" || verb == u"ask") {
        ChatMessage message{.id = randomUuid(),
                            .conversationID = worker.id.rawValue(),
                            .author = ChatMessage::Author::worker(worker.id),
                            .body = ChatMessage::Body::text(plainLines(text)),
                            .sentAt = tagNow(),
                            .citations = std::nullopt,
                            .affordances = std::nullopt,
                            .portability = std::nullopt};
        const std::shared_ptr<IWorkerMessaging> messaging = m_tagCommandPorts.messaging.shared();
        QCoro::Task<bool> appending = messaging->appendChat(message);
        // The result is dropped on purpose of the flow: the broadcast and the event follow whether
        // or not the message was appended.
        const bool appended = co_await std::move(appending);
        Q_UNUSED(appended);
        if (!self)
            co_return std::nullopt;
        const std::shared_ptr<IBroadcaster> broadcaster = m_tagDeps.broadcaster.shared();
        QCoro::Task<void> broadcasting = broadcaster->broadcastChatMessage(message);
        co_await std::move(broadcasting);
        if (!self)
            co_return std::nullopt;
        WorkerEventKind question = WorkerEventKind::needsClarification(plainLines(text));
        QCoro::Task<void> publishing = publishTagEvent(worker.id, std::move(question));
        co_await std::move(publishing);
        if (!self)
            co_return std::nullopt;
        if (verb == u"ask") {
            // An earlier held ask of the worker is left to the gateway's deadline.
            setPendingTagAsk(worker.id, command.id);
            // No reply goes out, so the gateway keeps the request held. The command's id was
            // stored above to tie a later answer to it.
            co_return std::nullopt;
        }
        co_return TagReply{QStringLiteral("Sent to your phone and watch. Replies land in `/tag inbox`."), true};
    }
    if (verb == u"inbox") {
        QStringList replies = takeTagInbox(worker.id);
        // An empty inbox is a successful answer, not a failure, hence true.
        if (replies.isEmpty())
            co_return TagReply{QStringLiteral("Nothing new from your phone."), true};
        for (QString& line : replies)
            line.prepend(u"\u2022 ");
        co_return TagReply{replies.join(u'\n'), true};
    }
    if (verb == u"remember") {
        if (!session)
            co_return TagReply{QStringLiteral("This session has no case to remember into yet."), false};
        QCoro::Task<TagReply> remembering = rememberForCase(self, worker, *session, text);
        co_return co_await std::move(remembering);
    }
    if (verb == u"case" || verb == u"schedule" || verb == u"run" || verb == u"handoff") {
        if (!session)
            co_return TagReply{kNoCaseText, false};
        // The last arm has no test of its own and takes whatever the outer condition lets through,
        // which is "handoff" today. A verb added to that condition needs its own arm here, or it
        // would start a hand-off.
        QCoro::Task<TagReply> performing = verb == u"case"       ? renameCase(self, *session, text)
                                           : verb == u"schedule" ? scheduleOnCase(self, *session, text)
                                           : verb == u"run"      ? runOnCase(self, *session, text)
                                                                 : handOff(self, command, *session, text);
        co_return co_await std::move(performing);
    }
    co_return TagReply{u"Unknown verb \u201C" + plainLine(verb) + u"\u201D. Try /tag help.", false};
}

QCoro::Task<void> GatewayService::handleTagCommand(TagCommand request)
{
    QPointer<GatewayService> self(this);
    // The id and the verb are copied first because `request` is moved into the command below,
    // while the log line and the answer still need them.
    const QUuid id = request.id;
    const QString verb = request.command;
    std::optional<TagReply> reply;
    try {
        QCoro::Task<std::optional<TagReply>> performing = performTagCommand(std::move(request));
        reply = co_await std::move(performing);
    } catch (const std::exception& error) {
        // The verb and the id alone: the command's text is the user's.
        qCWarning(lcRuntime).noquote() << u"tag command " + plainLine(verb) + u' ' + uuidText(id)
                                              + u" failed: " + messageOf(error);
        // A failure is still answered, with ok false, so the agent is not left waiting for the
        // gateway's deadline.
        reply = TagReply{messageOf(error), false};
    }
    if (!self || !reply)
        co_return;
    // Dropped when no gateway runs now.
    (void)answerCommand(id, reply->text, reply->ok);
}

} // namespace quillmar::runtime
