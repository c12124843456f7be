#pragma once
// One virtual machine as the local VM service reports it.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>

namespace quillmar {

struct VMDescriptor {
    QString name;
    // "running", "stopped", "error", "failed", "crashed" … as the service spells it.
    QString state;
    std::optional<QString> os;
    std::optional<qint64> cpuCount;
    // Sizes are text as the service spells them ("8GB"); a number does not decode.
    std::optional<QString> memorySize;
    std::optional<QString> diskSize;
    std::optional<QString> display;
    std::optional<QString> ipAddress;
    std::optional<QString> vncUrl;

    void encode(JsonObjectWriter& out) const;
    // "name" and "state" required; the others absent when missing or null; other keys ignored.
    static VMDescriptor decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(VMDescriptor, name, state, os, cpuCount, memorySize, diskSize, display, ipAddress, vncUrl)
};

} // namespace quillmar
