// The real program, started as a child with HOME and every XDG folder in a fresh temporary
// folder: its start-up to "ready:", the loopback listener, the stop on a signal, and the
// stores it leaves behind. The keyring is the private one of scripts/with-keyring, or none.

#include "CompanionProgram.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"
#include "QuillmarCore/Policy/PolicyTemplates.h"

#include "QuillmarNetworking/Transport/TransportIdentity.h"
#include "QuillmarNetworking/tests/support/PhonePeerQuic.h"

#include "models/Foundation/Clock.h"

#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "PrivateKeyring.h"
#include "SharedAgentVersions.h"
#include "TaskWait.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmar::companion::tests {
namespace {

class HeadlessProgram : public quillmar::tests::PrivateKeyringTest {};

TEST_F(HeadlessProgram, startsListensStopsCleanlyAndBindsTheSamePortAgain)
{
    ProgramHome home;
    quint16 port = 0;
    {
        Program program(home);
        const std::optional<QString> ready = program.waitForLine(kReady, milliseconds(120000));
        ASSERT_TRUE(ready) << program.lines().join(u'\n').toStdString() << program.errors().toStdString();
        const qint64 startup = program.elapsedMs();
        port = readyPort(*ready);
        EXPECT_EQ(program.lines().first(), QStringLiteral("status: Starting\u2026"));
        // The egress proxy step found its loopback port.
        EXPECT_FALSE(program.lines().join(u'\n').contains(u"Egress proxy failed to start"))
            << program.lines().join(u'\n').toStdString();

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket.waitForConnected(60000));
        QTest::qWait(2000);
        std::cout << "[ measure ] start-up to ready: " << startup << " ms, idle RSS: "
                  << residentKilobytes(program.pid()) / 1024.0 << " MB" << std::endl;

        program.signal(SIGTERM);
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(120000)));
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
        EXPECT_EQ(program.lines().filter(QRegularExpression(QStringLiteral("^(warning|ready|status|stopped)"))),
                  program.lines())
            << "standard output carries status texts only";
        // The stop reads as one: the closing listener is not reported as a new start.
        const QStringList afterReady = program.lines().mid(program.lines().indexOf(*ready) + 1);
        EXPECT_EQ(afterReady, (QStringList{QStringLiteral("status: Stopped"), QStringLiteral("stopped")}));
        // Routine lines stay off standard error.
        EXPECT_FALSE(program.errors().contains(u"headless: stop signal")) << program.errors().toStdString();
    }
    expectStoresReopen(home);
    EXPECT_EQ(UserDefaults(home.defaultsFile()).intValue(QStringLiteral("companion.listenPort"), -1), port);

    Program again(home);
    const std::optional<QString> ready = again.waitForLine(kReady, milliseconds(120000));
    ASSERT_TRUE(ready) << again.errors().toStdString();
    EXPECT_EQ(readyPort(*ready), port);
    again.signal(SIGINT);
    EXPECT_EQ(again.waitForExit(milliseconds(120000)), 0);
}

// Text recognition, PDF pages, HEIF images, the image decoding (Qt Gui), the pairing QR code,
// the system voice and the web view of HTML artifacts are modules loaded on first use, and the
// window mode's views a module only the window mode loads: a headless start maps none of them,
// nor the libraries behind them.
TEST_F(HeadlessProgram, aStartLoadsNeitherTheDocumentsNorTheQRCodeLibraries)
{
    ProgramHome home;
    Program program(home);
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    // The start-up's work after "ready:" (the screen tool's probe, the notify client) too.
    QTest::qWait(1500);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.pid()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    ASSERT_TRUE(mapped.contains(u"libQt6Core")) << "the maps are read";
    for (const char* library : {"libtesseract", "liblept", "libpoppler", "libQt6Pdf", "libheif", "libde265",
                                "libqrencode", "libquillmar-documents", "libquillmar-qrcode", "libQt6WebEngine",
                                "libquillmar-webbody", "libespeak-ng", "libquillmar-espeak", "libasound",
                                "libpulse", "libquillmar-window", "libQt6Widgets", "libQt6Svg", "libquillmar-images",
                                "libQt6Gui", "libGL", "libX11", "libfreetype", "libharfbuzz"})
        EXPECT_FALSE(mapped.contains(QString::fromLatin1(library))) << library;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
}

// The QUIC stack's libraries (GnuTLS and what it loads, ngtcp2), as the process maps them.
const char* const kQuicStack[] = {"libquillmar-quic", "libgnutls", "libngtcp2", "libnettle", "libhogweed",
                                  "libp11-kit", "libgmp"};

QString mappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
}

// The keyring's libraries (the keychain module, QtKeychain, Qt D-Bus), as the process maps them.
const char* const kKeyringLibraries[] = {"libquillmar-keychain", "libqt6keychain", "libQt6DBus"};

