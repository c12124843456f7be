/*
 * Checks how the peekaboo program is found, how its JSON permission report becomes a Readiness
 * value, and how readiness() chains the two. The tests build real files under a temporary
 * directory and steer the search through a Places value, which holds the command runner used for
 * the lookup, the fixed paths and the home folder. A located program is then run through a Runner,
 * either a supplied one or the built-in one, and its output is judged as readReport judges it.
 * Tests that change PATH or HOME do so through a scoped guard, since the environment is shared by
 * the whole process.
 */
#include "adapters/ComputerUse/PeekabooHost.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::computeruse;
using namespace std::chrono_literals;
using PeekabooHost::Permission;
using PeekabooHost::Readiness;

namespace peekaboo_tests {

// Writes an executable shell script and returns its path.
QString writeScript(const QString& folder, const QString& name, const QByteArray& body)
{
    // Creates the missing parents too, so a nested folder such as home/.local/bin needs no
    // preparation.
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body + "\n");
    // Closing comes before any run: it flushes the text, and Linux refuses to execute a file that
    // is still open for writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A command runner whose `which` prints `output` and exits with `exitCode`.
process::CommandRunner whichPrinting(QString output, qint32 exitCode = 0)
{
    // The arguments are ignored, so the same answer comes back whatever command is asked for. The
    // output and exit code are captured by copy and read without a suspension in the body.
    return process::CommandRunner([output, exitCode](QString, QStringList, double,
                                                     async::CancellationToken) -> QCoro::Task<process::CommandResult> {
        process::CommandResult result;
        result.stdout = output;
        result.exitCode = exitCode;
        co_return result;
    });
}

// Sets an environment variable for the test's span.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<QByteArray> value) : m_name(name), m_old(qgetenv(name))
    {
        // Must be read before the variable is changed below. qgetenv gives an empty array both for
        // an unset variable and for an empty one, so this flag is what lets the destructor tell
        // the two apart.
        m_wasSet = qEnvironmentVariableIsSet(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers here pass string
    // literals.
    const char* m_name;
    QByteArray m_old;
    bool m_wasSet = false;
};

// Two neighbouring flags are easy to swap: permission("Accessibility", true, false) means required
// but not granted.
Permission permission(const char* name, bool required, bool granted, std::optional<const char*> instructions = {})
{
    return {QString::fromUtf8(name), required, granted,
            instructions ? std::optional<QString>(QString::fromUtf8(*instructions)) : std::nullopt};
}

class PeekabooLocateTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no script is written below an
    // invalid root.
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    // Builds the path without creating anything, which is why folder("missing") can stand for a
    // place that does not exist.
    QString folder(const char* name) const { return root.filePath(QString::fromUtf8(name)); }

    // GoogleTest makes a new fixture for each test, so every test starts with an empty directory
    // that is removed with it.
    QTemporaryDir root;
};

TEST_F(PeekabooLocateTest, TheSearchPathComesFirstThenTheFixedPlacesThenHome)
{
    const QString onPath = writeScript(folder("path"), QStringLiteral("peekaboo"), "exit 0");
    const QString brew = writeScript(folder("brew"), QStringLiteral("peekaboo"), "exit 0");
    const QString local = writeScript(folder("home/.local/bin"), QStringLiteral("peekaboo"), "exit 0");

    PeekabooHost::Places places;
    // The first entry does not exist, so finding brew later also shows that a missing candidate is
    // skipped instead of ending the search.
    places.fixed = {folder("missing") + u"/peekaboo", brew};
    {
        ScopedVariable path("PATH", (folder("path") + u":/usr/bin:/bin").toUtf8());
        EXPECT_EQ(tests::runWithin(PeekabooHost::whichPath(QStringLiteral("peekaboo"))), onPath);
        EXPECT_EQ(tests::runWithin(PeekabooHost::locate(places)), onPath);
    }
    // The guard in the block above has already restored PATH. From here on the test expects no
    // peekaboo in /usr/bin or /bin of the machine it runs on.
    ScopedVariable path("PATH", QByteArray("/usr/bin:/bin"));
    EXPECT_EQ(tests::runWithin(PeekabooHost::whichPath(QStringLiteral("peekaboo"))), std::nullopt);
    EXPECT_EQ(tests::runWithin(PeekabooHost::locate(places)), brew);

    // Home is tried last, and only when it is known.
    places.fixed = {folder("missing") + u"/peekaboo"};
    // The script below home already exists at this point, so an empty result shows that it is not
    // considered while places.home is unset.
    EXPECT_EQ(tests::runWithin(PeekabooHost::locate(places)), std::nullopt);
    places.home = folder("home");
    EXPECT_EQ(tests::runWithin(PeekabooHost::locate(places)), local);
    {
        // standard() has to read HOME at the time of the call, as its result is expected to follow
        // the two guards.
        ScopedVariable home("HOME", std::nullopt);
        EXPECT_EQ(PeekabooHost::Places::standard().home, std::nullopt);
    }
    ScopedVariable home("HOME", folder("home").toUtf8());
    EXPECT_EQ(PeekabooHost::Places::standard().home, folder("home"));
}

TEST_F(PeekabooLocateTest, TheLookupIsTrimmedAndOnlyAnExecutableFileCounts)
{
    const QString tool = writeScript(folder("bin"), QStringLiteral("peekaboo"), "exit 0");
    // Created without an execute permission, unlike the files from writeScript.
    QFile plain(folder("bin") + u"/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    PeekabooHost::Places places;
    places.fixed = {};
    places.commands = whichPrinting(u"  " + tool + u"\n\n");
    EXPECT_EQ(tests::runWithin(PeekabooHost::locate(places)), tool);

    // The output names a real executable, yet exit code 1 makes the lookup count as having found
    // nothing.
    places.commands = whichPrinting(tool + u'\n', 1);
    EXPECT_EQ(tests::runWithin(PeekabooHost::locate(places)), std::nullopt);
    places.commands = whichPrinting(QStringLiteral(" \n"));
    EXPECT_EQ(tests::runWithin(PeekabooHost::locate(places)), std::nullopt);
    places.commands = whichPrinting(plain.fileName() + u'\n');
    // The folder exists and has execute bits of its own, so testing for those alone would accept
    // it; the candidate must also be a regular file.
    places.fixed = {folder("bin"), plain.fileName()};
    EXPECT_EQ(tests::runWithin(PeekabooHost::locate(places)), std::nullopt);
}

TEST(PeekabooReport, ReportsReadAsTheirVerdict)
{
    struct Case {
        const char* what;
        QByteArray report;
        Readiness expected;
    };
    // Carries the instructions because the reports expected to equal it contain a
    // grantInstructions text.
    const Permission screen = permission("Screen Recording", true, false, "Open System Settings");
    // A missing or wrongly typed flag falls back to required and not granted, so "isRequired":
    // "no" with "isGranted": 1 still counts as missing. Nameless entries are dropped beside named
    // ones, but a list with nothing else is unreadable, and one element that is no object spoils
    // the whole report.
    const std::vector<Case> cases{
        {"an empty list", R"({"permissions": []})", Readiness::unreadable()},
        {"only a nameless entry", R"({"permissions": [{"isRequired": true, "isGranted": false}]})",
         Readiness::unreadable()},
        {"an empty name", R"({"permissions": [{"name": "", "isGranted": false}]})", Readiness::unreadable()},
        {"not JSON", "Error: not allowed", Readiness::unreadable()},
        {"nothing", "", Readiness::unreadable()},
        {"an array", R"([{"name": "Accessibility"}])", Readiness::unreadable()},
        {"no permissions member", R"({"data": {"other": []}})", Readiness::unreadable()},
        {"permissions not a list", R"({"permissions": {"name": "Accessibility"}})", Readiness::unreadable()},
        {"an element that is no object", R"({"permissions": [{"name": "Accessibility"}, 3]})",
         Readiness::unreadable()},
        {"flags missing: required and not granted", R"({"permissions": [{"name": "Accessibility"}]})",
         Readiness::missingPermissions({permission("Accessibility", true, false)})},
        {"flags of the wrong type take their defaults",
         R"({"permissions": [{"name": "Accessibility", "isRequired": "no", "isGranted": 1, "grantInstructions": 7}]})",
         Readiness::missingPermissions({permission("Accessibility", true, false)})},
        {"not required and not granted", R"({"permissions": [{"name": "Accessibility", "isRequired": false,
                                                             "isGranted": false}]})",
         Readiness::ready()},
        {"granted", R"({"permissions": [{"name": "Accessibility", "isGranted": true}]})" "\n", Readiness::ready()},
        {"wrapped in data",
         R"({"success": true, "data": {"permissions": [{"name": "Screen Recording", "isRequired": true,
              "isGranted": false, "grantInstructions": "Open System Settings"}, {"name": "Accessibility",
              "isGranted": true}, {"isGranted": false}]}})",
         Readiness::missingPermissions({screen})},
        {"unwrapped alike",
         R"({"permissions": [{"name": "Screen Recording", "isRequired": true, "isGranted": false,
              "grantInstructions": "Open System Settings"}, {"name": "Accessibility", "isGranted": true}]})",
         Readiness::missingPermissions({screen})},
        {"data that is no object is passed over",
         R"({"data": "x", "permissions": [{"name": "Accessibility", "isGranted": true}]})", Readiness::ready()},
        {"report order kept",
         R"({"permissions": [{"name": "Screen Recording"}, {"name": "Accessibility"}]})",
         Readiness::missingPermissions({permission("Screen Recording", true, false), permission("Accessibility", true, false)})},
    };
    for (const Case& c : cases) {
        // Adds the case's description to a failure message, as all cases share one expectation.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PeekabooHost::readReport(c.report), c.expected);
    }
}

