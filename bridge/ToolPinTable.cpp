/*
 * Keeps two maps by tool name: the pins, overwritten by each listing, and the approved hashes,
 * which a new listing leaves alone so that a changed definition shows up against them. Each method
 * locks for itself, so a new listing can land between two calls; a caller that needs one
 * consistent hash should keep the pin it fetched.
 */
#include "bridge/ToolPinTable.h"

#include "bridge/MCPWire.h"

#include <QJsonObject>

namespace quillmar::bridge {

void ToolPinTable::capture(const QJsonArray& toolsList)
{
    const std::lock_guard lock(m_mutex);
    for (const QJsonValue& entry : toolsList) {
        const QJsonObject definition = entry.toObject();
        const QJsonValue name = definition.value(QStringLiteral("name"));
        if (definition.isEmpty() || !name.isString())
            continue;
        // Annotations that are not an object count as none for the risk, yet still enter the hash.
        const QJsonValue annotations = definition.value(QStringLiteral("annotations"));
        m_baseline.insert(name.toString(),
                          ToolPin{MCPWire::pinHash(definition),
                                  MCPWire::riskFloor(annotations.isObject() ? std::optional(annotations.toObject())
                                                                            : std::nullopt)});
    }
    m_stale = false;
}

ToolPinTable::PinStatus ToolPinTable::pinStatus(const QString& tool, const QString& currentHash) const
{
    const std::lock_guard lock(m_mutex);
    const auto approved = m_approvedHash.constFind(tool);
    // A tool never approved counts as unchanged, having nothing to differ from. With "aa" approved
    // and "bb" current, the answer is changed, previous "aa".
    if (approved == m_approvedHash.constEnd() || *approved == currentHash)
        return {};
    return PinStatus{true, *approved};
}

std::optional<ToolPinTable::ToolPin> ToolPinTable::currentPin(const QString& tool) const
{
    const std::lock_guard lock(m_mutex);
    const auto pin = m_baseline.constFind(tool);
    if (pin == m_baseline.constEnd())
        return std::nullopt;
    return *pin;
}

void ToolPinTable::recordApproval(const QString& tool, const QString& hash)
{
    const std::lock_guard lock(m_mutex);
    m_approvedHash.insert(tool, hash);
}

void ToolPinTable::markStale()
{
    const std::lock_guard lock(m_mutex);
    m_stale = true;
}

bool ToolPinTable::isStale() const
{
    const std::lock_guard lock(m_mutex);
    return m_stale;
}

} // namespace quillmar::bridge
