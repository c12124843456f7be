// The bridge program as the companion starts it: its refusals of a bad command line, and the
// line pump between the agent and a real server process (here one that echoes every line
// back), its ends and its statuses.

#include "BridgeHarness.h"

#include "QtPrinters.h"
#include "adapters/Bridge/BridgeBinary.h"
#include "adapters/Bridge/BridgeWrap.h"
#include "bridge/BridgeConfig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

using namespace quillmar;
using namespace quillmar::bridgetests;

namespace {

const QString kProgram = QStringLiteral(QUILLMAR_BRIDGE_PROGRAM);

QProcessEnvironment withoutGateway()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QString::fromLatin1(bridge::kGatewayVariable));
    environment.remove(QString::fromLatin1(bridge::kTokenVariable));
    return environment;
}

// An echoing server behind the bridge, through a gateway nobody is asked (no tool calls).
struct EchoRun {
    explicit EchoRun(const QStringList& serverOptions = {})
    {
        child.start(bridgeOptions(QStringLiteral("http://127.0.0.1:9")),
                    server.command(QStringList{QStringLiteral("--echo")} + serverOptions), bridgeEnvironment());
    }
    TinyServer server;
    BridgeChild child;
};

} // namespace

TEST(BridgeProgram, UsageErrorsEndWithTheirWordsAndStatus64)
{
    const QString origin = QStringLiteral("http://127.0.0.1:9");
    struct Case {
        QStringList arguments;
        QString environmentGateway;
        QByteArray message;
    };
    const QByteArray gatewayRequired = "a gateway origin is required (--gateway or QUILLMAR_BRIDGE_GATEWAY)";
    const Case cases[] = {
        {{}, {}, gatewayRequired},
        {{}, origin, "--worker-name is required"},
        {{QStringLiteral("--gateway"), QStringLiteral("--"), QStringLiteral("srv")}, {}, "missing value for --gateway"},
        {{QStringLiteral("--worker-name"), QStringLiteral("a"), QStringLiteral("--deadline")}, origin,
         "missing value for --deadline"},
        {{QStringLiteral("--verbose"), QStringLiteral("--"), QStringLiteral("srv")}, {}, "unknown argument --verbose"},
        {{QStringLiteral("--worker-name=a"), QStringLiteral("--"), QStringLiteral("srv")}, origin,
         "unknown argument --worker-name=a"},
        {{QStringLiteral("--gateway"), origin, QStringLiteral("alpha")}, {}, "unknown argument alpha"},
        {{QStringLiteral("--help")}, origin, "unknown argument --help"},
        {{QStringLiteral("--worker-name"), QStringLiteral("a"), QStringLiteral("--"), QStringLiteral("srv")}, {},
         gatewayRequired},
        {{QStringLiteral("--gateway"), QStringLiteral("http://[::1"), QStringLiteral("--worker-name"),
          QStringLiteral("a"), QStringLiteral("--"), QStringLiteral("srv")},
         {},
         gatewayRequired},
        {{QStringLiteral("--"), QStringLiteral("srv"), QStringLiteral("--worker-name"), QStringLiteral("a")}, origin,
         "--worker-name is required"},
        {{QStringLiteral("--worker-name"), QStringLiteral("a"), QStringLiteral("--")}, origin,
         "a real server command is required after --"},
        {{QStringLiteral("--worker-name"), QStringLiteral("a")}, origin, "a real server command is required after --"},
    };
    for (const Case& c : cases) {
        QProcessEnvironment environment = withoutGateway();
        if (!c.environmentGateway.isEmpty())
            environment.insert(QString::fromLatin1(bridge::kGatewayVariable), c.environmentGateway);
        BridgeChild child;
        child.start(kProgram, c.arguments, environment);
        ASSERT_TRUE(child.waitForExit());
        EXPECT_EQ(child.exitCode(), 64) << c.message.constData();
        EXPECT_EQ(child.errors(), "quillmar-mcp-bridge: " + c.message + '\n');
        EXPECT_EQ(child.output(), QByteArray());
    }
}

TEST(BridgeProgram, LinesPassWholeInOrderAndByteForByte)
{
    EchoRun run;
    // One line over two reads, three lines in one, a carriage return kept, empty lines
    // dropped, and a last line without its line feed.
    run.child.send(R"({"jsonrpc":"2.0",  "method":"a/b",)");
    ASSERT_TRUE(run.child.process().waitForBytesWritten(5000));
    QThread::msleep(200);
    run.child.send("\"params\":{\"x\":\"/\"}}\n");
    run.child.send("\n\n12\n{\"n\":2}\r\n\"three\"\n");
    ASSERT_TRUE(run.child.waitForLines(4));
    run.child.send(R"({"last":true})");
    run.child.closeInput();
    ASSERT_TRUE(run.child.waitForExit());
    EXPECT_EQ(run.child.exitCode(), 0);

    const QList<QByteArray> expected = {R"({"jsonrpc":"2.0",  "method":"a/b","params":{"x":"/"}})" "\n",
                                        "12\n", "{\"n\":2}\r\n", "\"three\"\n", "{\"last\":true}\n"};
    EXPECT_EQ(run.server.received(), expected);
    QByteArray echoed;
    for (const QByteArray& line : expected)
        echoed += line;
    EXPECT_EQ(run.child.output(), echoed);
}