// The keychain module comes with the first keyring operation that may reach a session bus: on
// the keyring the start reads the companion identity from it, so by "ready:" the module and the
// libraries behind it are mapped and the identity was kept there (no warning that it was not).
TEST_F(HeadlessProgram, theKeyringLibrariesComeWithTheIdentitysKeyringRead)
{
    ProgramHome home;
    Program program(home);
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    EXPECT_TRUE(program.lines().filter(QStringLiteral("could not be saved in the keyring")).isEmpty())
        << program.lines().join(u'\n').toStdString();
    const QString mapped = mappedLibraries(program.pid());
    ASSERT_TRUE(mapped.contains(u"libQt6Core")) << "the maps are read";
    for (const char* library : kKeyringLibraries)
        EXPECT_TRUE(mapped.contains(QString::fromLatin1(library))) << library;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
}

// The QUIC module comes with the QUIC listener's first datagram: on the keyring the identity
// is there and the listener starts with none of the stack mapped; a phone pinning the
// identity's key connects, and the stack is then mapped.
TEST_F(HeadlessProgram, theQuicListenerLoadsItsStackAndTakesAPinnedConnection)
{
    ProgramHome home;
    Program program(home);
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    const QRegularExpression listening(QStringLiteral("^status: Listening on (\\d+) \\(WebSocket \\+ QUIC\\)$|"
                                                      "^status: Listening on \\d+; QUIC on udp (\\d+)$"));
    const QStringList quicLines = program.lines().filter(listening);
    ASSERT_EQ(quicLines.size(), 1) << program.lines().join(u'\n').toStdString();
    const QRegularExpressionMatch match = listening.match(quicLines.first());
    const quint16 udp = quint16((match.captured(1).isEmpty() ? match.captured(2) : match.captured(1)).toUInt());
    const QString idle = mappedLibraries(program.pid());
    ASSERT_TRUE(idle.contains(u"libQt6Core")) << "the maps are read";
    for (const char* library : kQuicStack)
        EXPECT_FALSE(idle.contains(QString::fromLatin1(library))) << library << " before a phone";

    const Clock& clock = SystemClock::shared();
    transport::TransportIdentityStore store(clock);
    const transport::TransportIdentity identity =
        quillmar::tests::runTask(store.load(QString::fromLatin1(transport::TransportIdentityStore::kDefaultTag)));
    quillmar::testing::QUICSessionClient phone(DeviceID::random(), nullptr, 0, clock);
    phone.connect(QHostAddress::LocalHost, udp, identity.spkiHash);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return phone.state() != quillmar::testing::QUICSessionClient::State::connecting; }));
    EXPECT_EQ(phone.state(), quillmar::testing::QUICSessionClient::State::connected)
        << (phone.lastFailure() ? phone.lastFailure()->description.toStdString() : std::string());
    const QString mapped = mappedLibraries(program.pid());
    EXPECT_TRUE(mapped.contains(u"libquillmar-quic.so")) << "the QUIC module is loaded";
    EXPECT_TRUE(mapped.contains(u"libgnutls")) << "the QUIC module is loaded";
    phone.disconnect();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
}

// An owner nobody asks at start-up starts no thread: the usage ledger's starts with its first
// question.
TEST_F(HeadlessProgram, anIdleStartRunsNoThreadForTheUsageLedger)
{
    ProgramHome home;
    Program program(home);
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    QStringList names;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(program.pid());
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll().trimmed()));
    }
    ASSERT_TRUE(names.contains(QStringLiteral("event-store"))) << names.join(u", ").toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("usage-ledger"))) << names.join(u", ").toStdString();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
}

TEST_F(HeadlessProgram, theStartUpProbesTheScreenTool)
{
    ProgramHome home;
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
    Program program(environment, {QStringLiteral("--headless")});
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    QString log;
    const QString probed = QStringLiteral("startup: screen tool: Peekaboo isn't installed");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        log += program.errors();
        return log.contains(probed);
    }, 120000)) << log.toStdString();
    EXPECT_FALSE(log.contains(u"step 39")) << log.toStdString();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
}

