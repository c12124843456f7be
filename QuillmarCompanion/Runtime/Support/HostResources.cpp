/*
 * Measures this computer's free disk and memory, parses memory settings, and adapts addresses and
 * commands for containers. The address helpers build on one another: sandboxHostAddress supplies
 * the stored or default address, isLoopbackAddress classifies it, and the box-facing functions
 * choose a host name or rewrite a URL from the two. The functions keep no state and read the
 * defaults, /proc or the volume again at each call.
 */
#include "QuillmarCompanion/Runtime/Support/HostResources.h"

#include "models/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QThread>

#include <sys/statvfs.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace quillmar::runtime::HostResources {

namespace {

// 2^63 as a double: the first value past the signed 64-bit range.
constexpr double kPastInt64 = 9223372036854775808.0;

// Each file is written only when missing or empty, so existing settings survive. The unquoted EOF
// lets the shell put the version into $V, and %1 takes the work folder. The text ends in "exec "
// because the caller appends the command line to it.
const QString kPreseedScript = QStringLiteral(
    "mkdir -p /root/.claude\n"
    "if [ ! -s /root/.claude.json ]; then\n"
    "  V=$(claude --version 2>/dev/null | awk '{print $1}')\n"
    "  cat > /root/.claude.json <<EOF\n"
    "{\"hasCompletedOnboarding\":true,\"lastOnboardingVersion\":\"$V\",\"projects\":{\"%1\":{"
    "\"hasTrustDialogAccepted\":true,\"hasCompletedProjectOnboarding\":true,\"projectOnboardingSeenCount\":1}}}\n"
    "EOF\n"
    "fi\n"
    "if [ ! -s /root/.claude/settings.json ]; then\n"
    "  printf '%s' '{\"tui\":\"fullscreen\"}' > /root/.claude/settings.json\n"
    "fi\n"
    "exec ");

} // namespace

std::optional<qint64> availableDiskCapacity()
{
    return availableDiskCapacity(QDir::homePath());
}

std::optional<qint64> availableDiskCapacity(const QString& folder)
{
    struct statvfs volume {};
    if (::statvfs(QFile::encodeName(folder).constData(), &volume) != 0)
        return std::nullopt;
    // Blocks are counted in units of f_frsize. Both factors are widened before multiplying, and a
    // product above the signed range is capped, not turned negative.
    const unsigned long long bytes =
        static_cast<unsigned long long>(volume.f_bavail) * static_cast<unsigned long long>(volume.f_frsize);
    if (bytes > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(bytes);
}

std::optional<qint64> memAvailableBytes(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // The subtracted one is the literal's terminating NUL, which sizeof counts.
        QByteArray rest = line.mid(qsizetype(sizeof("MemAvailable:") - 1)).trimmed();
        qint64 multiplier = 1;
        if (rest.endsWith(" kB")) {
            multiplier = 1024;
            rest.chop(3);
            rest = rest.trimmed();
        }
        bool ok = false;
        const qint64 value = rest.toLongLong(&ok);
        // Dividing the limit tests for overflow before the multiplication can happen.
        // "MemAvailable: 2048 kB" passes and gives 2048 * 1024 = 2097152.
        if (!ok || value < 1 || value > std::numeric_limits<qint64>::max() / multiplier)
            return std::nullopt;
        return value * multiplier;
    }
    return std::nullopt;
}

std::optional<qint64> availableMemory()
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return memAvailableBytes(file.readAll());
}

std::optional<qint64> memoryBytes(const std::optional<QString>& setting)
{
    if (!setting)
        return std::nullopt;
    QString text = setting->trimmed().toLower();
    if (text.isEmpty())
        return std::nullopt;
    // Suffixes are binary multiples and a bare number is bytes: "8g" is 8 * 1073741824 =
    // 8589934592, and "1.5k" is 1536.
    double multiplier = 1;
    if (text.endsWith(u'g'))
        multiplier = 1024.0 * 1024.0 * 1024.0;
    else if (text.endsWith(u'm'))
        multiplier = 1024.0 * 1024.0;
    else if (text.endsWith(u'k'))
        multiplier = 1024.0;
    if (multiplier != 1)
        text.chop(1);

    // The whole rest must be the number: no spaces, no letters but those of a number.
    const QByteArray number = text.toLatin1();
    // toLatin1 puts "?" in place of a character it can't represent, so a "?" here means the text
    // was no plain number.
    if (number.isEmpty() || text.size() != number.size() || number.contains('?'))
        return std::nullopt;
    double value = 0;
    const char* end = number.constData() + number.size();
    const auto [stop, error] = std::from_chars(number.constData(), end, value);
    // The parse must consume everything: "8 g" leaves "8 " after the chop, stops at the space and
    // is refused.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    if (!(value > 0))
        return std::nullopt; // also NaN
    const double bytes = multiplier * value;
    // A count past the 64-bit range (an exponent or infinity) is refused, not clamped.
    if (!std::isfinite(bytes) || bytes >= kPastInt64)
        return std::nullopt;
    // The range check has to come first, since converting a double outside the target's range to
    // an integer is undefined.
    return static_cast<qint64>(bytes);
}

QString sandboxHostAddress(const UserDefaults& defaults)
{
    const QString address = defaults.string(kSandboxHostAddressKey.toString()).value_or(QString()).trimmed();
    return address.isEmpty() ? kDefaultSandboxHostAddress.toString() : address;
}

bool isLoopbackAddress(const QString& address)
{
    // "localhost" is the one name recognised; QHostAddress parses literal addresses without a
    // lookup, so another host name counts as not loopback.
    return address.compare(u"localhost", Qt::CaseInsensitive) == 0 || QHostAddress(address).isLoopback();
}

bool dockerBoxesMissLoopback(std::optional<sandbox::ContainerEngine> engine, QStringView program,
                             const QString& hostAddress)
{
    // An empty engine compares unequal to both values and so gives false. The program is checked
    // as well, because a podman program can be driven under a docker engine value.
    const bool dockerProper =
        (engine == sandbox::ContainerEngine::docker || engine == sandbox::ContainerEngine::colima)
        && !sandbox::container_engine::isPodmanProgram(program);
    return dockerProper && isLoopbackAddress(hostAddress);
}

QString sandboxHostForBoxes(const UserDefaults& defaults)
{
    const QString address = sandboxHostAddress(defaults);
    return isLoopbackAddress(address) ? kBoxHostName.toString() : address;
}

QString rewriteSandboxHostURL(const QString& url, std::optional<sandbox::ContainerEngine> engine,
                              const UserDefaults& defaults)
{
    if (!engine || *engine == sandbox::ContainerEngine::appleContainer)
        return url;
    const QString address = sandboxHostAddress(defaults);
    if (isLoopbackAddress(address))
        return url;
    QString rewritten = url;
    // The pattern includes the slashes and the colon, so a longer host name that merely ends
    // alike, or a URL without a port, stays as it is.
    rewritten.replace(QStringLiteral("//host.docker.internal:"), u"//" + address + u':');
    return rewritten;
}

QString containerShellCommand(const QString& commandLine)
{
    const QStringList pieces = commandLine.split(u' ', Qt::SkipEmptyParts);
    // Only a first word of exactly "claude" gets the script; a full path to it takes the plain
    // branch. The command line is appended after arg(), so a "%1" inside it isn't substituted.
    if (!pieces.isEmpty() && pieces.first() == u"claude")
        return kPreseedScript.arg(kContainerWorkFolder) + commandLine;
    return u"exec " + commandLine;
}

} // namespace quillmar::runtime::HostResources
