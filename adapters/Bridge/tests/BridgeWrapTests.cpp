/*
 * Checks the three parts of bridging without starting a program: which servers are admitted, how a
 * launch is rewritten, and where the bridge is found. Most rules are tested as tables of named
 * cases whose names appear in the failure message. The admission and wrapping tests work on plain
 * values, while the search tests create small files in a temporary folder and, in one case, set a
 * variable of this process.
 */
#include "adapters/Bridge/BridgeBinary.h"
#include "adapters/Bridge/BridgeWrap.h"
#include "adapters/Bridge/MCPServerAdmission.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::bridgewrap;
using MCPServerAdmission::Reason;
using MCPServerAdmission::Verdict;

namespace {

// Shared by the admission and wrapping tests. Its token is a distinctive text, so a leak into the
// argument list is easy to detect.
const BridgeWrap::Endpoint kEndpoint{u"/opt/q/quillmar-mcp-bridge"_qs, u"http://127.0.0.1:4100"_qs, u"TOKEN-1"_qs,
                                     u"swift-otter"_qs};

MCPServer server(bool gated, bool hostOnly, bool remote, QStringList requires_ = {})
{
    MCPServer s;
    s.id = u"tool"_qs;
    s.command = u"tool-mcp"_qs;
    s.gated = gated;
    s.hostOnly = hostOnly;
    // The address is what makes a definition remote; the command stays set either way.
    if (remote)
        s.url = u"https://mcp.example.com/mcp"_qs;
    s.requiredCredentials = std::move(requires_);
    return s;
}

std::string describe(const Verdict& verdict)
{
    // Gives failure messages a readable verdict, such as "drop notOnHost".
    if (const auto* drop = std::get_if<MCPServerAdmission::Drop>(&verdict))
        return "drop " + rawValue(drop->reason).toStdString();
    if (std::holds_alternative<MCPServerAdmission::Bridge>(verdict))
        return "bridge";
    return "passThrough";
}

} // namespace

TEST(MCPServerAdmission, FirstMatchingRuleDecides)
{
    // Holds KEY but not OTHER, so it meets a requirement for KEY alone and fails one for both.
    const StringMap withKey{{u"KEY"_qs, u"v"_qs}};
    struct Case {
        const char* name;
        MCPServer server;
        StringMap credentials;
        bool onThisComputer;
        std::optional<BridgeWrap::Endpoint> endpoint;
        Verdict expected;
    };
    // Several rows break more than one rule to pin down the order. The gated, host-only, remote
    // server away from this computer lacks OTHER and must report missingCredential, although
    // notOnHost and gatedButRemote would fit too.
    const QList<Case> cases = {
        {"no requirements, no flags", server(false, false, false), {}, false, std::nullopt,
         MCPServerAdmission::PassThrough{}},
        {"required variable empty", server(false, false, false, {u"KEY"_qs}), {{u"KEY"_qs, QString()}}, true,
         kEndpoint, MCPServerAdmission::Drop{Reason::missingCredential}},
        {"empty credentials with requirements", server(false, false, false, {u"KEY"_qs}), {}, true, kEndpoint,
         MCPServerAdmission::Drop{Reason::missingCredential}},
        {"missing credential wins over gated remote", server(true, true, true, {u"KEY"_qs, u"OTHER"_qs}), withKey,
         false, kEndpoint, MCPServerAdmission::Drop{Reason::missingCredential}},
        {"host-only off this computer", server(true, true, false), {}, false, kEndpoint,
         MCPServerAdmission::Drop{Reason::notOnHost}},
        {"host-only, not gated, on this computer", server(false, true, false), {}, true, std::nullopt,
         MCPServerAdmission::PassThrough{}},
        {"not gated is never bridged", server(false, false, false, {u"KEY"_qs}), withKey, true, kEndpoint,
         MCPServerAdmission::PassThrough{}},
        {"gated remote even with an endpoint", server(true, false, true), {}, true, kEndpoint,
         MCPServerAdmission::Drop{Reason::gatedButRemote}},
        {"gated local with an endpoint", server(true, false, false), {}, false, kEndpoint,
         MCPServerAdmission::Bridge{kEndpoint}},
        {"host-only gated local on this computer", server(true, true, false), {}, true, kEndpoint,
         MCPServerAdmission::Bridge{kEndpoint}},
        {"gated local without an endpoint", server(true, false, false), {}, true, std::nullopt,
         MCPServerAdmission::Drop{Reason::noGateAvailable}},
    };
    for (const Case& c : cases) {
        const Verdict verdict = MCPServerAdmission::decide(c.server, c.credentials, c.onThisComputer, c.endpoint);
        // Comparing whole verdicts covers the contents as well: the reason of a drop, and the
        // endpoint that a bridge verdict must carry unchanged.
        EXPECT_EQ(verdict, c.expected) << c.name << ": got " << describe(verdict);
    }

    // The registry's rule for a built-in id holds whatever the definition's own flags say.
    MCPServer builtIn = server(false, false, false);
    builtIn.id = u"peekaboo"_qs;
    // Makes sure the id alone switched both flags on, since the checks below would mean nothing
    // otherwise.
    ASSERT_TRUE(builtIn.isGated() && builtIn.isHostOnly());
    // Even with an endpoint at hand the server is dropped, because the host check comes before the
    // gate check.
    EXPECT_EQ(MCPServerAdmission::decide(builtIn, {}, false, kEndpoint),
              Verdict(MCPServerAdmission::Drop{Reason::notOnHost}));
    EXPECT_EQ(MCPServerAdmission::bridgeProvider(builtIn), u"computerUse"_qs);
    EXPECT_EQ(MCPServerAdmission::bridgeProvider(server(true, false, false)), std::nullopt);
}