// The start-up asks an agent program its version once: a later start over the same data folder
// runs no probe of a program unchanged since, asks a changed one again, and ignores a file of
// remembered versions that is not one (and rewrites it, for the user alone). The stand-in
// OpenCode counts its runs. The first start finds no remembered versions at all.
TEST_F(HeadlessProgram, theStartUpAsksAnUnchangedAgentProgramItsVersionOnce)
{
    const quillmar::tests::ColdAgentVersions cold;
    ProgramHome home;
    const QString programs = home.path(QStringLiteral("programs"));
    ASSERT_TRUE(QDir().mkpath(programs));
    const QString runs = home.path(QStringLiteral("opencode-runs"));
    const QString agent = programs + QStringLiteral("/opencode");
    const auto install = [&](const QByteArray& version) {
        QFile script(agent);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\necho run >> '" + QFile::encodeName(runs) + "'\necho " + version + "\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    };
    const auto runCount = [&] {
        QFile file(runs);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("PATH"), programs + u':' + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
    // One start to its search's end: the screen tool's probe comes after the agents'.
    const auto start = [&] {
        Program program(environment, {QStringLiteral("--headless")});
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
        QString log;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            log += program.errors();
            return log.contains(u"startup: screen tool: ");
        }, 120000)) << log.toStdString();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    };
    const QString cache = home.dataFolder() + QStringLiteral("/agent-versions.json");

    install("1.0.0");
    start();
    EXPECT_EQ(runCount(), 1);
    QFile written(cache);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("1.0.0"));
    written.close();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    start();
    EXPECT_EQ(runCount(), 1) << "an unchanged program was asked again";

    install("1.0.10");
    start();
    EXPECT_EQ(runCount(), 2) << "a changed program was not asked again";

    QFile malformed(cache);
    ASSERT_TRUE(malformed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    malformed.write("{\"format\": ");
    malformed.close();
    start();
    EXPECT_EQ(runCount(), 3) << "a malformed cache was trusted";
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("1.0.10"));
}

// The test harness hands the versions one start learnt to the next start on a fresh home: a
// fresh data folder gets the shared file (user-only, as the program keeps it), a home's own
// file is never replaced, what a start wrote is merged into the shared file without the test's
// stand-in agents inside this test program's home, and a cold test neither seeds nor shares.
TEST(HeadlessProgramHarness, sharesTheAgentVersionsAStartWroteWithTheNextFreshHome)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString shared = folder.filePath(QStringLiteral("build/test-cache/agent-versions.json"));
    const auto environmentOf = [&](const QString& name) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(name));
        return environment;
    };
    const auto versionsOf = [&](const QString& name) { return quillmar::tests::agentVersionsFileOf(environmentOf(name)); };
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto programsIn = [&](const QString& path) {
        return QJsonDocument::fromJson(read(path)).object().value(QStringLiteral("programs")).toObject().keys();
    };
    const QString standIn = folder.filePath(QStringLiteral("programs/codex"));
    const auto entry = [](const QString& program, const char* version) -> QJsonValue {
        return QJsonObject{{QStringLiteral("key"), QJsonValue(program + QStringLiteral(">real|1|2|3:4"))},
                           {QStringLiteral("version"), QJsonValue(QString::fromLatin1(version))}};
    };
    const auto write = [](const QString& path, const QJsonObject& programs) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("format"), QStringLiteral("quillmar-agent-versions/1")},
                                             {QStringLiteral("programs"), programs}})
                       .toJson());
    };

    // With no shared file yet the first start finds none; it shares what it wrote.
    {
        const quillmar::tests::SharedAgentVersions first(environmentOf(QStringLiteral("first")), shared);
        EXPECT_FALSE(QFileInfo::exists(versionsOf(QStringLiteral("first"))));
        write(versionsOf(QStringLiteral("first")),
              {{QStringLiteral("/opt/agents/gemini"), entry(QStringLiteral("/opt/agents/gemini"), "0.72.0")},
               {standIn, entry(standIn, "1.0.0")}});
    }
    EXPECT_EQ(programsIn(shared), QStringList{QStringLiteral("/opt/agents/gemini")});

    // A fresh home gets it; a second start that learnt one more adds it.
    {
        const quillmar::tests::SharedAgentVersions second(environmentOf(QStringLiteral("second")), shared);
        EXPECT_EQ(read(versionsOf(QStringLiteral("second"))), read(shared));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(versionsOf(QStringLiteral("second"))).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(versionsOf(QStringLiteral("second"))).absolutePath()).constData(),
                         &status),
                  0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        write(versionsOf(QStringLiteral("second")),
              {{QStringLiteral("/opt/agents/gemini"), entry(QStringLiteral("/opt/agents/gemini"), "0.72.0")},
               {QStringLiteral("/opt/agents/pi"), entry(QStringLiteral("/opt/agents/pi"), "0.9.0")}});
    }
    EXPECT_EQ(programsIn(shared), (QStringList{QStringLiteral("/opt/agents/gemini"), QStringLiteral("/opt/agents/pi")}));

    // A home's own file stays as it is, and one the start left unchanged shares nothing.
    const QByteArray before = read(shared);
    writeFile(versionsOf(QStringLiteral("own")), "{\"format\": ");
    { const quillmar::tests::SharedAgentVersions own(environmentOf(QStringLiteral("own")), shared); }
    EXPECT_EQ(read(versionsOf(QStringLiteral("own"))), QByteArray("{\"format\": "));
    EXPECT_EQ(read(shared), before);

    // A cold test neither seeds nor shares.
    {
        const quillmar::tests::ColdAgentVersions cold;
        const quillmar::tests::SharedAgentVersions coldStart(environmentOf(QStringLiteral("cold")), shared);
        EXPECT_FALSE(QFileInfo::exists(versionsOf(QStringLiteral("cold"))));
        write(versionsOf(QStringLiteral("cold")),
              {{QStringLiteral("/opt/agents/codex"), entry(QStringLiteral("/opt/agents/codex"), "0.1.0")}});
    }
    EXPECT_EQ(read(shared), before);

    // A data home outside this test program's home is never touched.
    QProcessEnvironment outside;
    outside.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/var/lib/elsewhere"));
    EXPECT_TRUE(quillmar::tests::agentVersionsFileOf(outside).isEmpty());
}

