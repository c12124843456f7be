// The runtime host registry: verification through a scripted runner (the target checks, the
// report line and every way it can be unreadable, the take-over refusal, the diagnosis hook),
// the quoting through a real shell, pings and refresh passes on the manual clock, summaries,
// the stored list; the real verification script against a loopback SSH host; and a stored
// host seen again through a composed runtime.

#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "HubFixture.h"
#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {
namespace QUILLMAR_UNITY_ID {

// A complete, healthy report as the verification script would print it. The tests change or remove
// one field at a time, and the name given here becomes the one the host is registered under.
QJsonObject hostReportObject(const QString& name = QStringLiteral("lab-box"))
{
    return QJsonObject{
        {QStringLiteral("host"), name},
        {QStringLiteral("capabilities"), QJsonArray{QStringLiteral("terminal"), QStringLiteral("node")}},
        {QStringLiteral("arch"), QStringLiteral("x86_64")},
        {QStringLiteral("os"), QStringLiteral("Debian")},
        {QStringLiteral("ok"), true},
        {QStringLiteral("failures"), QJsonArray()},
        {QStringLiteral("shimInstalled"), true},
        {QStringLiteral("tailnetIP"), QStringLiteral("100.64.0.9")},
        {QStringLiteral("quillmarDir"), QStringLiteral("/home/dev/quillmar")},
        {QStringLiteral("workDir"), QStringLiteral("/home/dev/quillmar/work")},
        {QStringLiteral("tools"),
         QJsonObject{{QStringLiteral("nc"), QJsonObject{{QStringLiteral("available"), true},
                                                        {QStringLiteral("path"), QStringLiteral("/usr/bin/nc")},
                                                        {QStringLiteral("version"), QString()}}}}},
    };
}

// Compact form keeps the object on one line, which matters because the registry reads only the
// last non-empty line of the output.
QString hostReportLineOf(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

process::CommandResult hostResult(QString stdoutText, qint32 exitCode = 0, QString stderrText = {})
{
    process::CommandResult result;
    result.stdout = std::move(stdoutText);
    result.stderr = std::move(stderrText);
    result.exitCode = exitCode;
    return result;
}

// As a coroutine it keeps the exception in its task, so the failure rises where the runner's
// result is awaited and not at the call. The result is taken by value, so it lives in the
// coroutine's own frame.
QCoro::Task<process::CommandResult> hostRunnerReply(std::optional<process::CommandResult> result)
{
    if (!result)
        throw std::runtime_error("the program could not be started");
    co_return *result;
}

// Answers every run with the next scripted result (the last one repeats; none: the run
// fails) and keeps the program and arguments of each run.
struct ScriptedHostRunner {
    // Both lists are held through shared pointers because the runner is moved into the registry:
    // the test can still change the answers and read the runs afterwards.
    std::shared_ptr<QList<QStringList>> runs = std::make_shared<QList<QStringList>>();
    std::shared_ptr<QList<std::optional<process::CommandResult>>> results =
        std::make_shared<QList<std::optional<process::CommandResult>>>();

    [[nodiscard]] process::CommandRunner runner() const
    {
        return process::CommandRunner([runs = runs, results = results](QString executable, QStringList arguments, double,
                                                                        async::CancellationToken) {
            // The program comes first, so in a recorded run index 0 is the executable and the
            // arguments start at index 1.
            runs->append(QStringList{executable} + arguments);
            std::optional<process::CommandResult> next;
            if (!results->isEmpty())
                next = results->size() > 1 ? results->takeFirst() : results->first();
            // The lambda only forwards to a coroutine that takes its argument by value, so nothing
            // suspended depends on the lambda's captures.
            return hostRunnerReply(next);
        });
    }
};

// The registry is declared last so that it is destroyed first, while the defaults, the clock and
// the folder it was built on still exist.
struct RegistryTest : ::testing::Test {
    QTemporaryDir folder;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("d.ini")));
    ScriptedHostRunner scripted;
    // With the scripted runner the script's content is never run, but the file has to exist, or
    // verify refuses with scriptMissing before it starts anything.
    QString script = folder.filePath(QStringLiteral("verify.sh"));
    // Only a path for building the default key's name. The folder is not created.
    QString home = folder.filePath(QStringLiteral("home"));
    std::unique_ptr<RuntimeHostRegistry> registry;

    RegistryTest()
    {
        QFile file(script);
        if (file.open(QIODevice::WriteOnly))
            file.write("echo '{}'\n");
        registry = makeRegistry();
    }

    // Takes script and home as they are at the time of the call. A test that changes script has to
    // make a new registry, and a new registry also loads the host list from the defaults again.
    std::unique_ptr<RuntimeHostRegistry> makeRegistry(process::CommandRunner runner, QString sshProgram = QStringLiteral("/usr/bin/ssh"))
    {
        return std::make_unique<RuntimeHostRegistry>(RuntimeHostRegistry::Deps{
            .defaults = *defaults,
            .runner = std::move(runner),
            .clock = clock,
            .sshProgram = std::move(sshProgram),
            .scriptPath = script,
            .homeFolder = home,
        });
    }
    std::unique_ptr<RuntimeHostRegistry> makeRegistry() { return makeRegistry(scripted.runner()); }

    void answer(std::optional<process::CommandResult> result)
    {
        // Dropping what was queued leaves one result, which then repeats for every run until the
        // next call.
        scripted.results->clear();
        scripted.results->append(std::move(result));
    }

    // The defaults describe a valid target, so a test names only the part it is about. runWithin
    // waits for the task to finish and hands back its result.
    RuntimeHostRegistry::VerifyResult verify(const QString& address = QStringLiteral("lab.example"),
                                             const QString& user = QStringLiteral("dev"), qint64 port = 22,
                                             std::optional<QString> key = QStringLiteral("/keys/lab"))
    {
        return quillmar::tests::runWithin(registry->verify(address, user, port, std::move(key)));
    }

    VerifiedRuntimeHost verifiedOrFail(const RuntimeHostRegistry::VerifyResult& result)
    {
        if (const auto* error = std::get_if<RuntimeHostVerifyError>(&result)) {
            // A non-fatal failure, since ASSERT cannot be used in a function that returns a value.
            // The test goes on with an empty host.
            ADD_FAILURE() << "refused: " << error->message().toStdString();
            return {};
        }
        return std::get<VerifiedRuntimeHost>(result);
    }

