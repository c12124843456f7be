/*
 * Maps planner ids to absolute folders, read lazily from a JSON file and written back as a whole
 * after a change. inbox() and record() both go through load() first, so a write made from the map
 * carries the entries read earlier. isInsideAny() stands apart: it compares path text alone and
 * touches neither the map nor the disk, so links are not resolved.
 */
#include "QuillmarCompanion/Runtime/Squads/SquadPlannerInboxes.h"

#include "QuillmarCompanion/Runtime/Squads/CrewRecordFile.h"

#include "models/Coding/Uuid.h"

#include <QDir>
#include <QJsonObject>

namespace quillmar::runtime {

namespace {

const QString kPlannersKey = QStringLiteral("planners");

} // namespace

SquadPlannerInboxes::SquadPlannerInboxes(QString applicationSupport) : m_applicationSupport(std::move(applicationSupport))
{
}

QString SquadPlannerInboxes::filePath() const
{
    if (m_applicationSupport.isEmpty())
        return {};
    return QDir(m_applicationSupport).filePath(QStringLiteral("Quillmar/Crews/planner-inboxes.json"));
}

std::optional<QString> SquadPlannerInboxes::inbox(const WorkerID& planner) const
{
    load();
    const auto found = m_inboxes.constFind(planner);
    if (found == m_inboxes.cend())
        return std::nullopt;
    return *found;
}

bool SquadPlannerInboxes::record(const WorkerID& planner, const QString& folder)
{
    if (!QDir::isAbsolutePath(folder))
        return false;
    load();
    // An unknown planner yields an empty string here, which cannot equal `folder`, since an
    // absolute path is never empty; a first record therefore goes on to the write.
    if (m_inboxes.value(planner) == folder)
        return true;
    m_inboxes.insert(planner, folder);
    return write();
}

CrewRecordFile SquadPlannerInboxes::recordFile() const
{
    return {filePath(), QStringLiteral("the crews' record of planner inboxes"),
            QStringLiteral(", and members of crews started before deliver only to live planners")};
}

void SquadPlannerInboxes::load() const
{
    if (m_loaded)
        return;
    m_loaded = true;
    const std::optional<QJsonObject> record = readCrewRecord(recordFile(), kMaxFileBytes);
    if (!record)
        return;
    const QJsonObject planners = record->value(kPlannersKey).toObject();
    for (auto entry = planners.constBegin(); entry != planners.constEnd(); ++entry) {
        const std::optional<QUuid> id = parseUuid(entry.key());
        const QString folder = entry.value().toString();
        // A value that is not a string reads as empty, is therefore not absolute, and drops only
        // its own entry.
        if (id && QDir::isAbsolutePath(folder))
            m_inboxes.insert(WorkerID(*id), folder);
    }
}

bool SquadPlannerInboxes::write() const
{
    QJsonObject planners;
    for (auto entry = m_inboxes.cbegin(); entry != m_inboxes.cend(); ++entry)
        planners.insert(uuidText(entry.key().rawValue()), entry.value());
    return writeCrewRecord(recordFile(), QJsonObject{{kPlannersKey, planners}});
}

bool SquadPlannerInboxes::isInsideAny(const QString& path, const QStringList& places)
{
    // Repeated slashes and a trailing one name the same folder; "." and ".." pieces are refused,
    // never resolved.
    QString written;
    written.reserve(path.size());
    for (const QChar c : path) {
        if (c != u'/' || !written.endsWith(u'/'))
            written.append(c);
    }
    if (written.size() > 1 && written.endsWith(u'/'))
        written.chop(1);
    // Cleaning must change nothing: "/a/../b" cleans to "/b" and is refused, while "/a//b/" has
    // already become "/a/b" above and passes.
    if (!QDir::isAbsolutePath(written) || QDir::cleanPath(written) != written)
        return false;
    for (const QString& place : places) {
        if (!QDir::isAbsolutePath(place))
            continue;
        const QString root = QDir::cleanPath(place);
        // The closing slash keeps siblings out: the place "/data/in" accepts "/data/in/x" but not
        // "/data/inbox". The root "/" already ends in one.
        const QString prefix = root.endsWith(u'/') ? root : root + u'/';
        if (written.size() > prefix.size() && written.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace quillmar::runtime