// Step 9 makes the skill packs' folder and step 35 hands the pack health checks the container
// engine found (or says there is none); neither is left to a stand-in.
TEST_F(HeadlessProgram, theStartUpMakesTheSkillPacksFolderAndGivesThePackHealthEngine)
{
    ProgramHome home;
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
    Program program(environment, {QStringLiteral("--headless")});
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    QString log;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        log += program.errors();
        return log.contains(u"pack health: ");
    }, 30000)) << log.toStdString();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    log += program.errors();
    EXPECT_TRUE(QFileInfo(home.dataFolder() + u"/SkillPacks").isDir());
    EXPECT_FALSE(log.contains(u"(skill packs)")) << log.toStdString();
    EXPECT_FALSE(log.contains(u"(pack health engine)")) << log.toStdString();
    // The engine found is the one the sandboxes use: Podman, or Docker where both are here.
    if (!QStandardPaths::findExecutable(QStringLiteral("podman")).isEmpty()) {
        EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("pack health: checks run with /\\S*(podman|docker)"))))
            << log.toStdString();
    }
}

// Every owner the start-up and the composition reach is the program's own: from the start to
// the clean stop no line says an owner is not present.
TEST_F(HeadlessProgram, aStartAndStopReachNoStandIn)
{
    ProgramHome home;
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
    Program program(environment, {QStringLiteral("--headless")});
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    const QString log = program.errors();
    EXPECT_FALSE(log.contains(u"not present yet")) << log.toStdString();
}

// Once the terminal-signal endpoint listens, the notify client is copied beside the panes'
// search path: runnable by all, in a folder only this user can write.
TEST_F(HeadlessProgram, theStartUpInstallsTheNotifyClientIntoAUserOnlyFolder)
{
    ProgramHome home;
    Program program(home);
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    const QString folder = home.path(QStringLiteral("data/Quillmar/bin"));
    const QString client = folder + u"/quillmar-notify";
    QString log;
    const bool installed = QTest::qWaitFor([&] {
        log += program.errors();
        return QFileInfo::exists(client) || log.contains(u"ingress stays closed");
    }, 20000);
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    log += program.errors();
    EXPECT_FALSE(log.contains(u"step 22")) << log.toStdString();
    if (log.contains(u"no signal port available"))
        GTEST_SKIP() << "every signal port is taken on this machine";
    ASSERT_TRUE(installed) << log.toStdString();
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(client).constData(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    QFile copied(client);
    QFile built(QFileInfo(QStringLiteral(QUILLMAR_COMPANION_PROGRAM)).absolutePath() + u"/quillmar-notify");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly) && built.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copied.readAll() == built.readAll());
}

TEST_F(HeadlessProgram, aBusySavedPortGivesAnotherPortAndStaysSaved)
{
    ProgramHome home;
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 busy = holder.serverPort();
    UserDefaults(home.defaultsFile()).setInt(QStringLiteral("companion.listenPort"), busy);

    Program program(home);
    const std::optional<QString> ready = program.waitForLine(kReady, milliseconds(120000));
    ASSERT_TRUE(ready) << program.errors().toStdString();
    EXPECT_NE(readyPort(*ready), busy);
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    EXPECT_EQ(UserDefaults(home.defaultsFile()).intValue(QStringLiteral("companion.listenPort"), -1), busy);
}

TEST_F(HeadlessProgram, anEventStoreThatIsNotADatabaseIsFatalAndLeftAsItWas)
{
    ProgramHome home;
    QDir().mkpath(home.dataFolder());
    const QByteArray text = QByteArray("a shopping list, not a database\n").repeated(100);
    {
        QFile file(home.dataFolder() + u"/quillmar.sqlite");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    Program program(home);
    EXPECT_TRUE(program.waitForLine(QRegularExpression(QStringLiteral("^status: Failed to open event store: ")),
                                    milliseconds(20000)));
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 1);
    QFile file(home.dataFolder() + u"/quillmar.sqlite");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
}