    static std::optional<RuntimeHostVerifyError> errorOf(const RuntimeHostRegistry::VerifyResult& result)
    {
        if (const auto* error = std::get_if<RuntimeHostVerifyError>(&result))
            return *error;
        return std::nullopt;
    }

    VerifiedRuntimeHost readyHost(const QString& name, const QString& address)
    {
        // The report stays scripted afterwards, so a later verify without a new answer would get
        // this same name again.
        answer(hostResult(hostReportLineOf(hostReportObject(name))));
        return verifiedOrFail(verify(address));
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

using namespace QUILLMAR_UNITY_ID;

TEST_F(RegistryTest, TargetsThatMustNotReachSSHStartNothing)
{
    // Each row has one bad field and names the one to be blamed. A leading dash would be read by
    // ssh as an option, a line break could carry a second setting, and 0 and 65536 lie just
    // outside the valid ports 1 to 65535.
    const struct {
        const char16_t* address;
        const char16_t* user;
        qint64 port;
        const char16_t* key;
        const char16_t* field;
    } cases[] = {
        {u"lab", u"-x", 22, u"/k", u"user"},
        {u"lab", u"", 22, u"/k", u"user"},
        {u"a b", u"dev", 22, u"/k", u"address"},
        {u"a;b", u"dev", 22, u"/k", u"address"},
        {u"a@b", u"dev", 22, u"/k", u"address"},
        {u"lab", u"dev", 0, u"/k", u"port"},
        {u"lab", u"dev", 65536, u"/k", u"port"},
        {u"lab", u"dev", 22, u"/k\nProxyCommand x", u"key file"},
        {u"lab", u"dev", 22, u"-oProxyCommand=x", u"key file"},
    };
    // A good report is ready, so a target that got past the checks would register and fail the
    // assert, instead of being refused for some other reason.
    answer(hostResult(hostReportLineOf(hostReportObject())));
    for (const auto& c : cases) {
        const auto error = errorOf(verify(QString::fromUtf16(c.address), QString::fromUtf16(c.user), c.port,
                                          QString::fromUtf16(c.key)));
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, RuntimeHostVerifyError::invalidAddress(QString::fromUtf16(c.field)));
    }
    // The refusal comes before any program starts, and the target is not left marked as being
    // verified.
    EXPECT_TRUE(scripted.runs->isEmpty());
    EXPECT_TRUE(registry->verifying().isEmpty());
    EXPECT_EQ(RuntimeHostVerifyError::invalidAddress(QStringLiteral("key file")).message(),
              QStringLiteral("That key file isn't something Quillmar can hand to ssh."));

    // A "~" path is no shell's business: it reaches ssh as typed.
    EXPECT_FALSE(errorOf(verify(QStringLiteral("lab"), QStringLiteral("dev"), 22, QStringLiteral("~/k"))));
    ASSERT_EQ(scripted.runs->size(), 1);
    // Index 2 is the command text handed to /bin/sh -c. The quotes around ~/k stop the shell from
    // expanding it.
    EXPECT_TRUE(scripted.runs->first().at(2).contains(u"'-i' '~/k' '-p' '22'"));
}

TEST_F(RegistryTest, TheCommandFeedsTheScriptToBashOverTheStandardOptions)
{
    answer(hostResult(hostReportLineOf(hostReportObject())));
    // No key and an empty key mean the same: the default key under the home folder is used, and
    // the registered host stores that full path rather than a blank.
    for (const std::optional<QString>& blank : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const VerifiedRuntimeHost host = verifiedOrFail(verify(QStringLiteral("lab"), QStringLiteral("dev"), 2222, blank));
        EXPECT_EQ(host.identityFile, home + QStringLiteral("/.ssh/id_ed25519"));
    }
    const QStringList run = scripted.runs->last();
    ASSERT_EQ(run.size(), 3);
    EXPECT_EQ(run[0], QStringLiteral("/bin/sh"));
    EXPECT_EQ(run[1], QStringLiteral("-c"));
    // Each word is in single quotes of its own, so the shell takes none of them as syntax. The
    // "--" ends the options, so the destination after it cannot be taken for one. The redirect
    // sends the local script to the remote bash's standard input, so nothing has to be copied to
    // the host first.
    EXPECT_EQ(run[2], u"'/usr/bin/ssh' '-v' '-i' '" + home + u"/.ssh/id_ed25519' '-p' '2222' '-o' 'BatchMode=yes' '-o' "
                      u"'StrictHostKeyChecking=accept-new' '-o' 'ServerAliveInterval=20' '-o' 'ServerAliveCountMax=3' "
                      u"'-o' 'ConnectTimeout=15' '--' 'dev@lab' 'bash -s' < '" + script + u"'");

    // Made while the script still exists and used after it is removed, which shows that the script
    // is looked for when verifying and not when the registry is built.
    registry = makeRegistry();
    QFile::remove(script);
    EXPECT_EQ(errorOf(verify()), RuntimeHostVerifyError::scriptMissing());
    EXPECT_EQ(RuntimeHostVerifyError::scriptMissing().message(),
              QStringLiteral("Quillmar couldn't find its host-verification script (Scripts/verify-runtime-host.sh)."));
    // Still the two runs from the loop above: the missing script was noticed before ssh was
    // started.
    EXPECT_EQ(scripted.runs->size(), 2);
}

TEST_F(RegistryTest, ASingleQuoteReachesSSHUnchangedThroughTheShell)
{
    // A stand-in ssh (its path holds a quote too) writes each argument on a line and answers a report.
    const QString bin = folder.filePath(QStringLiteral("it's bin"));
    QDir().mkpath(bin);
    const QString fakeSSH = bin + QStringLiteral("/ssh");
    const QString argsFile = folder.filePath(QStringLiteral("args.txt"));
    QFile file(fakeSSH);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile.toUtf8()
                + "'\ncat >/dev/null\necho '" + hostReportLineOf(hostReportObject()).toUtf8() + "'\n"));
    // Closed before use, because the content has to reach the disk and Linux refuses to execute a
    // file that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::rename(script, folder.filePath(QStringLiteral("it's script.sh")));
    script = folder.filePath(QStringLiteral("it's script.sh"));
    // A new registry is needed as the old one holds the script's former path. This one starts real
    // processes, so the real /bin/sh parses the command with a quote in the program's path, the
    // script's path and the key.
    registry = makeRegistry(process::CommandRunner::live(), fakeSSH);

    // Holds a quote, a space and a command substitution. Unquoted, the shell would split it or run
    // x.
    const QString key = folder.filePath(QStringLiteral("o'key $(x)"));
    verifiedOrFail(verify(QStringLiteral("lab"), QStringLiteral("dev"), 22, key));
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The arguments are written one to a line, so a key that had been split or altered would not
    // match this list. The script's path is absent because the shell uses it for the redirect and
    // ssh never gets it.
    QStringList expected{QStringLiteral("-v")};
    expected += RuntimeHostRegistry::sshArguments(QStringLiteral("dev"), QStringLiteral("lab"), 22, key);
    expected.append(QStringLiteral("bash -s"));
    // Skipping empty parts drops the piece after the last line break.
    EXPECT_EQ(QString::fromUtf8(args.readAll()).split(u'\n', Qt::SkipEmptyParts), expected);
}