TEST(PeekabooReport, MessagesNameTheMissingPermissionsSorted)
{
    EXPECT_EQ(Readiness::notInstalled().message(),
              QStringLiteral("Peekaboo isn't installed \u2014 computer use needs the peekaboo screen-control program, which is made for macOS"));
    EXPECT_EQ(Readiness::ready().message(), QStringLiteral("Ready"));
    EXPECT_EQ(Readiness::unreadable().message(), QStringLiteral("Peekaboo is installed but didn't report its permissions"));
    // The permissions are given in the opposite order to the message: sorting belongs to the
    // message, while readReport keeps the report's order.
    EXPECT_EQ(Readiness::missingPermissions({permission("Screen Recording", true, false),
                                             permission("Accessibility", true, false)})
                  .message(),
              QStringLiteral("Needs Accessibility and Screen Recording in System Settings \u203A Privacy & Security"));
    EXPECT_EQ(Readiness::missingPermissions({permission("Screen Recording", true, false)}).message(),
              QStringLiteral("Needs Screen Recording in System Settings \u203A Privacy & Security"));
    // The sort is case-sensitive, with capitals before small letters: Bluetooth, Zoom, automation.
    // Three names are joined by "and" twice, without commas.
    EXPECT_EQ(Readiness::missingPermissions({permission("automation", true, false), permission("Zoom", true, false),
                                             permission("Bluetooth", true, false)})
                  .message(),
              QStringLiteral("Needs Bluetooth and Zoom and automation in System Settings \u203A Privacy & Security"));

    for (const Readiness& readiness : {Readiness::notInstalled(), Readiness::unreadable(),
                                       Readiness::missingPermissions({permission("Accessibility", true, false)})})
        EXPECT_FALSE(readiness.isReady());
    EXPECT_TRUE(Readiness::ready().isReady());
}

