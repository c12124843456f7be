// Finding a worker's outbox from its record alone, when the directory has no entry for it.

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"

#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace quillmar::runtime {

namespace {

constexpr QStringView kOutboxSuffix = u"__outbox";

// `<nameKey>-<suffix>__outbox` with a suffix of its own, holding no "-": a worker named
// "report" must not take "report-writer-1a2b3__outbox".
bool isOwnOutboxName(const QString& name, const QString& nameKey)
{
    if (!name.endsWith(kOutboxSuffix) || !name.startsWith(nameKey + u'-'))
        return false;
    const QStringView suffix =
        QStringView(name).mid(nameKey.size() + 1, name.size() - nameKey.size() - 1 - kOutboxSuffix.size());
    return !suffix.isEmpty() && !suffix.contains(u'-');
}

} // namespace

std::optional<QString> CaptureOutboxService::workerOutboxFolder(const WorkerID& worker,
                                                                const QList<Worker>& workers) const
{
    if (m_deps.applicationSupport.isEmpty())
        return std::nullopt;
    const auto found =
        std::find_if(workers.begin(), workers.end(), [&](const Worker& candidate) { return candidate.id == worker; });
    if (found == workers.end())
        return std::nullopt;
    const QString root = SandboxPaths::stagingRoot(m_deps.applicationSupport);
    const QString container = found->metadata ? found->metadata->value(QStringLiteral("containerName")) : QString();
    if (!container.isEmpty()) {
        const QString named = root + u'/' + container + kOutboxSuffix;
        if (QFileInfo(named).exists() || QFileInfo(named).isSymLink())
            return named;
    }
    const QString nameKey = Worker::nameKey(found->name);
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::optional<QFileInfo> pick;
    for (const QFileInfo& entry : entries) {
        if (!isOwnOutboxName(entry.fileName(), nameKey))
            continue;
        // Equal dates keep the entry listed first; an unreadable date counts as the distant past.
        if (!pick || pick->lastModified() < entry.lastModified())
            pick = entry;
    }
    if (!pick)
        return std::nullopt;
    return root + u'/' + pick->fileName();
}

} // namespace quillmar::runtime