TEST_F(RegistryTest, TheReportLine)
{
    const QString good = hostReportLineOf(hostReportObject());
    QJsonObject withoutShim = hostReportObject();
    withoutShim.remove(QStringLiteral("shimInstalled"));
    const QString longLine = QString(300, u'x');
    const auto named = [](const QString& name) { return hostReportLineOf(hostReportObject(name)); };
    const QString unreadable =
        QStringLiteral("That host answered but didn't describe itself in a way Quillmar understands. ");
    // Most refusals quote the offending last line cut to 200 characters, so a 300-character line
    // shows 200. The output past 64 KiB ends with a good report and is refused all the same. The
    // name mac-local is refused because this computer's own entry uses it.
    const struct {
        const char* what;
        process::CommandResult result;
        // The refusal's message; empty: registered.
        QString refusal;
    } cases[] = {
        {"the last non-empty line of several", hostResult(u"Welcome!\n{\"not\":\"this\"}\n" + good + u"\n  \n"), {}},
        {"a last line that is not JSON", hostResult(good + u"\nbye now"), unreadable + u"bye now"},
        {"only 200 characters of it shown", hostResult(longLine), unreadable + QString(200, u'x')},
        {"an empty host name", hostResult(named(QString())), unreadable + named(QString()).left(200)},
        {"this computer's own id", hostResult(named(QStringLiteral("mac-local"))), unreadable + named(QStringLiteral("mac-local")).left(200)},
        {"a name with a space", hostResult(named(QStringLiteral("a b"))), unreadable + named(QStringLiteral("a b")).left(200)},
        {"a name with =", hostResult(named(QStringLiteral("a=b"))), unreadable + named(QStringLiteral("a=b")).left(200)},
        {"a name with a control", hostResult(named(QStringLiteral("a\u001bb"))),
         unreadable + named(QStringLiteral("a\u001bb")).left(200)},
        {"a name of 254 characters", hostResult(named(QString(254, u'n'))), unreadable + named(QString(254, u'n')).left(200)},
        {"output past 64 KiB", hostResult(QString(70 * 1024, u'.') + u'\n' + good),
         unreadable + QStringLiteral("Its output was longer than 64 KiB.")},
        {"no output at all", hostResult(QString(), 255),
         QStringLiteral("Couldn't reach that host over SSH. No output from ssh (exit 255).")},
        {"ssh's own words", hostResult(QStringLiteral("\n \n"), 255, QStringLiteral("\nPermission denied (publickey).\n")),
         QStringLiteral("Couldn't reach that host over SSH. Permission denied (publickey).")},
        {"a runner that fails", hostResult(QString()), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left behind, so the checks for a refusal prove that this
        // case stored nothing. The key is removed last, which also takes away anything the two
        // calls before it may have saved.
        registry->setHosts({});
        registry->healthCenter().setRecords({});
        defaults->remove(RuntimeHostRegistry::kDefaultsKey.toString());
        // Compared as a string_view because == on two char pointers would compare addresses. The
        // result in that row is a placeholder; the unset answer is what makes the runner throw.
        if (std::string_view(c.what) == "a runner that fails")
            answer(std::nullopt);
        else
            answer(c.result);
        const RuntimeHostRegistry::VerifyResult result = verify();
        if (std::string_view(c.what) == "a runner that fails") {
            ASSERT_TRUE(errorOf(result));
            EXPECT_EQ(errorOf(result)->kind(), RuntimeHostVerifyError::Kind::unreachable);
            // The exception does not escape verify: its text becomes the detail of an ordinary
            // unreachable refusal.
            EXPECT_TRUE(errorOf(result)->detail().contains(u"could not be started"));
            continue;
        }
        // The failing runner's row has an empty refusal too, so it has to be dealt with above,
        // before an empty text is read as "registered".
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(verifiedOrFail(result).manifest.host, QStringLiteral("lab-box"));
            continue;
        }
        ASSERT_TRUE(errorOf(result));
        EXPECT_EQ(errorOf(result)->message(), c.refusal);
        EXPECT_TRUE(registry->hosts().isEmpty());
        EXPECT_FALSE(defaults->contains(RuntimeHostRegistry::kDefaultsKey.toString()));
        // A refused target leaves no trace: no host in the list, no stored list and no health
        // record.
        EXPECT_TRUE(registry->healthCenter().records().isEmpty());
    }
}

