#pragma once
// What sort of machine a runtime host is, and the group it is listed under.

#include "models/Coding/Coding.h"

namespace quillmar {

struct RuntimeHostManifest;

QUILLMAR_ENUM(RuntimeHostKind, thisMac, mac, linux, cloud, unknown)

namespace runtime_host_kind {

// The kind a manifest reports. Never `thisMac` (the builder of this machine's own summary
// sets that) and never `cloud`.
[[nodiscard]] RuntimeHostKind classify(const RuntimeHostManifest& manifest);
// "This Mac", "Other Macs", "Linux Hosts", "Cloud Hosts", "Other Machines".
[[nodiscard]] QString groupTitle(RuntimeHostKind kind);

} // namespace runtime_host_kind
} // namespace quillmar
