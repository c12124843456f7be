#pragma once
// The supervisors the phone introduced to this Mac: one entry per supervisor machine (a later
// introduction of the same machine replaces the earlier one), kept as JSON under the
// user-defaults key "companion.introducedSupervisors". Holds no key or relay token: the
// supervisor's keys live with the paired devices, its token is never kept.
// Main thread only.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/SupervisorIntroduction.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

class IntroducedSupervisorStore {
public:
    static constexpr QStringView kDefaultsKey = u"companion.introducedSupervisors";

    struct Entry {
        QUuid machineID;
        QUuid deviceID;
        QString name;
        QString containerName;
        Date introducedAt;
        QList<WorkSessionID> sessions;

        void encode(JsonObjectWriter& out) const;
        static Entry decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(Entry, machineID, deviceID, name, containerName, introducedAt, sessions)
    };
    using Entries = QMap<QUuid, Entry>;

    // Reads the stored entries; what does not decode is logged and left out.
    explicit IntroducedSupervisorStore(UserDefaults& defaults);

    [[nodiscard]] const Entries& entries() const { return m_entries; }
    // Stores the introduction's supervisor under its machine, at `now`, and saves.
    void record(const SupervisorIntroduction& introduction, Date now);
    // A supervisor introduced under the machine that `authority` names (UUID text in either
    // case) whose recorded device is `sender`.
    [[nodiscard]] bool isIntroduced(const QString& authority, const QUuid& sender) const;

private:
    void save();

    UserDefaults& m_defaults;
    Entries m_entries;
};

} // namespace quillmar::runtime