TEST_F(RegistryTest, WhatARegisteredHostHolds)
{
    // The manual clock stands still unless advanced, so this instant can be compared exactly with
    // verifiedAt and lastSeen.
    const Date started = clock.now();
    answer(hostResult(hostReportLineOf(hostReportObject())));
    const VerifiedRuntimeHost host = verifiedOrFail(verify(QStringLiteral("lab.example"), QStringLiteral("dev"), 2200));
    EXPECT_EQ(host.address, QStringLiteral("lab.example"));
    EXPECT_EQ(host.user, QStringLiteral("dev"));
    EXPECT_EQ(host.port, 2200);
    EXPECT_EQ(host.identityFile, QStringLiteral("/keys/lab"));
    EXPECT_EQ(host.manifest.os, QStringLiteral("Debian"));
    EXPECT_EQ(host.verifiedAt, started);
    EXPECT_TRUE(host.ok);
    EXPECT_TRUE(host.shimInstalled);
    EXPECT_EQ(host.tailnetIP, QStringLiteral("100.64.0.9"));
    EXPECT_EQ(host.workDir, QStringLiteral("/home/dev/quillmar/work"));
    EXPECT_EQ(host.toolPath(QStringLiteral("nc")), QStringLiteral("/usr/bin/nc"));
    EXPECT_EQ(registry->hosts(), QList<VerifiedRuntimeHost>{host});
    EXPECT_EQ(registry->workerReadyHosts(), QList<VerifiedRuntimeHost>{host});
    // A successful verification also counts as contact, so the health record exists without a
    // ping.
    EXPECT_EQ(registry->health(QStringLiteral("lab-box"))->lastSeen, started);

    // Extras that do not decode: still registered, not ok, no failures, an empty tool map.
    QJsonObject withoutShim = hostReportObject();
    withoutShim.remove(QStringLiteral("shimInstalled"));
    answer(hostResult(hostReportLineOf(withoutShim)));
    // The same address, user, port and name as before, so this replaces the entry and is not
    // refused as a take-over.
    const VerifiedRuntimeHost fallback = verifiedOrFail(verify(QStringLiteral("lab.example"), QStringLiteral("dev"), 2200));
    // The report still says ok is true and still lists nc. One missing field makes the extras fail
    // as a whole, so ok falls back to false and the tools are dropped with it.
    EXPECT_FALSE(fallback.ok);
    EXPECT_TRUE(fallback.failures.isEmpty());
    EXPECT_EQ(fallback.tools, (QMap<QString, HostTool>{}));
    EXPECT_TRUE(registry->workerReadyHosts().isEmpty());

    // A good report from a check that exited 1: registered, not ok, and the host was heard from.
    registry->forget(QStringLiteral("lab-box"));
    clock.advanceSeconds(30);
    const Date second = clock.now();
    // The report is valid, so the host is registered in spite of the exit code, but the exit code
    // overrides the report's own ok.
    answer(hostResult(hostReportLineOf(hostReportObject()), 1));
    EXPECT_FALSE(verifiedOrFail(verify()).ok);
    EXPECT_EQ(registry->health(QStringLiteral("lab-box"))->lastSeen, second);
}

