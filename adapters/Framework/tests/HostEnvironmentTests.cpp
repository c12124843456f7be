#include "adapters/Framework/HostEnvironment.h"

#include "ScriptFolder.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::adapters;
using namespace quillmar::tests;
using namespace std::chrono_literals;

namespace {

class HostEnvironmentTest : public ::testing::Test {
protected:
    // A host environment whose own variables are `own`, with `SHELL` naming a script that
    // runs `body` (none: no `SHELL`).
    HostEnvironment make(Environment own, const std::optional<QByteArray>& body, double timeout = 5.0)
    {
        if (body)
            own.insert(QStringLiteral("SHELL"), scripts.write(QStringLiteral("shell"), *body));
        process::CommandRunnerSettings quick;
        quick.killGrace = 300ms;
        quick.drainGrace = 300ms;
        return HostEnvironment(HostEnvironment::Setup{
            .runner = process::CommandRunner::live(quick),
            .processEnvironment = [own] { return own; },
            .timeout = timeout,
        });
    }

    static Environment env(std::initializer_list<std::pair<QString, QString>> entries)
    {
        Environment out;
        for (const auto& [name, value] : entries)
            out.insert(name, value);
        return out;
    }

    ScriptFolder scripts;
    EnvironmentOverride environment;
};

TEST_F(HostEnvironmentTest, TheShellsVariablesAreReadAndTheProcessesOwnWin)
{
    // A banner without "=", a value holding "=", a line with an empty name, a name given twice.
    HostEnvironment host = make(env({{QStringLiteral("HOME"), QStringLiteral("/own/home")}}),
                                "[ \"$1 $2\" = '-ilc env' ] || exit 3\n"
                                "echo 'Welcome back'\necho 'PATH=/a:/b'\necho 'X=1=2'\necho '=x'\necho\n"
                                "echo 'HOME=/login/home'\necho 'Y=first'\necho 'Y=second'\n");
    const std::optional<Environment> login = runWithin(host.loginShellEnvironment(), kTaskLimit);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->value(QStringLiteral("PATH")), QStringLiteral("/a:/b"));
    EXPECT_EQ(login->value(QStringLiteral("X")), QStringLiteral("1=2"));
    EXPECT_EQ(login->value(QStringLiteral("Y")), QStringLiteral("second"));
    EXPECT_FALSE(login->contains(QString()));

    const Environment current = runWithin(host.current(), kTaskLimit);
    EXPECT_EQ(current.value(QStringLiteral("HOME")), QStringLiteral("/own/home"));
    EXPECT_EQ(current.value(QStringLiteral("X")), QStringLiteral("1=2"));

    // Cached: a changed shell is not run again, and every later reader gets the whole value.
    scripts.write(QStringLiteral("shell"), "echo 'X=changed'\n");
    for (int reader = 0; reader < 3; ++reader)
        EXPECT_EQ(runWithin(host.current(), kTaskLimit), current) << "reader " << reader;
}

TEST_F(HostEnvironmentTest, AFailingMissingOrSilentShellGivesNothing)
{
    const Environment own = env({{QStringLiteral("A"), QStringLiteral("1")}});
    struct Case {
        const char* what;
        std::optional<QByteArray> body;
    };
    const Case cases[] = {
        {"exits 1", QByteArray("echo 'X=1'\nexit 1\n")},
        {"prints no variable", QByteArray("echo hello\n")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        HostEnvironment host = make(own, item.body);
        EXPECT_EQ(runWithin(host.loginShellEnvironment(), kTaskLimit), std::nullopt);
        // This process's own variables alone, its SHELL among them.
        Environment expected = own;
        expected.insert(QStringLiteral("SHELL"), scripts.filePath(QStringLiteral("shell")));
        EXPECT_EQ(runWithin(host.current(), kTaskLimit), expected);
    }
    // Without SHELL the shell is /bin/zsh, which gives nothing where it is not installed; a
    // relative SHELL never runs.
    for (const std::optional<QString>& shell : {std::optional<QString>(), std::optional(QStringLiteral("sh"))}) {
        if (!shell && QFile::exists(QStringLiteral("/bin/zsh")))
            continue;
        Environment withShell = own;
        if (shell)
            withShell.insert(QStringLiteral("SHELL"), *shell);
        HostEnvironment host = make(withShell, std::nullopt);
        EXPECT_EQ(runWithin(host.loginShellEnvironment(), kTaskLimit), std::nullopt);
        EXPECT_EQ(runWithin(host.withLoginShellPath(own), kTaskLimit), own);
    }
}

TEST_F(HostEnvironmentTest, AHangingShellIsStoppedWithItsWholeGroup)
{
    const QByteArray mark = markChildren(environment);
    HostEnvironment host = make({}, "sleep 30 &\necho 'X=1'\nsleep 30\n", 0.5);
    EXPECT_EQ(runWithin(host.loginShellEnvironment(), kTaskLimit), std::nullopt);
    EXPECT_TRUE(processesMarkedWith(mark).isEmpty());
}

TEST_F(HostEnvironmentTest, TheLoginPathIsAppendedOnceEachEntry)
{
    struct Case {
        std::optional<QString> own;
        QString login;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("/usr/bin:/bin"), QStringLiteral("/opt/homebrew/bin:/usr/bin"),
         QStringLiteral("/usr/bin:/bin:/opt/homebrew/bin")},
        {std::nullopt, QStringLiteral("/a::/b:/a"), QStringLiteral("/a:/b")},
        {QStringLiteral("/x:/x:"), QStringLiteral("/y"), QStringLiteral("/x:/y")},
        {QStringLiteral("/keep"), QString(), QStringLiteral("/keep")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.login.toStdString());
        HostEnvironment host = make({}, "echo 'PATH=" + item.login.toUtf8() + "'\necho 'Z=1'\n");
        Environment given = env({{QStringLiteral("OTHER"), QStringLiteral("o")}});
        if (item.own)
            given.insert(QStringLiteral("PATH"), *item.own);
        const Environment out = runWithin(host.withLoginShellPath(given), kTaskLimit);
        EXPECT_EQ(out.value(QStringLiteral("PATH")), item.expected);
        EXPECT_EQ(out.value(QStringLiteral("OTHER")), QStringLiteral("o"));
    }
}

} // namespace