TEST(BridgeProgram, EndsWithTheServersStatusAndPassesItsErrorOutputAside)
{
    // The agent closes at once: the server sees end of input and its status is the bridge's.
    EchoRun run({QStringLiteral("--exit"), QStringLiteral("3"), QStringLiteral("--stderr"),
                 QStringLiteral("server trouble\n")});
    run.child.closeInput();
    ASSERT_TRUE(run.child.waitForExit());
    EXPECT_EQ(run.child.exitCode(), 3);
    EXPECT_EQ(run.child.errors(), "server trouble\n");
    EXPECT_EQ(run.child.output(), QByteArray());
    EXPECT_TRUE(run.server.received().isEmpty());

    // A program env cannot find: env's own complaint and status.
    BridgeChild missing;
    missing.start(bridgeOptions(QStringLiteral("http://127.0.0.1:9")),
                  {QStringLiteral("quillmar-no-such-server"), QStringLiteral("x")}, bridgeEnvironment());
    ASSERT_TRUE(missing.waitForExit());
    EXPECT_EQ(missing.exitCode(), 127);
    EXPECT_TRUE(missing.errors().contains("quillmar-no-such-server")) << missing.errors().constData();

    // A server that dies by a signal.
    BridgeChild killed;
    killed.start(bridgeOptions(QStringLiteral("http://127.0.0.1:9")),
                 {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("kill -TERM $$")}, bridgeEnvironment());
    ASSERT_TRUE(killed.waitForExit());
    EXPECT_EQ(killed.exitCode(), 128 + 15);
}

TEST(BridgeProgram, AServerThatEndsStillHasItsLastLinesDelivered)
{
    BridgeChild child;
    child.start(bridgeOptions(QStringLiteral("http://127.0.0.1:9")),
                {QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("for i in 1 2 3 4 5 6 7 8; do echo '{\"n\":'$i'}'; done; exit 5")},
                bridgeEnvironment());
    ASSERT_TRUE(child.waitForExit());
    EXPECT_EQ(child.exitCode(), 5);
    EXPECT_EQ(child.lines().size(), 8);
    EXPECT_EQ(child.lines().last(), "{\"n\":8}");
}

TEST(BridgeProgram, TheWrappedLaunchReachesTheServerWithItsOwnArgumentsAndNoGatewaySecrets)
{
    // Beside the desktop program, where the companion looks for it.
    const QString beside = QDir(QStringLiteral(QUILLMAR_COMPANION_FOLDER)).filePath(QStringLiteral("quillmar-mcp-bridge"));
    EXPECT_EQ(QFileInfo(kProgram).canonicalFilePath(), QFileInfo(beside).canonicalFilePath());
    EXPECT_EQ(bridgewrap::BridgeBinary::locate(std::nullopt, beside), beside);

    TinyServer server;
    QStringList serverArguments = server.command({QStringLiteral("--echo")});
    serverArguments << QStringLiteral("--") << QStringLiteral("--worker-name") << QStringLiteral("two words")
                    << QString();
    StringMap environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys())
        environment.insert(name, system.value(name));
    environment.insert(QString::fromLatin1(bridge::kGatewayVariable), QStringLiteral("http://127.0.0.1:1"));
    const bridgewrap::BridgeWrap::Endpoint endpoint{beside, QStringLiteral("http://127.0.0.1:9"), kPeerToken,
                                                    QStringLiteral("alpha")};
    const auto launch = bridgewrap::BridgeWrap::wrap(serverArguments.first(), serverArguments.mid(1), environment,
                                                     endpoint, QStringLiteral("computerUse"));

    QProcessEnvironment launchEnvironment;
    for (auto it = launch.environment.begin(); it != launch.environment.end(); ++it)
        launchEnvironment.insert(it.key(), it.value());
    BridgeChild child;
    child.start(launch.command, launch.arguments, launchEnvironment);
    child.send("{\"ping\":1}\n");
    ASSERT_TRUE(child.waitForLines(1));
    child.closeInput();
    ASSERT_TRUE(child.waitForExit());
    EXPECT_EQ(child.exitCode(), 0) << child.errors().constData();
    EXPECT_EQ(server.arguments(), serverArguments.mid(2));
    const QJsonObject seen = server.environment();
    EXPECT_FALSE(seen.contains(QString::fromLatin1(bridge::kTokenVariable)));
    EXPECT_FALSE(seen.contains(QString::fromLatin1(bridge::kGatewayVariable)));
    EXPECT_EQ(seen.value(QStringLiteral("PATH")).toString(), system.value(QStringLiteral("PATH")));
}

