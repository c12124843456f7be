/*
 * Stages a Tossbin item as input for a task: it finds the item, works out up to two inbox folders,
 * copies the file, then updates the task through the session manager. The first folder decides the
 * outcome, because its copy fixes the file name and a failure there ends the attach before the
 * task gets an attachment. The second folder gets a copy under the same name, so the recorded
 * inbox path fits either one. The helpers report failure by their return value, which the attach
 * turns into a log line or a recorded refusal.
 */
#include "QuillmarCompanion/Runtime/Tasks/TaskAttach.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/TaskRefusal.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "adapters/Terminal/TerminalInbox.h"

#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <exception>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

using namespace Qt::StringLiterals;

std::optional<QString> TaskAttach::sessionInboxFolder(const QString& applicationSupport, const WorkSessionID& session)
{
    // Without the support folder there is no case inbox, and the attach can still go ahead with a
    // worker's inbox alone.
    if (applicationSupport.isEmpty())
        return std::nullopt;
    const workspaces::SessionWorkspace workspace = workspaces::SessionWorkspace::make(session, applicationSupport);
    try {
        workspace.createFolders();
    } catch (const std::exception&) {
        // The copy into it then fails on its own.
    }
    return workspace.inboxFolder();
}

bool TaskAttach::copyRegularFile(const QString& source, const QString& destination)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_NONBLOCK
    // keeps the open of a pipe with no writer from hanging. The type is then checked on the open
    // descriptor, so it describes the very file that is read.
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // The inbox is shared with the case's workers: the copy goes to a fresh hidden name made
    // here and now (nothing they planted is opened, a link included), then is renamed into
    // place, which replaces whatever holds the name without writing through it.
    const QFileInfo target(destination);
    // For /in/a.txt this gives /in/.a.txt. followed by 32 hex digits and .part. Staying in the
    // destination's folder keeps both names on one file system, which rename needs.
    const QString temporary =
        target.path() + u"/."_s + target.fileName() + u'.' + QUuid::createUuid().toString(QUuid::Id128) + u".part"_s;
    std::unique_ptr<QFile> out;
    try {
        out = paths::createExclusiveFile(temporary);
    } catch (const PathError&) {
        ::close(fd);
        return false;
    }
    bool copied = true;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A short write counts as a failure just like a read error, while a count of 0 is the end
        // of the file.
        if (count < 0 || (count > 0 && out->write(buffer, qint64(count)) != qint64(count))) {
            copied = false;
            break;
        }
        if (count == 0)
            break;
    }
    ::close(fd);
    // The flush moves QFile's own buffer to the system first, or fsync would miss those bytes.
    // Both come before the rename, so the final name is not given to data that failed to reach the
    // disk.
    copied = copied && out->flush() && ::fsync(out->handle()) == 0;
    out->close();
    const QByteArray temporaryName = QFile::encodeName(temporary);
    if (copied && ::rename(temporaryName.constData(), QFile::encodeName(destination).constData()) == 0)
        return true;
    ::unlink(temporaryName.constData());
    return false;
}

QCoro::Task<void> TaskAttach::attachTossbinItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID, Date now)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_ports.sessions ? m_ports.sessions() : nullptr;
    if (!manager)
        co_return;
    const std::shared_ptr<ITossbinCentre> tossbin = m_ports.tossbin ? m_ports.tossbin() : nullptr;
    std::optional<TossbinItem> item;
    if (tossbin) {
        for (const TossbinItem& held : tossbin->macItems()) {
            if (held.id == itemID) {
                item = held;
                break;
            }
        }
    }
    if (!item || !item->onMac) {
        qCCritical(lcRuntime).noquote() << u"task attach: no file held on this computer for that item"_s;
        co_return;
    }
    // Only a file directly in the Tossbin's folder: a name that climbs out of it is refused.
    const QString source = QDir(tossbin->folder()).filePath(item->name);
    // The name a/b.txt fails because its last part is b.txt; the two dot names pass that
    // comparison and need their own tests.
    const bool plainName = !item->name.isEmpty() && QFileInfo(item->name).fileName() == item->name
                           && item->name != u"."_s && item->name != u".."_s && !item->name.contains(u'/');

    const std::optional<QString> sessionInbox = sessionInboxFolder(m_ports.applicationSupport, sessionID);
    std::optional<QString> workerInbox;
    if (const std::optional<WorkSession> session = manager->session(sessionID); session && m_ports.fleet) {
        const WorkerDirectory::Folders& inboxes = m_ports.fleet->directory().inboxByID();
        for (const WorkerID& worker : session->workerIDs) {
            if (const auto found = inboxes.constFind(worker); found != inboxes.cend()) {
                workerInbox = *found;
                break;
            }
        }
    }
    QStringList destinations;
    if (workerInbox)
        destinations.append(*workerInbox);
    const auto standardized = [](const QString& folder) { return QDir::cleanPath(QDir(folder).absolutePath()); };
    // Paths are compared in cleaned form, so /x/inbox/ and /x/inbox count as one folder and the
    // file is not copied into it twice.
    if (sessionInbox && (!workerInbox || standardized(*sessionInbox) != standardized(*workerInbox)))
        destinations.append(*sessionInbox);
    if (destinations.isEmpty()) {
        manager->recordRefusal(taskID, tasks::TaskRefusal::of(tasks::TaskRefusal::Kind::nowhereToKeepFiles), now);
        co_return;
    }

    const QString first =
        terminal::TerminalInbox::uniqueDestination(destinations.first(), terminal::TerminalInbox::safeFileName(item->name));
    if (!plainName || !copyRegularFile(source, first)) {
        qCCritical(lcRuntime).noquote() << u"task attach: copy failed for "_s + item->name;
        co_return;
    }
    const QString fileName = QFileInfo(first).fileName();
    // A failure here is ignored: the first copy already backs the attachment.
    for (qsizetype index = 1; index < destinations.size(); ++index)
        (void)copyRegularFile(source, QDir(destinations.at(index)).filePath(fileName));

    manager->addTaskAttachments(taskID, {u"inbox/"_s + fileName}, now);
    // Read again after the attachment is recorded, so the slot check counts the new file. A
    // waiting task that still lacks another input stays waiting.
    if (const std::optional<WorkTask> task = manager->task(taskID); task && task->status == WorkTaskStatus::waiting) {
        QList<JobSlotCheck::Unmet> unmet;
        if (m_ports.unmetContractSlots)
            unmet = co_await m_ports.unmetContractSlots(*task);
        if (unmet.isEmpty())
            manager->setTaskStatus(taskID, WorkTaskStatus::draft, std::nullopt, now);
    }
    qCInfo(lcRuntime).noquote() << u"task attach: staged "_s + fileName;
}

} // namespace quillmar::runtime
