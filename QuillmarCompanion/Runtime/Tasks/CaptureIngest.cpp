/*
 * Files a browser capture into a case, then offers it to the catalogue and the automations.
 * `ingestCapture` drives the work in a fixed order: session, task, intent, staged page, routing,
 * registry sync, notice and event, with later steps using the ids and the page path that earlier
 * ones produced. Ports are looked up when needed, and an absent one is skipped or replaced by a
 * fallback, except the session manager, without which nothing is filed. Failures in staging,
 * routing or spooling are logged and do not undo the filing. The capture services reach the ingest
 * through functions that hold it weakly and lock it for the length of a call.
 */
#include "QuillmarCompanion/Runtime/Tasks/CaptureIngest.h"

#include "QuillmarCompanion/Runtime/Ports/IAutomationIntake.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogJobs.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Capture/CaptureIngress.h"
#include "QuillmarCore/Capture/CapturePageText.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "adapters/Terminal/TerminalInbox.h"

#include "models/Automation/AutomationEvent.h"
#include "models/Automation/JSONValue.h"
#include "models/Capture/CaptureRouter.h"
#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/RegularFile.h"
#include "models/Sessions/WorkTaskTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QUILLMAR_LOGGING_CATEGORY(lcCaptureIngest, QUILLMAR_LOG_COMPANION, "capture-ingress")

namespace quillmar::runtime {

using namespace Qt::StringLiterals;

namespace {

// Attachment paths are stored with this prefix by `ingestCapture` and required to have it by
// `inboxAttachment`; changing it would leave paths already stored on tasks unreadable.
constexpr QStringView kInboxPrefix = u"inbox/";

QString trimmedOrEmpty(const std::optional<QString>& text)
{
    return text ? text::trimmed(*text) : QString();
}

// Writes the text as UTF-8 under a fresh hidden name beside `path` and renames it over `path`;
// the error's description, or none when written. The inbox is shared with the case's workers,
// so nothing is written through a link they left there: the rename replaces whatever holds the
// name, a link included.
std::optional<QString> writeAtomically(const QString& path, const QString& text)
{
    const QFileInfo info(path);
    // Staying in the target's folder keeps the rename within one file system, where it is atomic;
    // across file systems `rename` fails.
    const QString temporary =
        info.path() + u"/." + info.fileName() + u'.' + QUuid::createUuid().toString(QUuid::Id128) + u".part";
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // O_EXCL fails if the name exists in any form, a link included, so the descriptor refers to a
    // file created by this call. The process's umask narrows the mode 0666.
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const QByteArray bytes = text.toUtf8();
    qsizetype written = 0;
    std::optional<QString> failure;
    // `write` may take fewer bytes than asked, so each round resumes at `written`, and an
    // interrupted call is simply repeated. An empty text skips the loop and still produces an
    // empty file.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        written += qsizetype(count);
    }
    // Synced before the rename, so that the final name is not given to content that has yet to
    // reach the disk.
    if (!failure && ::fsync(fd) != 0)
        failure = QString::fromLocal8Bit(std::strerror(errno));
    // The descriptor is closed on failure too, but an earlier error is kept because it names the
    // first cause.
    if (::close(fd) != 0 && !failure)
        failure = QString::fromLocal8Bit(std::strerror(errno));
    if (!failure && ::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0)
        failure = QString::fromLocal8Bit(std::strerror(errno));
    // A failed rename also ends up here, as the temporary file is then still in the inbox. After a
    // successful rename the temporary name no longer exists.
    if (failure)
        ::unlink(temporaryName.constData());
    return failure;
}

void logStagingFailure(const WorkSessionID& session, const QString& why)
{
    qCCritical(lcCaptureIngest).noquote()
        << u"capture: could not stage the page for " + session.description() + u": " + why;
}

// Both parameters are taken by value and live in the coroutine frame. `held` keeps the ingest
// alive across the suspension, even if its owner lets go of it while the capture is being filed.
QCoro::Task<std::optional<CaptureIngestResult>> ingestThrough(std::weak_ptr<CaptureIngest> ingest,
                                                              BrowserCapture capture)
{
    const std::shared_ptr<CaptureIngest> held = ingest.lock();
    if (!held)
        co_return std::nullopt;
    co_return co_await held->ingestCapture(std::move(capture));
}

// Defers for two different reasons: an ingest that is gone is answered here, while a missing
// session store yields no result, which `handover` turns into an answer.
QCoro::Task<CaptureHandover> handOverThrough(std::weak_ptr<CaptureIngest> ingest, BrowserCapture capture)
{
    const std::shared_ptr<CaptureIngest> held = ingest.lock();
    if (!held)
        co_return CaptureHandover::deferred(u"the app is shutting down"_s);
    const std::optional<CaptureIngestResult> result = co_await held->ingestCapture(std::move(capture));
    co_return CaptureIngest::handover(result);
}

} // namespace

