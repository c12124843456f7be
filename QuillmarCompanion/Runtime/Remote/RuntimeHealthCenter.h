#pragma once
// One health record per runtime host: when the companion last heard from it, when and why it
// last failed, its last SSH latency, its last worker launch and how many agents run there.
// Senders report observations as signals; each is folded into the host's record, and a
// record that changed is stored at once under "companion.runtimeHostHealth" (one JSON object
// of records by host id, dates as seconds since 2001). Hosts are named by their manifest's
// host name; any non-empty text is taken.
//
// Traffic is taken at most once a minute per host (an earlier stamp than the last one taken
// counts as too soon); the traffic stamps and the registry's refresh-pass stamp live in memory
// only. Main thread only; every observed field announces its changes (an equal value stored
// again announces nothing).

#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Foundation/Date.h"
#include "models/Runtime/RuntimeHostHealth.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

class RuntimeHealthCenter final : public QObject {
    Q_OBJECT
public:
    static constexpr QStringView kDefaultsKey = u"companion.runtimeHostHealth";
    // Seconds.
    static constexpr double kTrafficThrottle = 60;
    static constexpr double kStatusWindow = 300;
    static constexpr double kRecheckAge = 600;

    using Records = QMap<QString, RuntimeHostHealth>;

    // Loads the stored records at once.
    explicit RuntimeHealthCenter(UserDefaults& defaults, QObject* parent = nullptr);

    [[nodiscard]] const Records& records() const { return m_records.get(); }
    void setRecords(Records records) { m_records.set(std::move(records)); }
    [[nodiscard]] const QHash<QString, Date>& lastTrafficAt() const { return m_lastTrafficAt.get(); }
    [[nodiscard]] const std::optional<Date>& lastRefreshPassAt() const { return m_lastRefreshPassAt.get(); }
    void setLastRefreshPassAt(std::optional<Date> at) { m_lastRefreshPassAt.set(at); }

    // Folds one signal into the host's record; a record left equal is neither stored nor saved.
    void record(const QString& hostID, const RuntimeHostSignal& signal, Date at);
    // An agent count for every host with a record or a count (0 when it has none).
    void recordAgentCounts(const QHash<QString, qint64>& counts, Date at);
    // Drops the host's record and traffic stamp, then saves.
    void forget(const QString& hostID);
    // The given ids, in order, that are due for a liveness check at `now`.
    [[nodiscard]] QStringList dueHostIDs(const QStringList& hostIDs, Date now) const;
    // No record; or not healthy and last heard from 600 s ago or more (or never).
    [[nodiscard]] bool isDue(const QString& hostID, Date now) const;

    // No stored data leaves the records as they are; data that does not decode empties them.
    void load();
    // Stores the whole map; an encoding failure stores nothing.
    void save();

Q_SIGNALS:
    void recordsChanged();
    void lastTrafficAtChanged();
    void lastRefreshPassAtChanged();

private:
    Tracked<Records> m_records{[this] { Q_EMIT recordsChanged(); }};
    UserDefaults& m_defaults;
    Tracked<QHash<QString, Date>> m_lastTrafficAt{[this] { Q_EMIT lastTrafficAtChanged(); }};
    Tracked<std::optional<Date>> m_lastRefreshPassAt{[this] { Q_EMIT lastRefreshPassAtChanged(); }};
};

} // namespace quillmar::runtime