TEST_F(HeadlessProgram, aStopDuringTheStartUpEndsCleanly)
{
    ProgramHome home;
    Program program(home);
    ASSERT_TRUE(program.waitForLine(QRegularExpression(QStringLiteral("^status: ")), milliseconds(120000)));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
    EXPECT_EQ(program.lines().last(), QStringLiteral("stopped"));
    expectStoresReopen(home);
}

// Each approval gateway may hold a thousand connections: the program raises its soft limit of
// open files to the hard one at start.
TEST_F(HeadlessProgram, raisesItsOpenFileLimitToTheHardLimit)
{
    ProgramHome home;
    Program program(home.environment(),
                    {QStringLiteral("--nofile=1024:8192"), QStringLiteral(QUILLMAR_COMPANION_PROGRAM), QStringLiteral("--headless")},
                    QStringLiteral("/usr/bin/prlimit"));
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    QFile limits(QStringLiteral("/proc/%1/limits").arg(program.pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString openFiles = QString::fromUtf8(limits.readAll())
                                  .split(u'\n')
                                  .filter(QStringLiteral("Max open files"))
                                  .value(0)
                                  .simplified();
    EXPECT_EQ(openFiles, QStringLiteral("Max open files 8192 8192 files"));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
}

// As the README runs it on a machine without a desktop keyring: scripts/with-keyring
// scripts/companion --headless, in a temporary folder whose name D-Bus addresses escape. A
// stop signal sent to the wrapper (a service manager) or to its whole group (a terminal's
// Ctrl-C) reaches the program once; it stops cleanly, the wrapper exits with its code, and
// no process of the wrapper's or a folder of its is left.
TEST_F(HeadlessProgram, underTheKeyringWrapperEveryStopSignalStopsItCleanlyOnce)
{
    struct Case {
        const char* name;
        int signal;
        bool toGroup;
    };
    for (const Case& c : {Case{"SIGTERM to the wrapper", SIGTERM, false}, Case{"SIGINT to its group", SIGINT, true},
                          Case{"SIGHUP to the wrapper", SIGHUP, false}, Case{"SIGINT to its group", SIGINT, true}}) {
        SCOPED_TRACE(c.name);
        ProgramHome home;
        // Short: the bus's socket path below it must stay within the 108 bytes of its address.
        const QTemporaryDir shortFolder(QStringLiteral("/tmp/q+ %-XXXXXX"));
        ASSERT_TRUE(shortFolder.isValid());
        const QString temporary = shortFolder.path();
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        Program program(environment, {QStringLiteral(QUILLMAR_COMPANION_PROGRAM), QStringLiteral("--headless")},
                        QStringLiteral(QUILLMAR_WITH_KEYRING), true);
        // The wrapper leads the session everything it starts belongs to.
        const qint64 session = program.pid();
        ASSERT_GT(session, 0);
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(30000))) << program.errors().toStdString();
        EXPECT_FALSE(program.lines().contains(QStringLiteral("warning: The companion identity could not be saved in "
                                                             "the keyring: paired devices and session authority will "
                                                             "not survive a restart.")));
        if (c.toGroup)
            program.signalGroup(c.signal);
        else
            program.signal(c.signal);
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(120000)));
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
        const QString errors = program.errors();
        EXPECT_FALSE(errors.contains(u"second stop signal")) << errors.toStdString();

        QList<qint64> left = sessionProcesses(session);
        for (int i = 0; i < 50 && !left.isEmpty(); ++i) {
            QTest::qWait(100);
            left = sessionProcesses(session);
        }
        EXPECT_TRUE(left.isEmpty()) << "processes left: " << left.size();
        EXPECT_TRUE(QDir(temporary).isEmpty()) << QDir(temporary).entryList().join(u' ').toStdString();
    }
}