CaptureIngestFunction captureIngestFunction(std::weak_ptr<CaptureIngest> ingest)
{
    // The lambda is not itself a coroutine: it copies the weak pointer into the parameters of one,
    // so a call in progress does not depend on this function object still existing.
    return [ingest = std::move(ingest)](BrowserCapture capture) { return ingestThrough(ingest, std::move(capture)); };
}

CaptureCasesFunction captureCasesFunction(std::weak_ptr<CaptureIngest> ingest)
{
    return [ingest = std::move(ingest)]() -> QList<CaptureCase> {
        const std::shared_ptr<CaptureIngest> held = ingest.lock();
        return held ? held->captureCases() : QList<CaptureCase>{};
    };
}

CaptureHandoverFunction captureHandoverFunction(std::weak_ptr<CaptureIngest> ingest)
{
    return [ingest = std::move(ingest)](BrowserCapture capture) { return handOverThrough(ingest, std::move(capture)); };
}

// `capture` is passed by value so that it stays valid in the coroutine frame across the awaits
// below.
QCoro::Task<std::optional<CaptureIngestResult>> CaptureIngest::ingestCapture(BrowserCapture capture)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_ports.sessions ? m_ports.sessions() : nullptr;
    if (!manager)
        co_return std::nullopt;
    // One time is used for every change made to the case and for the staged file's name; the
    // automation event reads the clock again when it is built.
    const Date now = m_ports.clock ? m_ports.clock->now() : SystemClock::shared().now();
    const QString title = capture.displayTitle();

    // The case the capture names when this computer holds it; any other id (or none) gets a
    // case of its own, so a capture is never refused for its id.
    std::optional<WorkSession> session;
    if (capture.sessionID) {
        if (const std::optional<WorkSessionID> named = WorkSessionID::fromString(*capture.sessionID))
            session = manager->session(*named);
    }
    if (!session) {
        const DeviceID owner = m_ports.deviceID ? m_ports.deviceID() : DeviceID();
        // The random id makes this call create a case rather than find one. An unknown id from the
        // capture is not reused for the new case.
        session = manager->sessionOrCreate(WorkSessionID::random(), title, owner, std::nullopt, {}, now);
    }
    const WorkSessionID sessionID = session->id;

    std::optional<WorkTask> task;
    // Only a case with no tasks at all gets one seeded from the title. Otherwise, or when seeding
    // gives none, the first top-level task is taken.
    if (manager->sessionTasks(sessionID).isEmpty())
        task = manager->seedSpawnTask(sessionID, title, now);
    if (!task) {
        const QList<WorkTask> roots = WorkTaskTree(manager->sessionTasks(sessionID)).roots(sessionID);
        if (!roots.isEmpty())
            task = roots.first();
    }
    // A case without a top-level task takes nothing of the capture but the filing itself.
    if (!task)
        co_return CaptureIngestResult{.sessionID = sessionID, .taskID = std::nullopt};
    const WorkTaskID taskID = task->id;

    // The capture's words go below what the task says already, every time.
    const QString words = capture.contextText();
    if (!words.isEmpty()) {
        // An intent made only of spaces counts as empty, so the capture's words then stand alone
        // instead of following a blank line.
        const QString current = trimmedOrEmpty(task->intent);
        const QString intent = current.isEmpty() ? words : current + u"\n\n" + words;
        // If the manager gives no updated task, the earlier copy stays in use and the filing goes
        // on.
        if (const std::optional<WorkTask> updated = manager->setTaskIntent(taskID, intent, now))
            task = updated;
    }

    // The page is staged as data beside the case's other inputs, never rendered; its files are
    // named by the time alone, never by anything the page says.
    std::optional<QString> pageFile;
    const QString html = capture.html.value_or(QString());
    // Without HTML or a support folder nothing is staged; `pageFile` stays empty and the event
    // later goes out without an attachment.
    if (!html.isEmpty() && !m_ports.applicationSupport.isEmpty()) {
        const workspaces::SessionWorkspace workspace =
            workspaces::SessionWorkspace::make(sessionID, m_ports.applicationSupport);
        const QString inbox = workspace.inboxFolder();
        if (!QDir().mkpath(inbox)) {
            logStagingFailure(sessionID, u"the folder " + inbox + u" could not be created");
        } else {
            // Whole seconds only: 1700000000.9 gives "page-1700000000.html". Two captures can fall
            // in the same second, so the name still has to pass through `uniqueDestination`.
            const qint64 seconds = static_cast<qint64>(std::floor(now.unixSeconds()));
            const QString pagePath =
                terminal::TerminalInbox::uniqueDestination(inbox, u"page-" + QString::number(seconds) + u".html");
            const QString pageName = QFileInfo(pagePath).fileName();
            if (const std::optional<QString> failed = writeAtomically(pagePath, html)) {
                logStagingFailure(sessionID, *failed);
            } else {
                // Set only once the HTML is on disk, so a failed write leaves nothing to spool. A
                // failure of the text version below does not clear it.
                pageFile = pagePath;
                manager->addTaskAttachments(taskID, {kInboxPrefix + pageName}, now);
                // Derived from the name actually taken, so that the pair stays matched:
                // "page-1700000000-2.html" goes with "page-1700000000-2.md". The text name gets no
                // uniqueness check of its own, and the rename replaces a file that already has it.
                const QString textName = QFileInfo(pageName).completeBaseName() + u".md";
                const QString text = CapturePageText::markdown(html, title, capture.url, kPageTextLimit);
                if (const std::optional<QString> textFailed = writeAtomically(inbox + u'/' + textName, text))
                    logStagingFailure(sessionID, *textFailed);
                else
                    manager->addTaskAttachments(taskID, {kInboxPrefix + textName}, now);
            }
        }
    }

    // Read again because the attachments were added through the manager after `task` was copied;
    // the copy serves only if the task can no longer be found.
    const WorkTask staged = manager->task(taskID).value_or(*task);
    // The catalogue may fail to open its folder; the capture stays filed, unbound.
    std::optional<QString> jobName;
    try {
        // An exception must not leave this block, because the sync, the notice and the event below
        // are still due for a capture that is already filed.
        jobName = co_await routeCapturedTask(capture, staged, now);
    } catch (const Error& error) {
        qCCritical(lcCaptureIngest).noquote() << u"capture: couldn't route the capture: " + error.message();
    } catch (const std::exception& error) {
        qCCritical(lcCaptureIngest).noquote() << u"capture: couldn't route the capture: " + QString::fromUtf8(error.what());
    }
    // Comes after the routing, so that a job bound above is already in place when the registry
    // state is refreshed.
    if (m_ports.syncRegistry)
        co_await m_ports.syncRegistry();
    notifyCaptureFiled(capture, jobName);
    co_await spoolCaptureForAutomations(capture, sessionID, pageFile);

    qCInfo(lcCaptureIngest).noquote() << u"capture ingested into session " + sessionID.description();
    co_return CaptureIngestResult{.sessionID = sessionID, .taskID = taskID};
}

