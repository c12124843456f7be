#pragma once
// How to find and launch one agent program that speaks the Agent Client Protocol. The
// presets are built once; `all` is the order in which installed agents are detected (Grok
// Build's preset is left out: only its own adapter launches it).

#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::acp {

struct ACPAgentProfile {
    // Lower case; the runtime matches a worker's agent id against it.
    QString id;
    // Becomes the manifest's name.
    QString displayName;
    // Becomes the manifest's vendor.
    QString vendor;
    // The file name the lookup searches for.
    QString executableName;
    // What puts the program into its protocol mode.
    QStringList launchArguments;
    // Known path and version; empty in every preset.
    std::optional<QString> executablePath;
    std::optional<QString> version;

    [[nodiscard]] static const ACPAgentProfile& gemini();
    [[nodiscard]] static const ACPAgentProfile& claudeAgent();
    [[nodiscard]] static const ACPAgentProfile& grok();
    [[nodiscard]] static const ACPAgentProfile& kimi();
    [[nodiscard]] static const ACPAgentProfile& deepSeekHarness();
    [[nodiscard]] static const ACPAgentProfile& kiro();
    [[nodiscard]] static const ACPAgentProfile& hermes();
    // claude-agent-acp, gemini, kimi, kiro, hermes, dsh.
    [[nodiscard]] static const QList<ACPAgentProfile>& all();

    QUILLMAR_RECORD_FIELDS(ACPAgentProfile, id, displayName, vendor, executableName, launchArguments, executablePath,
                           version)
};

} // namespace quillmar::acp
