#include "QuillmarCompanion/Runtime/Squads/SquadEndedDeliveries.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

#include <sys/stat.h>

namespace quillmar::runtime {

namespace {

const QString kMembersKey = QStringLiteral("members");

} // namespace

SquadEndedDeliveries::SquadEndedDeliveries(QString applicationSupport)
    : m_applicationSupport(std::move(applicationSupport))
{
}

QString SquadEndedDeliveries::filePath() const
{
    if (m_applicationSupport.isEmpty())
        return {};
    return QDir(m_applicationSupport).filePath(QStringLiteral("Quillmar/Crews/ended-deliveries.json"));
}

bool SquadEndedDeliveries::contains(const WorkerID& member) const
{
    load();
    return m_members.contains(member);
}

bool SquadEndedDeliveries::record(const WorkerID& member, const QSet<WorkerID>& listed)
{
    load();
    QSet<WorkerID> next = m_members;
    next.intersect(listed);
    next.insert(member);
    if (next == m_members)
        return true;
    m_members = std::move(next);
    return write();
}

bool SquadEndedDeliveries::forget(const WorkerID& member)
{
    load();
    if (!m_members.remove(member))
        return true;
    return write();
}

void SquadEndedDeliveries::load() const
{
    if (m_loaded)
        return;
    m_loaded = true;
    const QString path = filePath();
    if (path.isEmpty() || (!QFile::exists(path) && !QFileInfo(path).isSymLink()))
        return;
    const std::optional<QByteArray> bytes = paths::readRegularFile(path);
    if (!bytes || bytes->size() > kMaxFileBytes) {
        qCWarning(lcRuntime).noquote() << u"squad: the crews' record of work delivered after its member ended is not "
                                          u"a small regular file — it is not read";
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject()) {
        qCWarning(lcRuntime).noquote() << u"squad: the crews' record of work delivered after its member ended does "
                                          u"not read — it counts as empty";
        return;
    }
    for (const QJsonValue& entry : document.object().value(kMembersKey).toArray()) {
        const std::optional<QUuid> id = parseUuid(entry.toString());
        if (id && !id->isNull())
            m_members.insert(WorkerID(*id));
    }
}

bool SquadEndedDeliveries::write() const
{
    const QString path = filePath();
    if (path.isEmpty())
        return true;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        qCCritical(lcRuntime).noquote()
            << u"squad: couldn't make the folder of the crews' record of work delivered after its member ended";
        return false;
    }
    (void)::chmod(QFile::encodeName(folder).constData(), 0700);
    QStringList ids;
    for (const WorkerID& member : m_members)
        ids.append(uuidText(member.rawValue()));
    std::sort(ids.begin(), ids.end());
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        (void)file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(QJsonObject{{kMembersKey, QJsonArray::fromStringList(ids)}}).toJson(QJsonDocument::Compact));
        written = file.commit();
    }
    if (!written)
        qCCritical(lcRuntime).noquote()
            << u"squad: couldn't write the crews' record of work delivered after its member ended: " + file.errorString();
    return written;
}

} // namespace quillmar::runtime