// The phone names a server by its address, user and port: the registered host it is, compared
// as ssh would reach it.
TEST_F(RegistryTest, AServerIsMatchedToTheRegisteredHostReachedAtItsAddressUserAndPort)
{
    readyHost(QStringLiteral("alpha"), QStringLiteral("a.example"));
    answer(hostResult(hostReportLineOf(hostReportObject(QStringLiteral("beta")))));
    // Registered on port 2200, so the cases below can show that the same address on port 22 is a
    // different server.
    verifiedOrFail(verify(QStringLiteral("b.example"), QStringLiteral("dev"), 2200));
    struct Case {
        const char16_t* address;
        const char16_t* user;
        qint64 port;
        const char16_t* found;
    };
    // Spaces around the address and the user are trimmed, and the address is compared without
    // regard to case. User and port must both match, and an empty address or user finds no host.
    const Case cases[] = {
        {u"a.example", u"dev", 22, u"alpha"},
        {u"  A.Example ", u" dev ", 22, u"alpha"},
        {u"b.example", u"dev", 2200, u"beta"},
        {u"b.example", u"dev", 22, nullptr},
        {u"a.example", u"root", 22, nullptr},
        {u"c.example", u"dev", 22, nullptr},
        {u"", u"dev", 22, nullptr},
        {u"a.example", u"", 22, nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<VerifiedRuntimeHost> host =
            registry->hostAt(QString::fromUtf16(c.address), QString::fromUtf16(c.user), c.port);
        const std::optional<QString> name = host ? std::optional<QString>(host->manifest.host) : std::nullopt;
        // A null found means that no host may match. Comparing two optionals covers both outcomes
        // in one check.
        EXPECT_EQ(name, c.found ? std::optional<QString>(QString::fromUtf16(c.found)) : std::nullopt)
            << QString::fromUtf16(c.address).toStdString() << " " << c.port;
    }
}

TEST_F(RegistryTest, ReverifyingReplacesInPlaceAndAnotherTargetCannotTakeAName)
{
    readyHost(QStringLiteral("alpha"), QStringLiteral("a.example"));
    const VerifiedRuntimeHost beta = readyHost(QStringLiteral("beta"), QStringLiteral("b.example"));

    // Only the architecture differs, so a new value at index 0 shows that the entry was replaced
    // where it stood, and beta at index 1 must be untouched.
    QJsonObject changed = hostReportObject(QStringLiteral("alpha"));
    changed.insert(QStringLiteral("arch"), QStringLiteral("aarch64"));
    answer(hostResult(hostReportLineOf(changed)));
    verifiedOrFail(verify(QStringLiteral("a.example")));
    ASSERT_EQ(registry->hosts().size(), 2);
    EXPECT_EQ(registry->hosts()[0].manifest.arch, QStringLiteral("aarch64"));
    EXPECT_EQ(registry->hosts()[1], beta);

    // The same target under a new name is a second entry.
    readyHost(QStringLiteral("alpha-2"), QStringLiteral("a.example"));
    EXPECT_EQ(registry->hosts().size(), 3);

    // Another target reporting a registered name is refused; the entry keeps its address and key.
    const VerifiedRuntimeHost before = registry->hosts()[1];
    answer(hostResult(hostReportLineOf(hostReportObject(QStringLiteral("beta")))));
    const auto refused = errorOf(verify(QStringLiteral("evil.example"), QStringLiteral("dev"), 22, QStringLiteral("/keys/evil")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), QStringLiteral("Another host is already registered as beta \u2014 forget it first."));
    EXPECT_EQ(registry->hosts()[1], before);
    answer(hostResult(hostReportLineOf(hostReportObject(QStringLiteral("beta")))));
    // The right address with another user is a different target as well, so it cannot take the
    // name beta either.
    EXPECT_TRUE(errorOf(verify(QStringLiteral("b.example"), QStringLiteral("root"))));
    EXPECT_EQ(registry->hosts()[1], before);
}

TEST_F(RegistryTest, AnUnreachableKnownHostIsRecordedWithTheDiagnosis)
{
    readyHost(QStringLiteral("alpha"), QStringLiteral("a.example"));
    answer(hostResult(QString(), 255, QStringLiteral("ssh: connect to host a.example port 22: Connection refused")));
    // Moves the failure to a later instant than the contact made when alpha was verified.
    clock.advanceSeconds(10);
    EXPECT_EQ(errorOf(verify(QStringLiteral("a.example")))->detail(),
              QStringLiteral("ssh: connect to host a.example port 22: Connection refused"));
    // With no diagnosis hook the two texts differ: the refusal carries ssh's own words, while the
    // health record gets a general sentence.
    EXPECT_EQ(registry->health(QStringLiteral("alpha"))->lastFailureReason, QStringLiteral("it didn't answer over SSH"));
    EXPECT_EQ(registry->hosts().size(), 1);
    // Failing to reach a registered host changes its health only. The entry stays in the list and
    // keeps the ok from its last verification.
    EXPECT_TRUE(registry->hosts()[0].ok);

    // Shared with the hook, which the registry keeps, so the test can read afterwards what the
    // hook was asked.
    auto asked = std::make_shared<QStringList>();
    QSignalSpy hooked(registry.get(), &RuntimeHostRegistry::diagnoseChanged);
    registry->setDiagnose([asked](QString address, int port, QString user, QString error) -> QCoro::Task<std::pair<QString, QString>> {
        asked->append(address + u':' + QString::number(port) + u' ' + user + u' ' + error);
        // The first string goes into the message of the refusal, the second into the health record
        // as the reason for the failure.
        co_return std::pair<QString, QString>{QStringLiteral("The box's firewall has no rule for you."),
                                              QStringLiteral("its firewall refused this computer")};
    });
    EXPECT_EQ(hooked.count(), 1);
    EXPECT_EQ(errorOf(verify(QStringLiteral("a.example")))->message(),
              QStringLiteral("Couldn't reach that host over SSH. The box's firewall has no rule for you."));
    // Asked once, with the target's address, port and user and ssh's error text.
    EXPECT_EQ(*asked, QStringList{QStringLiteral("a.example:22 dev ssh: connect to host a.example port 22: Connection refused")});
    EXPECT_EQ(registry->health(QStringLiteral("alpha"))->lastFailureReason,
              QStringLiteral("its firewall refused this computer"));
    // An unknown target has no record to fail.
    (void)verify(QStringLiteral("new.example"));
    // new.example failed as well, but it belongs to no registered host, so there is no name to
    // file a failure under and alpha remains the only record.
    EXPECT_EQ(registry->healthCenter().records().keys(), QStringList{QStringLiteral("alpha")});
    EXPECT_TRUE(registry->verifying().isEmpty());
}

TEST_F(RegistryTest, PingsAndRefreshPasses)
{
    // Built by hand, because verify would refuse such an address. It stands for an entry that
    // reached the registry some other way, and pingHost checks the target again before it starts
    // ssh.
    VerifiedRuntimeHost unsafe;
    unsafe.manifest.host = QStringLiteral("odd");
    unsafe.address = QStringLiteral("x;reboot");
    unsafe.user = QStringLiteral("dev");
    unsafe.identityFile = QStringLiteral("/k");
    const auto refused = quillmar::tests::runWithin(registry->pingHost(unsafe));
    EXPECT_FALSE(refused.reachable);
    EXPECT_EQ(refused.latency, 0);
    // The refusal is still recorded as a failure under the host's name, although this host was
    // never registered.
    EXPECT_EQ(registry->health(QStringLiteral("odd"))->lastFailureReason,
              QStringLiteral("its address isn't something Quillmar can hand to ssh"));
    EXPECT_TRUE(scripted.runs->isEmpty());

    const VerifiedRuntimeHost alpha = readyHost(QStringLiteral("alpha"), QStringLiteral("a.example"));
    const VerifiedRuntimeHost beta = readyHost(QStringLiteral("beta"), QStringLiteral("b.example"));
    // Drops the two verification runs, so the runs read below are pings.
    scripted.runs->clear();
    answer(hostResult(QString()));
    EXPECT_TRUE(quillmar::tests::runWithin(registry->pingHost(alpha)).reachable);
    // A ping starts ssh directly, without /bin/sh, since there is no script to redirect into it.
    // Its arguments are therefore compared as a plain list with no quoting.
    QStringList expected{QStringLiteral("/usr/bin/ssh")};
    expected += RuntimeHostRegistry::sshArguments(QStringLiteral("dev"), QStringLiteral("a.example"), 22, QStringLiteral("/keys/lab"));
    expected.append(RuntimeHostRegistry::kPingCommand.toString());
    EXPECT_EQ(scripted.runs->last(), expected);
    EXPECT_TRUE(registry->health(QStringLiteral("alpha"))->latency.has_value());

    // Exit 255 is what ssh itself returns when the connection fails. It makes the ping unreachable
    // and gives beta the failure that the passes below start from.
    answer(hostResult(QString(), 255, QStringLiteral("  Connection timed out \n")));
    EXPECT_FALSE(quillmar::tests::runWithin(registry->pingHost(beta)).reachable);
    EXPECT_EQ(registry->health(QStringLiteral("beta"))->lastFailureReason, QStringLiteral("it didn't answer over SSH"));

    // Passes: alpha was just seen (not due), beta failed just now (not due until 600 s).
    scripted.runs->clear();
    answer(hostResult(QString()));
    const Date first = clock.now();
    quillmar::tests::runWithin(registry->refreshDueHosts(first));
    // The pass is stamped even though no host was due and nothing was run.
    EXPECT_EQ(registry->healthCenter().lastRefreshPassAt(), first);
    EXPECT_TRUE(scripted.runs->isEmpty());
    clock.advanceSeconds(599);
    quillmar::tests::runWithin(registry->refreshDueHosts(clock.now()));
    // 599 s after the first pass the call does nothing, and the stamp does not move.
    EXPECT_EQ(registry->healthCenter().lastRefreshPassAt(), first);
    clock.advanceSeconds(1);
    quillmar::tests::runWithin(registry->refreshHealthIfDue(clock.now()));
    EXPECT_EQ(registry->healthCenter().lastRefreshPassAt(), clock.now());
    // At 600 s the pass may run again and both hosts are due: alpha was seen 600 s ago and beta
    // failed 600 s ago. They are pinged in list order.
    ASSERT_EQ(scripted.runs->size(), 2);
    // On a string list contains looks for a whole element, so this also checks that the
    // destination is an argument of its own.
    EXPECT_TRUE(scripted.runs->at(0).contains(u"dev@a.example"));
    EXPECT_TRUE(scripted.runs->at(1).contains(u"dev@b.example"));
    // The successful ping clears the earlier failure.
    EXPECT_EQ(registry->health(QStringLiteral("beta"))->lastFailure, std::nullopt);
}

TEST_F(RegistryTest, Summaries)
{
    // This computer is listed first even with no registered hosts. The argument says whether it
    // can run a sandboxed worker, and it decides only that entry's ok and reason.
    const QList<RuntimeHostSummary> alone = registry->hostSummaries(false);
    ASSERT_EQ(alone.size(), 1);
    EXPECT_EQ(alone[0].id, QStringLiteral("mac-local"));
    EXPECT_EQ(alone[0].displayName, QStringLiteral("This computer"));
    EXPECT_FALSE(alone[0].ok);
    EXPECT_EQ(alone[0].unavailableReason,
              QStringLiteral("this computer can't run a sandboxed worker right now \u2014 turn on sandboxed runtimes in "
                             "Settings and make sure a container engine is running."));
    EXPECT_EQ(alone[0].capabilities, (QList<QString>{QStringLiteral("terminal"), QStringLiteral("git"), QStringLiteral("node")}));
    EXPECT_EQ(alone[0].kind, RuntimeHostKind::thisMac);
    // This computer is not reached over SSH, so its entry carries no health.
    EXPECT_EQ(alone[0].health, std::nullopt);
    EXPECT_TRUE(registry->hostSummaries(true)[0].ok);
    EXPECT_EQ(registry->hostSummaries(true)[0].unavailableReason, std::nullopt);

    QList<VerifiedRuntimeHost> hosts;
    // Builds hosts without an address or user: the summaries asserted below need only the name,
    // kernel, capabilities, ok and failures.
    const auto hostWith = [](const QString& name, bool ok, QStringList failures, QList<QString> capabilities) {
        VerifiedRuntimeHost host;
        host.manifest.host = name;
        host.manifest.kernel = QStringLiteral("Linux");
        host.manifest.capabilities = std::move(capabilities);
        host.ok = ok;
        host.failures = std::move(failures);
        return host;
    };
    const QList<QString> ready{QStringLiteral("terminal"), QStringLiteral("node")};
    // One host for each outcome: usable; ok but without node; ok with a recorded failure, whose
    // own text becomes the reason; and not ok with nothing to quote, which gets the general
    // sentence.
    hosts << hostWith(QStringLiteral("ready"), true, {}, ready)
          << hostWith(QStringLiteral("bare"), true, {}, {QStringLiteral("terminal")})
          << hostWith(QStringLiteral("broken"), true, {QStringLiteral("node is too old")}, ready)
          << hostWith(QStringLiteral("silent"), false, {}, ready);
    registry->setHosts(hosts);
    registry->record(QStringLiteral("ready"), RuntimeHostSignal::reached(0.02), clock.now());
    const QList<RuntimeHostSummary> listed = registry->hostSummaries(true);
    // This computer plus the four hosts, so the first registered host is at index 1.
    ASSERT_EQ(listed.size(), 5);
    EXPECT_TRUE(listed[1].ok);
    EXPECT_EQ(listed[1].health, registry->health(QStringLiteral("ready")));
    EXPECT_EQ(listed[1].kind, RuntimeHostKind::linux);
    EXPECT_EQ(listed[2].unavailableReason, QStringLiteral("it doesn't advertise what a worker needs to run there."));
    EXPECT_EQ(listed[3].unavailableReason, QStringLiteral("node is too old"));
    EXPECT_EQ(listed[4].unavailableReason, QStringLiteral("it hasn't verified as ready."));

    for (int i = 0; i < 30; ++i)
        hosts.append(hostWith(u"h" + QString::number(i), true, {}, ready));
    registry->setHosts(hosts);
    // 34 hosts and this computer would make 35 entries. The list is cut at 24, with this computer
    // counted among them.
    EXPECT_EQ(registry->hostSummaries(true).size(), 24);
}

TEST_F(RegistryTest, TheListSurvivesARelaunchAndForgettingDropsHostAndHealth)
{
    const VerifiedRuntimeHost alpha = readyHost(QStringLiteral("alpha"), QStringLiteral("a.example"));
    readyHost(QStringLiteral("beta"), QStringLiteral("b.example"));
    QSignalSpy changed(registry.get(), &RuntimeHostRegistry::hostsChanged);
    // Setting an equal list is no change, so nothing is announced.
    registry->setHosts(registry->hosts());
    EXPECT_EQ(changed.count(), 0);
    registry->forget(QStringLiteral("beta"));
    EXPECT_EQ(changed.count(), 1);

    // The registry holds a reference to the defaults, so it has to go before they are replaced.
    // The sync makes the file complete before the second object reads it.
    registry.reset();
    defaults->sync();
    defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("d.ini")));
    registry = makeRegistry();
    EXPECT_EQ(registry->hosts(), QList<VerifiedRuntimeHost>{alpha});
    // Beta's health went together with its host, and that removal was stored too.
    EXPECT_EQ(registry->healthCenter().records().keys(), QStringList{QStringLiteral("alpha")});
    EXPECT_EQ(registry->host(QStringLiteral("alpha")), alpha);
    EXPECT_EQ(registry->launchTarget(QStringLiteral("alpha")), alpha);
    EXPECT_EQ(registry->host(QStringLiteral("beta")), std::nullopt);

    // A stored list that does not decode: no hosts, and the data stays until the next save.
    for (const QByteArray& stored : {QByteArray("{\"address\":1}"), QByteArray("[{\"address\":\"x\"}]")}) {
        // First an object where a list belongs, then a list whose entry lacks the other fields.
        // Building a registry on either must not write over it.
        defaults->setData(RuntimeHostRegistry::kDefaultsKey.toString(), stored);
        registry = makeRegistry();
        EXPECT_TRUE(registry->hosts().isEmpty());
        EXPECT_EQ(defaults->data(RuntimeHostRegistry::kDefaultsKey.toString()), stored);
    }
}