// Every folder and file the program creates is this user's alone, and what an older version
// left open is closed at the next start, without following a link out of our folders.
TEST_F(HeadlessProgram, itsDataIsPrivate)
{
    ProgramHome home;
    // Left by an older version: an open folder with an open file, and a link to a file of
    // someone else's that must stay as it is.
    const QString outside = home.path(QStringLiteral("outside.txt"));
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir().mkpath(home.dataFolder() + u"/Old"));
    QFile old(home.dataFolder() + u"/Old/notes.json");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    ::chmod(QFile::encodeName(home.dataFolder()).constData(), 0755);
    ::chmod(QFile::encodeName(home.dataFolder() + u"/Old").constData(), 0775);
    ::chmod(QFile::encodeName(old.fileName()).constData(), 0664);
    ::chmod(QFile::encodeName(outside).constData(), 0644);
    ASSERT_TRUE(QFile::link(outside, home.dataFolder() + u"/link.txt"));

    Program program(home);
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    EXPECT_EQ(program.errors().count(u"privacy: "), 1) << program.errors().toStdString();

    QStringList seen;
    for (const QString& folder : {home.dataFolder(), QFileInfo(home.defaultsFile()).absolutePath()}) {
        QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        QStringList paths{folder};
        while (entries.hasNext())
            paths.append(entries.next());
        for (const QString& path : paths) {
            struct stat status {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
            if (S_ISLNK(status.st_mode))
                continue;
            seen.append(QFileInfo(path).fileName());
            EXPECT_EQ(status.st_mode & 0077, 0u) << path.toStdString() << " has mode " << std::oct << status.st_mode;
        }
    }
    for (const char* name : {"quillmar.sqlite", "sessions.sqlite", "defaults.ini", "notes.json"})
        EXPECT_TRUE(seen.contains(QString::fromLatin1(name))) << name << " in " << seen.join(u' ').toStdString();
    EXPECT_EQ(QFileInfo(outside).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
}

// A first start writes the conservative policy into a folder of the user's alone and loads
// it; at the next start a policy file others may write is ignored, and said to be.
TEST_F(HeadlessProgram, aFirstStartWritesThePolicyFileAndOneOthersCanChangeIsIgnored)
{
    ProgramHome home;
    const QString folder = home.path(QStringLiteral("home/.quillmar"));
    const QString policyFile = folder + u"/policy.md";
    const QString conservative = policy::PolicyTemplates::conservative.toString();
    const qsizetype rules = policy::AgentsPolicyLoader::parsePolicyFile(conservative).size();
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
        Program program(environment, {QStringLiteral("--headless")});
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
        EXPECT_TRUE(program.lines().contains(u"status: Loaded " + QString::number(rules)
                                             + u" rule(s) from ~/.quillmar/policy.md"))
            << program.lines().join(u'\n').toStdString();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
        const QString errors = program.errors();
        EXPECT_FALSE(errors.contains(u"step 28")) << errors.toStdString();
    }
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    QFile written(policyFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), conservative);

    ::chmod(QFile::encodeName(policyFile).constData(), 0666);
    Program again(home);
    ASSERT_TRUE(again.waitForLine(kReady, milliseconds(120000))) << again.errors().toStdString();
    EXPECT_TRUE(again.lines().contains(
        QStringLiteral("status: Ignored ~/.quillmar/policy.md: it can be changed by other users.")))
        << again.lines().join(u'\n').toStdString();
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(milliseconds(120000)), 0);
}

TEST_F(HeadlessProgram, defaultsThatCannotBeWrittenAreSaidOnce)
{
    ProgramHome home;
    // A folder where the file goes: nothing can be written there.
    ASSERT_TRUE(QDir().mkpath(home.defaultsFile()));
    Program program(home);
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    const QString errors = program.errors();
    EXPECT_EQ(errors.count(u"settings: " + home.defaultsFile() + u" could not be written"), 1) << errors.toStdString();
}

