#include "QuillmarCompanion/Runtime/Launch/WorkerNotebook.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Sessions/SessionNotepad.h"

#include "models/Foundation/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

namespace {

namespace notepad = sessions::SessionNotepad;

// The most bytes of a notebook read; a larger file is trimmed by characters anyway.
constexpr qint64 kMaxNotebookBytes = qint64(16) * 1024 * 1024;

QString notebookSystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// A folder opened without following a link in its last component; throws `Error` with the
// reason ("is a symbolic link" for a link).
Descriptor openFolder(int parent, const QString& name)
{
    const QByteArray native = QFile::encodeName(name);
    Descriptor folder(::openat(parent, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.valid())
        return folder;
    const int error = errno;
    struct stat info {};
    if (::fstatat(parent, native.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        throw Error(0, QStringLiteral("it is a symbolic link"));
    throw Error(0, notebookSystemReason(error));
}

// The worker folder itself, reached by its parent's path and a last component that is not a
// link.
Descriptor openWorkerFolder(const QString& workerFolder)
{
    const QFileInfo info(workerFolder);
    const QByteArray parent = QFile::encodeName(info.absolutePath());
    Descriptor parentFolder(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFolder.valid())
        throw Error(0, notebookSystemReason(errno));
    return openFolder(parentFolder.get(), info.fileName());
}

// The bytes of a regular file in the folder, read without following a link and without
// waiting on a FIFO; throws `Error` with the reason.
QByteArray readRegularFile(int folder, const QString& name)
{
    const QByteArray native = QFile::encodeName(name);
    Descriptor file(::openat(folder, native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid())
        throw Error(errno, errno == ELOOP ? QStringLiteral("it is a symbolic link") : notebookSystemReason(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw Error(0, notebookSystemReason(errno));
    if (!S_ISREG(info.st_mode))
        throw Error(0, QStringLiteral("it is not a regular file"));
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw Error(0, notebookSystemReason(errno));
        }
        if (count == 0)
            break;
        bytes.append(buffer, count);
        if (bytes.size() > kMaxNotebookBytes)
            throw Error(0, QStringLiteral("it is larger than 16 MiB"));
    }
    return bytes;
}

// Replaces `name` in the folder by a regular file holding the bytes: a new file beside it,
// renamed over it; an existing entry that is not a regular file is left alone. Throws `Error`.
void replaceRegularFile(int folder, const QString& name, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(name);
    struct stat existing {};
    mode_t mode = 0644;
    if (::fstatat(folder, native.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(existing.st_mode))
            throw Error(0, S_ISLNK(existing.st_mode) ? QStringLiteral("it is a symbolic link")
                                                     : QStringLiteral("it is not a regular file"));
        mode = existing.st_mode & 0777;
    }
    const QByteArray temporary =
        QFile::encodeName(u'.' + name + u".tmp-" + QUuid::createUuid().toString(QUuid::Id128));
    Descriptor file(::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid())
        throw Error(0, notebookSystemReason(errno));
    const auto fail = [&](int error) {
        ::unlinkat(folder, temporary.constData(), 0);
        throw Error(0, notebookSystemReason(error));
    };
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        written += count;
    }
    if (::fsync(file.get()) != 0)
        fail(errno);
    if (::renameat(folder, temporary.constData(), folder, native.constData()) != 0)
        fail(errno);
}

std::optional<QString> decodedUTF8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QString prepareNotebook(const QString& workerFolder)
{
    const QString path = workerFolder + u'/' + notepad::fileName;
    const QString name = notepad::fileName.toString();
    try {
        const Descriptor folder = openWorkerFolder(workerFolder);
        const QByteArray bytes = readRegularFile(folder.get(), name);
        const std::optional<QString> text = decodedUTF8(bytes);
        if (!text) {
            qCWarning(lcRuntime).noquote() << u"native: the notebook " + loggable(path)
                                                  + u" is not UTF-8 text; the worker starts as on a first run";
            return notepad::firstRunInstruction(path);
        }
        if (!notepad::normalized(*text))
            return notepad::firstRunInstruction(path);
        if (const std::optional<QString> shortened = notepad::trimmedToLimit(*text, notepad::characterLimit)) {
            try {
                replaceRegularFile(folder.get(), name, shortened->toUtf8());
            } catch (const Error& error) {
                qCInfo(lcRuntime).noquote() << u"native: the shortened notebook " + loggable(path)
                                                   + u" couldn't be written back: " + error.message();
            }
        }
        return notepad::returningRunInstruction(path);
    } catch (const Error& error) {
        if (error.rawCode() != ENOENT)
            qCWarning(lcRuntime).noquote() << u"native: the notebook " + loggable(path)
                                                  + u" was not read: " + error.message();
        return notepad::firstRunInstruction(path);
    }
}

QString stageMemoryFile(const QString& workerFolder, const QString& text)
{
    const Descriptor folder = openWorkerFolder(workerFolder);
    const QByteArray memoryName = QFile::encodeName(kMemoryFolderName.toString());
    if (::mkdirat(folder.get(), memoryName.constData(), 0755) != 0 && errno != EEXIST)
        throw Error(0, notebookSystemReason(errno));
    const Descriptor memory = openFolder(folder.get(), kMemoryFolderName.toString());
    replaceRegularFile(memory.get(), kMemoryFileName.toString(), text.toUtf8());
    return workerFolder + u'/' + kMemoryFolderName + u'/' + kMemoryFileName;
}

} // namespace quillmar::runtime
