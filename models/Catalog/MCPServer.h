#pragma once
// How a worker's agent gets one tool server of the Model Context Protocol: a local command
// it starts and talks to over standard input and output, or a remote endpoint it reaches
// over HTTP. Definitions reach workers from the phone, automations, planned steps, plugins,
// signed-in connectors and the downloaded catalog, all in this one JSON form.
//
// A definition names credential variables, never values; what it may draw on and how the
// values reach the server is decided by MCPServerResolution.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct MCPServer {
    static constexpr QStringView kDefaultSymbol = u"wrench.and.screwdriver";
    static constexpr QStringView kDefaultCommand = u"npx";

    QString id;
    QString name;
    QString blurb;
    QString symbol = kDefaultSymbol.toString();
    // Program started for a local server.
    QString command = kDefaultCommand.toString();
    QStringList args;
    // Variable name in the server's environment → credential variable that supplies it.
    StringMap env;
    // Credential variables that must all be set, or the server is not given at all. JSON key
    // "requires" (a C++ keyword, hence the longer name).
    QStringList requiredCredentials;
    // Append the worker's folder to the arguments.
    bool appendWorkdir = false;
    // Credential variable whose value is appended as one more argument.
    std::optional<QString> appendEnvArg;
    // A present, non-empty address makes the server remote.
    std::optional<QString> url;
    // "http" (streamable HTTP, the default) or "sse".
    std::optional<QString> transport;
    // Header name → credential variable that supplies its value.
    StringMap headers;
    // Credential variable that may hold the origin of the user's own instance.
    std::optional<QString> originEnvVar;
    // Every tool call must be approved; given only wrapped in the approval bridge.
    bool gated = false;
    // May run only for a worker on this computer itself.
    bool hostOnly = false;

    [[nodiscard]] bool isRemote() const { return url && !url->isEmpty(); }
    // Its own flag, or the registry's rule for a built-in id.
    [[nodiscard]] bool isGated() const;
    [[nodiscard]] bool isHostOnly() const;

    // The address a remote server is reached at: `url`, moved to the origin held by the
    // `originEnvVar` credential when that is usable. None for a local server.
    [[nodiscard]] std::optional<QString> resolvedURL(const StringMap& credentials) const;
    // `address` moved to the scheme, host and port of `origin` (https when the origin names
    // no scheme), without user and password; none when the origin is not usable.
    [[nodiscard]] static std::optional<QString> retargetedURL(const QString& address, const QString& origin);

    void encode(JsonObjectWriter& out) const;
    static MCPServer decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(MCPServer, id, name, blurb, symbol, command, args, env, requiredCredentials, appendWorkdir,
                           appendEnvArg, url, transport, headers, originEnvVar, gated, hostOnly)
};

} // namespace quillmar