// The real verification script over a loopback SSH host, on the PATH of a runtime host.
struct LoopbackHostTest : ::testing::Test {
    QTemporaryDir folder;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("d.ini")));
    std::unique_ptr<quillmar::tests::LoopbackSshd> sshd;
    // Stays null when the SSH host could not be started, so each test has to check started() and
    // skip before it uses the registry.
    std::unique_ptr<RuntimeHostRegistry> registry;

    // How the host's `docker` answers `docker info`: as an engine that runs, or as a client
    // whose daemon is down (what Docker's own client says then).
    enum class Engine { answers, down };

    // A stand-in `docker` first on the host's PATH: its `info` answers as `engine` says.
    [[nodiscard]] QString standInEngine(Engine engine) const
    {
        const QString bin = folder.filePath(QStringLiteral("engine"));
        QDir().mkpath(bin);
        QFile file(bin + QStringLiteral("/docker"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // The running engine accepts any command. The stopped one fails only for info, with a
            // harmless line on standard output and the reason on standard error; other commands
            // succeed, so docker still looks installed.
            file.write(engine == Engine::answers
                           ? "#!/bin/sh\nexit 0\n"
                           : "#!/bin/sh\nif [ \"$1\" = info ]; then\n  echo 'Client:'\n"
                             "  echo 'Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker "
                             "daemon running?' >&2\n  exit 1\nfi\necho 'Docker version 28.2.2'\n");
            file.close();
        }
        // Without the execute permission a search of the PATH would pass over this file.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return bin;
    }

    // `withNode` false: the host's PATH lacks node (and any engine); otherwise its `docker`
    // is the stand-in of `engine`.
    void startHost(bool withNode, Engine engine = Engine::answers)
    {
        const QString home = folder.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        quillmar::tests::LoopbackSshd::Options options;
        // Only docker is replaced: the folder is put in front, and bash, node and the rest still
        // come from the host's usual PATH.
        if (withNode)
            options.pathPrefix = standInEngine(engine);
        if (!withNode) {
            // Only what the check needs, without node.
            const QString bin = folder.filePath(QStringLiteral("bin"));
            QDir().mkpath(bin);
            for (const char* tool : {"bash", "sh", "uname", "tr", "head", "mkdir", "cat", "timeout", "hostname", "git"}) {
                // Systems differ in where they keep these tools, so /usr/bin is tried first and
                // /bin is the fallback.
                const QString target = QStringLiteral("/usr/bin/") + QString::fromLatin1(tool);
                const QString fallback = QStringLiteral("/bin/") + QString::fromLatin1(tool);
                QFile::link(QFile::exists(target) ? target : fallback, bin + u'/' + QString::fromLatin1(tool));
            }
            options.pathPrefix = bin;
            // The base path has to be replaced as well as the prefix, or a node installed on this
            // computer would still be found behind it.
            options.basePath = bin;
        }
        sshd = std::make_unique<quillmar::tests::LoopbackSshd>(home, options);
        if (!sshd->started())
            return;
        // No scriptPath or homeFolder is given, so the registry uses its defaults for both, and
        // the runner is live: a real ssh carries the script to the host.
        registry = std::make_unique<RuntimeHostRegistry>(RuntimeHostRegistry::Deps{
            .defaults = *defaults, .runner = process::CommandRunner::live(), .clock = clock, .sshProgram = sshd->ssh()});
    }
};