class PeekabooReadinessTest : public PeekabooLocateTest {
protected:
    PeekabooHost::Places placesWith(const QString& tool) const
    {
        PeekabooHost::Places places;
        // A failing lookup leaves the given tool as the only candidate, so a peekaboo installed on
        // the machine cannot affect the result.
        places.commands = whichPrinting({}, 1);
        places.fixed = {tool};
        return places;
    }
};

TEST_F(PeekabooReadinessTest, ASuppliedRunnerDecides)
{
    const QString tool = writeScript(folder("bin"), QStringLiteral("peekaboo"), "exit 0");
    // The runners hold this list by reference, so it is declared before them and gathers the calls
    // of all of them.
    QList<std::pair<QString, QStringList>> calls;
    const auto runnerGiving = [&calls](std::optional<PeekabooHost::RunOutput> output) -> PeekabooHost::Runner {
        return [&calls, output](QString executable,
                                QStringList arguments) -> QCoro::Task<std::optional<PeekabooHost::RunOutput>> {
            calls.append({executable, arguments});
            co_return output;
        };
    };

    // The program was found but the runner gave no output, which reads as unreadable, not as
    // notInstalled.
    EXPECT_EQ(tests::runWithin(PeekabooHost::readiness(runnerGiving(std::nullopt), placesWith(tool))),
              Readiness::unreadable());
    const QByteArray report = R"({"permissions": [{"name": "Accessibility", "isGranted": false}]})";
    // Exit code 1 does not discard the report; its content decides.
    EXPECT_EQ(tests::runWithin(PeekabooHost::readiness(runnerGiving(PeekabooHost::RunOutput{1, report}),
                                                       placesWith(tool))),
              Readiness::missingPermissions({permission("Accessibility", true, false)}));
    // Fatal on purpose, because the next lines index the second call.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].first, tool);
    EXPECT_EQ(calls[1].second, (QStringList{QStringLiteral("permissions"), QStringLiteral("--json")}));

    EXPECT_EQ(tests::runWithin(PeekabooHost::readiness(runnerGiving(PeekabooHost::RunOutput{0, report}),
                                                       placesWith(folder("none") + u"/peekaboo"))),
              Readiness::notInstalled());
    // Still two calls: when no program is located, the runner is not invoked.
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(PeekabooReadinessTest, TheBuiltInRunnerReadsTheProgramAndBoundsIt)
{
    // Checks its own arguments and exits with 3, printing nothing, if they differ. It ends with
    // exit code 1 after printing, so the built-in runner too must keep the output of a failing
    // program.
    const QString reporting = writeScript(
        folder("reporting"), QStringLiteral("peekaboo"),
        R"(test "$1 $2" = "permissions --json" || exit 3
printf '%s\n' '{"data":{"permissions":[{"name":"Screen Recording","isGranted":false},{"name":"Accessibility","isGranted":true}]}}'
exit 1)");
    // An empty Runner selects the built-in one.
    EXPECT_EQ(tests::runWithin(PeekabooHost::readiness({}, placesWith(reporting)), 30s),
              Readiness::missingPermissions({permission("Screen Recording", true, false)}));

    // The text goes to standard error, so standard output stays empty although the script
    // succeeds.
    const QString silent = writeScript(folder("silent"), QStringLiteral("peekaboo"), "echo 'no permissions here' >&2");
    EXPECT_EQ(tests::runWithin(PeekabooHost::readiness({}, placesWith(silent)), 30s), Readiness::unreadable());

    // With exec, sleep replaces the shell, so ending the process ends the sleep itself and leaves
    // no child holding the output open.
    const QString hanging = writeScript(folder("hanging"), QStringLiteral("peekaboo"), "exec sleep 60");
    process::CommandRunnerSettings quick;
    quick.killGrace = 200ms;
    quick.drainGrace = 200ms;
    const PeekabooHost::Runner bounded = PeekabooHost::commandRunner(process::CommandRunner::live(quick), 0.3);
    // The script would run for 60 s but the wait allows 20 s, so this passes only if the runner
    // gives up by its own limit.
    EXPECT_EQ(tests::runWithin(PeekabooHost::readiness(bounded, placesWith(hanging)), 20s), Readiness::unreadable());

    // A program that cannot be started gives no output at all, the same value that readiness()
    // turned into unreadable for the supplied runner.
    EXPECT_EQ(tests::runWithin(bounded(folder("none") + u"/peekaboo", {}), 10s), std::nullopt);
}

} // namespace peekaboo_tests
