/*
 * Starts the work of automation runs and carries command steps through to their reported outcome.
 * The dispatcher holds the centre weakly and sends a deterministic step to the centre's own
 * command path, anything else to the wired job starter. A command step gets a worker id at once,
 * then runs as a detached coroutine: clearance, approval if needed, the process, the report. Steps
 * of one run share a folder under the temporary root, named by the run id; a count of running
 * command steps keeps that folder until the last of them is done, even when the run has ended.
 */
#include "QuillmarCompanion/Runtime/Automation/JobDispatcher.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Automation/AutomationProcessRunner.h"
#include "QuillmarCore/AutomationKit/AutomationEngineError.h"
#include "QuillmarCore/AutomationKit/EventPathResolver.h"

#include "models/Foundation/Error.h"
#include "models/Foundation/RegularFile.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workflow/WorkflowMachineCatalog.h"

#include <qcoro/qcorotimer.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

using automationkit::AutomationEngineError;
using automationkit::RuntimeAvailability;

namespace {

// The executor a machine's state runs; none for a state without a job.
std::optional<JobExecutor> stateExecutor(const WorkflowMachine& machine, const QString& stateID)
{
    const auto state = machine.states.constFind(stateID);
    if (state == machine.states.cend() || !state->invoke)
        return std::nullopt;
    return state->invoke->executor;
}

// Serves the approval text, where a person reads it; what is executed is the separate argument
// list from `envArguments`.
QString commandLine(const QString& command, const QStringList& args)
{
    QStringList words{command};
    words.append(args);
    return words.join(u' ');
}

// The entry names of a folder; an unreadable folder has none.
QSet<QString> entryNames(const QString& folder)
{
    // Hidden and system entries are included, so that a dot file written by a command counts as a
    // new entry as well.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return QSet<QString>(names.cbegin(), names.cend());
}

// The last `limit` characters, never starting inside a surrogate pair.
QString tail(const QString& text, qsizetype limit)
{
    // `limit` counts UTF-16 units. With a limit of 2 and the five units a, b, high, low, c, the
    // cut is low, c; the lone low half is dropped and one unit is left, so the result may be one
    // shorter than the limit.
    if (text.size() <= limit)
        return text;
    QString cut = text.right(limit);
    if (!cut.isEmpty() && cut.at(0).isLowSurrogate())
        cut.remove(0, 1);
    return cut;
}

// Accepts a JSON object only: missing text, text that does not parse and a top-level array all
// give none.
std::optional<JSONValue> parseStructured(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return JSONValue::fromQJsonValue(document.object());
}

// Sole owner of a file descriptor, closed on every way out of a scope. A negative value stands for
// a failed open and is never closed, so callers can wrap the result of `open` first and test it
// afterwards.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Not copyable, since two owners would close the same number twice, and the second close could
    // hit a descriptor opened in between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Closes the descriptor held so far before taking over `fd`; `makeRunFolder` walks down a path
    // this way with one open folder at a time.
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// A run id names one folder directly inside the runs folder.
bool plainRunID(const QString& runID)
{
    // Both making and removing a run folder depend on this check: a slash or ".." in the id would
    // lead them to a folder other than one directly under the runs folder.
    return !runID.isEmpty() && !runID.contains(u'/') && runID != u"." && runID != u"..";
}

// A folder opened without following a link in its last component.
int openFolderNoFollow(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

JobDispatchCentre::JobDispatchCentre(Deps deps) : m_deps(std::move(deps)) {}

JobDispatchCentre::~JobDispatchCentre()
{
    // Cancels the token the running command steps registered with, which cancels their processes.
    // A step that resumes afterwards can no longer lock its weak pointer and ends without a
    // report.
    m_stopping.cancel();
}

std::optional<WorkflowMachine> JobDispatchCentre::lookupMachine(const QString& machineID) const
{
    // A wired machine source answers alone: when it does not know the id the result is none, with
    // no second look in the built-in catalog.
    if (m_deps.machines)
        return m_deps.machines->lookupMachine(machineID);
    return WorkflowMachineCatalog::machine(machineID);
}

bool JobDispatchCentre::commandsApproved(const QString& machineHash) const
{
    // Approval is kept by content hash, not by machine id, so a machine that comes with a
    // different hash has to be approved again.
    return m_deps.defaults.stringList(kApprovedMachinesKey.toString()).contains(machineHash);
}

void JobDispatchCentre::approveCommands(const QString& machineHash)
{
    const QString key = kApprovedMachinesKey.toString();
    QStringList approved = m_deps.defaults.stringList(key);
    // Keeps the stored list free of duplicates, for instance when two steps of one machine were
    // both waiting for approval and both got it.
    if (approved.contains(machineHash))
        return;
    approved.append(machineHash);
    m_deps.defaults.setStringList(key, approved);
    m_deps.defaults.sync();
}

// Collects the values for the placeholders in the command and its arguments. In "{a.b}/{c}" the
// names are a.b and c, each resolved against the event; a name that resolves to nothing, or to a
// value without a scalar text, is left out of the map.
QHash<QString, QString> JobDispatchCentre::placeholders(const JobExecutor::Deterministic& executor,
                                                        const AutomationEvent& event, const QString& runFolder)
{
    QHash<QString, QString> variables;
    static const QRegularExpression braces(QStringLiteral("\\{([^{}]+)\\}"));
    QStringList texts{executor.command};
    texts.append(executor.args);
    for (const QString& text : std::as_const(texts)) {
        for (auto match = braces.globalMatch(text); match.hasNext();) {
            const QString name = match.next().captured(1);
            // The run folder's name is reserved: it is skipped here and set after the loop, so no
            // event field can take its place. Names already found are not resolved twice.
            if (name == kOutPlaceholder || variables.contains(name))
                continue;
            const std::optional<JSONValue> value = automationkit::EventPathResolver::resolve(name, event);
            if (!value)
                continue;
            if (std::optional<QString> scalar = automationkit::EventPathResolver::scalarText(*value))
                variables.insert(name, *scalar);
        }
    }
    variables.insert(kOutPlaceholder.toString(), runFolder);
    return variables;
}

// Makes the runs folder and the run's own folder, mode 0700, and succeeds as well when both are
// there already, as for the second step of a run. The root itself must exist.
bool JobDispatchCentre::makeRunFolder(const QString& root, const QString& runID)
{
    if (!plainRunID(runID))
        return false;
    Descriptor folder(openFolderNoFollow(root));
    if (folder.get() < 0)
        return false;
    // Each level is made and opened relative to the descriptor of the level above, not by its full
    // path, so a parent that is renamed or replaced meanwhile cannot redirect the walk.
    for (const QString& piece : {kRunsFolder.toString(), runID}) {
        const QByteArray name = QFile::encodeName(piece);
        // An existing entry is accepted here and judged by the open that follows: O_DIRECTORY
        // rejects a plain file and O_NOFOLLOW rejects a link.
        if (::mkdirat(folder.get(), name.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        const int next = ::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return false;
        folder.reset(next);
    }
    return true;
}

namespace {

// Removes everything inside the open folder `fd`, never following a link; false when
// something stayed.
bool emptyFolder(int fd)
{
    // `closedir` also closes the descriptor given to `fdopendir`, so the listing gets a duplicate
    // and `fd` stays open for the removals below and for the caller.
    const int listing = ::dup(fd);
    if (listing < 0)
        return false;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return false;
    }
    bool whole = true;
    // The names are gathered before anything is removed, because deleting entries while `readdir`
    // is under way leaves it open which ones it still returns.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(entries);
    for (const QByteArray& name : std::as_const(names)) {
        struct stat info {};
        // Looks at the entry itself, not at what it links to: a link to a folder is therefore
        // unlinked like a file, and the folder it points to keeps its contents.
        if (::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            whole = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            Descriptor inner(::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // A subfolder must be emptied before AT_REMOVEDIR can take it away. A failure only
            // clears `whole`; the loop goes on, so as much as possible is removed.
            if (inner.get() < 0 || !emptyFolder(inner.get()) || ::unlinkat(fd, name.constData(), AT_REMOVEDIR) != 0)
                whole = false;
        } else if (::unlinkat(fd, name.constData(), 0) != 0) {
            whole = false;
        }
    }
    return whole;
}

} // namespace

// Opens root, runs folder and run folder one from the other, without following links, then empties
// the last and removes it by name from its parent. False also when one of them does not exist, and
// when some entry inside could not be removed.
bool JobDispatchCentre::removeRunFolder(const QString& root, const QString& runID)
{
    if (!plainRunID(runID))
        return false;
    Descriptor folder(openFolderNoFollow(root));
    if (folder.get() < 0)
        return false;
    const QByteArray runs = QFile::encodeName(kRunsFolder.toString());
    Descriptor runsFolder(::openat(folder.get(), runs.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (runsFolder.get() < 0)
        return false;
    const QByteArray name = QFile::encodeName(runID);
    Descriptor run(::openat(runsFolder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (run.get() < 0)
        return false;
    if (!emptyFolder(run.get()))
        return false;
    return ::unlinkat(runsFolder.get(), name.constData(), AT_REMOVEDIR) == 0;
}

QStringList JobDispatchCentre::runFolderNames() const
{
    const std::optional<QString> temporary = temporaryRoot();
    if (!temporary)
        return {};
    const QString& root = *temporary;
    // A runs folder that is itself a link counts as having no runs, in line with `makeRunFolder`
    // and `removeRunFolder`, which refuse to go through one.
    const QFileInfo runs(root + u'/' + kRunsFolder.toString());
    if (runs.isSymLink() || !runs.isDir())
        return {};
    return QDir(runs.filePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
}

// Turns a throwing folder hook into none for callers that simply do nothing without a root.
// `startCommandStep` calls the hook directly instead, since it needs the failure's message.
std::optional<QString> JobDispatchCentre::temporaryRoot() const
{
    try {
        return m_deps.temporaryFolder();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Copies the files directly inside a step's outbox into the folder of its run; subfolders and
// links are left out. Files that cannot be opened or created are skipped, and the rest are still
// copied.
void JobDispatchCentre::collectStepOutput(const WorkerID& worker, const QString& outbox)
{
    // `take` forgets the worker, so its output is collected at most once. For a worker that was
    // not recorded as a step the id comes back empty and nothing happens.
    const QString runID = m_stepWorkers.take(worker);
    if (runID.isEmpty() || outbox.isEmpty())
        return;
    const std::optional<QString> temporary = temporaryRoot();
    if (!temporary)
        return;
    const QString& root = *temporary;
    // Agent steps do not make the run folder when they are dispatched, so it may not exist before
    // the first output arrives.
    if (!makeRunFolder(root, runID))
        return;
    const QString folder = root + u'/' + kRunsFolder.toString() + u'/' + runID;
    Descriptor run(openFolderNoFollow(folder));
    if (run.get() < 0)
        return;
    const QStringList names = QDir(outbox).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        Descriptor source(paths::openRegularFile(outbox + u'/' + name));
        if (source.get() < 0)
            continue;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat existing {};
        // A file left by an earlier step under the same name is replaced: it is unlinked first,
        // because O_EXCL below only creates new files. A folder of that name is kept, and the new
        // file is skipped.
        if (::fstatat(run.get(), encoded.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(existing.st_mode) || ::unlinkat(run.get(), encoded.constData(), 0) != 0)
                continue;
        }
        Descriptor copy(::openat(run.get(), encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (copy.get() < 0)
            continue;
        // An incomplete copy is deleted again, so that later steps never find a truncated file
        // under the proper name.
        if (!paths::streamCopy(source.get(), copy.get(), kStepFileLimit).complete()) {
            ::unlinkat(run.get(), encoded.constData(), 0);
            qCWarning(lcRuntime).noquote() << u"machines: " + name + u" of the step's output was not copied into "
                                                  + folder;
        }
    }
}

// The modification time in seconds, so 1500 ms become 1.5; without a temporary root or without the
// folder it is the epoch, which makes such a run look as old as can be.
Date JobDispatchCentre::runFolderModified(const QString& runID) const
{
    const std::optional<QString> temporary = temporaryRoot();
    if (!temporary)
        return Date::fromUnixSeconds(0);
    const QString& root = *temporary;
    const QFileInfo folder(root + u'/' + kRunsFolder.toString() + u'/' + runID);
    const QDateTime modified = folder.lastModified();
    return modified.isValid() ? Date::fromUnixSeconds(static_cast<double>(modified.toMSecsSinceEpoch()) / 1000.0)
                              : Date::fromUnixSeconds(0);
}

// Removes the run's folder at once when no command step of it is running; otherwise the run is
// only marked, and `stepEnded` removes the folder later, so that no command loses its working
// directory.
void JobDispatchCentre::runEnded(const QString& runID)
{
    if (m_runningSteps.value(runID) > 0) {
        m_endedRuns.insert(runID);
        return;
    }
    removeFolderOf(runID);
}

// Counterpart of the increment in `startCommandStep`. With two steps running and the run ended,
// the first call takes the count from 2 to 1 and returns; the second reaches 0, drops the entry
// and removes the folder.
void JobDispatchCentre::stepEnded(const QString& runID)
{
    const auto running = m_runningSteps.find(runID);
    if (running == m_runningSteps.end())
        return;
    if (--*running > 0)
        return;
    m_runningSteps.erase(running);
    if (m_endedRuns.remove(runID))
        removeFolderOf(runID);
}

void JobDispatchCentre::removeFolderOf(const QString& runID)
{
    const std::optional<QString> temporary = temporaryRoot();
    if (!temporary)
        return;
    const QString& root = *temporary;
    const QString folder = root + u'/' + kRunsFolder.toString() + u'/' + runID;
    // Having no folder is normal for a run, so it is passed over here and does not reach the
    // warning below.
    if (!QFileInfo(folder).isDir())
        return;
    if (!removeRunFolder(root, runID))
        qCWarning(lcRuntime).noquote() << u"machines: the run folder " + folder + u" could not be removed";
}

// Builds the arguments for `/usr/bin/env`, which starts the program with just the variables listed
// here; none when no executable program is found.
std::optional<QStringList> JobDispatchCentre::envArguments(const ResolvedJobCommand& command, const QString& runFolder)
{
    const QMap<QString, QString> application = automation::AutomationProcessRunner::childEnvironment(std::nullopt);
    const QString path = application.value(QStringLiteral("PATH"));
    QString program;
    if (command.command.contains(u'/')) {
        // A command with a slash is a path, and a relative one is taken from the run folder, which
        // is also the process's working directory. A bare name is looked up in the application's
        // PATH instead.
        const QString candidate = QDir::isAbsolutePath(command.command) ? command.command
                                                                        : QDir(runFolder).filePath(command.command);
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            program = info.absoluteFilePath();
    } else if (!command.command.isEmpty()) {
        program = QStandardPaths::findExecutable(command.command, path.split(u':', Qt::SkipEmptyParts));
    }
    // `env` would read a program path holding "=" as one more variable.
    if (program.isEmpty() || program.contains(u'='))
        return std::nullopt;

    const QString home = application.value(QStringLiteral("HOME"), QDir::homePath());
    const QString lang = application.value(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // `-i` drops the inherited environment, so the application's other variables do not reach the
    // command. The assignments must stand before the program, as `env` takes what follows it as
    // the program's own arguments.
    QStringList arguments{QStringLiteral("-i"),
                          u"PATH=" + path,
                          u"HOME=" + home,
                          u"LANG=" + (lang.isEmpty() ? QStringLiteral("C.UTF-8") : lang),
                          kRunFolderVariable.toString() + u'=' + runFolder,
                          program};
    arguments.append(command.args);
    return arguments;
}

// Three answers are possible: none with `refusal` untouched lets the step run, none with `refusal`
// set stops it with that text, and a clearance means the machine's hash must be approved first.
std::optional<JobDispatchCentre::CommandStep::Clearance>
JobDispatchCentre::clearanceFor(const Automation& automation, const WorkflowStep& step,
                                std::optional<QString>& refusal) const
{
    const QString machineID = automation.action.machineID.value_or(QString());
    // The commands the program ships run without asking.
    if (const std::optional<WorkflowMachine> builtIn = WorkflowMachineCatalog::machine(machineID)) {
        if (stateExecutor(*builtIn, step.stateID) == step.executor)
            return std::nullopt;
    }
    const std::optional<WorkflowMachine> held = m_deps.machines ? m_deps.machines->machine(machineID) : std::nullopt;
    // The step's executor must equal the one the catalog holds now, because the approval text is
    // made from the catalog: otherwise a person could approve one command while another one ran.
    if (!held || stateExecutor(*held, step.stateID) != step.executor) {
        refusal = QStringLiteral("The command of the '") + step.stateID + QStringLiteral("' step is not part of workflow machine '")
                  + machineID + QStringLiteral("' as the catalog has it now, so it did not run.");
        return std::nullopt;
    }
    QStringList lines{QStringLiteral("'") + automation.name + QStringLiteral("' runs the catalog's workflow machine '")
                      + held->name + QStringLiteral("' (") + held->id
                      + QStringLiteral("'), whose steps run these commands on this computer:")};
    // Lists the commands of all states, not just of this step, since the approval is stored for
    // the hash of the whole machine and later steps will not ask again.
    for (const QString& stateID : held->stateOrder()) {
        const std::optional<JobExecutor> executor = stateExecutor(*held, stateID);
        if (const JobExecutor::Deterministic* command = executor ? executor->asDeterministic() : nullptr)
            lines.append(stateID + u": " + commandLine(command->command, command->args));
    }
    lines.append(QStringLiteral("Approving lets this version of the machine run them from now on."));
    return CommandStep::Clearance{held->contentHash(), QStringLiteral("Workflow commands: ") + held->name,
                                  lines.join(u'\n')};
}

// Returns the new worker's id without waiting for the command. `executor` must be deterministic,
// which the dispatcher checks beforehand, and the centre must be owned by a shared pointer, or the
// step gets an empty weak pointer and ends unreported.
WorkerID JobDispatchCentre::startCommandStep(const Automation& automation, const AutomationEvent& event,
                                             const WorkflowStep& step, const JobExecutor& executor)
{
    CommandStep command;
    command.worker = WorkerID::random();
    command.runID = step.runID;
    // Both are recorded before the coroutine starts, so a run that ends while the step waits for
    // approval already sees it as running and leaves the folder in place.
    m_inFlight.insert(command.worker);
    ++m_runningSteps[step.runID];
    try {
        const QString root = m_deps.temporaryFolder();
        command.folder = root + u'/' + kRunsFolder.toString() + u'/' + step.runID;
        if (!makeRunFolder(root, step.runID))
            qCWarning(lcRuntime).noquote() << u"machines: the run folder " + command.folder + u" could not be made";
    } catch (const std::exception& failure) {
        // Does not fail the dispatch: the message becomes the text of the step's unsuccessful
        // outcome, reported like that of any other step.
        command.folderFailure = messageOf(failure);
    }
    const JobExecutor::Deterministic& deterministic = *executor.asDeterministic();
    command.command = *executor.resolvedCommand(placeholders(deterministic, event, command.folder));
    command.clearance = clearanceFor(automation, step, command.refusal);

    // Tasks that have finished are dropped whenever a new step starts, which keeps the list from
    // growing with each step ever run.
    m_steps.remove_if([](const QCoro::Task<void>& task) { return task.isReady(); });
    const WorkerID worker = command.worker;
    m_steps.push_back(runCommandStep(weak_from_this(), std::move(command)));
    return worker;
}

// Static, with a weak pointer and the step by value, so that a long command or an open approval
// question does not keep the centre alive. The centre is locked briefly where it is needed, and
// again after each wait. From the first check on, a non-empty `text` means the command will not
// run.
QCoro::Task<void> JobDispatchCentre::runCommandStep(std::weak_ptr<JobDispatchCentre> weak, CommandStep step)
{
    // The dispatch hands the worker id over before any finish of it is reported.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));

    bool success = false;
    QString text;
    std::optional<QString> structured;
    async::CancellationToken stopping;
    double timeLimit = kStepTimeLimitSeconds;
    bool cleared = true;
    {
        const std::shared_ptr<JobDispatchCentre> centre = weak.lock();
        if (!centre)
            co_return;
        // The token is copied while the centre is alive; it must still be usable later, when the
        // centre's destructor cancels it in the middle of a command.
        stopping = centre->m_stopping.token();
        timeLimit = centre->m_deps.stepTimeLimitSeconds;
        if (step.folderFailure)
            text = *step.folderFailure;
        else if (step.refusal)
            text = *step.refusal;
        else if (step.clearance && !centre->commandsApproved(step.clearance->machineHash))
            cleared = false;
    }

    if (text.isEmpty() && !cleared) {
        AutomationGates* gates = nullptr;
        if (const std::shared_ptr<JobDispatchCentre> centre = weak.lock())
            gates = &centre->m_deps.gates;
        if (!gates)
            co_return;
        // The gates outlive the centre, so the wait needs no hold on it.
        const bool approved = co_await gates->requireCommandApproval(step.clearance->title, step.clearance->detail,
                                                                     step.worker);
        const std::shared_ptr<JobDispatchCentre> centre = weak.lock();
        if (!centre)
            co_return;
        if (approved) {
            centre->approveCommands(step.clearance->machineHash);
            cleared = true;
        } else {
            text = QStringLiteral("The commands of this workflow machine were not approved, so its step did not run.");
        }
    }

    if (text.isEmpty() && cleared) {
        const std::optional<QStringList> arguments = envArguments(step.command, step.folder);
        if (!arguments) {
            text = automation::ProcessError::executableNotFound().message();
        } else {
            // Taken before the command starts, to tell new entries from those earlier steps left
            // behind.
            const QSet<QString> before = entryNames(step.folder);
            const automation::AutomationProcessRunner runner;
            // Must stay in scope across the wait below: it ties the centre's cancellation to this
            // runner while the process is running.
            const async::CancellationRegistration stop = stopping.onCancelled([runner] { runner.cancel(); });
            automation::AutomationProcessRunner::Request request;
            request.executable = QStringLiteral("/usr/bin/env");
            request.arguments = *arguments;
            request.workingDirectory = step.folder;
            request.environment = std::nullopt;
            request.timeLimit = timeLimit;
            try {
                const automation::AutomationProcessRunner::Output output = co_await runner.run(std::move(request));
                success = true;
                text = tail(output.stdout, kStepTextLimit);
                // Only names that were not there before count: with a before and a, b, c after,
                // the result is {"artifactCount": 2}. A file that was merely overwritten adds
                // nothing, and with no new entry there is no structured output.
                const QSet<QString> after = entryNames(step.folder);
                qsizetype added = 0;
                for (const QString& name : after)
                    added += before.contains(name) ? 0 : 1;
                if (added > 0)
                    structured = QStringLiteral("{\"artifactCount\": ") + QString::number(added) + u'}';
            } catch (const std::exception& failure) {
                text = messageOf(failure);
            }
        }
    }

    const std::shared_ptr<JobDispatchCentre> centre = weak.lock();
    if (!centre)
        co_return;
    // The step is taken off the books before it is reported, so if the report ends the run,
    // `runEnded` no longer counts this step as running and can remove the folder right away.
    centre->m_inFlight.remove(step.worker);
    centre->stepEnded(step.runID);
    const WorkerFinished finished = centre->m_workerFinished;
    if (!finished)
        co_return;
    automation::AutomationEngine::WorkerOutcome outcome;
    outcome.success = success;
    outcome.summary = text;
    outcome.costUSD = std::nullopt;
    outcome.output = parseStructured(structured);
    outcome.retryable = std::nullopt;
    outcome.producedNothing = false;
    try {
        co_await finished(step.worker, std::move(outcome));
    } catch (const std::exception& failure) {
        qCWarning(lcRuntime).noquote() << u"machines: reporting the end of a command step failed: "
                                              + messageOf(failure);
    }
}

// A centre that is gone, an unset probe and a probe that throws all give a default
// `RuntimeAvailability`; the caller sees no exception from the probe.
QCoro::Task<RuntimeAvailability> JobDispatcher::runtimeAvailability(Automation automation)
{
    JobDispatchCentre::AvailabilityProbe probe;
    if (const std::shared_ptr<JobDispatchCentre> centre = m_centre.lock())
        probe = centre->availabilityProbe();
    if (!probe)
        co_return RuntimeAvailability{};
    try {
        co_return co_await probe(std::move(automation));
    } catch (const std::exception& failure) {
        qCWarning(lcRuntime).noquote() << u"machines: the availability probe failed: " + messageOf(failure);
    }
    co_return RuntimeAvailability{};
}

QCoro::Task<WorkerID> JobDispatcher::dispatchRun(Automation automation, AutomationEvent event, QString runID,
                                                 std::optional<QString> prompt, automationkit::SelectedRuntime runtime)
{
    // The starter is copied out in a scope of its own, so the centre is not held while the job is
    // being started and may go away in the meantime.
    JobDispatchCentre::SpawnJob spawn;
    {
        const std::shared_ptr<JobDispatchCentre> centre = m_centre.lock();
        if (!centre)
            throw AutomationEngineError::invalid(JobDispatchCentre::kReleased.toString());
        spawn = centre->spawnJob();
    }
    if (!spawn)
        throw AutomationEngineError::invalid(JobDispatchCentre::kNotWired.toString());
    const WorkerID worker =
        co_await spawn(std::move(automation), std::move(event), std::move(runID), std::move(prompt), std::move(runtime));
    // If the centre went away during the start, the worker is still returned to the caller; there
    // is just nothing left to record it in.
    if (const std::shared_ptr<JobDispatchCentre> centre = m_centre.lock())
        centre->addInFlight(worker);
    co_return worker;
}

QCoro::Task<WorkerID> JobDispatcher::dispatchWorkflowStep(Automation automation, AutomationEvent event,
                                                          WorkflowStep step, std::optional<QString> prompt,
                                                          automationkit::SelectedRuntime runtime)
{
    JobDispatchCentre::SpawnJob spawn;
    {
        const std::shared_ptr<JobDispatchCentre> centre = m_centre.lock();
        if (!centre)
            throw AutomationEngineError::invalid(JobDispatchCentre::kReleased.toString());
        // Command steps branch off before the job starter is fetched, so they also work when none
        // is wired. `prompt` and `runtime` play no part in them.
        if (step.executor && step.executor->isDeterministic())
            co_return centre->startCommandStep(automation, event, step, *step.executor);
        spawn = centre->spawnJob();
    }
    if (!spawn)
        throw AutomationEngineError::invalid(JobDispatchCentre::kNotWired.toString());
    // The agent backend the executor names is not passed on: the job starter chooses.
    QString runID = step.runID;
    const WorkerID worker = co_await spawn(std::move(automation), std::move(event), std::move(runID),
                                           std::move(prompt), std::move(runtime));
    if (const std::shared_ptr<JobDispatchCentre> centre = m_centre.lock()) {
        centre->addInFlight(worker);
        centre->addStepWorker(worker, step.runID);
    }
    co_return worker;
}

} // namespace quillmar::runtime
