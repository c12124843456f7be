/*
 * Copies single regular files into one private folder and hands back an attachment record that
 * points at the copy. Construction makes the folder ready and prunes it; each later copy runs
 * under the lock as prune, check, exclusive create and bounded stream copy, and ends with a
 * complete copy or an exception. Pruning goes by the times and sizes read from the folder on each
 * run, so no index of copies is kept in memory.
 */
#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMutexLocker>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::automationsources {

namespace {

constexpr char16_t kSpoolRelative[] = u"Quillmar/Automation/spool";

QString errnoText(int errnoValue)
{
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

// Creates `dir` with its parents; the spool folder itself must be a real folder, kept 0700.
void makeSpoolFolder(const QString& dir)
{
    if (dir.isEmpty() || !QDir().mkpath(dir))
        throw PathError(PathErrorCode::cannotCreate, QStringLiteral("Couldn't create the folder %1.").arg(dir));
    struct stat info {};
    const QByteArray encoded = QFile::encodeName(dir);
    // lstat refuses a link standing where the folder should be, and must come before chmod, which
    // would follow that link and change its target's mode. The chmod also tightens a folder that
    // already existed with wider rights.
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || ::chmod(encoded.constData(), 0700) != 0)
        throw PathError(PathErrorCode::cannotCreate, QStringLiteral("Couldn't create the folder %1.").arg(dir));
}

bool isLineBreakOrSeparator(char16_t c)
{
    switch (c) {
    case u'/':
    case u'\\':
    case u':':
    case u'\0':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u'\u0085':
    // U+2028 and U+2029 are separators in Unicode, not control characters, so the control pass in
    // sanitize() would let them through; they have to be listed here.
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

} // namespace

SpoolError SpoolError::tooLarge(qint64 bytes)
{
    SpoolError error(SpoolErrorCode::tooLarge,
                     QStringLiteral("file is %1 bytes, over the 256 MB per-file spool limit").arg(bytes));
    error.m_bytes = bytes;
    return error;
}

SpoolError SpoolError::notRegularFile()
{
    return SpoolError(SpoolErrorCode::notRegularFile, QStringLiteral("not a regular file"));
}

SpoolError SpoolError::fileSystem(int errnoValue)
{
    return SpoolError(SpoolErrorCode::fileSystem, errnoText(errnoValue));
}

AttachmentSpool::AttachmentSpool(const Clock& clock)
    : AttachmentSpool(paths::inApplicationSupport(kSpoolRelative), clock)
{
}

AttachmentSpool::AttachmentSpool(QString dir, const Clock& clock) : m_dir(std::move(dir)), m_clock(&clock)
{
    makeSpoolFolder(m_dir);
    prune(m_clock->now());
}

EventAttachment AttachmentSpool::spool(const QString& sourcePath)
{
    const QMutexLocker locker(&m_lock);
    prune(m_clock->now());

    // The size is read from the entry itself, a link included, so a link is refused here
    // before anything is opened.
    struct stat info {};
    if (::lstat(QFile::encodeName(sourcePath).constData(), &info) != 0)
        throw SpoolError::fileSystem(errno);
    if (!S_ISREG(info.st_mode))
        throw SpoolError::notRegularFile();
    const qint64 size = qint64(info.st_size);
    if (size > kMaxFileBytes)
        throw SpoolError::tooLarge(size);

    // Opened again without following a link: a swap between the check and the read is caught.
    const int source = paths::openRegularFile(sourcePath);
    if (source < 0) {
        struct stat again {};
        if (::lstat(QFile::encodeName(sourcePath).constData(), &again) != 0)
            throw SpoolError::fileSystem(errno);
        throw SpoolError::notRegularFile();
    }

    const QString fileName = QFileInfo(sourcePath).fileName();
    const QString name = sanitize(fileName);
    // The first group of a UUID, such as 3F2A9C1B, makes report.pdf into 3F2A9C1B-report.pdf, so
    // sources that share a name get separate copies. Should prefix and name still collide, O_EXCL
    // below makes the open fail with EEXIST instead of overwriting.
    const QString prefix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    const QString destination = m_dir + u'/' + prefix + u'-' + name;

    const QByteArray encoded = QFile::encodeName(destination);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // close() may change errno, so the value is kept first.
        const int openErrno = errno;
        ::close(source);
        throw SpoolError::fileSystem(openErrno);
    }
    // Streamed through one bounded buffer: a file that grew past the limit meanwhile is refused
    // and its partial copy removed.
    const paths::StreamCopy copied = paths::streamCopy(source, fd, kMaxFileBytes);
    ::close(source);
    // close(fd) stands first so that it runs whether or not the copy completed; it can also report
    // a late write error. When it alone fails, copied.error is 0 and EIO is thrown in its place.
    if (::close(fd) != 0 || !copied.complete()) {
        ::unlink(encoded.constData());
        if (copied.overLimit)
            throw SpoolError::tooLarge(copied.bytes);
        throw SpoolError::fileSystem(copied.error != 0 ? copied.error : EIO);
    }

    std::optional<QString> contentType;
    // The type comes from the name alone, not the content; a name without a suffix gets none.
    if (!QFileInfo(fileName).suffix().isEmpty()) {
        const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(fileName);
        if (!types.isEmpty() && types.first().isValid())
            contentType = types.first().name();
    }
    return EventAttachment{name, destination, size, contentType};
}

void AttachmentSpool::prune(Date now)
{
    struct Item {
        QString path;
        qint64 size;
        Date date;
    };
    QDir folder(m_dir);
    if (!folder.exists())
        return;
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QList<Item> items;
    for (const QString& name : names) {
        const QString path = m_dir + u'/' + name;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        const Date date = Date::fromUnixSeconds(double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9);
        items.append(Item{path, qint64(info.st_size), date});
    }

    QList<Item> remaining;
    for (const Item& item : items) {
        // The comparison is strict: a copy aged exactly 604800 seconds (seven days) stays.
        if (now.secondsSince(item.date) > kMaxAgeSeconds)
            QFile::remove(item.path);
        else
            remaining.append(item);
    }

    qint64 total = 0;
    for (const Item& item : remaining)
        total += item.size;
    if (total <= kPruneThresholdBytes)
        return;
    // The oldest go first, until the total is back at the threshold: copies of 200, 250 and 150 MB
    // make 600, and removing the oldest leaves 400, under 512. Copies younger than 60 seconds are
    // left even if the total stays over, so a burst of large files doesn't take away those just
    // handed out.
    std::stable_sort(remaining.begin(), remaining.end(),
                     [](const Item& a, const Item& b) { return a.date < b.date; });
    for (const Item& item : remaining) {
        if (total <= kPruneThresholdBytes)
            break;
        if (now.secondsSince(item.date) >= kMinAgeForSizePruneSeconds) {
            QFile::remove(item.path);
            total -= item.size;
        }
    }
}

// Replaces character for character, so a/b:c.txt becomes a_b_c.txt and the length is kept. An
// empty name becomes "file", while "." and ".." become "_" and "__", since those two name folders.
QString AttachmentSpool::sanitize(const QString& name)
{
    QString result;
    result.reserve(name.size());
    for (const QChar c : name)
        result.append(isLineBreakOrSeparator(c.unicode()) ? QChar(u'_') : c);
    // Control characters are never kept in a name a job sees.
    for (QChar& c : result) {
        if (c.category() == QChar::Other_Control)
            c = u'_';
    }
    if (result.isEmpty())
        return QStringLiteral("file");
    if (result == u"." || result == u"..")
        return QString(result.size(), u'_');
    return result;
}

} // namespace quillmar::automationsources
