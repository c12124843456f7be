/*
 * Turns opening at login on and off by keeping one desktop file, and reports the state by reading
 * that file back, so there is no separate flag to drift from it. Asking and changing both start
 * with readRegular() and isOurs(): a file that is absent, not regular, too large or without the
 * marker line doesn't count as enabled, and setEnabled() refuses to change one that exists but
 * fails those checks. Failures come back as text for the user.
 */
#include "QuillmarCompanion/Views/Settings/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::settingsviews {

namespace {

// Written by entryText() and looked for by isOurs(). With another value here, entries already on
// disk would count as foreign and could no longer be turned off.
const QByteArray kMarker = "X-Quillmar-Autostart=true";
constexpr qint64 kMaxEntryBytes = 64 * 1024;

// The entry's bytes when it is a regular file (never a link), at most the cap; none otherwise.
std::optional<QByteArray> readRegular(const QString& path, bool& exists)
{
    // lstat() looks at a link itself, so a link exists yet is not regular. `exists` is set even
    // when no bytes are returned; setEnabled() needs both to tell an absent entry from one it must
    // leave alone.
    struct stat status {};
    const QByteArray native = QFile::encodeName(path);
    exists = ::lstat(native.constData(), &status) == 0;
    if (!exists || !S_ISREG(status.st_mode))
        return std::nullopt;
    // The path may change after lstat(): O_NOFOLLOW fails on a link put there since, and
    // O_NONBLOCK keeps the open from hanging on a pipe.
    const int descriptor = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    QByteArray bytes;
    char buffer[4096];
    // Goes on at exactly 65536 bytes, so that one more read tells a file of that size, which is
    // accepted, from a longer one, which is refused.
    while (bytes.size() <= kMaxEntryBytes) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(descriptor);
    if (bytes.size() > kMaxEntryBytes)
        return std::nullopt;
    return bytes;
}

bool isOurs(const QByteArray& bytes)
{
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.trimmed() == kMarker)
            return true;
    }
    return false;
}

bool isHidden(const QByteArray& bytes)
{
    for (const QByteArray& line : bytes.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // Blanks around the equals sign are allowed: "Hidden = true" leaves "= true" after the six
        // letters and matches, while "HiddenX=true" leaves "X=true" and doesn't.
        if (trimmed.startsWith("Hidden") && trimmed.mid(6).trimmed().startsWith('=')
            && trimmed.mid(trimmed.indexOf('=') + 1).trimmed() == "true")
            return true;
    }
    return false;
}

// A program path as one argument of an Exec key: quoted, with the characters the desktop
// entry format reserves escaped (double quote, backquote, dollar sign, backslash; a percent
// sign doubled).
QString execArgument(const QString& program)
{
    // For /opt/a$b%c the loop gives "/opt/a\$b%%c", quotes included, and the replace turns that
    // into "/opt/a\\$b%%c". The replace comes last because it must also double the backslashes the
    // loop added.
    QString quoted = QStringLiteral("\"");
    for (const QChar character : program) {
        if (character == u'"' || character == u'`' || character == u'$' || character == u'\\')
            quoted += u'\\';
        if (character == u'%')
            quoted += u'%';
        quoted += character;
    }
    quoted += u'"';
    // A backslash in a string value is itself escaped once more.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return quoted;
}

} // namespace

LoginItem::LoginItem(QString configHome, QString program)
    : m_configHome(std::move(configHome)), m_program(std::move(program))
{
    if (m_configHome.isEmpty()) {
        const QString fromEnvironment = qEnvironmentVariable("XDG_CONFIG_HOME");
        m_configHome = QDir::isAbsolutePath(fromEnvironment) ? fromEnvironment : QDir::homePath() + u"/.config";
    }
    if (m_program.isEmpty())
        m_program = QCoreApplication::applicationFilePath();
}

QString LoginItem::entryPath() const
{
    return m_configHome + u"/autostart/quillmar-companion.desktop";
}

QByteArray LoginItem::entryText(const QString& program)
{
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Quillmar\n";
    text += "Comment=Starts the Quillmar companion when you sign in\n";
    text += "Exec=" + execArgument(program).toUtf8() + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    text += kMarker + "\n";
    return text;
}

bool LoginItem::isEnabled() const
{
    bool exists = false;
    const std::optional<QByteArray> bytes = readRegular(entryPath(), exists);
    return bytes && isOurs(*bytes) && !isHidden(*bytes);
}

std::optional<QString> LoginItem::setEnabled(bool enabled) const
{
    const QString path = entryPath();
    bool exists = false;
    const std::optional<QByteArray> bytes = readRegular(path, exists);
    if (exists && !(bytes && isOurs(*bytes)))
        return path + u" was not written by Quillmar; it is left as it is";
    if (!enabled) {
        if (exists && ::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            return path + u" could not be removed: " + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    // An entry of ours is rewritten too, which renews the program's path and drops a
    // "Hidden=true".
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return folder + u" could not be made";
    // A temporary file beside the entry, renamed over it: rename(2) replaces whatever is at the
    // path (a link appearing meanwhile included) rather than writing through it, and readers
    // never see half an entry.
    QByteArray temporary = QFile::encodeName(folder + u"/.quillmar-companion.desktop.XXXXXX");
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        return path + u" could not be written: " + QString::fromLocal8Bit(std::strerror(errno));
    const QByteArray text = entryText(m_program);
    bool written = ::fchmod(descriptor, S_IRUSR | S_IWUSR) == 0;
    for (qsizetype offset = 0; written && offset < text.size();) {
        const ssize_t put = ::write(descriptor, text.constData() + offset, size_t(text.size() - offset));
        if (put < 0 && errno == EINTR)
            continue;
        written = put > 0;
        offset += put > 0 ? put : 0;
    }
    // Flushed before the rename, so the entry's name doesn't come to stand for contents not yet on
    // disk.
    written = written && ::fsync(descriptor) == 0;
    // Kept here because close() and unlink() may change errno before the message is made.
    const int failure = written ? 0 : errno;
    ::close(descriptor);
    if (!written || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int reason = written ? errno : failure;
        ::unlink(temporary.constData());
        return path + u" could not be written: " + QString::fromLocal8Bit(std::strerror(reason));
    }
    return std::nullopt;
}

} // namespace quillmar::settingsviews
