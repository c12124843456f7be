/*
 * Turns a downloaded automation file into a task with steps on a case and boots a worker for it.
 * attachWorkflow fetches and sorts the file: a Quillmar template goes to installTemplate and boots
 * without a question, while an n8n workflow that uses credentials first asks the user for their
 * keys. Such a waiting boot lives in m_pending and in a record on disk; resolve takes it out and
 * boots with or without keys, and resumeWaitingBoots picks the records up after a restart.
 * Coroutines that use members after a suspension check a QPointer to this object first.
 */
#include "QuillmarCompanion/Runtime/Tasks/WorkflowImport.h"

#include "QuillmarCompanion/Runtime/Ports/IApprovalAsk.h"
#include "QuillmarCompanion/Runtime/Ports/IAutomationFileReader.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkflowFetcher.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/AtomicFile.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/TaskDuplicateGuard.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/RegularFile.h"
#include "models/Sessions/WorkTaskTree.h"
#include "models/StrictJson/StrictJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

namespace quillmar::runtime {

using tasks::TaskRefusal;

namespace {

// Upper case is part of the folder name on disk. On a case-sensitive file system another spelling
// would name a different folder, so paths to a case's folder are built through workflowFolder.
QString caseText(const WorkSessionID& session)
{
    return uuidText(session.rawValue()).toUpper();
}

// Builds a tree over the tasks of the whole index at each call and takes this case's roots from
// it. The list is empty for a case without tasks, which callers check before they use first().
QList<WorkTask> rootsOf(const sessions::SessionManager& manager, const WorkSessionID& session)
{
    return WorkTaskTree(manager.taskIndex().values()).roots(session);
}

// The reader's answers, where a reader that throws counts as recognising nothing.
bool looksLikeTemplate(const IAutomationFileReader& reader, const QByteArray& body)
{
    try {
        return reader.looksLikeTemplate(body);
    } catch (...) {
        return false;
    }
}

std::optional<WorkflowStructure> parseWorkflow(const IAutomationFileReader& reader, const QByteArray& body)
{
    try {
        return reader.parseWorkflow(body);
    } catch (...) {
        return std::nullopt;
    }
}

QStringList typesOf(const QList<N8NConnectorMap::CredentialBinding>& credentials)
{
    QStringList types;
    for (const N8NConnectorMap::CredentialBinding& credential : credentials)
        types.append(credential.type);
    return types;
}

// The names around a waiting boot's record: "workflow-<case>/keys-<question id>.json".
constexpr QStringView kWorkflowFolderPrefix = u"workflow-";
constexpr QStringView kWaitingRecordPrefix = u"keys-";
constexpr QStringView kWaitingRecordSuffix = u".json";

// The UUID a name holds between `prefix` and `suffix`, and nothing else.
std::optional<QUuid> uuidBetween(QStringView name, QStringView prefix, QStringView suffix)
{
    // The size test matters when prefix and suffix could overlap in a short name: both tests would
    // pass and the length handed to mid below would be negative. An empty suffix matches any name,
    // which is how folder names are read.
    if (!name.startsWith(prefix) || !name.endsWith(suffix) || name.size() < prefix.size() + suffix.size())
        return std::nullopt;
    const std::optional<QUuid> id = parseUuid(name.mid(prefix.size(), name.size() - prefix.size() - suffix.size()));
    // The null UUID parses but identifies nothing, so it counts as no id, here and in uuidMember.
    if (!id || id->isNull())
        return std::nullopt;
    return id;
}

// A string member that is there and not empty.
std::optional<QString> textMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

std::optional<QUuid> uuidMember(const QJsonObject& object, const QString& key)
{
    const std::optional<QString> text = textMember(object, key);
    if (!text)
        return std::nullopt;
    const std::optional<QUuid> id = parseUuid(*text);
    if (!id || id->isNull())
        return std::nullopt;
    return id;
}

// An extra member fails the test just as a missing one does, so a record with an unknown field is
// refused as a whole and not read in part.
bool hasExactlyKeys(const QJsonObject& object, const QStringList& keys)
{
    const QStringList present = object.keys();
    return present.size() == keys.size()
           && QSet<QString>(present.cbegin(), present.cend()) == QSet<QString>(keys.cbegin(), keys.cend());
}

} // namespace

WorkflowImport::WorkflowImport(const Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

// May be null, so callers test the result. Code that suspends asks again afterwards instead of
// relying on an earlier answer.
std::shared_ptr<sessions::SessionManager> WorkflowImport::sessions() const
{
    return m_ports.sessions ? m_ports.sessions() : nullptr;
}

Date WorkflowImport::now() const { return m_clock.now(); }

QString WorkflowImport::workflowFolder(const WorkSessionID& sessionID) const
{
    return m_ports.stagingRoot + u"/workflow-" + caseText(sessionID);
}

QString WorkflowImport::waitingRecordPath(const WorkSessionID& sessionID, const QUuid& requestID) const
{
    return workflowFolder(sessionID) + u'/' + kWaitingRecordPrefix + uuidText(requestID) + kWaitingRecordSuffix;
}

QString WorkflowImport::keysQuestion(const QString& title, const QStringList& types)
{
    // With the title "Daily digest" and the types "slackApi" and "githubApi" this reads: Give
    // Daily digest the keys for slackApi, githubApi?
    return u"Give " + title + u" the keys for " + types.join(u", ") + u'?';
}

void WorkflowImport::makeWorkflowFolder(const WorkSessionID& session) const
{
    // A folder that cannot be made is not fatal: the brief and the worker's start make their own.
    (void)QDir().mkpath(workflowFolder(session));
}

// --- The import of a workflow file

QCoro::Task<void> WorkflowImport::attachWorkflow(QString name, QString rawURL, WorkSessionID sessionID, Date now)
{
    // This object can be destroyed while the coroutine is suspended. The pointer then turns null,
    // and members must not be touched after a co_await until it has been tested.
    QPointer<WorkflowImport> self(this);
    {
        // The block drops the shared pointer before the download starts. Held across it, the
        // pointer would keep the session manager alive until the fetch ended; the manager is
        // looked up again once the file has been read.
        const std::shared_ptr<sessions::SessionManager> manager = sessions();
        if (!manager || !manager->session(sessionID))
            co_return;
    }
    // Local copies keep both ports alive across the suspensions below, even if this object or its
    // port table goes away meanwhile.
    const std::shared_ptr<IWorkflowFetcher> fetcher = m_ports.fetcher;
    const std::shared_ptr<IAutomationFileReader> reader = m_ports.reader;
    if (!fetcher || !reader)
        co_return;
    const WorkflowFetch fetched = co_await fetcher->fetch(rawURL);
    if (!self)
        co_return;
    // An address that is not allowed leaves only a log line. An unreachable one is also recorded
    // as a refusal on the case's first root task, since no task for the import exists yet.
    switch (fetched.outcome) {
    case WorkflowFetch::Outcome::notAllowed:
        qCCritical(lcRuntime).noquote() << u"workflow install refused: " + rawURL + u" is not an allowed source";
        co_return;
    case WorkflowFetch::Outcome::unreachable:
        qCCritical(lcRuntime).noquote() << u"template install failed to fetch " + rawURL;
        co_await refuseImport(sessionID, TaskRefusal::of(TaskRefusal::Kind::automationSourceUnreachable), now);
        co_return;
    case WorkflowFetch::Outcome::fetched:
        break;
    }
    const QByteArray& body = fetched.body;

    // A body recognised as a template is settled in this branch. If it then fails to parse, the
    // import is refused; it is not tried again as an n8n workflow.
    if (looksLikeTemplate(*reader, body)) {
        std::optional<QuillmarTemplate> parsed;
        // C++ forbids co_await inside a catch handler, so the handlers only store the refusal and
        // it is awaited after the try block. The flag readable further down serves the same
        // purpose.
        std::optional<TaskRefusal> refusal;
        try {
            parsed = reader->parseTemplate(QString::fromUtf8(body));
        } catch (const QuillmarTemplateError& error) {
            qCCritical(lcRuntime).noquote() << u"template parse failed: " + error.message();
            refusal = TaskRefusal::templateInvalid(error.message());
        } catch (...) {
            refusal = TaskRefusal::of(TaskRefusal::Kind::templateUnreadable);
        }
        if (refusal)
            co_await refuseImport(sessionID, *refusal, now);
        else
            co_await installTemplate(std::move(*parsed), name, rawURL, sessionID, now);
        co_return;
    }

    const std::optional<WorkflowStructure> workflow = parseWorkflow(*reader, body);
    if (!workflow) {
        qCCritical(lcRuntime).noquote() << u"workflow install failed to parse " + rawURL;
        co_await refuseImport(sessionID, TaskRefusal::of(TaskRefusal::Kind::unrecognizedAutomationFile), now);
        co_return;
    }

    // The folder has to exist before the workflow file is opened in it, because QFile does not
    // create missing directories.
    makeWorkflowFolder(sessionID);
    QStringList nodeTypes;
    for (const WorkflowStructure::Step& step : workflow->steps)
        nodeTypes.append(step.type);
    // Without a vault the set stays empty, and the reader works out the credentials as if no key
    // were stored.
    QSet<QString> stored;
    if (const std::shared_ptr<ICredentialVault> vault = m_ports.vault) {
        stored = co_await vault->storedBYOKNames();
        if (!self)
            co_return;
    }
    QList<N8NConnectorMap::CredentialBinding> credentials;
    QString brief;
    std::optional<QByteArray> workflowJSON;
    bool readable = true;
    // The three reader calls stand or fall together: if one throws, nothing is staged and no task
    // is made, so a half-read workflow never reaches the worker.
    try {
        credentials = reader->credentials(nodeTypes, stored);
        brief = reader->workflowBrief(*workflow, rawURL, credentials);
        workflowJSON = reader->workflowJSON(body);
    } catch (...) {
        readable = false;
    }
    if (!readable) {
        qCCritical(lcRuntime).noquote() << u"workflow install failed to parse " + rawURL;
        co_await refuseImport(sessionID, TaskRefusal::of(TaskRefusal::Kind::unrecognizedAutomationFile), now);
        co_return;
    }
    if (m_ports.stageBrief)
        m_ports.stageBrief(brief, workspaces::WorkflowBrief::Synthesized{rawURL}, sessionID.rawValue());
    {
        // Written in place; a failure leaves the worker without the file and is not fatal.
        QFile file(workflowFolder(sessionID) + u'/' + kWorkflowFileName);
        // The reader's JSON is preferred; when it gives none or an empty one, the downloaded bytes
        // are written unchanged.
        const QByteArray& bytes = workflowJSON && !workflowJSON->isEmpty() ? *workflowJSON : body;
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            (void)file.write(bytes);
    }

    // The caller's name wins, then the name inside the workflow. With an empty name and a workflow
    // called "Daily digest" the title is "Daily digest"; with both empty it is kFallbackTitle.
    QString title = name;
    if (title.isEmpty())
        title = workflow->name;
    if (title.isEmpty())
        title = kFallbackTitle;

    const std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        co_return;
    // Without a task there is nothing to attach steps or a refusal to, so the import ends here and
    // no worker is booted, although the brief and the file may already be in place.
    const std::optional<WorkTask> task = automationTask(*manager, sessionID, title, now);
    if (!task)
        co_return;
    const QString inbox = workspaces::SessionWorkspace::containerInboxPath.toString();
    manager->setTaskIntent(task->id,
                           u"Run the \u201c" + title + u"\u201d automation, imported from n8n. The step-by-step brief is in "
                               + workspaces::WorkflowBrief::containerPath + u" and the original workflow is " + inbox
                               + u"/workflow.json.",
                           now);
    manager->addTaskAttachments(task->id, {kBriefAttachment, kWorkflowAttachment}, now);
    QStringList steps;
    for (const WorkflowStructure::Step& step : workflow->steps)
        steps.append(step.name);
    const qsizetype created =
        addSteps(*manager, sessionID, task->id, steps, kWorkflowCreator, QStringLiteral("workflow install"), now);
    qCInfo(lcRuntime).noquote() << u"installed workflow with " + QString::number(created) + u" steps";

    WaitingBoot waiting{sessionID, task->id, title, credentials};
    // A workflow without credentials needs no answer from the user and boots now. Otherwise this
    // method ends with the question, and the boot comes later from resolve or, when the question
    // cannot be asked, from declineKeys.
    if (credentials.isEmpty()) {
        boot(sessionID, kWorkflowRecipe, title, {});
        co_return;
    }
    askForKeys(std::move(waiting), typesOf(credentials));
}

// --- The keys of a workflow's worker

void WorkflowImport::askForKeys(WaitingBoot waiting, QStringList types)
{
    // A question needs both the port that asks and the one that runs the coroutine. Without either
    // no answer could arrive, so the worker starts without keys instead of waiting forever.
    const std::shared_ptr<IApprovalAsk> ask = m_ports.ask;
    if (!ask || !m_ports.launch) {
        declineKeys(waiting);
        return;
    }
    ApprovalRequest request;
    request.id = randomUuid();
    // The worker is booted only after the answer, so the request carries a freshly drawn worker
    // id.
    request.workerID = WorkerID(randomUuid());
    request.title = keysQuestion(waiting.title, types);
    request.risk = RiskLevel::caution;
    request.createdAt = now();
    const QUuid id = request.id;
    // The order counts: the record is written while waiting still holds its values, then the entry
    // moves into m_pending, and only then is the question sent, so an answer finds its entry. A
    // failed write costs only the survival of a restart.
    if (!keepWaiting(id, waiting))
        qCWarning(lcRuntime).noquote() << u"workflow install: the keys question " + uuidText(id)
                                              + u" could not be kept on disk; it does not outlive a restart";
    m_pending.insert(id, std::move(waiting));
    qCInfo(lcRuntime).noquote() << u"workflow install: asked to hand the keys for " + types.join(u", ")
                                       + u" to the workflow's worker";
    // The lambda captures nothing and takes all it needs as parameters. A coroutine copies its
    // parameters into its frame, while captures would stay in the lambda object, which is gone
    // once askForKeys returns.
    const auto sent = [](QPointer<WorkflowImport> self, std::shared_ptr<IApprovalAsk> ask, ApprovalRequest request,
                         QUuid id) -> QCoro::Task<void> {
        bool failed = false;
        try {
            co_await ask->askAdapterApproval(std::move(request), PolicyVerdict::ask, nullptr);
        } catch (...) {
            failed = true;
        }
        // A question that never reached the user is a no.
        if (failed && self) {
            qCWarning(lcRuntime).noquote() << u"workflow install: the keys question was not sent; the worker gets no keys";
            (void)self->resolve(id, ApprovalDecision::Verdict::reject);
        }
    };
    m_ports.launch(QStringLiteral("workflow keys question"),
                   sent(QPointer<WorkflowImport>(this), ask, std::move(request), id));
}

// Answers for questions not held here are passed on to the gateway, so a caller may send any
// approval through this method. A second answer to a keys question goes that way too, its entry
// being gone. The result is false when there is no gateway or it does not settle the question.
bool WorkflowImport::resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict)
{
    const auto found = m_pending.constFind(requestID);
    if (found == m_pending.cend())
        return m_ports.gateway && m_ports.gateway->resolve(requestID, verdict);
    // Taken out before anything else, so one question is answered once.
    WaitingBoot waiting = *found;
    m_pending.erase(found);
    // Reading the keys needs a launched coroutine, so without launch even an approval is handled
    // as a no. The record is removed after the boot, not before it, so a stop in between leaves
    // the question to be asked again.
    if (verdict != ApprovalDecision::Verdict::approve || !m_ports.launch) {
        declineKeys(waiting);
        forgetWaiting(waiting.session, requestID);
        return true;
    }
    // Marks the question as being answered while its record is still on disk; resumeWaitingBoots
    // skips marked ids and so does not ask twice. The mark is set before launch because a
    // coroutine that ran to its end at once would otherwise remove it before it was there.
    m_booting.insert(requestID);
    m_ports.launch(QStringLiteral("workflow keys"), bootWithKeys(requestID, std::move(waiting)));
    return true;
}

// A no still boots the worker, with no variables, and the refusal on the task names the credential
// types it lacks. The record is left to the caller, because askForKeys can come here before one
// has been written.
void WorkflowImport::declineKeys(const WaitingBoot& waiting)
{
    qCInfo(lcRuntime).noquote() << u"workflow install: the keys were not given; the worker starts without them";
    if (const std::shared_ptr<sessions::SessionManager> manager = sessions())
        (void)manager->recordRefusal(waiting.task, TaskRefusal::missingCredentials(typesOf(waiting.credentials)), now());
    boot(waiting.session, kWorkflowRecipe, waiting.title, {});
}

QCoro::Task<void> WorkflowImport::bootWithKeys(QUuid requestID, WaitingBoot waiting)
{
    QPointer<WorkflowImport> self(this);
    // The secrets are read here for the first time, after the approval. Until then a waiting boot
    // holds only the names of the variables.
    const StringMap keys = co_await importCredentials(waiting.credentials);
    if (!self)
        co_return;
    self->boot(waiting.session, kWorkflowRecipe, waiting.title, keys);
    // Only now: a stop before the boot leaves the record, and the next start asks again.
    self->forgetWaiting(waiting.session, requestID);
    self->m_booting.remove(requestID);
}

// --- Waiting boots that outlive a restart

bool WorkflowImport::keepWaiting(const QUuid& requestID, const WaitingBoot& waiting) const
{
    // Writes what readWaiting accepts; the two must change together, since the reader demands
    // exactly these members. One credential looks like {"type": "slackApi", "fields": {"token":
    // "SLACK_TOKEN"}}, where the value is the name of a variable.
    QJsonArray credentials;
    for (const N8NConnectorMap::CredentialBinding& credential : waiting.credentials) {
        // Variable names only: the keys are read from the keychain when the answer is yes.
        QJsonObject fields;
        for (auto field = credential.fields.cbegin(); field != credential.fields.cend(); ++field)
            fields.insert(field.key(), field.value());
        credentials.append(QJsonObject{{QStringLiteral("type"), credential.type}, {QStringLiteral("fields"), fields}});
    }
    const QJsonObject record{
        {QStringLiteral("request"), uuidText(requestID)},
        {QStringLiteral("session"), uuidText(waiting.session.rawValue())},
        {QStringLiteral("task"), uuidText(waiting.task.rawValue())},
        {QStringLiteral("title"), waiting.title},
        {QStringLiteral("credentials"), credentials},
    };
    makeWorkflowFolder(waiting.session);
    return writeFileAtomically(waitingRecordPath(waiting.session, requestID),
                               QJsonDocument(record).toJson(QJsonDocument::Indented), kPrivateFileMode);
}

void WorkflowImport::forgetWaiting(const WorkSessionID& session, const QUuid& requestID) const
{
    const QString path = waitingRecordPath(session, requestID);
    // exists() follows a symbolic link and is false for one whose target is gone, so links are
    // tested on their own. QFile::remove deletes the link, not its target. A record that was never
    // written is no failure and gives no warning.
    if (QFileInfo(path).isSymLink() || QFileInfo::exists(path)) {
        if (!QFile::remove(path))
            qCWarning(lcRuntime).noquote() << u"workflow install: the record of keys question " + uuidText(requestID)
                                                  + u" could not be removed; the next start settles it";
    }
}

// Gives either a complete waiting boot or the reason for refusing the record, worded to follow
// "it" in the log. The checks run from the outside in: size, JSON, members, ids, credentials. One
// malformed field refuses the whole record, so no boot starts with part of its credentials.
std::variant<WorkflowImport::WaitingBoot, QString> WorkflowImport::readWaiting(const QByteArray& bytes,
                                                                              const QUuid& requestID,
                                                                              const WorkSessionID& folderCase)
{
    if (bytes.size() > kMaxWaitingRecordBytes)
        return QStringLiteral("it is larger than 64 KiB");
    QJsonValue value;
    try {
        value = strictjson::parse(bytes);
    } catch (...) {
        return QStringLiteral("it is not JSON with one reading");
    }
    // toObject gives an empty object for any other kind of value, so it may be called before
    // isObject is tested.
    const QJsonObject record = value.toObject();
    if (!value.isObject()
        || !hasExactlyKeys(record, {QStringLiteral("request"), QStringLiteral("session"), QStringLiteral("task"),
                                    QStringLiteral("title"), QStringLiteral("credentials")}))
        return QStringLiteral("it is not a record of a waiting boot");
    const std::optional<QUuid> request = uuidMember(record, QStringLiteral("request"));
    const std::optional<QUuid> session = uuidMember(record, QStringLiteral("session"));
    const std::optional<QUuid> task = uuidMember(record, QStringLiteral("task"));
    const std::optional<QString> title = textMember(record, QStringLiteral("title"));
    if (!request || !session || !task || !title)
        return QStringLiteral("its ids or its title are missing or malformed");
    // forgetWaiting rebuilds the path from these two ids. Were they allowed to differ from the
    // file's real place, the record could not be found for removal; a record copied into another
    // case's folder is refused for the same reason.
    if (*request != requestID)
        return QStringLiteral("it names another question than its file name");
    if (WorkSessionID(*session) != folderCase)
        return QStringLiteral("it names another case than its folder");
    const QJsonValue listed = record.value(QStringLiteral("credentials"));
    // A workflow without credentials boots without a question and is never recorded, so an empty
    // list cannot come from keepWaiting.
    if (!listed.isArray() || listed.toArray().isEmpty())
        return QStringLiteral("it lists no credentials");
    WaitingBoot waiting{WorkSessionID(*session), WorkTaskID(*task), *title, {}};
    QSet<QString> types;
    for (const QJsonValue& entry : listed.toArray()) {
        const QJsonObject credential = entry.toObject();
        const std::optional<QString> type = textMember(credential, QStringLiteral("type"));
        const QJsonValue fields = credential.value(QStringLiteral("fields"));
        if (!entry.isObject() || !hasExactlyKeys(credential, {QStringLiteral("type"), QStringLiteral("fields")}) || !type
            || !fields.isObject() || fields.toObject().isEmpty())
            return QStringLiteral("a credential in it is malformed");
        if (types.contains(*type))
            return QStringLiteral("it lists a credential type twice");
        types.insert(*type);
        N8NConnectorMap::CredentialBinding binding{*type, {}};
        const QJsonObject named = fields.toObject();
        for (auto field = named.constBegin(); field != named.constEnd(); ++field) {
            // Each value is later looked up in the vault as a variable name, so an empty or
            // non-string value has no use and refuses the record.
            if (field.key().isEmpty() || !field.value().isString() || field.value().toString().isEmpty())
                return QStringLiteral("a credential in it is malformed");
            binding.fields.insert(field.key(), field.value().toString());
        }
        waiting.credentials.append(std::move(binding));
    }
    return waiting;
}

// Works in three stages: collect the readable records from disk, ask which questions are still
// open, then settle each record. A refused record is logged and stays on disk. Calling this again
// in the same run is harmless for questions that are still waiting or being answered, since they
// are skipped.
QCoro::Task<void> WorkflowImport::resumeWaitingBoots()
{
    QPointer<WorkflowImport> self(this);
    if (!sessions() || m_ports.stagingRoot.isEmpty())
        co_return;
    QList<std::pair<QUuid, WaitingBoot>> found;
    QSet<QUuid> seen;
    const QFileInfoList folders =
        QDir(m_ports.stagingRoot)
            .entryInfoList({QString(kWorkflowFolderPrefix + u'*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                           QDir::Name);
    for (const QFileInfo& folder : folders) {
        // The brief's folder, "workflow-<case>__brief", names no case and holds no record.
        const std::optional<QUuid> caseID = uuidBetween(folder.fileName(), kWorkflowFolderPrefix, u"");
        if (!caseID)
            continue;
        // The System filter also lists broken links and special files such as pipes. They fail
        // readRegularFile below and get a logged refusal instead of being passed over in silence.
        const QFileInfoList records = QDir(folder.filePath())
                                          .entryInfoList({QString(kWaitingRecordPrefix + u'*' + kWaitingRecordSuffix)},
                                                         QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
        for (const QFileInfo& file : records) {
            const QString path = file.filePath();
            const auto refuse = [&](const QString& reason) {
                qCWarning(lcRuntime).noquote() << u"workflow install: refused the keys question record "
                                                      + loggable(path) + u": " + reason
                                                      + u" \u2014 nothing is booted from it";
            };
            const std::optional<QUuid> requestID =
                uuidBetween(file.fileName(), kWaitingRecordPrefix, kWaitingRecordSuffix);
            if (!requestID) {
                refuse(QStringLiteral("its name names no question"));
                continue;
            }
            const std::optional<QByteArray> bytes = paths::readRegularFile(path);
            if (!bytes) {
                refuse(QStringLiteral("it is no regular file that can be read"));
                continue;
            }
            std::variant<WaitingBoot, QString> read = readWaiting(*bytes, *requestID, WorkSessionID(*caseID));
            if (const QString* reason = std::get_if<QString>(&read)) {
                refuse(*reason);
                continue;
            }
            // Two case folders can each hold a valid record with the same question id. An answer
            // carries only that id and could not tell them apart, so the first in name order is
            // kept.
            if (seen.contains(*requestID)) {
                refuse(QStringLiteral("another record holds the same question"));
                continue;
            }
            seen.insert(*requestID);
            found.append({*requestID, std::get<WaitingBoot>(std::move(read))});
        }
    }
    if (found.isEmpty())
        co_return;

    // No value and an empty set mean different things. No value says the open questions could not
    // be learned, and the records keep waiting; an empty set says that none is open, and the
    // questions are asked again.
    std::optional<QSet<QUuid>> pending;
    if (m_ports.pendingQuestions) {
        try {
            pending = co_await m_ports.pendingQuestions();
        } catch (...) {
            pending.reset();
        }
        if (!self)
            co_return;
    }
    const std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        co_return;
    for (auto& [requestID, waiting] : found) {
        // Asked in this run or read by an earlier call, waiting or being answered.
        if (m_pending.contains(requestID) || m_booting.contains(requestID))
            continue;
        if (!manager->session(waiting.session)) {
            qCInfo(lcRuntime).noquote() << u"workflow install: the keys question " + uuidText(requestID)
                                               + u" belongs to a case that is gone; nothing is booted";
            forgetWaiting(waiting.session, requestID);
            continue;
        }
        // The entry goes back under its old id and its record stays, so a late answer reaches
        // resolve as if there had been no restart.
        if (!pending || pending->contains(requestID)) {
            // Its answer may still come; without the store's word it waits for the next start.
            m_pending.insert(requestID, std::move(waiting));
            continue;
        }
        // The start-up settled it as rejected, but the user never said no: it is asked again.
        qCInfo(lcRuntime).noquote() << u"workflow install: the keys question " + uuidText(requestID)
                                           + u" ended with the last run unanswered; it is asked again";
        // askForKeys draws a new id and writes a new record. The old one has to go, or the next
        // start would find two records for the same boot and ask twice.
        forgetWaiting(waiting.session, requestID);
        // Taken before the move: inside the call, the order in which the arguments are evaluated
        // is not fixed, and waiting could already be empty.
        const QStringList types = typesOf(waiting.credentials);
        askForKeys(std::move(waiting), types);
    }
}

// Iterating over the fields yields their values, the variable names. A key that is missing or
// empty is left out, so the worker may boot with fewer variables than the workflow names. A
// variable shared by two credentials ends up in the map once. Without a vault the map is empty.
QCoro::Task<StringMap> WorkflowImport::importCredentials(QList<N8NConnectorMap::CredentialBinding> credentials)
{
    StringMap keys;
    const std::shared_ptr<ICredentialVault> vault = m_ports.vault;
    if (!vault || credentials.isEmpty())
        co_return keys;
    for (const N8NConnectorMap::CredentialBinding& credential : credentials) {
        for (const QString& variable : credential.fields) {
            const std::optional<QString> key = co_await vault->byokSecret(variable);
            if (key && !key->isEmpty())
                keys.insert(variable, *key);
        }
    }
    co_return keys;
}

void WorkflowImport::boot(const WorkSessionID& session, const QString& recipe, const QString& label,
                          const StringMap& variables)
{
    // Without a boot port nothing happens and nothing is logged.
    if (m_ports.boot)
        m_ports.boot(session, recipe, label, variables);
}

// --- The import of one of our own templates

QCoro::Task<void> WorkflowImport::installTemplate(QuillmarTemplate parsed, QString name, QString rawURL,
                                                  WorkSessionID sessionID, Date now)
{
    // Unlike an n8n workflow, a template does not ask for keys: connectors whose variables are not
    // stored are recorded as a refusal on the task, and the worker boots with no variables.
    QPointer<WorkflowImport> self(this);
    if (!sessions())
        co_return;
    makeWorkflowFolder(sessionID);
    if (m_ports.stageBrief)
        m_ports.stageBrief(parsed.markdown, workspaces::WorkflowBrief::Template{parsed.name, rawURL},
                           sessionID.rawValue());

    QSet<QString> stored;
    if (const std::shared_ptr<ICredentialVault> vault = m_ports.vault) {
        stored = co_await vault->storedBYOKNames();
        if (!self)
            co_return;
    }
    // A connector is listed once, at its first variable that is not stored: if it requires A and B
    // and only A is stored, its id is added and the search stops. One that requires nothing is
    // never listed, and without a catalog the list stays empty.
    QStringList missing;
    const std::shared_ptr<ICatalogMirror> catalog = m_ports.catalog ? m_ports.catalog() : nullptr;
    for (const QString& connector : parsed.connectorIDs) {
        if (!catalog)
            break;
        const QStringList required = co_await catalog->requiredEnvVars(connector);
        if (!self)
            co_return;
        for (const QString& variable : required) {
            if (!stored.contains(variable)) {
                missing.append(connector);
                break;
            }
        }
    }

    const QString title = name.isEmpty() ? parsed.name : name;
    const std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        co_return;
    const std::optional<WorkTask> task = automationTask(*manager, sessionID, title, now);
    if (!task)
        co_return;
    const QString run = u"Run the \u201c" + title + u"\u201d automation. The brief is in "
                        + workspaces::WorkflowBrief::containerPath + u'.';
    // A summary goes in front of the instruction, separated by a blank line; without one the
    // intent is the instruction alone.
    manager->setTaskIntent(task->id, parsed.summary ? *parsed.summary + u"\n\n" + run : run, now);
    manager->addTaskAttachments(task->id, {kBriefAttachment}, now);
    const qsizetype created =
        addSteps(*manager, sessionID, task->id, parsed.steps, kTemplateCreator, QStringLiteral("template install"), now);
    qCInfo(lcRuntime).noquote() << u"installed Quillmar template with " + QString::number(created) + u" steps";
    if (!missing.isEmpty())
        (void)manager->recordRefusal(task->id, TaskRefusal::missingCredentials(missing), now);
    boot(sessionID, kTemplateRecipe, title, {});
}

// --- What both imports share

QCoro::Task<void> WorkflowImport::refuseImport(WorkSessionID sessionID, TaskRefusal refusal, Date now)
{
    const std::shared_ptr<sessions::SessionManager> manager = sessions();
    if (!manager)
        co_return;
    // A refusal needs a task to carry it. For a case without root tasks it is dropped without a
    // log line of its own.
    const QList<WorkTask> roots = rootsOf(*manager, sessionID);
    if (roots.isEmpty())
        co_return;
    (void)manager->recordRefusal(roots.first().id, refusal, now);
}

std::optional<WorkTask> WorkflowImport::automationTask(sessions::SessionManager& manager, const WorkSessionID& session,
                                                       const QString& title, Date at)
{
    // When no task is seeded, the import uses the case's first root, whose intent the callers then
    // replace. Nothing is returned only if the case has no root either.
    if (std::optional<WorkTask> created = manager.seedSpawnTask(session, title, at))
        return created;
    const QList<WorkTask> roots = rootsOf(manager, session);
    if (roots.isEmpty())
        return std::nullopt;
    return roots.first();
}

// Adds the steps as drafts below the parent, in the order of the file, and returns how many were
// created. A step refused as a duplicate is logged and skipped without ending the loop, so five
// steps of which one already exists give 4.
qsizetype WorkflowImport::addSteps(sessions::SessionManager& manager, const WorkSessionID& session,
                                   const WorkTaskID& parent, const QStringList& steps, const QString& creator,
                                   const QString& topic, Date at)
{
    qsizetype created = 0;
    for (const QString& step : steps) {
        const tasks::TaskCreation outcome =
            manager.createTaskChecked(WorkTaskID::random(), session, parent, step, std::nullopt, {}, std::nullopt,
                                      WorkTaskStatus::draft, std::nullopt, creator, std::nullopt, false, at);
        if (outcome.isCreated()) {
            ++created;
        } else if (const std::optional<tasks::TaskDuplicateRefusal> duplicate = outcome.refusal()) {
            qCInfo(lcRuntime).noquote() << topic + u": step already in this case as "
                                                   + uuidText(duplicate->existingID.rawValue()).toUpper();
        }
    }
    return created;
}

} // namespace quillmar::runtime

#include "moc_WorkflowImport.cpp"
