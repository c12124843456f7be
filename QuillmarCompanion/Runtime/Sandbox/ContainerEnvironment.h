#pragma once
// The environment a sandboxed worker's container starts with, built in a fixed order where a
// later step replaces an earlier value: the model credentials, the Hermes profile, the agent
// variables, the caller's extra entries, the boot-time installs, "HOST", the capability URL,
// the egress proxy, the MCP credentials and workspace files, the in-box knowledge ingest and
// the verify gates. For a Hermes worker it also prepares the persistent profile folder on this
// computer and answers its mount.
//
// The model servers this computer's launch environment names ("ANTHROPIC_BASE_URL",
// "OPENAI_BASE_URL", "GOOGLE_GEMINI_BASE_URL", and the local model URL as the credentials step
// passes it on) reach the box as they reach a native worker, through the egress proxy: one on
// this computer's loopback is renamed "models.quillmar.internal" (never in NO_PROXY) and one
// at a local network address kept, each granted to the worker on its own port at its address.
// A value the extra entries replaced is granted nothing.
//
// Where it is stricter than the plain rules:
// - extra entries come from the phone: only names `admitsExtraEntry` lets through reach the
//   box (a refused one is logged by name), so a launch cannot set a loader variable or one of
//   the control variables the later steps own;
// - env files carry one line per variable: an extra entry whose value holds a line break is
//   dropped with a line naming it, the catalog persona has its line breaks turned into spaces,
//   and verify gates are passed as compact JSON;
// - the profile folder is mounted read-write into the box, so the persona and configuration
//   are written through a `BoxFolder` of it, never through a link the box left there;
// - log lines name variables, never values: the map holds credentials and tokens.
//
// Main thread; awaits only the catalog (a Hermes worker without a persona), the launch
// environment and the MCP sign-in tokens.

#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Support/GuardedPort.h"

#include "adapters/Sandbox/ContainerEngine.h"
#include "adapters/Sandbox/SandboxCredentials.h"

#include "QuillmarCore/Egress/EgressPolicy.h"

#include "models/Catalog/MCPServer.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Skills/Skill.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class ICatalogMirror;
class IConnectors;
class ICredentialVault;
class IGateways;
class IHermesHome;
class ISkillPackCenter;

// The workspace folder as the MCP configuration and skill files name it.
inline constexpr QStringView kWorkspacePlaceholder = u"${QUILLMAR_WORKSPACE}";
// The in-box knowledge tool and where it writes.
inline constexpr QStringView kIngestCommand = u"leafmill";
inline constexpr QStringView kIngestOutput = u"/app/outbox/knowledge";

struct ContainerEnvironmentInput {
    QString name = {};
    QString runtime = {};
    std::optional<QString> backend = {};
    // The caller's entries (peer text).
    AgentEnvironment extraEnvironment = {};
    QStringList aptPackages = {};
    QStringList pipPackages = {};
    QStringList npmPackages = {};
    QList<Toolchain> toolchains = {};
    // False on a ready baked recipe image, which ran the same installs when it was built.
    bool installAtBoot = false;
    QList<MCPServer> mcpServers = {};
    QList<Skill> skills = {};
    std::optional<QString> solutionID = {};
    std::optional<sandbox::ContainerEngine> engine = {};
    // The ingest gateway's URL as the box reaches it.
    QString ingestURL = {};
    // In-box paths of the retained sources of a knowledge rebuild.
    std::optional<QStringList> rebuildSources = {};
    // In-box paths of the inbox documents a doc-to-knowledge worker ingests before its agent.
    std::optional<QStringList> prebuildDocuments = {};
    // The job contract's verify gates as JSON text.
    std::optional<QString> verifyGates = {};
};

struct ContainerEnvironmentPorts {
    // The launch environment, the agent variables and the pending prompts.
    GuardedPort<ILaunchNotes> launch = {};
    std::shared_ptr<ICredentialVault> vault = {};
    std::shared_ptr<IGateways> gateways = {};
    // None: no persona is looked up.
    std::shared_ptr<ICatalogMirror> catalog = {};
    std::shared_ptr<IHermesHome> hermes = {};
    std::shared_ptr<IConnectors> connectors = {};
    // None: the skills are staged as given.
    std::shared_ptr<ISkillPackCenter> skillPacks = {};
    // The folder the Hermes profile folders live in.
    QString hermesProfilesDirectory = {};
    const Clock* clock = nullptr;
    sandbox::SandboxCredentials::EndpointURLs endpointURLs = {};
    // Copies the session's workflow into the box's staging.
    std::function<void(const QString& name)> stageWorkflow = {};
    // Marks the name as a deterministic command job (no agent, no prompt).
    std::function<void(const QString& name)> noteDeterministicSpawn = {};
};

struct ContainerEnvironment {
    AgentEnvironment environment = {};
    // The Hermes profile folder's read-write mount, "host path:box path".
    std::optional<QString> profileMount = {};
};

// The variables that name an agent's model server, as this computer's launch environment
// gives them to its native workers.
inline constexpr std::array<QStringView, 4> kModelBaseURLVariables{u"ANTHROPIC_BASE_URL", u"OPENAI_BASE_URL",
                                                                   u"GOOGLE_GEMINI_BASE_URL",
                                                                   u"QUILLMAR_LOCAL_MODEL_URL"};

// A model server this computer's own settings name, as a box reaches it through the egress
// proxy: one on this computer's loopback under the proxy's name for it, one at an address of the
// local network as it is; each granted to the worker on its port alone. A server named by a
// host name is judged by the proxy's policy as any other host.
struct BoxModelEndpoint {
    QString variable;
    // The value the settings gave, and the one the box is given.
    QString original;
    QString value;
    egress::PinnedEndpoint pinned;
};

// The endpoint of the variable's value; none for a value that is no http(s) address or names
// a host the proxy judges by its policy.
[[nodiscard]] std::optional<BoxModelEndpoint> boxModelEndpoint(const QString& variable, const QString& value);

// "knowledge", the output folder, "--from", the paths, "--ocr", "auto", "--embedder", "auto",
// "--ingested-at" and the time (UTC, "Z"); none when the time cannot be written.
[[nodiscard]] std::optional<QStringList> knowledgeIngestArguments(const QStringList& paths, const Clock& clock);

// Builds the container's environment. Never throws and never refuses the launch.
QCoro::Task<ContainerEnvironment> buildContainerEnvironment(ContainerEnvironmentPorts ports,
                                                            ContainerEnvironmentInput input);

} // namespace quillmar::runtime