TEST(MCPServerAdmission, ReasonFromRawText)
{
    EXPECT_EQ(enumFromRawValue<Reason>(u"gatedButRemote"), Reason::gatedButRemote);
    // Matching is exact: different case, a mere prefix, empty text and a trailing space all give
    // no value.
    for (const QString& other : {u"GatedButRemote"_qs, u"gated"_qs, QString(), u"gatedButRemote "_qs})
        EXPECT_EQ(enumFromRawValue<Reason>(other), std::nullopt) << other.toStdString();
    EXPECT_EQ(rawValue(Reason::noGateAvailable), u"noGateAvailable"_qs);
}

TEST(BridgeWrap, BridgeStartsInPlaceOfTheServer)
{
    // The old token stands for one left in the server's own settings; the wrapped launch must
    // replace it and keep API.
    const StringMap environment{{u"API"_qs, u"x"_qs}, {u"QUILLMAR_GATEWAY_TOKEN"_qs, u"stale"_qs}};
    // These arguments imitate the bridge's own separator and options. They must come out unchanged
    // after the first "--", where they belong to the server and can't redirect the bridge.
    const QStringList serverArguments{u"--flag"_qs, u"--"_qs, u"--gateway"_qs, u"evil"_qs};
    const BridgeWrap::Launch launch =
        BridgeWrap::wrap(u"npx"_qs, serverArguments, environment, kEndpoint, u"computerUse"_qs);
    EXPECT_EQ(launch.command, kEndpoint.binaryPath);
    EXPECT_EQ(launch.arguments,
              (QStringList{u"--gateway"_qs, u"http://127.0.0.1:4100"_qs, u"--worker-name"_qs, u"swift-otter"_qs,
                           u"--provider"_qs, u"computerUse"_qs, u"--"_qs, u"npx"_qs, u"--flag"_qs, u"--"_qs,
                           u"--gateway"_qs, u"evil"_qs}));
    EXPECT_EQ(launch.environment, (StringMap{{u"API"_qs, u"x"_qs}, {u"QUILLMAR_GATEWAY_TOKEN"_qs, u"TOKEN-1"_qs}}));
    // The argument list of a process is commonly visible to other users of the machine, so the
    // token must not appear there.
    EXPECT_FALSE(launch.arguments.contains(kEndpoint.token));

    // No provider and an empty one must give the same arguments, without a --provider option that
    // has no value.
    for (const std::optional<QString>& provider : {std::optional<QString>(), std::optional<QString>(QString())}) {
        EXPECT_EQ(BridgeWrap::wrap(u"run"_qs, {}, {}, kEndpoint, provider).arguments,
                  (QStringList{u"--gateway"_qs, u"http://127.0.0.1:4100"_qs, u"--worker-name"_qs, u"swift-otter"_qs,
                               u"--"_qs, u"run"_qs}));
    }
}

TEST(BridgeBinary, VariableWinsWhenItNamesAnExecutable)
{
    QTemporaryDir folder;
    // Returns the path of a small script, with or without the execute permission. The open is
    // checked with EXPECT_TRUE because the ASSERT forms can't be used in a function that returns a
    // value.
    const auto program = [&](const QString& name, bool executable) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       : QFile::ReadOwner | QFile::WriteOwner);
        return path;
    };
    const QString chosen = program(u"chosen"_qs, true);
    const QString bundled = program(u"quillmar-mcp-bridge"_qs, true);
    const QString plain = program(u"plain"_qs, false);
    QDir(folder.path()).mkdir(u"dir"_qs);

    struct Case {
        const char* name;
        std::optional<QString> variable;
        std::optional<QString> bundled;
        std::optional<QString> expected;
    };
    // Each rejected variable fails for its own reason. "chosen" does name a file in the temporary
    // folder but isn't absolute, and the folder exists but isn't a regular file. In the row where
    // neither is usable, the bundled path is tested as strictly as the variable.
    const QList<Case> cases = {
        {"padded with spaces and line breaks", u"  " + chosen + u" \n", bundled, chosen},
        {"not executable: the bundled copy", plain, bundled, bundled},
        {"missing: the bundled copy", folder.filePath(u"missing"_qs), bundled, bundled},
        {"a folder: the bundled copy", folder.filePath(u"dir"_qs), bundled, bundled},
        {"blank: the bundled copy", u" \t"_qs, bundled, bundled},
        {"relative: the bundled copy", u"chosen"_qs, bundled, bundled},
        {"unset: the bundled copy", std::nullopt, bundled, bundled},
        {"neither usable", plain, folder.filePath(u"gone"_qs), std::nullopt},
        {"no bundled copy", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BridgeBinary::locate(c.variable, c.bundled), c.expected) << c.name;
    // Both names are fixed here as literal text, because an installer or a user's settings may
    // rely on them.
    EXPECT_EQ(BridgeBinary::executableName, u"quillmar-mcp-bridge");
    EXPECT_EQ(BridgeBinary::pathVariable, u"QUILLMAR_MCP_BRIDGE_PATH");
}

TEST(BridgeBinary, ProcessFormReadsTheEnvironment)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"bridge"_qs);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file stays empty: the search looks only at its kind and permissions and never runs it.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    // The leading space shows that the form reading the environment trims the value as well.
    qputenv("QUILLMAR_MCP_BRIDGE_PATH", (u" " + path).toUtf8());
    EXPECT_EQ(BridgeBinary::locate(), path);
    // The variable belongs to the whole test process, so it is removed to keep it from reaching
    // later tests.
    qunsetenv("QUILLMAR_MCP_BRIDGE_PATH");
}