TEST_F(LoopbackHostTest, TheRealCheckRegistersAReadyHostThatAnswersPings)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/node")) && !QFile::exists(QStringLiteral("/usr/local/bin/node")))
        GTEST_SKIP() << "node is not installed";
    startHost(true);
    if (!sshd->started())
        GTEST_SKIP() << sshd->problem().toStdString();
    // A real limit of 60 s, since real processes run here and the manual clock has no say in how
    // long they take.
    const auto result = quillmar::tests::runWithin(
        registry->verify(QStringLiteral("127.0.0.1"), sshd->user(), sshd->port(), sshd->identityFile()), std::chrono::seconds(60));
    const auto* host = std::get_if<VerifiedRuntimeHost>(&result);
    // The refusal's message is read only when the assert fails, which is when the result does hold
    // an error.
    ASSERT_TRUE(host) << std::get<RuntimeHostVerifyError>(result).message().toStdString();
    // The loopback host is this same computer, so the name it reports must be the one Qt gives for
    // this machine.
    EXPECT_EQ(host->manifest.host, QSysInfo::machineHostName());
    EXPECT_TRUE(host->ok) << host->failures.join(u"; ").toStdString();
    EXPECT_TRUE(host->manifest.isWorkerReady());
    EXPECT_FALSE(host->manifest.arch.isEmpty());
    EXPECT_EQ(host->workDir, folder.filePath(QStringLiteral("home/quillmar/work")));
    // The folder can be looked up locally, as both ends share one file system. It exists because
    // the check created it under the test's home folder.
    EXPECT_TRUE(QFileInfo(host->workDir).isDir());
    EXPECT_TRUE(host->toolPath(QStringLiteral("bash")).has_value());
    EXPECT_EQ(registry->workerReadyHosts(), QList<VerifiedRuntimeHost>{*host});

    // Moves the clock past the verification, so the lastSeen checked below can only come from the
    // ping.
    clock.advanceSeconds(1000);
    const auto ping = quillmar::tests::runWithin(registry->pingHost(*host), std::chrono::seconds(30));
    EXPECT_TRUE(ping.reachable);
    // The manual clock stands still during the ping, so a latency above zero has to be measured on
    // real time.
    EXPECT_GT(ping.latency, 0);
    EXPECT_EQ(registry->health(host->manifest.host)->lastSeen, clock.now());
}

// A host whose docker client is there but whose daemon is down: registered with the engine's
// own words from their first one, never "Healthy", and its pings say why.
TEST_F(LoopbackHostTest, AnEngineThatDoesNotAnswerKeepsTheHostFromHealthy)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/node")) && !QFile::exists(QStringLiteral("/usr/local/bin/node")))
        GTEST_SKIP() << "node is not installed";
    startHost(true, Engine::down);
    if (!sshd->started())
        GTEST_SKIP() << sshd->problem().toStdString();
    const auto result = quillmar::tests::runWithin(
        registry->verify(QStringLiteral("127.0.0.1"), sshd->user(), sshd->port(), sshd->identityFile()), std::chrono::seconds(60));
    const auto* host = std::get_if<VerifiedRuntimeHost>(&result);
    ASSERT_TRUE(host) << std::get<RuntimeHostVerifyError>(result).message().toStdString();
    const QString said =
        QStringLiteral("Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?");
    EXPECT_FALSE(host->ok);
    EXPECT_EQ(host->failures, QStringList{u"docker is installed but its engine doesn't answer, so no worker can run "
                                          u"there (docker info: " + said + u')'});
    EXPECT_EQ(host->detailLine(), host->failures.first());
    EXPECT_TRUE(registry->workerReadyHosts().isEmpty());
    // Registered, yet recorded as failed at once: the host answered over SSH, but the health
    // follows whether it can run a worker.
    const std::optional<RuntimeHostHealth> verified = registry->health(host->manifest.host);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(verified->status(clock.now(), 300), RuntimeHostStatus::unreachable);
    EXPECT_EQ(verified->lastFailureReason, u"its container engine doesn't answer (" + said + u')');

    // The ping asks the engine too: ssh answers, the engine does not.
    clock.advanceSeconds(1000);
    const auto ping = quillmar::tests::runWithin(registry->pingHost(*host), std::chrono::seconds(30));
    EXPECT_FALSE(ping.reachable);
    const std::optional<RuntimeHostHealth> pinged = registry->health(host->manifest.host);
    ASSERT_TRUE(pinged.has_value());
    EXPECT_EQ(pinged->lastFailure, clock.now());
    EXPECT_EQ(pinged->lastFailureReason, u"its container engine doesn't answer (" + said + u')');
    const std::optional<QString> line = pinged->statusLine(clock.now(), 300);
    ASSERT_TRUE(line.has_value());
    // Checks the line a person would read, not just the stored fields.
    EXPECT_FALSE(line->contains(u"Healthy")) << line->toStdString();
}

