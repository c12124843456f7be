#pragma once
// For one run of the bridge: what each tool of the real server looked like when it was last
// listed (its pin: definition hash and risk floor), and the hash each tool had when a call
// to it was last allowed, so a call to a tool whose definition changed since can be told
// apart. Memory only; nothing is written anywhere.
//
// Thread: any; one mutex guards the whole table, held for each operation.

#include "bridge/BridgeMessages.h"

#include <QHash>
#include <QJsonArray>

#include <mutex>
#include <optional>

namespace quillmar::bridge {

class ToolPinTable {
public:
    struct ToolPin {
        QString hash;
        BridgeRisk risk = BridgeRisk::caution;
        bool operator==(const ToolPin&) const = default;
    };
    struct PinStatus {
        bool changed = false;
        // Present exactly when changed.
        std::optional<QString> previous;
        bool operator==(const PinStatus&) const = default;
    };

    // Pins every named tool of a `tools/list` answer (a later entry of one name wins) and
    // clears the stale mark. A tool missing from the list keeps its pin; approvals stay.
    void capture(const QJsonArray& toolsList);
    [[nodiscard]] PinStatus pinStatus(const QString& tool, const QString& currentHash) const;
    [[nodiscard]] std::optional<ToolPin> currentPin(const QString& tool) const;
    void recordApproval(const QString& tool, const QString& hash);
    void markStale();
    [[nodiscard]] bool isStale() const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, ToolPin> m_baseline;
    QHash<QString, QString> m_approvedHash;
    bool m_stale = false;
};

} // namespace quillmar::bridge
