#pragma once
// An agent program found on this machine: which provider it serves, where it is, and what
// it said when asked for its version (kept verbatim, whatever its form).

#include "models/Coding/Hashing.h"
#include "models/Workers/AgentProvider.h"

#include <QString>

#include <optional>

namespace quillmar::adapters {

struct DiscoveredAgent {
    AgentProvider provider = AgentProvider::acp;
    // Absolute path of the program.
    QString executablePath;
    std::optional<QString> version;

    QUILLMAR_RECORD_FIELDS(DiscoveredAgent, provider, executablePath, version)
};

} // namespace quillmar::adapters
