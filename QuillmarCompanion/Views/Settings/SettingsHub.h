#pragma once
// What the settings panel reads from the runtime hub and asks of it: the hub's port
// (`runtime::SettingsHub`, and its forwarder `runtime::RuntimeSettingsHub`, in
// Runtime/Hub/SettingsSurface.h), under the names the panel's code uses.

#include "QuillmarCompanion/Runtime/Hub/SettingsSurface.h"

namespace quillmar::settingsviews {

using PairedDeviceRow = runtime::PairedDeviceRow;
using SettingsHub = runtime::SettingsHub;
using RuntimeSettingsHub = runtime::RuntimeSettingsHub;

} // namespace quillmar::settingsviews
