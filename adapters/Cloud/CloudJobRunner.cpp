/*
 * Carries one job from local files to a sandbox and back: create the sandbox, upload the inputs,
 * run the command, then download and save the outputs, one step at a time. The work is a free
 * coroutine that receives copies of the runner's members, so a started job does not depend on the
 * runner staying alive. Exceptions from the client are turned into sentences where they occur.
 * Once a sandbox exists, every return passes through CloudJobSandbox::ending, which starts the
 * deletion.
 */
#include "adapters/Cloud/CloudJobRunner.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

namespace quillmar::cloud {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcCloudJob, QUILLMAR_LOG_COMPANION, "cloud")

namespace SandboxExec = sandboxrules::SandboxExec;

// The parts of a plain relative name: not empty, no leading "/", no empty, "." or ".." part.
std::optional<QStringList> cloudJobNameParts(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'/'))
        return std::nullopt;
    // Qt's split keeps empty parts, so "a//b" and "a/" each yield one and are refused below, while
    // "a/b.txt" gives "a" and "b.txt".
    const QStringList parts = name.split(u'/');
    for (const QString& part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return std::nullopt;
    }
    return parts;
}

QString cloudJobFailureText(const std::exception_ptr& failure)
{
    return describeFailure(failure);
}

// The whole input, when it is a readable regular file whose size keeps the total within the
// cap; `tooLarge` is set when it would not.
std::optional<QByteArray> cloudJobReadInput(const QString& inbox, const QString& name, qint64 total, bool& tooLarge)
{
    // An empty result has two meanings, and this flag alone tells the caller which one it is, so
    // it is reset on each call.
    tooLarge = false;
    const std::optional<QStringList> parts = cloudJobNameParts(name);
    if (!parts)
        return std::nullopt;
    QFile file(inbox + u'/' + parts->join(u'/'));
    // The type is asked before opening, so a folder or a FIFO is turned away before open could
    // block on it.
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // total counts the bytes of the earlier inputs. With 26,214,000 already counted, 400 are left:
    // a file of 400 bytes passes and one of 401 does not.
    if (total + file.size() > CloudJobRunner::kMaxInputBytes) {
        tooLarge = true;
        return std::nullopt;
    }
    // One byte past what is left shows a file that grew while it was read.
    QByteArray bytes = file.read(CloudJobRunner::kMaxInputBytes - total + 1);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // In the same example the read asks for at most 401 bytes, and getting all 401 proves the file
    // no longer fits. The total therefore never passes the cap.
    if (total + bytes.size() > CloudJobRunner::kMaxInputBytes) {
        tooLarge = true;
        return std::nullopt;
    }
    return bytes;
}