// A companion killed outright while it started a child leaves its locks held by that child for
// the moment between its fork and its own program's start. A start then waits for a lock whose
// named holder is gone, rather than taking the child for a companion that runs.
TEST_F(HeadlessProgram, aLockHeldOnlyByAnEndedHoldersChildIsWaitedFor)
{
    ProgramHome home;
    ASSERT_TRUE(QDir().mkpath(home.dataFolder()));
    const QString dataLock = home.dataFolder() + u"/QuillmarCompanion.lock";
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const QByteArray holder = QByteArray::number(ended) + "\nQuillmarCompanion\n" + QSysInfo::machineHostName().toUtf8() + '\n';
    const QByteArray lockPath = QFile::encodeName(dataLock);
    // The child: it holds the lock (as the ended holder's child would) until its pipe closes.
    int held[2];
    int release[2];
    ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(held[0]);
        ::close(release[1]);
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, holder.constData(), holder.size()) != holder.size())
            ::_exit(1);
        ::close(held[1]);
        char byte = 0;
        while (::read(release[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(held[1]);
    ::close(release[0]);
    char byte = 0;
    EXPECT_EQ(::read(held[0], &byte, 1), 0);
    ::close(held[0]);

    // The child lets go only once the program has opened the lock file to take it.
    const int opens = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(opens, 0);
    ASSERT_GE(::inotify_add_watch(opens, lockPath.constData(), IN_OPEN), 0);
    Program program(home);
    QElapsedTimer waited;
    waited.start();
    pollfd opened{opens, POLLIN, 0};
    while (::poll(&opened, 1, 10) == 0 && !program.hasEnded(milliseconds(1)) && waited.elapsed() < 120000) {
    }
    ::close(opens);
    ::close(release[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
}

// Two programs never open the same stores, whatever runtime folder each has; a database of
// another program at a store's path is refused and left as it was.
TEST_F(HeadlessProgram, oneCompanionPerDataFolderAndNoForeignStore)
{
    ProgramHome home;
    Program first(home);
    ASSERT_TRUE(first.waitForLine(kReady, milliseconds(120000))) << first.errors().toStdString();
    // As from cron or ssh: another runtime folder, or none at all.
    for (const bool withRuntimeFolder : {true, false}) {
        QTemporaryDir runtime;
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        QProcessEnvironment environment = home.environment();
        if (withRuntimeFolder)
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        else
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        Program second(environment, {QStringLiteral("--headless")});
        EXPECT_EQ(second.waitForExit(milliseconds(120000)), 1);
        const QString errors = second.errors();
        EXPECT_TRUE(errors.contains(u"another companion (process " + QString::number(first.pid()) + u')'))
            << errors.toStdString();
        EXPECT_TRUE(second.lines().isEmpty()) << second.lines().join(u'\n').toStdString();
    }
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(milliseconds(120000)), 0);
    const QString dataLock = home.dataFolder() + u"/QuillmarCompanion.lock";
    EXPECT_FALSE(QFile::exists(dataLock)) << "a clean stop removes its lock";
    // A holder ended outright leaves its lock files behind, held by no one: the next start
    // takes them over.
    {
        Program killed(home);
        ASSERT_TRUE(killed.waitForLine(kReady, milliseconds(120000))) << killed.errors().toStdString();
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.waitForExit(milliseconds(120000)), -1);
    }
    EXPECT_TRUE(QFile::exists(dataLock));
    Program after(home);
    ASSERT_TRUE(after.waitForLine(kReady, milliseconds(120000))) << after.errors().toStdString();
    after.signal(SIGTERM);
    EXPECT_EQ(after.waitForExit(milliseconds(120000)), 0);

    ProgramHome foreign;
    QDir().mkpath(foreign.dataFolder());
    const QString path = foreign.dataFolder() + u"/quillmar.sqlite";
    {
        const database::Database database = database::Database::open(path);
        database.write([](database::WriteTransaction& transaction) {
            transaction.execute(u"CREATE TABLE recipes (name TEXT)");
            transaction.execute(u"INSERT INTO recipes VALUES ('bread')");
        });
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    Program program(foreign);
    const std::optional<QString> failed = program.waitForLine(
        QRegularExpression(QStringLiteral("^status: Failed to open event store: ")), milliseconds(20000));
    ASSERT_TRUE(failed) << program.errors().toStdString();
    EXPECT_TRUE(failed->contains(path)) << failed->toStdString();
    EXPECT_TRUE(failed->contains(u"another program")) << failed->toStdString();
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 1);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST(HeadlessProgramUsage, optionsBesideTheMode)
{
    struct Case {
        QStringList arguments;
        int exitCode;
        // The first line on standard output, or for a refusal the line on standard error that
        // names the option at fault (the usage line and the pointer to --help follow it).
        QString firstLine;
    };
    const QString usage = QStringLiteral("usage: QuillmarCompanion [--headless [--pair] | --help | --version]");
    const auto refused = [](const char* fault) -> QString {
        QString line = QStringLiteral("QuillmarCompanion: ");
        line.append(QLatin1String(fault));
        return line;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--headless"), QStringLiteral("--fast")}, 2, refused("unknown option --fast")},
        {{QStringLiteral("--window")}, 2, refused("unknown option --window")},
        {{QStringLiteral("headless")}, 2, refused("unknown option headless")},
        {{QStringLiteral("--pair")}, 2, refused("--pair works only with --headless")},
        {{QStringLiteral("--headless"), QStringLiteral("--headless")}, 2, refused("--headless is given twice")},
        {{QStringLiteral("--version"), QStringLiteral("--headless")}, 2,
         refused("--version takes no other option, but --headless was given")},
        {{QStringLiteral("--help"), QStringLiteral("--pair")}, 2,
         refused("--help takes no other option, but --pair was given")},
        {{QStringLiteral("--help"), QStringLiteral("--version")}, 2, refused("--version cannot be given with --help")},
        {{QStringLiteral("--help")}, 0, usage},
        {{QStringLiteral("-h")}, 0, usage},
        {{QStringLiteral("--version")}, 0, QStringLiteral("QuillmarCompanion " QUILLMAR_VERSION)},
    };
    // No remembered versions are laid in its data folder before it either.
    const quillmar::tests::ColdAgentVersions cold;
    ProgramHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        Program program(home, c.arguments);
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), c.exitCode);
        const QString errors = program.errors();
        if (c.exitCode == 0) {
            EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
            ASSERT_FALSE(program.lines().isEmpty());
            EXPECT_EQ(program.lines().first(), c.firstLine);
        } else {
            EXPECT_EQ(errors.trimmed().split(u'\n'),
                      QStringList({c.firstLine, usage, QStringLiteral("Run QuillmarCompanion --help for what each option does.")}));
            EXPECT_TRUE(program.lines().isEmpty());
        }
    }
    // Nothing of the user's is made by a question about the program.
    EXPECT_FALSE(QFileInfo::exists(home.dataFolder()));
}

