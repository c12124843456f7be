// Free disk and memory, memory settings and the container translations.

#include "QuillmarCompanion/Runtime/Support/HostResources.h"

#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace HostResources;
constexpr qint64 kGiB = qint64(1) << 30;

TEST(HostResources, MemorySettings)
{
    struct Case {
        std::optional<QString> setting;
        std::optional<qint64> bytes;
    };
    const std::vector<Case> cases = {
        {QStringLiteral(" 8G \n"), 8 * kGiB},
        {QStringLiteral("1.5g"), kGiB + kGiB / 2},
        {QStringLiteral("512"), 512},
        {QStringLiteral("512m"), 512 * (qint64(1) << 20)},
        {QStringLiteral("1024K"), 1024 * 1024},
        {QStringLiteral("8gb"), std::nullopt},
        {QStringLiteral("0m"), std::nullopt},
        {QStringLiteral("-1g"), std::nullopt},
        {QStringLiteral("8 g"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("g"), std::nullopt},
        {std::nullopt, std::nullopt},
        // Past the 64-bit range, not a number, not finite: none rather than a wrapped count.
        {QStringLiteral("1e30g"), std::nullopt},
        {QStringLiteral("9223372036854775808"), std::nullopt},
        {QStringLiteral("nan"), std::nullopt},
        {QStringLiteral("infg"), std::nullopt},
        {QStringLiteral("0x10"), std::nullopt},
        {QStringLiteral("\u0668g"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(memoryBytes(c.setting), c.bytes);
    }
}

TEST(HostResources, AvailableMemoryReadsMemAvailable)
{
    const QByteArray meminfo = "MemTotal:       16000000 kB\nMemFree:          100000 kB\n"
                               "MemAvailable:    2000000 kB\nBuffers: 1 kB\n";
    EXPECT_EQ(memAvailableBytes(meminfo), qint64(2'000'000) * 1024);
    EXPECT_EQ(memAvailableBytes("MemAvailable:          0 kB\n"), std::nullopt);
    EXPECT_EQ(memAvailableBytes("MemFree: 5 kB\n"), std::nullopt);
    EXPECT_EQ(memAvailableBytes("MemAvailable: lots kB\n"), std::nullopt);
    EXPECT_EQ(memAvailableBytes("MemAvailable: 99999999999999999 kB\n"), std::nullopt);
    // This machine's own figures are there and positive.
    EXPECT_GT(availableMemory().value_or(0), 0);
    EXPECT_GT(availableDiskCapacity().value_or(0), 0);
    EXPECT_EQ(availableDiskCapacity(QStringLiteral("/no/such/folder")), std::nullopt);
}

TEST(HostResources, SandboxHostAddressForDockerEngines)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    const QString url = QStringLiteral("http://host.docker.internal:8090/ingest?next=http://host.docker.internal:9000/");
    // The default address is loopback, which inside a box would be the box itself.
    EXPECT_EQ(sandboxHostAddress(defaults), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(sandboxHostForBoxes(defaults), QStringLiteral("host.docker.internal"));
    for (const char* loopback : {"127.0.0.1", " localhost ", "127.1.2.3", "::1"}) {
        defaults.setString(kSandboxHostAddressKey.toString(), QString::fromUtf8(loopback));
        EXPECT_EQ(rewriteSandboxHostURL(url, sandbox::ContainerEngine::docker, defaults), url) << loopback;
        EXPECT_EQ(sandboxHostForBoxes(defaults), QStringLiteral("host.docker.internal")) << loopback;
    }
    defaults.setString(kSandboxHostAddressKey.toString(), QStringLiteral("192.168.64.1"));
    EXPECT_EQ(sandboxHostForBoxes(defaults), QStringLiteral("192.168.64.1"));
    const QString rewritten = QStringLiteral("http://192.168.64.1:8090/ingest?next=http://192.168.64.1:9000/");
    EXPECT_EQ(rewriteSandboxHostURL(url, sandbox::ContainerEngine::docker, defaults), rewritten);
    EXPECT_EQ(rewriteSandboxHostURL(url, sandbox::ContainerEngine::appleContainer, defaults), url);
    EXPECT_EQ(rewriteSandboxHostURL(url, std::nullopt, defaults), url);
    // Without a port the fragment is not there.
    EXPECT_EQ(rewriteSandboxHostURL(QStringLiteral("http://host.docker.internal/x"), sandbox::ContainerEngine::colima,
                                    defaults),
              QStringLiteral("http://host.docker.internal/x"));
    defaults.setString(kSandboxHostAddressKey.toString(), QStringLiteral("10.0.2.2"));
    EXPECT_EQ(rewriteSandboxHostURL(QStringLiteral("ws://host.docker.internal:1/"), sandbox::ContainerEngine::colima,
                                    defaults),
              QStringLiteral("ws://10.0.2.2:1/"));
}

TEST(HostResources, ContainerShellCommand)
{
    const QString claude = containerShellCommand(QStringLiteral("claude --resume abc"));
    EXPECT_TRUE(claude.startsWith(QStringLiteral("mkdir -p /root/.claude\nif [ ! -s /root/.claude.json ]; then\n")));
    EXPECT_TRUE(claude.endsWith(QStringLiteral("\nexec claude --resume abc")));
    EXPECT_TRUE(claude.contains(QStringLiteral("\"projects\":{\"/app/work\":{\"hasTrustDialogAccepted\":true,")));
    EXPECT_TRUE(claude.contains(QStringLiteral("printf '%s' '{\"tui\":\"fullscreen\"}' > /root/.claude/settings.json")));
    EXPECT_TRUE(containerShellCommand(QStringLiteral("  claude")).endsWith(QStringLiteral("exec   claude")));
    EXPECT_EQ(containerShellCommand(QStringLiteral("claude-code -p")), QStringLiteral("exec claude-code -p"));
    EXPECT_EQ(containerShellCommand(QStringLiteral("bash")), QStringLiteral("exec bash"));
    EXPECT_EQ(containerShellCommand(QString()), QStringLiteral("exec "));
}

} // namespace
} // namespace quillmar::runtime::tests