// Owns one file descriptor and closes it once. A negative value from a failed open is allowed and
// is not closed, so callers test get() afterwards.
class CloudJobFD {
public:
    explicit CloudJobFD(int fd) : m_fd(fd) {}
    ~CloudJobFD()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Deleting the copies also leaves the class without a move, which is why the folder walk below
    // holds its descriptors through unique_ptr.
    CloudJobFD(const CloudJobFD&) = delete;
    CloudJobFD& operator=(const CloudJobFD&) = delete;
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

// Writes the bytes to outbox/name, following no link on the way (the outbox, its sub-folders
// and the file) and replacing only a regular file.
bool cloudJobSaveOutput(const QString& outbox, const QString& name, const QByteArray& bytes)
{
    const std::optional<QStringList> parts = cloudJobNameParts(name);
    if (!parts)
        return false;
    // O_NOFOLLOW applies only to the last component of a path. Opening outbox/name in one call
    // would follow links in the middle, so each folder is opened by itself, relative to the one
    // before.
    auto folder = std::make_unique<CloudJobFD>(
        ::open(QFile::encodeName(outbox).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder->get() < 0)
        return false;
    // Stops before the last part, which is the file: for "a/b/c.txt" it opens "a", then "b" inside
    // it. Sub-folders are not created, so a missing one fails the save.
    for (qsizetype i = 0; i + 1 < parts->size(); ++i) {
        auto next = std::make_unique<CloudJobFD>(::openat(folder->get(), QFile::encodeName(parts->at(i)).constData(),
                                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next->get() < 0)
            return false;
        // The old folder is closed only by this assignment, after the next one has been opened
        // through it.
        folder = std::move(next);
    }
    // Non-blocking, so a FIFO planted under the name cannot hold the open.
    const CloudJobFD file(::openat(folder->get(), QFile::encodeName(parts->last()).constData(),
                                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    // Asks the open descriptor rather than the name, so what is examined is the very file that
    // gets written, even if the name is changed meanwhile.
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // Emptied only once the file is known to be regular, which is why the open above has no
    // O_TRUNC. Without this step a shorter output would keep the tail of a longer old one.
    if (::ftruncate(file.get(), 0) != 0)
        return false;
    qsizetype written = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a result of zero counts as failure, so the loop cannot spin.
    while (written < bytes.size()) {
        const ssize_t step = ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return false;
        written += step;
    }
    return true;
}

// The client and the identifier are taken by value, so the coroutine's frame owns them: the
// deletion may still be running after the job that started it has ended.
QCoro::Task<void> cloudJobDestroy(CloudflareSandboxClient client, QString sandboxID)
{
    co_await client.destroySandbox(std::move(sandboxID));
}

struct CloudJobSandbox {
    CloudflareSandboxClient client;
    QString sandboxID;
    CloudJobRunner::DeletionLauncher launch;

    // Starts the deletion and returns at once.
    JobRunResult ending(JobRunResult result) const
    {
        // A QCoro task starts when it is called, not when it is awaited, so the deletion is
        // already under way when the launcher receives it.
        QCoro::Task<void> deletion = cloudJobDestroy(client, sandboxID);
        if (launch)
            launch(std::move(deletion));
        // Otherwise the dropped task runs on by itself.
        return result;
    }
};

QCoro::Task<JobRunResult> cloudJobRun(CloudflareSandboxClient client, workspaces::SessionWorkspace workspace,
                                      CloudJobRunner::DeletionLauncher launch, QStringList inputs, QStringList argv,
                                      QStringList outputs)
{
    QString sandboxID;
    try {
        sandboxID = co_await client.createSandbox();
    } catch (...) {
        // The only return that starts no deletion, because there is no sandbox yet.
        co_return JobRunResult{{}, {}, cloudJobFailureText(std::current_exception())};
    }
    // From here on, a new return has to go through sandbox.ending as the others do, or the sandbox
    // is left behind.
    const CloudJobSandbox sandbox{client, sandboxID, std::move(launch)};

    qint64 total = 0;
    for (const QString& name : std::as_const(inputs)) {
        bool tooLarge = false;
        const std::optional<QByteArray> bytes = cloudJobReadInput(workspace.inboxFolder(), name, total, tooLarge);
        // Tested before the missing bytes, since bytes is empty in this case too and the user
        // would be told the file could not be read.
        if (tooLarge)
            co_return sandbox.ending(
                {{}, {}, QStringLiteral("This job's inputs are too large to send to the cloud runtime.")});
        if (!bytes)
            co_return sandbox.ending(
                {{}, {}, QStringLiteral("Couldn't read ") + name + QStringLiteral(" to send to the cloud runtime.")});
        total += bytes->size();
        std::optional<QString> failure;
        try {
            co_await client.writeFile(sandboxID, QStringLiteral("inbox/") + name, *bytes);
        } catch (...) {
            failure = cloudJobFailureText(std::current_exception());
        }
        if (failure)
            co_return sandbox.ending({{}, {}, failure});
    }

    SandboxExec::Outcome outcome;
    std::optional<QString> execFailure;
    try {
        outcome = co_await client.exec(sandboxID, argv, CloudJobRunner::kTimeLimitSeconds);
    } catch (...) {
        execFailure = cloudJobFailureText(std::current_exception());
    }
    if (execFailure)
        co_return sandbox.ending({{}, {}, execFailure});
    // A command that failed still returns its standard output, but no output file is fetched.
    if (!outcome.succeeded())
        co_return sandbox.ending({{}, outcome.stdout, outcome.failureSentence()});

    std::error_code made;
    // The error_code form reports failure without throwing, and a folder that already exists is no
    // error. The name is encoded as cloudJobSaveOutput encodes it, so both mean the same folder.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(workspace.outboxFolder()).toStdString()),
                                        made);
    if (made) {
        co_return sandbox.ending({{}, {},
                                  QStringLiteral("Couldn't create the folder ") + workspace.outboxFolder()
                                      + QStringLiteral(": ") + QString::fromStdString(made.message())});
    }

    QStringList produced;
    // Stops at the first output that fails but reports those already saved: if "a" is saved and
    // "b" is missing, produced holds "outbox/a" beside the error.
    for (const QString& name : std::as_const(outputs)) {
        QByteArray bytes;
        try {
            bytes = co_await client.readFile(sandboxID, QStringLiteral("outbox/") + name);
        } catch (...) {
            qCInfo(lcCloudJob).noquote() << "job: an output did not come back:"
                                         << text::loggable(describeFailure(std::current_exception()));
            bytes.clear();
        }
        // A failed read and an empty file are treated alike, so a declared output of zero bytes
        // counts as missing. The cause of a failed read goes only to the log.
        if (bytes.isEmpty())
            co_return sandbox.ending({produced, outcome.stdout,
                                      QStringLiteral("The cloud run finished but ") + name
                                          + QStringLiteral(" never came back.")});
        if (!cloudJobSaveOutput(workspace.outboxFolder(), name, bytes))
            co_return sandbox.ending({produced, outcome.stdout,
                                      QStringLiteral("Couldn't save ") + name + QStringLiteral(" from the cloud run.")});
        produced.append(QStringLiteral("outbox/") + name);
    }
    co_return sandbox.ending({produced, outcome.stdout, std::nullopt});
}

} // namespace

CloudJobRunner::CloudJobRunner(CloudflareSandboxClient client, workspaces::SessionWorkspace workspace,
                               DeletionLauncher launchDeletion)
    : m_client(std::move(client)), m_workspace(std::move(workspace)), m_launchDeletion(std::move(launchDeletion))
{
}

QCoro::Task<JobRunResult> CloudJobRunner::run(QStringList inputs, QStringList argv, QStringList outputs) const
{
    // Not a coroutine itself: it passes copies of the members on, so the returned task holds no
    // pointer to this runner.
    return cloudJobRun(m_client, m_workspace, m_launchDeletion, std::move(inputs), std::move(argv), std::move(outputs));
}

} // namespace quillmar::cloud
