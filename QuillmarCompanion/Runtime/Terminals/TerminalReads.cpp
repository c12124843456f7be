#include "QuillmarCompanion/Runtime/Terminals/TerminalReads.h"

#include <QSet>

#include <algorithm>

namespace quillmar::runtime::TerminalReads {

int compareNames(const QString& left, const QString& right)
{
    return QString::localeAwareCompare(left.toCaseFolded(), right.toCaseFolded());
}

QList<Worker> tabOrder(QList<Worker> workers)
{
    std::stable_sort(workers.begin(), workers.end(),
                     [](const Worker& a, const Worker& b) { return compareNames(a.name, b.name) < 0; });
    return workers;
}

TerminalSession mainSession(const Worker& worker)
{
    const std::optional<QString> agent =
        worker.metadata && worker.metadata->contains(QStringLiteral("terminalAgent"))
            ? std::optional<QString>(worker.metadata->value(QStringLiteral("terminalAgent")))
            : std::nullopt;
    if (!agent)
        return TerminalSession{kMainSession, QStringLiteral("Terminal"), false};
    if (agent->isEmpty())
        return TerminalSession{kMainSession, QStringLiteral("Agent"), true};
    return TerminalSession{kMainSession, agent->left(1).toUpper() + agent->mid(1), true};
}

QList<TerminalSession> distinct(const QList<TerminalSession>& sessions)
{
    QList<TerminalSession> out;
    QSet<QString> seen;
    for (const TerminalSession& session : sessions)
        if (!seen.contains(session.id)) {
            seen.insert(session.id);
            out.append(session);
        }
    return out;
}

std::optional<QString> insideFolder(const QString& path)
{
    if (path.startsWith(u'/') || path.contains(QChar(0)))
        return std::nullopt;
    QStringList parts;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return parts.join(u'/');
}

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

QList<TerminalTreeEntry> listing(QList<TerminalTreeEntry> entries)
{
    entries.removeIf(
        [](const TerminalTreeEntry& entry) { return !isPlainName(entry.name) || entry.name == u".DS_Store"; });
    std::stable_sort(entries.begin(), entries.end(), [](const TerminalTreeEntry& a, const TerminalTreeEntry& b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return compareNames(a.name, b.name) < 0;
    });
    return entries;
}

} // namespace quillmar::runtime::TerminalReads