TEST_F(LoopbackHostTest, AHostWithoutNodeIsRegisteredButNotReady)
{
    startHost(false);
    if (!sshd->started())
        GTEST_SKIP() << sshd->problem().toStdString();
    const auto result = quillmar::tests::runWithin(
        registry->verify(QStringLiteral("127.0.0.1"), sshd->user(), sshd->port(), sshd->identityFile()), std::chrono::seconds(60));
    const auto* host = std::get_if<VerifiedRuntimeHost>(&result);
    ASSERT_TRUE(host) << std::get<RuntimeHostVerifyError>(result).message().toStdString();
    EXPECT_FALSE(host->ok);
    ASSERT_FALSE(host->failures.isEmpty());
    // This host has no docker either, but node is named first, and that matters because the first
    // failure is the one shown by detailLine and by the summary.
    EXPECT_TRUE(host->failures.first().contains(u"node"));
    EXPECT_FALSE(host->manifest.hasNode());
    EXPECT_EQ(host->detailLine(), host->failures.first());
    EXPECT_TRUE(registry->workerReadyHosts().isEmpty());
    // Index 0 is this computer, so the only registered host is at index 1.
    EXPECT_EQ(registry->hostSummaries(true)[1].unavailableReason, host->failures.first());
}

// A host an earlier run stored, seen again through a composed runtime: by placement, by what
// the sessions panel offers to move to, and in the phones' snapshot.
class RegistryHubTest : public ::testing::Test, protected quillmar::runtime::tests::HubFixture {};

TEST_F(RegistryHubTest, AStoredHostIsListedForPlacementAndMovesAndTakesTheDiagnosis)
{
    // Written straight to the defaults before the runtime is composed, because the registry reads
    // its list when it is built. No verification runs, so the host counts as ready purely from
    // what was stored.
    VerifiedRuntimeHost stored;
    stored.address = QStringLiteral("127.0.0.1");
    stored.user = QStringLiteral("dev");
    // A port nothing listens on, so the verification at the end is refused at once and does not
    // run into a timeout.
    stored.port = quillmar::tests::LoopbackSshd::freePort();
    stored.identityFile = QStringLiteral("/keys/none");
    stored.manifest.host = QStringLiteral("lab-box");
    stored.manifest.capabilities = {QStringLiteral("terminal"), QStringLiteral("node")};
    stored.ok = true;
    // Set to an empty map rather than left unset, so that the host read back compares equal to
    // this one.
    stored.tools = QMap<QString, HostTool>{};
    defaults->setData(RuntimeHostRegistry::kDefaultsKey.toString(), encodeJson(QList<VerifiedRuntimeHost>{stored}, DateForm::platformDefault));
    RuntimeHostHealth health;
    health.hostID = stored.manifest.host;
    health.lastSeen = clock.now();
    defaults->setData(RuntimeHealthCenter::kDefaultsKey.toString(),
                      encodeJson(QMap<QString, RuntimeHostHealth>{{stored.manifest.host, health}}, DateForm::platformDefault));

    // The runtime's own snapshot sources, which list the registry's hosts to the phones.
    Environment environment = hubEnvironment();
    environment.snapshotSources = nullptr;
    runtime = composeRuntime(std::move(environment));
    const std::shared_ptr<IRuntimeHosts> hosts = runtime->supervision().ports().runtimeHosts.shared();
    // The port hands out the interface, and the cast reaches the concrete registry whose diagnosis
    // hook is checked below.
    auto* registry = dynamic_cast<RuntimeHostRegistry*>(hosts.get());
    ASSERT_NE(registry, nullptr);
    // What the sessions panel's "Move to…" lists, and where a cloud preference is placed.
    EXPECT_EQ(hosts->workerReadyHosts(), QList<VerifiedRuntimeHost>{stored});
    const RuntimePlace place = quillmar::tests::runWithin(runtime->launch().decidePlace(RuntimePreference::cloud()));
    EXPECT_EQ(place.host, stored);
    // The argument false marks only this computer as unable to run a worker. The stored host is
    // still listed as ok.
    const QList<RuntimeHostSummary> summaries = fleet().ports().snapshotSources->hostSummaries(false);
    ASSERT_EQ(summaries.size(), 2);
    EXPECT_EQ(summaries[0].id, QStringLiteral("mac-local"));
    EXPECT_EQ(summaries[1].id, QStringLiteral("lab-box"));
    EXPECT_TRUE(summaries[1].ok);

    // Composing the runtime does not install the hook; the remoteHosts owner does so in
    // giveFailureDiagnosis. Until then refusals carry ssh's own words.
    EXPECT_FALSE(registry->hasDiagnose());
    runtime->startup().owners().remoteHosts->giveFailureDiagnosis();
    EXPECT_TRUE(registry->hasDiagnose());

    // Nothing listens on the host's own port: the sentence and its health name that port.
    const auto refused = quillmar::tests::runWithin(
        registry->verify(stored.address, stored.user, stored.port, stored.identityFile), std::chrono::seconds(60));
    const auto* error = std::get_if<RuntimeHostVerifyError>(&refused);
    ASSERT_NE(error, nullptr);
    const QString port = QString::number(stored.port);
    // The two texts of the diagnosis at work: the full sentence goes to the person in the refusal,
    // and the short one below goes into the health record. Both name the host's own port and not
    // the usual 22.
    EXPECT_EQ(error->message(), u"Couldn't reach that host over SSH. The connection to port " + port
                                    + u" on 127.0.0.1 was refused — the box is reachable but sshd isn’t listening on it.");
    EXPECT_EQ(registry->health(stored.manifest.host)->lastFailureReason, u"port " + port + u" on the box refused the connection");
}
