/*
 * Keeps the introduced supervisors in a map by machine id and mirrors it to user defaults. The
 * constructor fills the map once; after that record changes it and writes the whole map back,
 * while isIntroduced answers from memory without reading the defaults again.
 */
#include "QuillmarCompanion/Runtime/Supervisors/IntroducedSupervisorStore.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/UserDefaults.h"

#include <exception>

namespace quillmar::runtime {

namespace {

using Stored = QMap<QString, IntroducedSupervisorStore::Entry>;

void logUnreadable(const QString& reason)
{
    qCWarning(lcRuntime).noquote()
        << QStringLiteral("introduced supervisors: the stored list could not be read (%1) \u2014 starting empty")
               .arg(loggable(reason));
}

} // namespace

void IntroducedSupervisorStore::Entry::encode(JsonObjectWriter& out) const
{
    out.write(u"machineID", machineID);
    out.write(u"deviceID", deviceID);
    out.write(u"name", name);
    out.write(u"containerName", containerName);
    out.write(u"introducedAt", introducedAt);
    out.write(u"sessions", sessions);
}

IntroducedSupervisorStore::Entry IntroducedSupervisorStore::Entry::decode(const JsonObjectReader& in)
{
    Entry entry;
    entry.machineID = in.required<QUuid>(u"machineID");
    entry.deviceID = in.required<QUuid>(u"deviceID");
    entry.name = in.required<QString>(u"name");
    entry.containerName = in.required<QString>(u"containerName");
    entry.introducedAt = in.required<Date>(u"introducedAt");
    entry.sessions = in.required<QList<WorkSessionID>>(u"sessions");
    return entry;
}

IntroducedSupervisorStore::IntroducedSupervisorStore(UserDefaults& defaults) : m_defaults(defaults)
{
    const QByteArray data = m_defaults.data(kDefaultsKey.toString());
    // No stored data is the normal first start, so it is not logged.
    if (data.isEmpty())
        return;
    // The list is decoded as a whole before the first insert, so a decoding error leaves the map
    // empty. The stored bytes stay as they are until the next record call overwrites them.
    try {
        const Stored stored = decodeJson<Stored>(data);
        // The key comes from the entry's own machineID; the text key it was stored under is not
        // used.
        for (const Entry& entry : stored)
            m_entries.insert(entry.machineID, entry);
    } catch (const std::exception& error) {
        logUnreadable(QString::fromUtf8(error.what()));
    }
}

void IntroducedSupervisorStore::record(const SupervisorIntroduction& introduction, Date now)
{
    // A repeated introduction also resets introducedAt and replaces the sessions; the two lists
    // are not merged.
    m_entries.insert(introduction.machineID, Entry{
                                                 .machineID = introduction.machineID,
                                                 .deviceID = introduction.deviceID,
                                                 .name = introduction.name,
                                                 .containerName = introduction.containerName,
                                                 .introducedAt = now,
                                                 .sessions = introduction.sessions,
                                             });
    save();
}

bool IntroducedSupervisorStore::isIntroduced(const QString& authority, const QUuid& sender) const
{
    // Parsing first compares ids by value, not by spelling. Text that is no UUID is simply not
    // introduced.
    const std::optional<QUuid> machine = parseUuid(authority);
    if (!machine)
        return false;
    const auto found = m_entries.constFind(*machine);
    // Both ids must match: a known machine with another device is refused, and so is its former
    // device once a later introduction names a new one.
    return found != m_entries.cend() && found->deviceID == sender;
}

void IntroducedSupervisorStore::save()
{
    // JSON object keys are text, so the map is rebuilt with UUID strings as keys.
    Stored stored;
    for (const Entry& entry : std::as_const(m_entries))
        stored.insert(uuidText(entry.machineID), entry);
    m_defaults.setData(kDefaultsKey.toString(), encodeJson(stored));
}

} // namespace quillmar::runtime