// Gives a name only when the binding went through. The other exits bind nothing, though
// suggestions may already have been stored on the task by then.
QCoro::Task<std::optional<QString>> CaptureIngest::routeCapturedTask(BrowserCapture capture, WorkTask task, Date at)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_ports.sessions ? m_ports.sessions() : nullptr;
    // A task bound already, or one the user broke into steps, keeps what it has.
    if (!manager || task.jobID() || manager->hasNonWorkerChildren(task))
        co_return std::nullopt;
    const std::shared_ptr<ICatalogMirror> catalog = m_ports.catalog ? m_ports.catalog() : nullptr;
    if (!catalog)
        co_return std::nullopt;
    // The router learns only whether there is a note or a selection, not what they say. A note of
    // three spaces counts as none.
    const bool hasWords = !trimmedOrEmpty(capture.note).isEmpty() || !trimmedOrEmpty(capture.selection).isEmpty();
    const CaptureRouter::Verdict verdict = co_await catalog->routeCapture(capture.url, hasWords);
    // Stored before the test for a job, so a verdict that only suggests still leaves its
    // suggestions on the task.
    if (!verdict.suggestions.isEmpty())
        manager->setTaskCaptureSuggestions(task.id, verdict.suggestions, at);
    if (!verdict.bind)
        co_return std::nullopt;
    const QString reference = *verdict.bind;

    const std::shared_ptr<ICatalogJobs> jobs = m_ports.jobs ? m_ports.jobs() : nullptr;
    std::optional<SolutionJob> job;
    if (jobs)
        job = co_await jobs->resolveJobRefreshing(reference);
    // Reached both when there is no jobs port and when the reference does not resolve; either way
    // the task stays unbound.
    if (!job) {
        qCInfo(lcCaptureIngest).noquote()
            << u"capture: route named " + loggable(reference) + u", which this computer can't resolve";
        co_return std::nullopt;
    }
    std::optional<JobContract> contract;
    // A job without a contract is bound with `contract` empty. A job that names a contract which
    // does not resolve is not bound at all, rather than bound as if it had none.
    if (job->contractID) {
        contract = co_await catalog->jobContract(*job->contractID);
        if (!contract) {
            qCCritical(lcCaptureIngest).noquote() << u"capture: " + loggable(reference)
                    + u" names a contract this computer can't resolve \u2014 left unbound";
            co_return std::nullopt;
        }
    }
    // When the manager does not make the binding no name is returned, so the notice cannot
    // announce a job that the task does not have.
    if (!manager->setTaskJob(task.id, job->id, contract, at))
        co_return std::nullopt;
    qCInfo(lcCaptureIngest).noquote() << u"capture: bound " + loggable(reference) + u" from " + loggable(capture.url);
    co_return job->name;
}