TEST(BridgeProgram, AServerThatOutstaysTheEndIsClosedThenTerminatedThenKilled)
{
    // A server that ignores the end of its input, and one that ignores SIGTERM as well; each
    // writes its pid first.
    const auto stubborn = [](const QString& pidFile, bool ignoreTerm) {
        return QStringList{kPython, QStringLiteral("-c"),
                           QStringLiteral("import os, signal, sys, time\n"
                                          "if sys.argv[2] == '1': signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                          "open(sys.argv[1] + '.tmp', 'w').write(str(os.getpid()))\n"
                                          "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                                          "while True: time.sleep(60)\n"),
                           pidFile, ignoreTerm ? QStringLiteral("1") : QStringLiteral("0")};
    };
    struct Case {
        const char* name;
        bool sigterm;
        bool ignoreTerm;
        int status;
    };
    const Case cases[] = {
        {"the agent's input ends; SIGTERM ends the server", false, false, 128 + SIGTERM},
        {"the agent's input ends; only SIGKILL ends the server", false, true, 128 + SIGKILL},
        {"the bridge gets SIGTERM; SIGTERM ends the server", true, false, 128 + SIGTERM},
        {"the bridge gets SIGTERM; only SIGKILL ends the server", true, true, 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString pidFile = folder.filePath(QStringLiteral("pid"));
        BridgeChild child;
        child.start(bridgeOptions(QStringLiteral("http://127.0.0.1:9")), stubborn(pidFile, c.ignoreTerm), bridgeEnvironment());
        ASSERT_TRUE(child.waitFor([&] { return QFile::exists(pidFile); }));
        QFile file(pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const pid_t server = static_cast<pid_t>(file.readAll().toLongLong());
        ASSERT_GT(server, 0);
        if (c.sigterm)
            child.process().terminate();
        else
            child.closeInput();
        ASSERT_TRUE(child.waitForExit());
        EXPECT_EQ(child.exitCode(), c.status);
        // The bridge reaped it: no such process, not even a zombie.
        EXPECT_NE(::kill(server, 0), 0);
    }
}

namespace {

// Whether `pid` is gone or has ended (a zombie its new parent has not reaped yet).
bool ended(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const QByteArray state = text.mid(text.lastIndexOf(')') + 2, 1);
    return state == "Z" || state == "X";
}

} // namespace

TEST(BridgeProgram, WhatTheServerStartedEndsWithIt)
{
    // The server forks a child that ignores SIGTERM and writes both pids; then it either ends
    // at the end of its input, leaving its child behind, or ignores SIGTERM as well and sleeps.
    const auto forking = [](const QString& pidFile, bool serverStays) {
        return QStringList{kPython, QStringLiteral("-c"),
                           QStringLiteral("import os, signal, sys, time\n"
                                          "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                          "child = os.fork()\n"
                                          "if child == 0:\n"
                                          "    while True: time.sleep(60)\n"
                                          "open(sys.argv[1] + '.tmp', 'w').write('%d %d' % (os.getpid(), child))\n"
                                          "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                                          "if sys.argv[2] == '1':\n"
                                          "    while True: time.sleep(60)\n"
                                          "sys.stdin.read()\n"),
                           pidFile, serverStays ? QStringLiteral("1") : QStringLiteral("0")};
    };
    struct Case {
        const char* name;
        bool serverStays;
        int status;
    };
    const Case cases[] = {
        {"the server ends at the end of its input and leaves its child", false, 0},
        {"the server and its child ignore SIGTERM", true, 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString pidFile = folder.filePath(QStringLiteral("pids"));
        BridgeChild child;
        child.start(bridgeOptions(QStringLiteral("http://127.0.0.1:9")), forking(pidFile, c.serverStays),
                    bridgeEnvironment());
        ASSERT_TRUE(child.waitFor([&] { return QFile::exists(pidFile); }));
        QFile file(pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> pids = file.readAll().split(' ');
        ASSERT_EQ(pids.size(), 2);
        const pid_t server = static_cast<pid_t>(pids.at(0).toLongLong());
        const pid_t forked = static_cast<pid_t>(pids.at(1).toLongLong());
        ASSERT_GT(forked, 0);
        // The server leads a group of its own, which its child is in.
        EXPECT_EQ(::getpgid(server), server);
        EXPECT_EQ(::getpgid(forked), server);
        EXPECT_NE(::getpgid(server), ::getpgid(0));
        child.closeInput();
        ASSERT_TRUE(child.waitForExit());
        EXPECT_EQ(child.exitCode(), c.status);
        EXPECT_NE(::kill(server, 0), 0);
        EXPECT_TRUE(child.waitFor([&] { return ended(forked); })) << "the server's child outlived the bridge";
        if (!ended(forked))
            ::kill(forked, SIGKILL);
    }
}

