/*
 * Folds signals about runtime hosts into one record per host, and answers from those records which
 * hosts should be checked again. Each signal goes through record(), which drops traffic that comes
 * too soon, applies the rest to a copy of the host's record and saves only when that copy differs.
 * The records are read back on construction, while the traffic stamps start empty.
 */
#include "QuillmarCompanion/Runtime/Remote/RuntimeHealthCenter.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Coding/Coding.h"
#include "models/Foundation/UserDefaults.h"

#include <QSet>

#include <utility>
#include <variant>

namespace quillmar::runtime {

RuntimeHealthCenter::RuntimeHealthCenter(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults)
{
    load();
}

void RuntimeHealthCenter::record(const QString& hostID, const RuntimeHostSignal& signal, Date at)
{
    if (hostID.isEmpty())
        return;
    // With a stamp taken at 100 s, traffic at 130 s is dropped and traffic at 160 s is taken. A
    // dropped signal does not move the stamp, so steady traffic still gets through once a minute.
    if (std::holds_alternative<RuntimeHostSignal::Traffic>(signal.value)) {
        const auto last = m_lastTrafficAt->constFind(hostID);
        if (last != m_lastTrafficAt->constEnd() && at.secondsSince(*last) < kTrafficThrottle)
            return;
        m_lastTrafficAt.edit([&](QHash<QString, Date>& stamps) { stamps.insert(hostID, at); });
    }
    RuntimeHostHealth current;
    current.hostID = hostID;
    if (const auto found = m_records->constFind(hostID); found != m_records->constEnd())
        current = *found;
    const RuntimeHostHealth updated = current.applying(signal, at);
    // Stops here so that a repeated observation neither announces a change nor writes to the
    // defaults.
    if (updated == current)
        return;
    m_records.edit([&](Records& records) { records.insert(hostID, updated); });
    save();
}

void RuntimeHealthCenter::recordAgentCounts(const QHash<QString, qint64>& counts, Date at)
{
    // The ids are gathered first because record() edits the map being walked here. The set also
    // keeps a host with both a record and a count from being recorded twice.
    QSet<QString> hostIDs;
    for (auto it = m_records->constBegin(); it != m_records->constEnd(); ++it)
        hostIDs.insert(it.key());
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        hostIDs.insert(it.key());
    for (const QString& hostID : std::as_const(hostIDs))
        record(hostID, RuntimeHostSignal::agentCount(counts.value(hostID, 0)), at);
}

void RuntimeHealthCenter::forget(const QString& hostID)
{
    m_records.edit([&](Records& records) { records.remove(hostID); });
    m_lastTrafficAt.edit([&](QHash<QString, Date>& stamps) { stamps.remove(hostID); });
    save();
}

QStringList RuntimeHealthCenter::dueHostIDs(const QStringList& hostIDs, Date now) const
{
    QStringList due;
    for (const QString& hostID : hostIDs) {
        if (isDue(hostID, now))
            due.append(hostID);
    }
    return due;
}

bool RuntimeHealthCenter::isDue(const QString& hostID, Date now) const
{
    const auto found = m_records->constFind(hostID);
    if (found == m_records->constEnd())
        return true;
    // A host that is not healthy and was last heard from 400 s ago is left alone for now; at 600 s
    // it becomes due.
    if (found->status(now, kStatusWindow) == RuntimeHostStatus::healthy)
        return false;
    const std::optional<Date> lastContact = found->lastActivity();
    return !lastContact || now.secondsSince(*lastContact) >= kRecheckAge;
}

void RuntimeHealthCenter::load()
{
    const QString key = kDefaultsKey.toString();
    if (!m_defaults.contains(key))
        return;
    const QByteArray stored = m_defaults.data(key);
    try {
        m_records.set(decodeJson<Records>(stored, DateForm::platformDefault));
    } catch (const std::exception&) {
        // Only the records in memory are emptied; the stored bytes stay until the next save()
        // replaces them.
        m_records.set({});
    }
}

void RuntimeHealthCenter::save()
{
    QByteArray encoded;
    try {
        encoded = encodeJson(m_records.get(), DateForm::platformDefault);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"hosts: the health records were not stored: " + QString::fromUtf8(error.what());
        // Leaves before setData(), so the last records that were stored stay in place.
        return;
    }
    m_defaults.setData(kDefaultsKey.toString(), encoded);
}

} // namespace quillmar::runtime

#include "moc_RuntimeHealthCenter.cpp"
