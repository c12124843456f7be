#pragma once
// The fixed catalog of agent programs a worker can run (agent options) and the credential
// each option needs: the variable that carries its key, the texts of the key field, and the
// rules that send a pasted key to another variable by its prefix.
//
// Everything here is constant or a pure function over constants; any thread may call it.
// The lists are built once, on first use.

#include "models/Coding/Hashing.h"
#include "models/Workers/AgentProvider.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct AgentCredential;

// One agent a worker can be started as: a runtime, optionally pointed at a model backend.
struct AgentOption {
    QString id;
    QString name;
    // Platform symbol shown when the option has no logo.
    QString symbol;
    // Key of the runtime that runs the agent (AgentRuntimeKeys).
    QString runtime;
    // Absent when the runtime uses its own default models.
    std::optional<QString> backend;
    AgentProvider provider = AgentProvider::claudeCode;

    // The credential of this option, by its id; none for options without one.
    [[nodiscard]] std::optional<AgentCredential> credential() const;
    // The name of the option's logo image, for the options that have one.
    [[nodiscard]] std::optional<QString> logoName() const;

    QUILLMAR_RECORD_FIELDS(AgentOption, id, name, symbol, runtime, backend, provider)
};

// The key an agent option needs. Names variables only: values live in the credential vault.
struct AgentCredential {
    // A key form sent to its own variable by its prefix.
    struct Route {
        QString prefix;
        QString envVar;
        // Display name of the provider the key belongs to.
        QString provider;
        QUILLMAR_RECORD_FIELDS(Route, prefix, envVar, provider)
    };

    // Where a pasted key is stored. Holds the key itself: never print or log it.
    struct Destination {
        QString variable;
        QString key;
        friend bool operator==(const Destination&, const Destination&) = default;
    };

    QString envVar;
    QString label;
    QString placeholder;
    QString helpURL;
    // Alternative variable for keys of a second form, selected by `altPrefix`.
    std::optional<QString> altEnvVar;
    std::optional<QString> altPrefix;
    // Checked in order: a more specific prefix stands before the shorter one it extends.
    QList<Route> routes;

    // The main variable, the alternative one, then each route's; first occurrence wins.
    [[nodiscard]] QStringList envVarNames() const;
    // True when any of `envVarNames()` is among the configured variable names.
    [[nodiscard]] bool isConfigured(const QSet<QString>& configuredNames) const;
    // The variable a pasted key belongs to, and the key trimmed of white space and line
    // breaks at both ends.
    [[nodiscard]] Destination envVarForKey(const QString& key) const;
    // The routes' providers joined by " · "; none without routes.
    [[nodiscard]] std::optional<QString> routeSummary() const;

    QUILLMAR_RECORD_FIELDS(AgentCredential, envVar, label, placeholder, helpURL, altEnvVar, altPrefix, routes)
};

// The runtime that runs an option when computer use is asked for.
struct ComputerUseHarness {
    QString runtime;
    AgentProvider provider = AgentProvider::claudeCode;
    friend bool operator==(const ComputerUseHarness&, const ComputerUseHarness&) = default;
};

class AgentCatalog {
public:
    AgentCatalog() = delete;

    // All thirteen options, in catalog order.
    [[nodiscard]] static const QList<AgentOption>& allOptions();
    // The options that carry a credential.
    [[nodiscard]] static const QList<AgentOption>& keyedOptions();
    // The options the start-a-worker sheet offers.
    [[nodiscard]] static const QList<AgentOption>& sheetOptions();
    // The options without a credential.
    [[nodiscard]] static const QList<AgentOption>& keylessOptions();

    // The option a picker falls back to.
    static constexpr QStringView kDefaultID = u"claude";
    [[nodiscard]] static QString defaultID() { return kDefaultID.toString(); }

    // Runtimes that drive computer use themselves.
    [[nodiscard]] static const QSet<QString>& computerUseRuntimes();
    // Runtimes that can run against a local model server.
    [[nodiscard]] static const QSet<QString>& localModelRuntimes();
    // Runtimes the base worker image's agent shim runs turns for and whose programs the image
    // holds (OpenCode among them). Hermes is not one: no image the build context makes holds its
    // program, so a box for it could never start its agent.
    [[nodiscard]] static const QSet<QString>& boxRuntimes();

    // The option with exactly this id (case-sensitive).
    [[nodiscard]] static std::optional<AgentOption> option(QStringView id);
    // The option for a runtime (compared exactly) and backend (compared without case); a
    // backend no option of that runtime has falls back to the one option, of any runtime,
    // with that backend.
    [[nodiscard]] static std::optional<AgentOption> option(QStringView runtime, const std::optional<QString>& backend);

    [[nodiscard]] static std::optional<ComputerUseHarness> computerUseHarness(const AgentOption& option);
    [[nodiscard]] static bool supportsComputerUse(QStringView id);
    [[nodiscard]] static bool supportsLocalModel(QStringView id);
};

} // namespace quillmar
