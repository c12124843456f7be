// What a relay, a phone or a file put in the workspace root can try on the supervisor program,
// with a phone paired over the test relay and a recording `docker` on the program's PATH: an
// envelope the relay kept from before a restart, a second start of a held name, links in the
// place of the state files, and a flood of pairing hellos with a wrong token.

#include "SupervisorProgramFixture.h"

#include "protocol/Link/ReplayGuard.h"

#include "models/Foundation/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

#include <sys/stat.h>

namespace quillmar::tests {
namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// One run of the program with a phone paired from its blob and a docker client that records
// its calls, answers "docker run" with the status in its status file and gives the workers'
// network a gateway of 127.0.0.1.
struct Attacked {
    TestRelay relay;
    QTemporaryDir scratch;
    QString root = scratch.path() + QStringLiteral("/workspace");
    QString outside = scratch.path() + QStringLiteral("/outside");
    QString calls = scratch.path() + QStringLiteral("/docker-calls");
    QString runStatus = scratch.path() + QStringLiteral("/docker-run-status");
    SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {});
    QString address = family.identity.deviceID.description().toUpper();
    Child child;
    PhonePairing phone{SystemClock::shared()};

    Attacked()
    {
        relay.start();
        QDir().mkpath(scratch.path() + QStringLiteral("/bin"));
        QDir().mkpath(outside);
        const QString docker = scratch.path() + QStringLiteral("/bin/docker");
        writeAll(docker, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(calls)
                             + "'\nif [ \"$1\" = run ]; then exit \"$(cat '" + QFile::encodeName(runStatus)
                             + "')\"; fi\n"
                               // The workers' network has its gateway on this computer's loopback.
                               "if [ \"$1 $2 $3\" = 'network inspect --format' ]; then echo 127.0.0.1; fi\nexit 0\n");
        QFile::setPermissions(docker, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeAll(runStatus, "0");
        writeAll(scratch.path() + QStringLiteral("/docker.sock"), "");
    }

    QList<std::pair<QString, QString>> variables() const
    {
        return {{u"PATH"_qs, scratch.path() + u"/bin:/usr/bin:/bin"_qs},
                {u"QUILLMAR_DOCKER_SOCKET"_qs, scratch.path() + u"/docker.sock"_qs}};
    }
    void start() { startAndPair(child, relay, family, root, phone, variables()); }
    QStringList dockerCalls() const
    {
        return QString::fromUtf8(readAll(calls)).split(u'\n', Qt::SkipEmptyParts);
    }
    // The starts tried: each begins by looking for the worker's image.
    qsizetype startsTried() const { return dockerCalls().count(u"image inspect img:1"_qs); }
    void send(Payload payload)
    {
        runWithin(phone.peer().sendSealedThroughRelay(std::move(payload), *phone.sealer(), address));
    }
    void spawn(const QString& name) { send(Payload::SpawnWorkerHereCase{name, u"img:1"_qs, {}}); }
    bool logs(Child& run, const QByteArray& line)
    {
        const QByteArray whole = QByteArray("[supervisor] ") + line + '\n';
        return TestRelay::waitFor([&] { return run.errors.contains(whole); }, 60000);
    }
};

TEST(SupervisorAttackProgram, WhatARelayAPhoneOrAFileInTheRootTriesChangesNothing)
{
    const struct {
        const char* what;
        std::function<void(Attacked&)> attack;
    } cases[] = {
        {"an envelope handled before a restart is refused after it, the phone paired again",
         [](Attacked& run) {
             writeAll(run.runStatus, "1");
             run.start();
             if (::testing::Test::HasFatalFailure())
                 return;
             const qsizetype before = run.relay.texts().size();
             run.spawn(u"alpha"_qs);
             ASSERT_TRUE(TestRelay::waitFor(
                 [&] { return run.child.errors.contains("[supervisor] could not start alpha on this box: "); }, 60000))
                 << run.child.errors.toStdString();
             ASSERT_EQ(run.startsTried(), 1) << run.dockerCalls().join(u'\n').toStdString();
             QString kept;
             const QString to = u"\"to\":\"" + run.address + u'"';
             for (qsizetype i = before; i < run.relay.texts().size() && kept.isEmpty(); ++i) {
                 if (run.relay.texts()[i].contains(to))
                     kept = run.relay.texts()[i];
             }
             ASSERT_FALSE(kept.isEmpty());
             stopCleanly(run.child);
             struct stat status {};
             ASSERT_EQ(::stat(QFile::encodeName(run.root + u"/replay-marks.json"_qs).constData(), &status), 0);
             EXPECT_EQ(status.st_mode & 07777, 0600u);

             // The next run numbers its envelopes from 1 again: the phone forgets its mark and
             // pairs again with the same keys.
             Child second;
             auto variables = run.variables();
             variables += {{u"QUILLMAR_RELAY_URL"_qs, run.relay.url().toString()},
                           {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, run.family.identityEnvValue},
                           {u"QUILLMAR_WORKSPACE_ROOT"_qs, run.root}};
             second.start(variables, {QStringLiteral("--pairing-blob")});
             const std::optional<networking::PairingQRPayload> payload = printedPayload(second);
             ASSERT_TRUE(payload) << second.errors.toStdString();
             run.phone.peer().replayGuard().forget(run.family.identity.deviceID);
             pairFromBlob(second, run.relay, run.phone, *payload, 3, run.family.identity.signingPrivateKey.view(),
                          run.address);
             if (::testing::Test::HasFatalFailure())
                 return;
             ASSERT_TRUE(run.relay.injectToDevice(*payload->relayPairingKey, run.address, kept));
             // Envelopes are handled in the order they come: once a later start has failed, the
             // kept one has been judged.
             run.spawn(u"gamma"_qs);
             ASSERT_TRUE(TestRelay::waitFor(
                 [&] { return second.errors.contains("[supervisor] could not start gamma on this box: "); }, 60000))
                 << second.errors.toStdString();
             EXPECT_EQ(run.startsTried(), 2) << run.dockerCalls().join(u'\n').toStdString();
             EXPECT_FALSE(second.errors.contains("alpha")) << second.errors.toStdString();
             stopCleanly(second);
         }},
        {"a second start of a held name does not run docker again, and links in the place of the state files "
         "are neither read nor written through",
         [](Attacked& run) {
             const QStringList files{u"supervisor-state.json"_qs, u"added-grants.json"_qs, u"introduced-peers.json"_qs};
             ASSERT_TRUE(QDir().mkpath(run.root));
             ASSERT_TRUE(QFile::setPermissions(run.root, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                             | QFileDevice::ExeOwner));
             for (const QString& name : files) {
                 writeAll(run.outside + u'/' + name, "{\"kept\":\"outside\"}");
                 ASSERT_TRUE(QFile::link(run.outside + u'/' + name, run.root + u'/' + name));
             }
             run.start();
             if (::testing::Test::HasFatalFailure())
                 return;
             for (const QByteArray& line :
                  {QByteArray("the state file cannot be read (it is a symbolic link); starting with no adopted workers"),
                   QByteArray("added-grants.json cannot be read (it is a symbolic link); starting without it"),
                   QByteArray("introduced-peers.json cannot be read (it is a symbolic link); starting without it")})
                 EXPECT_TRUE(run.child.errors.contains(QByteArray(QByteArray("[supervisor] ") + line + '\n')))
                     << line.toStdString();

             run.spawn(u"beta"_qs);
             ASSERT_TRUE(TestRelay::waitFor([&] { return run.child.errors.contains("[supervisor] started beta on this box"); },
                                            60000))
                 << run.child.errors.toStdString();
             run.spawn(u"Beta"_qs);
             ASSERT_TRUE(run.logs(run.child, "declining to start Beta \u2014 a worker of that name is held on this box "
                                             "already"))
                 << run.child.errors.toStdString();
             const QStringList calls = run.dockerCalls();
             // One worker run (beside its holder's and its rules' runs).
             EXPECT_EQ(calls.filter(QRegularExpression(u"^run -d --name beta "_qs)).size(), 1) << calls.join(u'\n').toStdString();
             stopCleanly(run.child);

             // The grant kept went to a file of the root's own; the linked files are as they were.
             for (const QString& name : files)
                 EXPECT_EQ(readAll(run.outside + u'/' + name), QByteArray("{\"kept\":\"outside\"}")) << name.toStdString();
             EXPECT_FALSE(QFileInfo(run.root + u"/added-grants.json"_qs).isSymLink());
             EXPECT_TRUE(readAll(run.root + u"/added-grants.json"_qs).startsWith("[{"));
         }},
        {"pairing hellos with a wrong token are answered and logged at a bounded rate",
         [](Attacked& run) {
             run.start();
             if (::testing::Test::HasFatalFailure())
                 return;
             PhonePairing stranger(SystemClock::shared(), QStringLiteral("Stranger"));
             ASSERT_TRUE(TestRelay::waitFor([&] { return run.phone.peer().relayClient() != nullptr; }));
             const QString room = run.family.identity.pairingToken;
             stranger.peer().connectRelay(run.relay.url(), room);
             ASSERT_TRUE(TestRelay::waitFor([&] { return run.relay.openConnections() == 4; }, 60000));
             networking::PairingQRPayload wrong;
             wrong.token = QStringLiteral("not-the-token");
             wrong.relayPairingKey = room;
             for (int i = 0; i < 100; ++i)
                 runWithin(stranger.peer().sendThroughRelay(Payload::PairingCase{stranger.hello(wrong, false)},
                                                            run.address));
             ASSERT_TRUE(run.logs(run.child, "refused 100 pairing hellos (bad or expired token) since the start"))
                 << run.child.errors.toStdString();
             EXPECT_EQ(run.child.errors.count("[supervisor] refused a pairing hello (bad or expired token)\n"), 1);
             EXPECT_EQ(run.child.errors.count("refused"), 2) << run.child.errors.toStdString();
             // Ten answers in each minute: the flood spans one minute, or two at a turn of the clock.
             const qsizetype answered = carriedTo(run.relay, stranger.id().description().toUpper());
             EXPECT_GE(answered, 1);
             EXPECT_LE(answered, 20);
             stopCleanly(run.child);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Attacked run;
        c.attack(run);
    }
}

} // namespace
} // namespace quillmar::tests
