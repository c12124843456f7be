// A marketplace plugin's servers, as the plugin reader makes them, staged for a native worker:
// its command server only wrapped in the approval bridge, and not at all while no bridge
// gateway runs; its remote server as defined.

#include "NativeStartsFixture.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCore/SkillPackGit/PluginReader.h"

#include "QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace pluginlaunch {

using skillpackgit::PluginReader;

class PluginServerLaunch : public ::testing::Test, protected NativeStartsFixture {
protected:
    // The servers of a plugin whose ".mcp.json" holds a command server and a remote one.
    static QList<MCPServer> pluginServers()
    {
        QTemporaryDir plugin;
        QFile file(plugin.filePath(u".mcp.json"_qs));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"mcpServers": {"files": {"command": "quillmar-test-plugin-files", "args": ["--serve"]},
                                      "search": {"url": "https://search.example/mcp"}}})");
        file.close();
        return PluginReader(PluginReader::kApplicationCaps).read(plugin.path(), u"Kit"_qs, std::nullopt, u"A kit"_qs).mcpServers;
    }

    // The MCP entries staged for the worker `name`, by their names there.
    QJsonObject startedWith(const QString& name, const QList<MCPServer>& servers)
    {
        WorkerRecipe recipe;
        recipe.runtime = u"pi"_qs;
        recipe.role = u"Engineer"_qs;
        (void)runWithin(starts().startNativeWorker(recipe, name, {}, servers, {}, std::nullopt, {}, name, std::nullopt),
                        kStartLimit);
        QFile config(QDir::homePath() + u"/Quillmar/" + name + u"/.mcp.json");
        if (!config.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(config.readAll()).object().value(u"mcpServers").toObject();
    }
};

TEST_F(PluginServerLaunch, aPluginsCommandServerRunsOnlyThroughTheApprovalBridge)
{
    const QList<MCPServer> servers = pluginServers();
    ASSERT_EQ(servers.size(), 2);
    EXPECT_TRUE(servers.at(0).gated);
    EXPECT_FALSE(servers.at(1).gated);
    const QString bridge = scripts.write(u"quillmar-mcp-bridge"_qs, "exit 0\n");
    gateways->bridge = bridgewrap::BridgeWrap::Endpoint{.binaryPath = bridge,
                                                        .gatewayOrigin = u"http://127.0.0.1:4100"_qs,
                                                        .token = u"gate-token"_qs,
                                                        .workerName = QString()};
    ASSERT_TRUE(startHub());

    const QJsonObject bridged = startedWith(u"Plugged"_qs, servers);
    QStringList commands;
    for (auto entry = bridged.begin(); entry != bridged.end(); ++entry) {
        const QJsonObject server = entry.value().toObject();
        const QStringList args = server.value(u"args").toVariant().toStringList();
        if (server.contains(u"url"))
            commands.append(server.value(u"url").toString());
        else
            commands.append(server.value(u"command").toString() + u' ' + args.join(u' '));
    }
    ASSERT_EQ(commands.size(), 2) << QJsonDocument(bridged).toJson().toStdString();
    commands.sort();
    EXPECT_TRUE(commands.at(0).startsWith(bridge + u' ')) << commands.at(0).toStdString();
    EXPECT_TRUE(commands.at(0).endsWith(u"quillmar-test-plugin-files --serve")) << commands.at(0).toStdString();
    EXPECT_EQ(commands.at(1), u"https://search.example/mcp");

    // No gateway to ask: the command server is left out, the remote one stays.
    gateways->bridge.reset();
    const QJsonObject unbridged = startedWith(u"Unplugged"_qs, servers);
    const QByteArray text = QJsonDocument(unbridged).toJson();
    EXPECT_FALSE(text.contains("quillmar-test-plugin-files")) << text.toStdString();
    EXPECT_TRUE(text.contains("https://search.example/mcp")) << text.toStdString();
}

} // namespace pluginlaunch
} // namespace quillmar::runtime::tests
