/*
 * Builds the variables for child processes by running the user's login shell, parsing what it
 * prints and laying this process's own variables on top. The merged result is cached under the
 * mutex, while reading the shell's variables or extending a PATH runs the shell anew. A shell that
 * yields nothing is not an error: callers go on with the variables they already have.
 */
#include "adapters/Framework/HostEnvironment.h"

#include <QProcessEnvironment>
#include <QStringList>

namespace quillmar::adapters {

namespace {

const QString kDefaultShell = QStringLiteral("/bin/zsh");
const QString kPath = QStringLiteral("PATH");

QStringList pathEntries(const QString& path)
{
    // Empty entries, which a PATH search would read as the current directory, are dropped:
    // "/bin::/usr/bin" gives two entries.
    return path.split(u':', Qt::SkipEmptyParts);
}

} // namespace

HostEnvironment::HostEnvironment(Setup setup) : m_setup(std::move(setup)) {}

HostEnvironment::HostEnvironment() : HostEnvironment(Setup{}) {}

HostEnvironment& HostEnvironment::shared()
{
    static HostEnvironment environment;
    return environment;
}

Environment HostEnvironment::processEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    Environment environment;
    for (const QString& name : system.keys())
        environment.insert(name, system.value(name));
    return environment;
}

std::optional<Environment> HostEnvironment::parseEnv(const QString& output)
{
    Environment found;
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        // Covers both no "=" (-1) and an empty name (0). The first "=" splits the line, so "A=b=c"
        // gives the name A and the value "b=c".
        if (equals <= 0)
            continue;
        found.insert(line.left(equals), line.mid(equals + 1));
    }
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

QCoro::Task<std::optional<Environment>> HostEnvironment::loginShellEnvironment() const
{
    const Environment own = m_setup.processEnvironment();
    const QString shell = own.contains(QStringLiteral("SHELL")) ? own.value(QStringLiteral("SHELL")) : kDefaultShell;
    // Interactive and login together, so that the shell reads both kinds of startup file before it
    // runs env.
    const QStringList arguments{QStringLiteral("-ilc"), QStringLiteral("env")};
    process::CommandResult result;
    try {
        result = co_await m_setup.runner.run(shell, arguments, m_setup.timeout);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (result.exitCode != 0)
        co_return std::nullopt;
    co_return parseEnv(result.stdout);
}

QCoro::Task<Environment> HostEnvironment::current()
{
    {
        // The inner block releases the lock before the co_await below; held across it, the mutex
        // would block other readers while the shell runs.
        const QMutexLocker lock(&m_mutex);
        // A copy: a member returned by name from a coroutine would be moved out of the cache.
        if (m_value) {
            Environment cached = *m_value;
            co_return cached;
        }
    }
    std::optional<Environment> login = co_await loginShellEnvironment();
    // A failed shell leaves an empty map here, and the result is cached all the same, so later
    // calls do not try the shell again.
    Environment environment = login ? std::move(*login) : Environment();
    const Environment own = m_setup.processEnvironment();
    // insert replaces an existing value, so this process's variables win over the login shell's.
    for (auto entry = own.cbegin(); entry != own.cend(); ++entry)
        environment.insert(entry.key(), entry.value());
    const QMutexLocker lock(&m_mutex);
    m_value = environment;
    co_return environment;
}

QCoro::Task<Environment> HostEnvironment::withLoginShellPath(Environment environment) const
{
    const std::optional<Environment> login = co_await loginShellEnvironment();
    if (!login || login->value(kPath).isEmpty())
        co_return environment;
    // The caller's entries come first and so keep precedence in a program search: "/a:/b" joined
    // with "/b:/c" ends as "/a:/b:/c".
    const QStringList joined = pathEntries(environment.value(kPath)) + pathEntries(login->value(kPath));
    QStringList kept;
    for (const QString& entry : joined) {
        if (!kept.contains(entry))
            kept.append(entry);
    }
    environment.insert(kPath, kept.join(u':'));
    co_return environment;
}

} // namespace quillmar::adapters