std::pair<QString, QString> CaptureIngest::filedNotice(const BrowserCapture& capture,
                                                       const std::optional<QString>& jobName)
{
    const QString title = capture.displayTitle();
    // The title "Prices" with the job "Report" gives the heading "Captured — Report?"; without a
    // job the heading is just "Captured".
    if (jobName)
        return {u"Captured \u2014 " + *jobName + u'?',
                u"\u201C" + title + u"\u201D is ready to run as " + *jobName + u". Nothing has started running."};
    return {u"Captured"_s, u"\u201C" + title + u"\u201D is in your cases. Nothing has started running."};
}

void CaptureIngest::notifyCaptureFiled(const BrowserCapture& capture, const std::optional<QString>& jobName) const
{
    const auto [title, body] = filedNotice(capture, jobName);
    if (m_ports.notify) {
        m_ports.notify(title, body);
        return;
    }
    // Without a desktop to show it on, the notice is a line of the log.
    qCInfo(lcCaptureIngest).noquote() << u"capture: notice: " + loggable(title) + u" \u2014 " + loggable(body);
}

// A page that cannot be spooled is logged and the event is still submitted without it; only a
// missing automation port holds the event back. `pageFile` is the absolute path of the staged
// HTML, not the "inbox/" form kept on the task.
QCoro::Task<void> CaptureIngest::spoolCaptureForAutomations(BrowserCapture capture, WorkSessionID session,
                                                            std::optional<QString> pageFile)
{
    const std::shared_ptr<IAutomationIntake> automation = m_ports.automation ? m_ports.automation() : nullptr;
    QList<EventAttachment> attachments;
    if (pageFile) {
        std::optional<QString> failure;
        if (!automation || !automation->hasAttachmentSpool()) {
            failure = CaptureSpoolError::unavailable().message();
        } else {
            try {
                attachments.append(co_await automation->spool(*pageFile));
            } catch (const Error& error) {
                failure = error.message();
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
        }
        if (failure)
            qCCritical(lcCaptureIngest).noquote() << u"capture: couldn't spool the page for automations: " + *failure;
    }
    if (!automation)
        co_return;

    const std::optional<QString> host = CaptureRouter::host(capture.url);
    const QString title = capture.displayTitle();
    // Absent values go in as empty strings, so the object has the same six keys for each capture
    // and a reader need not test for missing ones.
    JSONValue::Object data;
    data.insert(u"url"_s, JSONValue(capture.url));
    data.insert(u"title"_s, JSONValue(title));
    data.insert(u"host"_s, JSONValue(host.value_or(QString())));
    data.insert(u"note"_s, JSONValue(capture.note.value_or(QString())));
    data.insert(u"selection"_s, JSONValue(capture.selection.value_or(QString())));
    data.insert(u"sessionID"_s, JSONValue(session.description()));
    AutomationEvent event{
        .id = uuidText(QUuid::createUuid()),
        .source = u"web://" + host.value_or(QString()),
        .type = kEventType.toString(),
        .time = m_ports.clock ? m_ports.clock->now() : SystemClock::shared().now(),
        .subject = title,
        .data = JSONValue(std::move(data)),
        .attachments = std::move(attachments),
        .metadata = {},
    };
    co_await automation->submitEvent(std::move(event));
}

QList<CaptureCase> CaptureIngest::captureCases() const
{
    const std::shared_ptr<sessions::SessionManager> manager = m_ports.sessions ? m_ports.sessions() : nullptr;
    if (!manager)
        return {};
    return CaptureIngress::cases(manager->allSessions(), kCaseLimit);
}

// Awaits nothing itself, so the list is read and published in one go, with no other main-thread
// work in between.
QCoro::Task<void> CaptureIngest::publishCaptureCases()
{
    if (!m_ingress.publishCases)
        co_return;
    m_ingress.publishCases(captureCases());
}

CaptureHandover CaptureIngest::handover(const std::optional<CaptureIngestResult>& result)
{
    // Not refused: the drop file would be deleted with the user's capture in it. It waits in the
    // drop folder and is handed over once the store opens.
    if (!result)
        return CaptureHandover::deferred(u"this computer has no session store yet"_s);
    // A result without a task id also counts as accepted, because the capture already has its
    // case.
    return CaptureHandover::accepted(u"session " + result->sessionID.description());
}

std::optional<CaptureIngest::InboxFile> CaptureIngest::inboxAttachment(const QString& path,
                                                                       const workspaces::SessionWorkspace& workspace)
{
    if (!path.startsWith(kInboxPrefix))
        return std::nullopt;
    // Only the last component is used, so "inbox/a/../b.html" reads "b.html" directly in the inbox
    // and no path leads out of that folder. A bare "inbox/" gives an empty name and is turned away
    // below, as are the two dot names, which stand for folders.
    const QString name = path.section(u'/', -1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return std::nullopt;
    // The inbox is shared with the case's workers: a link there is never followed.
    std::optional<QByteArray> bytes = paths::readRegularFile(workspace.inboxFolder() + u'/' + name);
    if (!bytes)
        return std::nullopt;
    return InboxFile{.name = name, .bytes = std::move(*bytes)};
}

} // namespace quillmar::runtime
