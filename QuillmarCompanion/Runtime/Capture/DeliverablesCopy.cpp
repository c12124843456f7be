// The end-of-turn copy of required deliverables a worker left in its case's work tree into
// its outbox, where the user can open them.

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"

#include "QuillmarCompanion/Runtime/Support/FileStems.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Jobs/JobCompletion.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

namespace {

// Lower-cased, without the last extension, as `fileStems` has it.
QString deliverableStem(const QString& name)
{
    // "Report.Final.PDF" gives "report.final"; a name without a dot is only lower-cased.
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot < 0 ? name : name.left(dot)).toLower();
}

// Writes all `size` bytes or returns false; a failure can leave part of them in the file, which
// the caller then removes.
bool writeDeliverableBytes(int fd, const char* data, qsizetype size)
{
    // A write may take fewer bytes than asked: if 40000 of 65536 go out, the next pass starts
    // 40000 further on with 25536 left. An interrupted call is repeated without moving.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies the regular file `name` of `from` into `to`, neither end followed through a link,
// keeping its modification date. The work tree's entry is opened only as a regular file; in
// the outbox the name is taken afresh, so a link planted there is never written through.
bool copyDeliverable(int fromFD, int toFD, const QByteArray& name)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the type check
    // below then turns the pipe away.
    const int source = ::openat(fromFD, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0)
        return false;
    struct stat status {};
    bool copied = false;
    // Asks the open descriptor, not the name, so the file checked is the very one read, even if
    // the name is replaced meanwhile.
    if (::fstat(source, &status) == 0 && S_ISREG(status.st_mode)) {
        // O_EXCL makes the open fail when the name still exists, for instance as a folder the
        // caller left in place; the result is then false.
        const int target = ::openat(toFD, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (target >= 0) {
            copied = true;
            char buffer[65536];
            for (;;) {
                const ssize_t count = ::read(source, buffer, sizeof buffer);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0 || (count > 0 && !writeDeliverableBytes(target, buffer, count))) {
                    copied = false;
                    break;
                }
                if (count == 0)
                    break;
            }
            // Set after the last write, which would otherwise leave the time of copying as the
            // modification time. The values come from the status taken before reading, and failing
            // to set them counts as a failed copy.
            const timespec times[2] = {status.st_atim, status.st_mtim};
            copied = copied && ::futimens(target, times) == 0;
            ::close(target);
            if (!copied)
                ::unlinkat(toFD, name.constData(), 0);
        }
    }
    ::close(source);
    return copied;
}

} // namespace

// Runs without suspending until the final surfacing, so the directory's iterators and references
// are not held across an await. A worker without an outbox, inbox, readable contract, directory
// entry or session ends it early.
QCoro::Task<void> CaptureOutboxService::copyDeliverablesToOutbox(WorkerID worker)
{
    const WorkerDirectory& directory = m_deps.fleet->directory();
    const auto outbox = directory.outboxByID().constFind(worker);
    const auto inbox = directory.inboxByID().constFind(worker);
    if (outbox == directory.outboxByID().constEnd() || inbox == directory.inboxByID().constEnd())
        co_return;
    const std::optional<ContractTraits> contract = readContractDefinition(*inbox);
    if (!contract)
        co_return;
    const auto listed = std::find_if(directory.workers().begin(), directory.workers().end(),
                                     [&](const Worker& each) { return each.id == worker; });
    if (listed == directory.workers().end())
        co_return;
    const std::optional<WorkSessionID> session = listed->sessionID();
    if (!session || m_deps.applicationSupport.isEmpty())
        co_return;
    const QString outboxFolder = *outbox;
    const QString workTree = workspaces::SessionWorkspace::make(*session, m_deps.applicationSupport).workFolder();

    const QStringList selected =
        JobCompletionEngine::pendingDeliverables(contract->outputs, fileStems(outboxFolder), fileStems(workTree));
    if (selected.isEmpty())
        co_return;
    // Files are matched by lower-cased stem, so a single wanted "report" takes both "Report.pdf"
    // and "report.docx" from the work tree.
    const QSet<QString> wanted(selected.begin(), selected.end());

    qint64 count = 0;
    const int treeFD = ::open(QFile::encodeName(workTree).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int outboxFD = ::open(QFile::encodeName(outboxFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // closedir also closes the descriptor its listing was made from, so the listing gets a
    // duplicate and treeFD stays open for the lookups below. If either folder can't be opened
    // there is no listing, and the loop is skipped.
    DIR* listing = treeFD >= 0 && outboxFD >= 0 ? ::fdopendir(::dup(treeFD)) : nullptr;
    while (listing) {
        const dirent* entry = ::readdir(listing);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name.startsWith('.') || !wanted.contains(deliverableStem(QFile::decodeName(name))))
            continue;
        struct stat status {};
        if (::fstatat(treeFD, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
            qCInfo(lcRuntime).noquote() << u"deliverables: skipped " + loggable(QFile::decodeName(name))
                                               + u" (not a regular file)";
            continue;
        }
        // What stands in the outbox under that name gives way, unless it is a folder.
        struct stat present {};
        // The exclusive create in `copyDeliverable` needs the name to be free. Unlinking a
        // symbolic link removes only the link, not what it points to.
        if (::fstatat(outboxFD, name.constData(), &present, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(present.st_mode))
            ::unlinkat(outboxFD, name.constData(), 0);
        if (copyDeliverable(treeFD, outboxFD, name))
            ++count;
    }
    if (listing)
        ::closedir(listing);
    if (treeFD >= 0)
        ::close(treeFD);
    if (outboxFD >= 0)
        ::close(outboxFD);
    // Without a newly copied file the outbox is not surfaced from here.
    if (count == 0)
        co_return;
    qCInfo(lcRuntime).noquote() << u"deliverables: copied " + QString::number(count)
                                       + u" file(s) from this case's work tree into its outbox so they can be opened";
    const std::shared_ptr<IOutboxSurfacing> surfacing = m_deps.surfacing.shared();
    co_await surfacing->surfaceOutbox(worker);
}

} // namespace quillmar::runtime
