#pragma once
// Turns an MCP server definition into what a worker's agent is given, with the worker's
// credentials filled in.
//
// Definitions come from many hands (the phone, automations, planned steps, plugins, the
// downloaded catalog), and each one names the credential variables it wants in `env`,
// `headers`, `appendEnvArg`, `originEnvVar` and `requires`. A definition may draw only on
// the credentials bound to it: the variables of its own integration, the ones the user
// granted to that server, and, for a built-in definition left exactly as shipped, the
// variables it names itself. A definition that reaches for anything else is refused whole,
// and so is a remote server whose address is not https (plain http only to this computer).

#include "models/Catalog/MCPServer.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <variant>

namespace quillmar {

struct Integration;

// The credential variables one server may draw on.
struct MCPCredentialScope {
    QSet<QString> variables;

    // Every variable of the integration's fields, and the variable of its OAuth token.
    [[nodiscard]] static MCPCredentialScope ofIntegration(const Integration& integration);
    // This scope with the variables the user granted to the server added.
    [[nodiscard]] MCPCredentialScope granting(const QSet<QString>& granted) const;
    [[nodiscard]] bool allows(const QString& variable) const { return variables.contains(variable); }

    friend bool operator==(const MCPCredentialScope&, const MCPCredentialScope&) = default;
};

// What the agent is given for one admitted server. It holds credential values, so it has
// no printer and must never be logged.
struct MCPServerLaunch {
    QString id;
    bool remote = false;
    // A local server.
    QString command;
    QStringList arguments;
    StringMap environment;
    // A remote server.
    QString url;
    QString transport;
    StringMap headers;

    friend bool operator==(const MCPServerLaunch&, const MCPServerLaunch&) = default;
};

struct MCPServerRefusal {
    enum class Reason {
        // It names credentials outside its scope.
        notGranted,
        // A variable of `requires` has no value.
        missingCredential,
        // A remote address that is not https, or plain http to another computer.
        insecureURL,
    };

    Reason reason = Reason::notGranted;
    // The variables concerned (names only), in the order the definition names them.
    QStringList variables;
    // The sentence shown to the user.
    QString message;

    friend bool operator==(const MCPServerRefusal&, const MCPServerRefusal&) = default;
};

using MCPServerVerdict = std::variant<MCPServerLaunch, MCPServerRefusal>;

class MCPServerResolution {
public:
    MCPServerResolution() = delete;

    // Every credential variable the definition draws on: `requires`, then `env` values and
    // `appendEnvArg` for a local server, or `headers` values and `originEnvVar` for a remote
    // one; each name once.
    [[nodiscard]] static QStringList drawnVariables(const MCPServer& server);
    // `scope` widened by the variables a built-in definition names itself, when the
    // definition is exactly the built-in one.
    [[nodiscard]] static MCPCredentialScope effectiveScope(const MCPServer& server, const MCPCredentialScope& scope);
    // True for https, and for http to a loopback host ("localhost", 127.0.0.0/8, ::1).
    [[nodiscard]] static bool isAllowedRemoteAddress(const QString& address);

    // Admits the server with its credentials filled in, or refuses it with the reason.
    // `workdir` is appended to a local server's arguments when it asks for the folder.
    [[nodiscard]] static MCPServerVerdict resolve(const MCPServer& server, const StringMap& credentials,
                                                  const MCPCredentialScope& scope, const QString& workdir);
};

} // namespace quillmar