class NoSessionBusHeadlessProgram : public quillmar::tests::NoSessionBusTest {};

TEST_F(NoSessionBusHeadlessProgram, warnsThatTheIdentityIsForThisRunAndStillStarts)
{
    ProgramHome home;
    Program program(home);
    const std::optional<QString> ready = program.waitForLine(kReady, milliseconds(120000));
    ASSERT_TRUE(ready) << program.errors().toStdString();
    EXPECT_TRUE(program.lines().contains(QStringLiteral(
        "warning: The companion identity could not be saved in the keyring: paired devices and session authority "
        "will not survive a restart.")));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
}

// Without a session bus there is no QUIC identity, so no QUIC listener: nothing of its stack
// is loaded.
TEST_F(NoSessionBusHeadlessProgram, aStartWithoutTheQuicListenerMapsNoneOfItsStack)
{
    ProgramHome home;
    Program program(home);
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    const QString mapped = mappedLibraries(program.pid());
    ASSERT_TRUE(mapped.contains(u"libQt6Core")) << "the maps are read";
    for (const char* library : kQuicStack)
        EXPECT_FALSE(mapped.contains(QString::fromLatin1(library))) << library;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
}

// Without a session bus every keyring read fails at once ("no session bus"), and neither the
// keychain module nor QtKeychain or Qt D-Bus is loaded for them.
TEST_F(NoSessionBusHeadlessProgram, aStartWithoutASessionBusMapsNoneOfTheKeyringLibraries)
{
    ProgramHome home;
    Program program(home);
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    EXPECT_TRUE(program.lines().contains(QStringLiteral(
        "warning: Paired devices could not be read from the keyring: none were restored, and pairings made now are "
        "not saved until the next start.")));
    const QString mapped = mappedLibraries(program.pid());
    ASSERT_TRUE(mapped.contains(u"libQt6Core")) << "the maps are read";
    for (const char* library : kKeyringLibraries)
        EXPECT_FALSE(mapped.contains(QString::fromLatin1(library))) << library;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
}

// scripts/companion as the README runs it, over a build folder of its own whose program only
// prints what it was started with: the script builds the program's target, hands the program
// the agents the set-up installed beside this checkout (no change of PATH) and passes the
// arguments on.
TEST(CompanionScript, buildsTheProgramAndHandsItTheInstalledAgents)
{
    const QString scripts = QFileInfo(QStringLiteral(QUILLMAR_WITH_KEYRING)).absolutePath();
    const QString agents = QDir::cleanPath(scripts + u"/../tools/agents/node_modules/.bin");
    if (!QFileInfo(agents).isDir())
        GTEST_SKIP() << "the agents are not installed beside the checkout (scripts/install-deps)";
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    ASSERT_FALSE(cmake.isEmpty());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("program"));
    writeFile(program, "#!/bin/sh\necho \"agents=$QUILLMAR_AGENT_PROGRAMS\"\necho \"args=$*\"\n");
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    writeFile(folder.filePath(QStringLiteral("CMakeLists.txt")),
              "cmake_minimum_required(VERSION 3.16)\nproject(stand_in NONE)\n"
              "add_custom_target(QuillmarCompanion COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/program "
              "${CMAKE_BINARY_DIR}/QuillmarCompanion/QuillmarCompanion)\n");
    const QString build = folder.filePath(QStringLiteral("build"));
    ASSERT_EQ(QProcess::execute(cmake, {QStringLiteral("-S"), folder.path(), QStringLiteral("-B"), build,
                                        QStringLiteral("-G"), QStringLiteral("Ninja")}),
              0);

    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BUILD_DIR"), build);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.remove(QStringLiteral("QUILLMAR_AGENT_PROGRAMS"));
    script.setProcessEnvironment(environment);
    script.start(scripts + u"/companion", {QStringLiteral("--headless"), QStringLiteral("--port=0")});
    ASSERT_TRUE(script.waitForFinished(120000));
    const QString output = QString::fromUtf8(script.readAllStandardOutput());
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(u"agents=" + agents)) << output.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("args=--headless --port=0"))) << output.toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
