/*
 * Keeps a set of worker ids in memory and mirrors it to a JSON file. Queries and changes first
 * pass through load(), which reads the file once per object; a change then goes to write(), which
 * builds the full list anew from the set.
 */
#include "QuillmarCompanion/Runtime/Squads/SquadEndedDeliveries.h"

#include "QuillmarCompanion/Runtime/Squads/CrewRecordFile.h"

#include "models/Coding/Uuid.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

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
    // Intersecting comes before inserting, so the member stays even when `listed` lacks it: with
    // A, B and C stored, recording D with only B listed leaves B and D.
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

CrewRecordFile SquadEndedDeliveries::recordFile() const
{
    return {filePath(), QStringLiteral("the crews' record of work delivered after its member ended"), {}};
}

void SquadEndedDeliveries::load() const
{
    if (m_loaded)
        return;
    // Set before the read, so a file that fails to read is not tried again; the set then starts
    // empty.
    m_loaded = true;
    const std::optional<QJsonObject> record = readCrewRecord(recordFile(), kMaxFileBytes);
    if (!record)
        return;
    for (const QJsonValue& entry : record->value(kMembersKey).toArray()) {
        const std::optional<QUuid> id = parseUuid(entry.toString());
        if (id && !id->isNull())
            m_members.insert(WorkerID(*id));
    }
}

bool SquadEndedDeliveries::write() const
{
    QStringList ids;
    for (const WorkerID& member : m_members)
        ids.append(uuidText(member.rawValue()));
    // A QSet has no stable order; sorting gives equal sets the same list.
    std::sort(ids.begin(), ids.end());
    return writeCrewRecord(recordFile(), QJsonObject{{kMembersKey, QJsonArray::fromStringList(ids)}});
}

} // namespace quillmar::runtime
