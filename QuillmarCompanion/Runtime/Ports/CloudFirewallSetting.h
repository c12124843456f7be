#pragma once
// The setting that lets the runtime repair a cloud box's firewall, read alike by the remote
// service and the Settings panel.

#include "models/Foundation/UserDefaults.h"

#include <QStringView>

namespace quillmar::runtime::SpawnKeys {

// The user-defaults key, and what it counts as while unset or not a truth value.
inline constexpr QStringView kRepairCloudFirewallKey = u"companion.repairCloudFirewall";
inline constexpr bool kRepairCloudFirewallDefault = true;

// The setting as stored, `kRepairCloudFirewallDefault` while it is unset or not a truth value.
[[nodiscard]] inline bool repairCloudFirewallEnabled(const UserDefaults& defaults)
{
    return defaults.boolValue(kRepairCloudFirewallKey.toString(), kRepairCloudFirewallDefault);
}

} // namespace quillmar::runtime::SpawnKeys
