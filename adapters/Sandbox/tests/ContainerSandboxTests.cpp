/*
 * Drives ContainerSandbox against a scripted engine that hands back prepared results and records
 * its calls, so the command lines for making, confining, restarting and removing boxes are checked
 * without a container engine. The fixture gives each test its own TMPDIR, so leftover env files
 * and gate folders can be listed afterwards. Order matters in most confinement tests: a detached
 * box held to host ports waits at its gate, its network namespace receives the packet rules, and
 * only then does the gate open. The last tests hand engine output straight to the error, state and
 * list parsers and compare the command tables.
 */
#include "adapters/Sandbox/ContainerSandbox.h"

#include "adapters/Sandbox/tests/ScriptedEngine.h"
#include "models/Foundation/Paths.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::sandbox;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using process::CommandResult;
using process::CommandRunner;

namespace sandbox_tests {

using namespace quillmar::tests;

// The state is the plain word the parsers settle on, such as "running" for a container the engine
// lists as "Up 5 minutes", not the engine's own text.
ContainerListEntry entry(const char* name, const char* state)
{
    return {QString::fromUtf8(name), QString::fromUtf8(state)};
}

// Gives the test a temporary folder of its own, so env files of other tests never mix in.
class ContainerSandboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // Read before the variable is overwritten. It stays null when TMPDIR was not set, which
        // tells TearDown to remove the variable instead of leaving an empty one.
        m_savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
    }
    void TearDown() override
    {
        if (m_savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTmp);
    }

    // Hidden and system entries are listed too, so that a leftover FIFO or broken link would count
    // and not only regular files.
    static QStringList envFiles()
    {
        return QDir(ContainerSandbox::envFileFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // The gates' folders left in the private folder.
    static QStringList gates()
    {
        return QDir(ContainerSandbox::envFileFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // The program's path stays /usr/bin/docker whichever table is passed: the tests choose the
    // table directly instead of having forEngine derive it from the path.
    static ContainerSandbox sandbox(const ScriptedEngine& engine, ContainerCommands table = ContainerCommands::docker())
    {
        return ContainerSandbox(QStringLiteral("/usr/bin/docker"), engine.runner(), std::move(table));
    }

    QTemporaryDir m_tmp;
    QByteArray m_savedTmp;
};

// Fills in limits, mounts, environment, entrypoint and command together, so one comparison pins
// their order relative to each other. Labels, network and ports keep their defaults here and are
// covered by tests of their own.
ContainerRunSpec fullSpec()
{
    ContainerRunSpec spec;
    spec.image = QStringLiteral("quillmar/agent:1");
    spec.name = QStringLiteral("worker-1");
    spec.environment = {{QStringLiteral("A"), QStringLiteral("1")}};
    spec.cpus = 2;
    spec.memory = QStringLiteral("2g");
    spec.command = {QStringLiteral("serve"), QStringLiteral("--port=1")};
    spec.detached = true;
    spec.mounts = {QStringLiteral("/h:/p")};
    spec.readOnlyMounts = {QStringLiteral("/h2:/p2")};
    spec.entrypoint = QStringLiteral("/bin/sh");
    return spec;
}

TEST_F(ContainerSandboxTest, RunVectorsFollowTheTableForBothEngines)
{
    for (const ContainerCommands& table : {ContainerCommands::appleContainer(), ContainerCommands::docker()}) {
        // The id comes back with a line feed, as engines print it, and the result expected below
        // has lost it.
        ScriptedEngine engine({ok(QStringLiteral("abc123\n"))});
        EXPECT_EQ(awaitTask(sandbox(engine, table).run(fullSpec())), QStringLiteral("abc123"));
        ASSERT_EQ(engine.calls().size(), 1);
        const QStringList arguments = engine.calls()[0].arguments;
        // This process's own limits, on the engines that take them.
        const QStringList limits = ContainerSandbox::ulimitArguments(table, BoxLimits::ofThisProcess());
        // An empty flag in the table means the engine takes no such limits, and then no limit
        // words may be produced at all.
        EXPECT_EQ(limits.isEmpty(), table.ulimitFlag.isEmpty());
        const qsizetype privileges = table.privilegeFlags.size();
        // The fixed words number nineteen: 13 before the env file's path, the path itself, and 5
        // after it ("--entrypoint", its value, the image, "serve", "--port=1"). The index 13 used
        // next rests on this count, so a new flag changes both numbers.
        ASSERT_EQ(arguments.size(), 19 + limits.size() + privileges);
        const QString envFile = arguments[13 + limits.size() + privileges];
        EXPECT_EQ(QFileInfo(envFile).absolutePath(), ContainerSandbox::envFileFolder());
        EXPECT_TRUE(QFileInfo(envFile).fileName().startsWith(QStringLiteral("env-")));
        // Every option has to stand before the image, because the engine hands whatever follows
        // the image to the box as its own arguments.
        EXPECT_EQ(arguments,
                  words({"run", "--detach", "--name", "worker-1"}) + table.privilegeFlags
                      + words({"--cpus", "2", "--memory", "2g"}) + limits
                      + words({"-v", "/h:/p", "--mount", "type=bind,source=/h2,target=/p2,readonly", "--env-file"})
                      + QStringList{envFile} + words({"--entrypoint", "/bin/sh", "quillmar/agent:1", "serve", "--port=1"}));
        // A run may take 120 seconds, four times the 30 given to an operation such as a removal.
        EXPECT_EQ(engine.calls()[0].timeout, 120);
    }

    // Only an image and a name are set, so whatever else appears comes from the table: the
    // confinement flags for Docker and Podman, nothing for Apple Container. The empty BoxLimits
    // keeps this machine's limits out of the comparison.
    ContainerRunSpec bare;
    bare.image = QStringLiteral("img");
    bare.name = QStringLiteral("n");
    // Every capability dropped, the few the entries need added back, none to be gained.
    const QStringList confined = words({"--cap-drop", "ALL", "--cap-add", "CHOWN", "--cap-add", "DAC_OVERRIDE",
                                        "--cap-add", "FOWNER", "--cap-add", "FSETID", "--cap-add", "SETUID",
                                        "--cap-add", "SETGID", "--security-opt", "no-new-privileges"});
    for (const ContainerCommands& table : {ContainerCommands::docker(), ContainerCommands::podman()})
        EXPECT_EQ(ContainerSandbox::runArguments(table, bare, std::nullopt, BoxLimits{}),
                  words({"run", "--name", "n"}) + confined + words({"img"}));
    EXPECT_EQ(ContainerSandbox::runArguments(ContainerCommands::appleContainer(), bare, std::nullopt, BoxLimits{}),
              words({"run", "--name", "n", "img"}));
}

// Every road that makes a box passes the table's privileges in the box's making (its run or
// create), whatever else the road does before and after: a run on the engine's network or on
// none, Podman's gated box and its box made to be started attached, Docker's box confined
// before it joins the bridge, a terminal's box and an image build's network holder. A gated
// box also runs no healthcheck of its image while it waits at its gate.
TEST_F(ContainerSandboxTest, EveryRoadThatMakesABoxDropsItsCapabilities)
{
    // Chooses which method makes the box: run(), prepareTerminal() or prepareBuildNamespace().
    enum class Road { run, terminal, holder };
    const struct {
        const char* name;
        ContainerCommands table;
        Road road;
        ContainerNetwork network;
        bool detached;
        QList<std::optional<CommandResult>> answers;
        const char* verb;
    } rows[] = {
        {"a run on the engine's network", ContainerCommands::docker(), Road::run, ContainerNetwork::engineDefault, true,
         {ok()}, "run"},
        {"a run with no network", ContainerCommands::podman(), Road::run, ContainerNetwork::none, false, {ok()}, "run"},
        {"a gated box", ContainerCommands::podman(), Road::run, ContainerNetwork::box, true, {ok()}, "run"},
        {"a box started attached", ContainerCommands::podman(), Road::run, ContainerNetwork::box, false, {ok()}, "create"},
        {"a docker box", ContainerCommands::docker(), Road::run, ContainerNetwork::box, true,
         {ok(), ok(), ok(u"4242"_s), ok(u"172.17.0.1"_s), ok()}, "create"},
        {"a terminal's box", ContainerCommands::podman(), Road::terminal, ContainerNetwork::box, false, {ok()}, "create"},
        {"a build's network holder", ContainerCommands::podman(), Road::holder, ContainerNetwork::box, false,
         {ok(), ok(), ok(), ok(), ok(u"4242"_s)}, "create"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedEngine engine(row.answers);
        // Lets the scripted box count as having reached its gate; without that a gated run gives
        // up and removes the box.
        engine.setWaitsAtGate(true);
        ContainerRunSpec spec;
        spec.image = u"img"_s;
        spec.name = u"box-1"_s;
        spec.command = {u"serve"_s};
        spec.detached = row.detached;
        spec.network = row.network;
        // Naming host ports is what asks for confinement. The network "box" alone gives the host
        // alias and a published port, but no rules.
        if (row.network == ContainerNetwork::box)
            spec.hostPorts = QList<quint16>{7001};
        const ContainerSandbox boxes = sandbox(engine, row.table);
        // An exception is recorded as a failure and does not leave the test, so the call made
        // before it is still examined.
        try {
            if (row.road == Road::run)
                (void)awaitTask(boxes.run(spec));
            else if (row.road == Road::terminal)
                (void)awaitTask(boxes.prepareTerminal(spec));
            else
                (void)awaitTask(boxes.prepareBuildNamespace(spec));
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        ASSERT_FALSE(engine.calls().isEmpty());
        const QStringList made = engine.calls()[0].arguments;
        EXPECT_EQ(made.value(0), QLatin1String(row.verb));
        const qsizetype name = made.indexOf(u"--name"_s);
        ASSERT_GE(name, 0);
        // Skips "--name" and its value and expects the privilege flags right behind them.
        EXPECT_EQ(made.mid(name + 2, row.table.privilegeFlags.size()), row.table.privilegeFlags) << made.join(u' ').toStdString();
        // Compares two presences: the healthcheck is switched off exactly when the engine's init
        // is replaced, neither without the other.
        EXPECT_EQ(made.contains(u"--no-healthcheck"_s), made.contains(u"--init-path"_s));
        if (row.network == ContainerNetwork::none) {
            EXPECT_EQ(made.mid(made.indexOf(u"--network"_s), 2), words({"--network", "none"}));
        }
    }
    // An engine that cannot run a box without a network runs nothing rather than give it its own.
    ScriptedEngine apple({ok()});
    ContainerRunSpec offline;
    offline.image = u"img"_s;
    offline.name = u"box-1"_s;
    offline.network = ContainerNetwork::none;
    // The refusal has to come as an exception before the engine is asked anything; the prepared
    // success would otherwise let the run pass.
    EXPECT_THROW((void)awaitTask(sandbox(apple, ContainerCommands::appleContainer()).run(offline)), ContainerError);
    EXPECT_TRUE(apple.calls().isEmpty());
}

// A box is started within this process's own limits: each hard value no more than this
// process's hard value and the kernel's ceiling, each soft value no more than its hard one, so
// that an engine's defaults (Podman's 1048576 as root) never ask for more than may be given.
TEST_F(ContainerSandboxTest, ABoxRunsWithinThisProcesssOwnLimits)
{
    // An empty value stands for "unlimited" in a soft or hard limit and for "not known" in a
    // ceiling.
    const std::optional<quint64> none;
    // Each limit lists soft, hard and ceiling. For {20000, 2000000, 1048576} the hard value is cut
    // to the ceiling 1048576 and the soft value stays at 20000. For {8192, 1024, none} the soft
    // value drops to the hard one, giving 1024:1024. With neither a hard value nor a ceiling there
    // is no number to pass, so the last case has no "nofile" words.
    const struct {
        const char* what;
        BoxLimit openFiles;
        BoxLimit processes;
        QStringList expected;
    } cases[] = {
        {"low hard limits", {1024, 4096, 1048576}, {512, 2000, 32768},
         words({"--ulimit", "nofile=1024:4096", "--ulimit", "nproc=512:2000"})},
        {"hard limits above the kernel's ceilings", {20000, 2000000, 1048576}, {96332, 96332, 32768},
         words({"--ulimit", "nofile=20000:1048576", "--ulimit", "nproc=32768:32768"})},
        {"unlimited hard limits", {none, none, 1048576}, {none, none, 32768},
         words({"--ulimit", "nofile=1048576:1048576", "--ulimit", "nproc=32768:32768"})},
        {"a soft limit above its hard one", {8192, 1024, none}, {none, 100, none},
         words({"--ulimit", "nofile=1024:1024", "--ulimit", "nproc=100:100"})},
        {"unlimited with no ceiling read", {none, none, none}, {10, 20, none}, words({"--ulimit", "nproc=10:20"})},
    };
    for (const auto& c : cases) {
        const BoxLimits limits{c.openFiles, c.processes};
        EXPECT_EQ(ContainerSandbox::ulimitArguments(ContainerCommands::podman(), limits), c.expected) << c.what;
        EXPECT_EQ(ContainerSandbox::ulimitArguments(ContainerCommands::docker(), limits), c.expected) << c.what;
        // Apple Container's table takes no limits, so the same numbers produce no words at all.
        EXPECT_EQ(ContainerSandbox::ulimitArguments(ContainerCommands::appleContainer(), limits), QStringList()) << c.what;
    }
    ContainerRunSpec spec;
    spec.image = u"img"_s;
    spec.name = u"n"_s;
    spec.memory = u"2g"_s;
    // Six different numbers make a mix-up visible: files must give 1:2 and processes 4:5, with the
    // ceilings 3 and 6 cutting nothing. The limit words come after the memory option and before
    // the image.
    EXPECT_EQ(ContainerSandbox::runArguments(ContainerCommands::podman(), spec, std::nullopt, BoxLimits{{1, 2, 3}, {4, 5, 6}}),
              words({"run", "--name", "n"}) + ContainerCommands::podman().privilegeFlags
                  + words({"--memory", "2g", "--ulimit", "nofile=1:2", "--ulimit", "nproc=4:5", "img"}));

    // This process's own: what getrlimit says, with the kernel's ceilings.
    struct rlimit files {};
    // The expected values are read from the system and not written down, because they differ from
    // machine to machine.
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const BoxLimits own = BoxLimits::ofThisProcess();
    // RLIM_INFINITY is a huge number in its raw form, so it has to be turned into an empty value;
    // passed on as a number it would be taken for a real limit.
    EXPECT_EQ(own.openFiles.hard, files.rlim_max == RLIM_INFINITY ? none : std::optional(quint64(files.rlim_max)));
    EXPECT_EQ(own.openFiles.soft, files.rlim_cur == RLIM_INFINITY ? none : std::optional(quint64(files.rlim_cur)));
    // Both ceilings must have been read. Without them an unlimited process would yield no limit
    // words for its boxes.
    EXPECT_TRUE(own.openFiles.ceiling && own.processes.ceiling);
}

// An engine that cannot make or start a box says so as the start's failure, whatever step it
// fails at (the run, the creation, Podman's initialisation that sets the box's limits, the
// start); a box whose network cannot be confined is named for that; a run that waits for its
// command reports the command's failure.
TEST_F(ContainerSandboxTest, AnEngineThatCannotStartTheBoxIsNotBlamedOnItsNetwork)
{
    const QString rlimit = u"Error: runc: runc create failed: unable to start container process: error during container "
                           u"init: error setting rlimits for ready process: error setting rlimit type 7: operation not "
                           u"permitted: OCI permission denied"_s;
    // The engine's leading "Error: " is dropped and the text put behind a sentence of its own, so
    // the message does not announce an error twice.
    const QString said = u"The container could not start: runc: runc create failed: unable to start container process: "
                         u"error during container init: error setting rlimits for ready process: error setting rlimit "
                         u"type 7: operation not permitted: OCI permission denied"_s;
    // After a confined Podman run fails, the engine is asked which process id file the box of that
    // name has. The run's own path, written here as "$pidfile", shows that this run made the box,
    // and it is removed. "/elsewhere/pid" shows a box that was there before under the same name,
    // and removing that one would destroy somebody else's container.
    const struct {
        const char* what;
        ContainerCommands table;
        bool detached;
        bool confined;
        QList<std::optional<CommandResult>> answers;
        ContainerErrorCode code;
        QString message;
        // A box of the name that the run did not make stays.
        bool leftAlone = false;
    } cases[] = {
        // The box the run made (its creation named this run's process id file) is removed.
        {"podman run", ContainerCommands::podman(), true, true, {failed(rlimit), ok(u"$pidfile"_s), ok()},
         ContainerErrorCode::startRefused, said},
        {"podman run, the name in use", ContainerCommands::podman(), true, true,
         {failed(u"Error: name is in use"_s), ok(u"/elsewhere/pid\n"_s)}, ContainerErrorCode::startRefused,
         u"The container could not start: name is in use"_s, true},
        {"podman attached run's init", ContainerCommands::podman(), false, true, {ok(), failed(rlimit), ok()},
         ContainerErrorCode::startRefused, said},
        {"docker start", ContainerCommands::docker(), true, true, {ok(), failed(rlimit), ok()},
         ContainerErrorCode::startRefused, said},
        {"detached run", ContainerCommands::podman(), true, false, {failed(rlimit)}, ContainerErrorCode::startRefused,
         said},
        {"detached run, nothing said", ContainerCommands::docker(), true, false, {failed(QString())},
         ContainerErrorCode::startRefused, u"The container could not start."_s},
        {"a run that waits", ContainerCommands::docker(), false, false, {failed(u"Error: boom"_s)},
         ContainerErrorCode::commandFailed, u"container run failed: boom"_s},
        {"the rules refused", ContainerCommands::podman(), true, true,
         {ok(), failed(u"iptables-restore v1.8.9 (nf_tables): Could not fetch rule set generation id: "
                             u"Permission denied (you must be root)\n"_s),
          ok()},
         ContainerErrorCode::commandFailed,
         u"container run failed: the box network could not be confined: the iptables rules were refused: "
         u"iptables-restore v1.8.9 (nf_tables): Could not fetch rule set generation id: Permission denied (you must "
         u"be root)"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedEngine engine(c.answers);
        ContainerRunSpec spec;
        spec.image = u"img"_s;
        spec.name = u"box-1"_s;
        spec.detached = c.detached;
        // Every case asks for the box network, but only the confined ones name host ports. That is
        // why "detached run" and "a run that waits" script a single answer.
        spec.network = ContainerNetwork::box;
        if (c.confined)
            spec.hostPorts = QList<quint16>{7001};
        try {
            (void)awaitTask(sandbox(engine, c.table).run(spec));
            ADD_FAILURE() << "the run succeeded";
        } catch (const ContainerError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.message(), c.message);
            // A refused start must not speak of confinement, or the reader would look for the
            // cause in the network.
            EXPECT_FALSE(error.message().contains(u"confined"_s) && c.code == ContainerErrorCode::startRefused);
        }
        // A box made before the failure is not left behind.
        if (c.confined && engine.calls().size() > 1) {
            // The removal has to be the last call exactly when the box is this run's own. In the
            // case of the name already in use, the last call is the question about the process id
            // file. Cases with a single call are passed over, having no box to clean up.
            EXPECT_EQ(engine.calls().last().arguments == words({"rm", "--force", "box-1"}), !c.leftAlone);
        }
        // Its gate never opened.
        EXPECT_TRUE(engine.gateText().isEmpty());
    }
}

TEST_F(ContainerSandboxTest, LabelsAndTheBoxNetworkFollowTheTable)
{
    ContainerRunSpec spec;
    spec.image = QStringLiteral("img");
    spec.name = QStringLiteral("n");
    // Given with the owner first but expected with the kind first: labels are written in the order
    // of their keys, so the same labels always give the same command line.
    spec.labels = {{QStringLiteral("io.quillmar.owner"), QStringLiteral("D1")},
                   {QStringLiteral("io.quillmar.kind"), QStringLiteral("worker")}};
    spec.network = ContainerNetwork::box;
    spec.loopbackPorts = {5173, 8080};
    const QStringList labels = words({"--label", "io.quillmar.kind=worker", "--label", "io.quillmar.owner=D1"});
    const struct {
        const char* engine;
        ContainerCommands table;
        QStringList network;
        QStringList published;
    } cases[] = {
        {"podman", ContainerCommands::podman(),
         words({"--network", "slirp4netns:allow_host_loopback=true,enable_ipv6=false,outbound_addr=127.0.0.1", "--dns", "none",
                "--add-host", "host.docker.internal:10.0.2.2"}),
         words({"--publish", "127.0.0.1::5173", "--publish", "127.0.0.1::8080"})},
        {"docker", ContainerCommands::docker(), words({"--add-host", "host.docker.internal:host-gateway"}),
         words({"--publish", "127.0.0.1::5173", "--publish", "127.0.0.1::8080"})},
        {"apple", ContainerCommands::appleContainer(), {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContainerSandbox::runArguments(c.table, spec, std::nullopt, BoxLimits{}),
                  words({"run", "--name", "n"}) + c.table.privilegeFlags + labels + c.network + c.published + words({"img"}))
            << c.engine;
    }
    spec.loopbackPorts.clear();
    // With the engine's default network and no ports, the network and publishing words go and the
    // labels stay, so labels do not depend on the network chosen.
    spec.network = ContainerNetwork::engineDefault;
    EXPECT_EQ(ContainerSandbox::runArguments(ContainerCommands::podman(), spec, std::nullopt, BoxLimits{}),
              words({"run", "--name", "n"}) + ContainerCommands::podman().privilegeFlags + labels + words({"img"}));

    // The Podman table is the one a Docker-family engine driven by a program named "podman" gets.
    EXPECT_EQ(ContainerCommands::forEngine(ContainerEngine::docker, QStringLiteral("/usr/bin/podman")).boxNetworkFlags,
              ContainerCommands::podman().boxNetworkFlags);
    // Only a file named exactly "podman" selects Podman's table. A folder of that name,
    // "podman-remote" and "podmanx" all get Docker's.
    for (const char* program : {"/usr/bin/docker", "/opt/podman/bin/podman-remote", "/usr/bin/podmanx"}) {
        EXPECT_EQ(ContainerCommands::forEngine(ContainerEngine::docker, QString::fromUtf8(program)).boxNetworkFlags,
                  ContainerCommands::docker().boxNetworkFlags)
            << program;
    }
}

// A box held to its ports is run with its command behind its gate, given its rules in its
// network namespace, and only then is the gate opened. Each family's rules go in with one
// restore, all or none; the rule the namespace refuses is named, the box is removed, and its
// gate never opens.
TEST_F(ContainerSandboxTest, ARuleThatCannotBeSetRemovesTheBoxAndIsNamed)
{
    ScriptedEngine engine({ok(),
                           failed(u"iptables-restore v1.8.9 (nf_tables): RULE_APPEND failed (No such file or directory): "
                                  u"rule in chain OUTPUT\nError occurred at line: 4\nTry `iptables-restore -h' or "
                                  u"'iptables-restore --help' for more information.\n"_s),
                           ok()});
    ContainerRunSpec spec;
    spec.image = u"img"_s;
    spec.name = u"box-1"_s;
    spec.detached = true;
    spec.network = ContainerNetwork::box;
    spec.hostPorts = QList<quint16>{7001, 7002};
    try {
        (void)awaitTask(sandbox(engine, ContainerCommands::podman()).run(spec));
        ADD_FAILURE() << "an unconfined box was started";
    } catch (const ContainerError& error) {
        // The message ends with the engine's own first line. Its line number and its hint about
        // --help are left out, as the rule is quoted instead.
        EXPECT_TRUE(QString::fromUtf8(error.what())
                        .endsWith(u"the rule \"iptables -A OUTPUT -d 10.0.2.2 -p tcp --dport 7001 -j ACCEPT\" was "
                                  u"refused: iptables-restore v1.8.9 (nf_tables): RULE_APPEND failed (No such file or "
                                  u"directory): rule in chain OUTPUT"_s))
            << error.what();
    }
    const QList<Call>& calls = engine.calls();
    // The run, one restore for each address family, and the removal.
    ASSERT_EQ(calls.size(), 4);
    // The box's process is read from the file its run names, in the private folder.
    const QStringList created = calls[0].arguments;
    EXPECT_EQ(created.first(), u"run"_s);
    const qsizetype pidFile = created.indexOf(u"--pidfile"_s);
    ASSERT_GE(pidFile, 0);
    EXPECT_EQ(QFileInfo(created.value(pidFile + 1)).path(), ContainerSandbox::envFileFolder());
    // Set from outside the box: as root through nsenter, rootless through the engine's user
    // namespace.
    const QStringList restore = calls[1].arguments;
    if (::geteuid() == 0) {
        EXPECT_TRUE(calls[1].program.endsWith(u"/nsenter"_s)) << calls[1].program.toStdString();
    } else {
        EXPECT_EQ(restore.mid(0, 1), words({"unshare"}));
    }
    // 4242 is the process the scripted engine reports for the box; "-t" and "-n" make nsenter
    // enter the network namespace of that process.
    EXPECT_EQ(restore.mid(restore.indexOf(u"-t"_s), 3), words({"-t", "4242", "-n"}));
    EXPECT_TRUE(restore.value(restore.size() - 3).endsWith(u"/iptables-restore"_s)) << restore.join(u' ').toStdString();
    // "-w" waits for the lock of the packet filter's tables, and "--noflush" adds to the rules
    // already present instead of clearing them.
    EXPECT_EQ(restore.mid(restore.size() - 2), words({"-w", "--noflush"}));
    // The first matching rule decides, so each ACCEPT has to stand before the two REJECT lines.
    // TCP is refused with a reset, which makes a blocked connection fail at once instead of
    // running into a time-out. Nothing takes effect until COMMIT.
    EXPECT_EQ(calls[1].standardInput, QByteArray("*filter\n"
                                                 "-A OUTPUT -o lo -j ACCEPT\n"
                                                 "-A OUTPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT\n"
                                                 "-A OUTPUT -d 10.0.2.2 -p tcp --dport 7001 -j ACCEPT\n"
                                                 "-A OUTPUT -d 10.0.2.2 -p tcp --dport 7002 -j ACCEPT\n"
                                                 "-A OUTPUT -p tcp -j REJECT --reject-with tcp-reset\n"
                                                 "-A OUTPUT -j REJECT --reject-with icmp-port-unreachable\n"
                                                 "COMMIT\n"));
    // The other family's restore ran beside it; the box is removed all the same.
    EXPECT_TRUE(calls[2].arguments.value(calls[2].arguments.size() - 3).endsWith(u"/ip6tables-restore"_s));
    EXPECT_EQ(calls[3].arguments, words({"rm", "--force", "box-1"}));
    EXPECT_TRUE(engine.gateText().isEmpty());
    EXPECT_TRUE(envFiles().isEmpty()) << envFiles().join(u' ').toStdString();
    EXPECT_TRUE(gates().isEmpty()) << gates().join(u' ').toStdString();
}

// The calls of `calls` from `from` on, each as one line (a restore by its program's name).
QStringList lines(const QList<Call>& calls, qsizetype from = 0)
{
    QStringList made;
    for (qsizetype i = from; i < calls.size(); ++i) {
        const QStringList& arguments = calls[i].arguments;
        // A rule call starts with words that differ between root and other users. Reducing it to
        // the restore program's file name lets one expected list serve both.
        const auto restore = std::find_if(arguments.cbegin(), arguments.cend(),
                                          [](const QString& word) { return word.endsWith(u"-restore"_s); });
        made.append(restore != arguments.cend() ? QFileInfo(*restore).fileName() : arguments.join(u' '));
    }
    return made;
}

// What the first restore of `program` ("iptables-restore", "ip6tables-restore") was given.
QByteArray restored(const QList<Call>& calls, const QString& program)
{
    for (const Call& call : calls) {
        for (const QString& word : call.arguments) {
            // The slash belongs to the match, so the word has to be a path whose file name is the
            // whole of the given name.
            if (word.endsWith(u'/' + program))
                return call.standardInput.value_or(QByteArray());
        }
    }
    // Empty when no call ran the program, the same result as for a call without input. Comparisons
    // that look for a certain rule fail in both cases.
    return {};
}

// The gate of a box held to its ports: the engine's init is the gate's entry, bind-mounted
// with its FIFO read-only into the box, and the gate opens with "go" only after both
// families' rules are in. A box whose process is not written, or whose entry never reaches
// its gate, is removed with its gate closed. The gate's folder is gone after every outcome.
TEST_F(ContainerSandboxTest, ABoxsCommandWaitsBehindItsGateUntilItsRulesAreSet)
{
    // The pid text is what the engine leaves in the box's process id file. A bare line feed holds
    // no number, so there is no namespace to set rules in. 999999999 can be read as a number but
    // belongs to no process, so the wait at the gate is given up.
    const struct {
        const char* what;
        QByteArray pid;
        bool waitsAtGate;
        QString error;
    } cases[] = {
        {"opened", "4242\n", true, {}},
        {"no process written", "\n", true, u"the box network could not be confined: its process was not found"_s},
        // No such process: its entry has ended.
        {"the entry never waits", "999999999\n", false, u"the box's command did not wait at its gate"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedEngine engine({ok()}, c.pid);
        engine.setWaitsAtGate(c.waitsAtGate);
        ContainerRunSpec spec;
        spec.image = u"img"_s;
        spec.name = u"box-1"_s;
        spec.command = {u"serve"_s};
        spec.detached = true;
        spec.network = ContainerNetwork::box;
        spec.hostPorts = QList<quint16>{7001};
        // The entry as the box's engine sees it when the run starts the box.
        QByteArray entry;
        int entryMode = 0;
        // Whether the gate was open when a restore began.
        bool openBeforeRules = false;
        // Wraps the scripted engine to look at the gate while a call is under way. Its folder is
        // deleted after every outcome, so the entry's text and mode can be read only here. The
        // locals captured by reference stay alive because awaitTask blocks until the run has
        // ended.
        const auto runner = CommandRunner(CommandRunner::OptionsRunFunction(
            [&, inner = engine.runner()](QString program, QStringList arguments, double timeout,
                                         process::CommandOptions options, async::CancellationToken token) {
                if (const qsizetype at = arguments.indexOf(u"--init-path"_s); at >= 0) {
                    QFile file(arguments.value(at + 1));
                    if (file.open(QIODevice::ReadOnly))
                        entry = file.readAll();
                    struct stat info {};
                    if (::stat(QFile::encodeName(arguments.value(at + 1)).constData(), &info) == 0)
                        entryMode = int(info.st_mode & 0777);
                }
                // Checked at the start of every restore and remembered once true, so a gate opened
                // between the two families would be noticed too.
                if (std::any_of(arguments.cbegin(), arguments.cend(),
                                [](const QString& word) { return word.endsWith(u"-restore"_s); }))
                    openBeforeRules = openBeforeRules || !engine.gateText().isEmpty();
                // Hands the call on unchanged, so the scripted engine still records it and gives
                // the prepared answer.
                return inner.run(std::move(program), std::move(arguments), timeout, std::move(options), std::move(token));
            }));
        QString failure;
        try {
            // The prepared answer has no output, so the run reports the box's name in place of an
            // id.
            EXPECT_EQ(awaitTask(ContainerSandbox(u"/usr/bin/podman"_s, runner, ContainerCommands::podman()).run(spec)),
                      u"box-1"_s);
        } catch (const ContainerError& error) {
            failure = error.message();
        }
        // A case without an expected error must not have failed at all; the others are compared by
        // their ending, because the message begins with the failed operation.
        EXPECT_TRUE(c.error.isEmpty() ? failure.isEmpty() : failure.endsWith(c.error)) << failure.toStdString();
        const QList<Call>& calls = engine.calls();
        ASSERT_FALSE(calls.isEmpty());
        const QStringList run = calls[0].arguments;
        const qsizetype at = run.indexOf(u"--init-path"_s);
        ASSERT_GE(at, 1);
        // A folder of its own in the private folder, named by the box's gate label.
        const QString folder = QFileInfo(run.value(at + 1)).path();
        const qsizetype label = run.indexOf(QRegularExpression(u"com\\.quillmar\\.box\\.gate=.+"_s));
        ASSERT_GE(label, 0);
        // The label's value is also the folder's name, so the gate can be traced from the box
        // itself when it is started again.
        EXPECT_EQ(folder, ContainerSandbox::envFileFolder() + u"/gate-"_s + run[label].section(u'=', 1));
        // 36 characters is the length of a UUID in its hyphenated form, such as the key in the
        // restart check further down.
        EXPECT_EQ(run[label].section(u'=', 1).size(), 36);
        EXPECT_EQ(run.mid(0, 1), words({"run"}));
        EXPECT_TRUE(run.contains(u"--init"_s));
        EXPECT_EQ(run.value(run.indexOf(u"--mount"_s) + 1),
                  u"type=bind,source="_s + folder + u",target=/run/quillmar/gate,readonly"_s);
        // The box's own argv follows the image as before; its labels name its ports and gate.
        EXPECT_EQ(run.mid(run.size() - 2), words({"img", "serve"}));
        EXPECT_TRUE(run.contains(u"com.quillmar.box.hostPorts=7001"_s));
        EXPECT_TRUE(entry.startsWith("#!/bin/sh\n")) << entry.toStdString();
        // The shell blocks while opening the FIFO until somebody opens it for writing. That is
        // what holds the box's command back.
        EXPECT_TRUE(entry.contains("read -r line < /run/quillmar/gate/go")) << entry.toStdString();
        // exec replaces the shell with the box's own command, so the command takes over the
        // process id and receives signals directly.
        EXPECT_TRUE(entry.endsWith("exec \"$@\"\n")) << entry.toStdString();
        // Others may read and execute the entry as well, as the box's process need not belong to
        // the user who wrote it.
        EXPECT_EQ(entryMode, 0755);
        EXPECT_FALSE(openBeforeRules);
        if (c.error.isEmpty()) {
            // Exactly three calls and no separate start: the engine launched the box with the
            // first one, and writing to the gate is not an engine call.
            EXPECT_EQ(lines(calls), (QStringList{run.join(u' '), u"iptables-restore"_s, u"ip6tables-restore"_s}));
            EXPECT_EQ(engine.gateText(), QByteArray("go\n"));
        } else {
            // On a failure the box is removed while its gate is still closed, so its command never
            // had a chance to run.
            EXPECT_EQ(calls.last().arguments, words({"rm", "--force", "box-1"}));
            EXPECT_TRUE(engine.gateText().isEmpty());
        }
        EXPECT_TRUE(gates().isEmpty()) << gates().join(u' ').toStdString();
        EXPECT_TRUE(envFiles().isEmpty()) << envFiles().join(u' ').toStdString();
    }
}

// The calls of `calls`, a run or a creation by its sub-command alone, a restore by its
// program's name.
QStringList steps(const QList<Call>& calls)
{
    QStringList made = lines(calls);
    // lines() returns one entry for each call in the same order, so one index serves both lists.
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QString first = calls[i].arguments.value(0);
        if (first == u"run" || first == u"create")
            made[i] = first;
    }
    return made;
}

const QString kTakenByHelper = u"Error: rootlessport listen tcp 127.0.0.1:45551: bind: address already in use\n"_s;

// The engine picks a free port of 127.0.0.1 for each published port and binds it a moment
// later; a box that could not start because another program took the port in between is
// removed and made again, in each of the engine's words for it. A port of another address, a
// run that publishes nothing, any other refusal and a run that waits for its command (whose
// own output may say the same) end at once.
TEST_F(ContainerSandboxTest, ABoxWhosePickedPortWasTakenIsMadeAgain)
{
    const QString rlimit = u"Error: runc: runc create failed: error setting rlimit type 7: operation not permitted"_s;
    const struct {
        const char* what;
        QString said;
        bool detached = true;
        QList<int> published{5173};
        bool madeAgain = true;
    } cases[] = {
        {"a rootless port helper", kTakenByHelper},
        {"Podman as root",
         u"Error: cannot listen on the TCP port: listen tcp4 127.0.0.1:45551: bind: address already in use\n"_s},
        {"pasta", u"Error: pasta failed with exit code 1:\nFailed to bind port 45551 (Address already in use) for "
                  u"option '-t 127.0.0.1/45551-45551:5173-5173', exiting\n"_s},
        {"Docker's proxy",
         u"docker: Error response from daemon: driver failed programming external connectivity on endpoint box-1 "
         u"(3f2a): Error starting userland proxy: listen tcp4 127.0.0.1:45551: bind: address already in use.\n"_s},
        {"a port of another address", u"Error: rootlessport listen tcp 0.0.0.0:8080: bind: address already in use\n"_s,
         true, {5173}, false},
        {"a run that publishes nothing", kTakenByHelper, true, {}, false},
        {"another refusal", rlimit, true, {5173}, false},
        {"a run that waits for its command", kTakenByHelper, false, {5173}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Answers the refused run, the removal and the second run. Where no second try is due, the
        // last two must stay unused.
        ScriptedEngine engine({failed(c.said, 126), ok(), ok(u"abc\n"_s)});
        ContainerRunSpec spec;
        spec.image = u"img"_s;
        spec.name = u"box-1"_s;
        // One variable is enough to make the run write an env file, which has to survive the first
        // try.
        spec.environment = {{u"A"_s, u"1"_s}};
        spec.detached = c.detached;
        spec.loopbackPorts = c.published;
        QString result;
        std::optional<ContainerError> failure;
        try {
            result = awaitTask(sandbox(engine).run(spec));
        } catch (const ContainerError& error) {
            failure = error;
        }
        if (c.madeAgain) {
            EXPECT_EQ(result, u"abc"_s);
            EXPECT_EQ(steps(engine.calls()), (QStringList{u"run"_s, u"rm --force box-1"_s, u"run"_s}));
            // The second run is the first one again, its env file still there.
            ASSERT_EQ(engine.calls().size(), 3);
            EXPECT_EQ(engine.calls()[2].arguments, engine.calls()[0].arguments);
            EXPECT_EQ(engine.calls()[2].envFileText, QByteArray("A=1\n"));
        } else {
            ASSERT_TRUE(failure);
            // The error keeps the engine's whole text, while its message holds only the tidied
            // line.
            EXPECT_EQ(failure->stderr(), c.said);
            // Only a detached run can say for certain that the start was refused. One that waits
            // may be passing on the failure of its command.
            EXPECT_EQ(failure->code(), c.detached ? ContainerErrorCode::startRefused : ContainerErrorCode::commandFailed);
            // These boxes are not confined, so a refusal that is not retried ends without a
            // question about ownership and without a removal.
            EXPECT_EQ(steps(engine.calls()), QStringList{u"run"_s});
        }
        EXPECT_TRUE(envFiles().isEmpty()) << envFiles().join(u' ').toStdString();
    }

    // A box started again keeps the ports picked when it was made: a port taken since is
    // reported at the first try, and the box is killed as after any failed start.
    const QString key = u"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"_s;
    // Answers a start step by step: the box has exited, its labels give port 7001 and the gate's
    // key, its initialisation is refused over the port, and the kill succeeds.
    ScriptedEngine engine({ok(u"exited"_s), ok(u"7001 "_s + key), failed(kTakenByHelper, 126), ok()});
    try {
        awaitTask(sandbox(engine, ContainerCommands::podman()).start(u"box-1"_s));
        ADD_FAILURE() << "the start succeeded";
    } catch (const ContainerError& error) {
        EXPECT_EQ(error.code(), ContainerErrorCode::startRefused);
        EXPECT_EQ(error.message(), u"The container could not start: rootlessport listen tcp 127.0.0.1:45551: bind: "
                                   u"address already in use"_s);
    }
    const QStringList started = steps(engine.calls());
    ASSERT_EQ(started.size(), 4);
    // One "init" only, followed by the kill. The box existed before this start, so it is kept and
    // not removed.
    EXPECT_EQ(started.mid(2), (QStringList{u"init box-1"_s, u"kill box-1"_s}));
    EXPECT_TRUE(gates().isEmpty()) << gates().join(u' ').toStdString();
}

// A confined box that lost its picked port is removed before it is made again, with a new
// gate and process id file on Podman; the tries end at three, the last refusal reported.
TEST_F(ContainerSandboxTest, AConfinedBoxWhosePickedPortWasTakenIsRemovedAndMadeAgainThreeTimesAtMost)
{
    const QString pidOf = u"inspect --format {{.PidFile}} box-1"_s;
    const QString rm = u"rm --force box-1"_s;
    // One lost try of a confined Podman box takes three calls: the refused run, the question whose
    // answer shows the box to be this run's own, and the removal. Three of these lists in a row
    // script three lost tries.
    const QList<std::optional<CommandResult>> lostOnce{failed(kTakenByHelper, 126), ok(u"$pidfile"_s), ok()};
    // Docker's creation succeeds and only its start hits the taken port. As its own creation went
    // through, the box is removed without asking whose it is. The second round then runs to the
    // end, and the box leaves "none" and joins the bridge last.
    const struct {
        const char* what;
        ContainerCommands table;
        QList<std::optional<CommandResult>> answers;
        QStringList steps;
        bool started;
    } cases[] = {
        {"Podman, the second try", ContainerCommands::podman(), lostOnce,
         {u"run"_s, pidOf, rm, u"run"_s, u"iptables-restore"_s, u"ip6tables-restore"_s}, true},
        {"Podman, every try", ContainerCommands::podman(), lostOnce + lostOnce + lostOnce,
         {u"run"_s, pidOf, rm, u"run"_s, pidOf, rm, u"run"_s, pidOf, rm}, false},
        // Docker binds the ports when it starts the box on the network "none".
        {"Docker, the second try", ContainerCommands::docker(),
         {ok(),
          failed(u"Error response from daemon: driver failed programming external connectivity on endpoint box-1 "
                 u"(3f2a): Error starting userland proxy: listen tcp4 127.0.0.1:45551: bind: address already in use"_s),
          ok(), ok(), ok(), ok(u"4242"_s), ok(u"172.17.0.1 "_s)},
         {u"create"_s, u"start box-1"_s, rm, u"create"_s, u"start box-1"_s,
          u"inspect --format {{.State.Pid}} box-1"_s,
          u"network inspect --format {{range .IPAM.Config}}{{.Gateway}} {{end}} bridge"_s, u"iptables-restore"_s,
          u"ip6tables-restore"_s, u"network disconnect none box-1"_s, u"network connect bridge box-1"_s},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedEngine engine(c.answers);
        ContainerRunSpec spec;
        spec.image = u"img"_s;
        spec.name = u"box-1"_s;
        spec.detached = true;
        spec.network = ContainerNetwork::box;
        spec.hostPorts = QList<quint16>{7001};
        spec.loopbackPorts = {5173};
        try {
            EXPECT_EQ(awaitTask(sandbox(engine, c.table).run(spec)), u"box-1"_s);
            // Reached only when the run returned, so a case expected to fail is caught here and
            // one expected to succeed is caught in the handler.
            EXPECT_TRUE(c.started);
        } catch (const ContainerError& error) {
            EXPECT_FALSE(c.started);
            EXPECT_EQ(error.message(), u"The container could not start: rootlessport listen tcp 127.0.0.1:45551: bind: "
                                       u"address already in use"_s);
        }
        EXPECT_EQ(steps(engine.calls()), c.steps);
        if (c.table.gatesBoxCommand) {
            // Each try its own gate and process id file; only the last one's gate opened.
            QSet<QString> made;
            for (const Call& call : engine.calls()) {
                if (call.arguments.value(0) == u"run")
                    made << call.arguments.value(call.arguments.indexOf(u"--pidfile"_s) + 1)
                         << call.arguments.value(call.arguments.indexOf(u"--init-path"_s) + 1);
            }
            // Each run adds two paths, and a set drops repeats: three runs must give six entries,
            // and a path used twice would leave fewer.
            EXPECT_EQ(made.size(), 2 * c.steps.count(u"run"_s));
            // After the last refusal no gate may have been opened, so the recorded text is empty.
            EXPECT_EQ(engine.gateText(), c.started ? QByteArray("go\n") : QByteArray());
        }
        EXPECT_TRUE(gates().isEmpty()) << gates().join(u' ').toStdString();
    }
}

// A box for a terminal is made and confined before the terminal attaches: Podman's rules set
// in its initialised box (the terminal's attach then starts it), Docker's on the network "none"
// before it joins the bridge. A refused rule removes the box, named; an engine that cannot hold
// a box to its ports makes none.
TEST_F(ContainerSandboxTest, ATerminalsBoxIsConfinedBeforeItsTerminalAttaches)
{
    struct Row {
        const char* name;
        ContainerCommands table;
        QList<std::optional<CommandResult>> answers;
        // The calls after the creation, each as one line (rules cut to their first words).
        QStringList calls;
        // The words for the terminal program to run. They are empty where preparation fails,
        // because the exception leaves the variable unassigned.
        QStringList attach;
        QString error;
    };
    const QString v4 = u"iptables-restore"_s;
    const QString v6 = u"ip6tables-restore"_s;
    // Podman can initialise a box without starting it, so its rules are set between "init" and the
    // attached start. Docker's box has to be started before it has a process id to set rules for,
    // which is why its terminal uses "attach" and not "start".
    const QList<Row> rows{
        {"podman", ContainerCommands::podman(), {ok()}, {u"init box-1"_s, v4, v6},
         words({"start", "--attach", "--interactive", "box-1"}), QString()},
        {"podman, a rule refused", ContainerCommands::podman(),
         {ok(), ok(),
          failed(u"iptables-restore v1.8.9 (nf_tables): Couldn't load match `conntrack':No such file or directory\n\n"
                 u"Error occurred at line: 3\n"_s),
          ok()},
         {u"init box-1"_s, v4, u"rm --force box-1"_s}, {},
         u"the rule \"iptables -A OUTPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT\" was refused: "
         u"iptables-restore v1.8.9 (nf_tables): Couldn't load match `conntrack':No such file or directory"_s},
        {"docker", ContainerCommands::docker(), {ok(), ok(), ok(u"4242"_s), ok(u"172.17.0.1"_s), ok()},
         {u"start box-1"_s, u"inspect --format {{.State.Pid}} box-1"_s,
          u"network inspect --format {{range .IPAM.Config}}{{.Gateway}} {{end}} bridge"_s, v4, v6},
         words({"attach", "box-1"}), QString()},
        {"an engine that cannot confine", ContainerCommands::appleContainer(), {ok()}, {}, {},
         u"this engine cannot hold a box to its ports"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedEngine engine(row.answers);
        ContainerRunSpec spec;
        spec.image = u"img"_s;
        spec.name = u"box-1"_s;
        // Any value will do as long as it is easy to recognise: the checks below look for it in
        // the env file and make sure it is missing from the command line.
        spec.environment = {{u"KEY"_s, u"secret-1"_s}};
        spec.entrypoint = u"/bin/sh"_s;
        spec.command = words({"-lc", "exec sh"});
        spec.network = ContainerNetwork::box;
        spec.hostPorts = QList<quint16>{7001, 7002};
        QStringList attach;
        QString error;
        try {
            attach = awaitTask(sandbox(engine, row.table).prepareTerminal(spec));
        } catch (const ContainerError& thrown) {
            error = QString::fromUtf8(thrown.what());
        }
        EXPECT_EQ(attach, row.attach);
        EXPECT_TRUE(row.error.isEmpty() ? error.isEmpty() : error.endsWith(row.error)) << error.toStdString();
        EXPECT_TRUE(envFiles().isEmpty());
        const QList<Call>& calls = engine.calls();
        // An empty list stands for the engine that cannot confine. It must refuse before making a
        // box, although a success was prepared for it.
        if (row.calls.isEmpty()) {
            EXPECT_TRUE(calls.isEmpty());
            continue;
        }
        ASSERT_GT(calls.size(), row.calls.size());
        // Made with a terminal, its input kept open, removed at its end; the value in the env file.
        const QStringList created = calls[0].arguments;
        // A terminal's box is never made with "run", since that would start its command before the
        // rules are in.
        EXPECT_EQ(created.first(), u"create"_s);
        EXPECT_EQ(created.mid(created.indexOf(u"--interactive"_s), 3), words({"--interactive", "--tty", "--rm"}));
        EXPECT_TRUE(created.contains(u"com.quillmar.box.hostPorts=7001,7002"_s));
        // Docker's box runs behind its gate: the entry is given the box's own argv after "--".
        const QStringList argv = row.table.joinsNetworkWhenConfined ? words({"img", "--", "/bin/sh", "-lc", "exec sh"})
                                                                    : words({"img", "-lc", "exec sh"});
        // Under Podman the entrypoint is passed as an option, so only the command follows the
        // image. Docker's entrypoint option is taken up by the gate, and "/bin/sh" therefore moves
        // behind "--" as the first word of the argv.
        EXPECT_EQ(created.mid(created.size() - argv.size()), argv);
        EXPECT_FALSE(created.join(u' ').contains(u"secret-1"_s));
        EXPECT_EQ(calls[0].envFileText, QByteArray("KEY=secret-1\n"));
        const QStringList made = lines(calls, 1);
        // In the refused case the other family's restore may stand between the failed one and the
        // removal. The removal is therefore cut off this comparison and checked as the last call
        // on its own.
        EXPECT_EQ(made.mid(0, row.calls.size() - (row.error.isEmpty() ? 0 : 1)),
                  row.calls.mid(0, row.calls.size() - (row.error.isEmpty() ? 0 : 1)));
        if (!row.error.isEmpty())
            EXPECT_EQ(made.last(), row.calls.last());
        else
            EXPECT_EQ(QString::fromUtf8(restored(calls, v4)).count(u"--dport"_s), 2);
    }
}

// Docker makes a box's network namespace only as its command runs: the box runs on the network
// "none" while its rules are set, with the bridge's gateway as the host address, and joins the
// bridge only once they are. A box whose rules cannot be set is removed and never joins it.
TEST_F(ContainerSandboxTest, ADockerBoxJoinsItsNetworkOnlyOnceItsRulesAreSet)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "a rule refused" : "confined");
        // Answers the creation, the start, the process id and the bridge's gateway. The next
        // answer goes to the IPv4 restore, the call that is refused in the second pass.
        QList<std::optional<CommandResult>> answers{ok(), ok(), ok(u"4242\n"_s), ok(u"172.17.0.1 \n"_s)};
        if (refused)
            answers << failed(u"nsenter: reassociate to namespaces failed: Operation not permitted"_s);
        answers << ok();
        ScriptedEngine engine(answers);
        ContainerRunSpec spec;
        spec.image = u"quillmar/agent:claude"_s;
        spec.name = u"box-1"_s;
        spec.detached = true;
        spec.network = ContainerNetwork::box;
        spec.hostPorts = QList<quint16>{7001};
        std::optional<QString> error;
        try {
            EXPECT_EQ(awaitTask(sandbox(engine).run(spec)), u"box-1"_s);
        } catch (const ContainerError& thrown) {
            error = QString::fromUtf8(thrown.what());
        }
        const QList<Call>& calls = engine.calls();
        ASSERT_GE(calls.size(), 6);
        const QStringList created = calls[0].arguments;
        // The box is on "none" from its creation, so there is no moment at which its process could
        // reach anything before the rules exist.
        EXPECT_EQ(created.mid(0, 3), words({"create", "--network", "none"}));
        EXPECT_TRUE(created.contains(u"host.docker.internal:host-gateway"_s));
        // Its command waits behind its gate, opened only once it has joined the bridge: the
        // gate's entry in place of the image's entrypoint, given the image's own command.
        EXPECT_EQ(created.mid(created.indexOf(u"--entrypoint"_s), 2), words({"--entrypoint", "/run/quillmar/gate/entry"}));
        // An entrypoint given on the command line makes Docker ignore the image's own command, so
        // the image's "/bin/sh" is read beforehand and passed on explicitly behind "--".
        EXPECT_EQ(created.mid(created.size() - 3), words({"quillmar/agent:claude", "--", "/bin/sh"}));
        EXPECT_EQ(engine.gateText(), refused ? QByteArray() : QByteArray("go\n"));
        // The start has to come before the question for the process id, since a box that does not
        // run has no process and no namespace.
        EXPECT_EQ(lines(calls).mid(1, 3),
                  (QStringList{u"start box-1"_s, u"inspect --format {{.State.Pid}} box-1"_s,
                               u"network inspect --format {{range .IPAM.Config}}{{.Gateway}} {{end}} bridge"_s}));
        // Set from outside the box: as root through nsenter, rootless in the engine's user
        // namespace.
        EXPECT_TRUE(calls[4].program.endsWith(u"/nsenter"_s)) << calls[4].program.toStdString();
        EXPECT_EQ(calls[4].arguments.mid(calls[4].arguments.indexOf(u"-t"_s), 3), words({"-t", "4242", "-n"}));
        if (::geteuid() != 0) {
            // Without root the user namespace is entered as well, and the caller's credentials are
            // kept while doing so.
            EXPECT_EQ(calls[4].arguments.mid(0, 2), words({"-U", "--preserve-credentials"}));
        }
        if (refused) {
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->endsWith(
                u"the iptables rules were refused: nsenter: reassociate to namespaces failed: Operation not permitted"_s))
                << error->toStdString();
            // The IPv6 restore still runs after the IPv4 one was refused, but no network call
            // follows; the removal comes straight after.
            EXPECT_EQ(lines(calls, 4), (QStringList{u"iptables-restore"_s, u"ip6tables-restore"_s, u"rm --force box-1"_s}));
        } else {
            EXPECT_FALSE(error) << error.value_or(QString()).toStdString();
            // "none" has to be left first, because Docker does not connect a container to a
            // further network while it is on that one.
            EXPECT_EQ(lines(calls, 4), (QStringList{u"iptables-restore"_s, u"ip6tables-restore"_s,
                                                    u"network disconnect none box-1"_s, u"network connect bridge box-1"_s}));
            // The line feeds at both ends make this a match of a whole rule. The address is the
            // gateway the engine reported, with its trailing blank gone.
            EXPECT_TRUE(restored(calls, u"iptables-restore"_s).contains("\n-A OUTPUT -d 172.17.0.1 -p tcp --dport 7001 -j ACCEPT\n"));
            EXPECT_TRUE(restored(calls, u"ip6tables-restore"_s).endsWith("-A OUTPUT -j REJECT --reject-with icmp6-port-unreachable\nCOMMIT\n"));
        }
    }
}

// A Docker box whose image's entrypoint and command cannot be read is not made: its argv
// behind the gate would not be its own.
TEST_F(ContainerSandboxTest, ADockerBoxWhoseImageCannotBeReadIsNotMade)
{
    // An unknown image, a broken list, and an image with neither entrypoint nor command. In the
    // last one the answer can be read, but nothing is left to run behind the gate.
    for (const CommandResult& answer : {failed(u"Error: No such image: img"_s), ok(u"[\"/bin/sh\"\n"_s), ok(u"null\tnull\n"_s)}) {
        ScriptedEngine engine({ok()});
        engine.setImageConfig(answer);
        ContainerRunSpec spec;
        spec.image = u"img"_s;
        spec.name = u"box-1"_s;
        spec.detached = true;
        spec.network = ContainerNetwork::box;
        spec.hostPorts = QList<quint16>{7001};
        EXPECT_THROW((void)awaitTask(sandbox(engine).run(spec)), ContainerError);
        // The question about the image is not among the recorded calls, so an empty list means
        // that no creation was attempted.
        EXPECT_TRUE(engine.calls().isEmpty()) << lines(engine.calls()).join(u'|').toStdString();
        EXPECT_TRUE(gates().isEmpty());
    }
}

// Started again, a Docker box is put back on "none" first, given its rules in its new
// namespace, and only then joins the bridge; one that cannot be confined is killed first.
TEST_F(ContainerSandboxTest, ADockerBoxStartedAgainIsConfinedAgainBeforeItJoinsItsNetwork)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "a rule refused" : "confined");
        // Nine answers: the state, the host ports, the present network, three successes for
        // leaving the bridge, joining "none" and starting, then the process id, the gateway and
        // the IPv4 restore. In the second pass the refusal therefore hits the IPv6 restore, which
        // shows that one confined family is not enough.
        QList<std::optional<CommandResult>> answers{ok(u"exited\n"_s), ok(u"7001,7002\n"_s), ok(u"bridge \n"_s),
                                                    ok(),  ok(),  ok(), ok(u"4242\n"_s), ok(u"172.18.0.1\n"_s), ok()};
        if (refused)
            answers << failed(u"iptables: permission denied"_s) << ok();
        ScriptedEngine engine(answers);
        std::optional<QString> error;
        try {
            awaitTask(sandbox(engine).start(u"box-1"_s));
        } catch (const ContainerError& thrown) {
            error = QString::fromUtf8(thrown.what());
        }
        const QStringList made = lines(engine.calls());
        ASSERT_GE(made.size(), 10) << made.join(u"|").toStdString();
        // The first three calls only ask questions. The bridge is left before the start, so the
        // box never runs on it without rules.
        EXPECT_EQ(made.mid(3, 3), (QStringList{u"network disconnect bridge box-1"_s, u"network connect none box-1"_s,
                                              u"start box-1"_s}));
        if (refused) {
            ASSERT_TRUE(error);
            // Killed and not removed: the box was there before this start, and its contents stay.
            EXPECT_EQ(made.last(), u"kill box-1"_s);
            EXPECT_FALSE(made.contains(u"network connect bridge box-1"_s));
        } else {
            EXPECT_FALSE(error) << error.value_or(QString()).toStdString();
            EXPECT_TRUE(restored(engine.calls(), u"iptables-restore"_s)
                            .contains("\n-A OUTPUT -d 172.18.0.1 -p tcp --dport 7002 -j ACCEPT\n"))
                << made.join(u'|').toStdString();
            EXPECT_EQ(made.last(), u"network connect bridge box-1"_s);
        }
    }
}

// Default deny: loopback, replies and TCP to the host's own ports pass; every other packet of
// either family is refused at once.
TEST(BoxNetworkRules, OnlyTheHostsPortsPassEverythingElseIsRefused)
{
    QStringList lines;
    for (const BoxNetworkRule& rule : ContainerSandbox::boxNetworkRules(u"10.0.2.2"_s, {7001, 7002}))
        lines.append(rule.program + u' ' + rule.arguments.join(u' '));
    // The order is part of the expectation, since rules are tried from top to bottom. The host's
    // address is an IPv4 one, so the ip6tables half has no port rules and lets only loopback and
    // replies pass.
    EXPECT_EQ(lines, (QStringList{
                         u"iptables -A OUTPUT -o lo -j ACCEPT"_s,
                         u"iptables -A OUTPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT"_s,
                         u"iptables -A OUTPUT -d 10.0.2.2 -p tcp --dport 7001 -j ACCEPT"_s,
                         u"iptables -A OUTPUT -d 10.0.2.2 -p tcp --dport 7002 -j ACCEPT"_s,
                         u"iptables -A OUTPUT -p tcp -j REJECT --reject-with tcp-reset"_s,
                         u"iptables -A OUTPUT -j REJECT --reject-with icmp-port-unreachable"_s,
                         u"ip6tables -A OUTPUT -o lo -j ACCEPT"_s,
                         u"ip6tables -A OUTPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT"_s,
                         u"ip6tables -A OUTPUT -p tcp -j REJECT --reject-with tcp-reset"_s,
                         u"ip6tables -A OUTPUT -j REJECT --reject-with icmp6-port-unreachable"_s,
                     }));
}

TEST_F(ContainerSandboxTest, ReadOnlyMountsThatWouldChangeTheMountFieldsAreLeftOut)
{
    // A comma would begin a new field in the value of "--mount", and a quotation mark changes how
    // its fields are split. The text is cut at its first colon, so "/a:/c:/d" gives the source /a
    // and the target /c:/d.
    const struct {
        const char* mount;
        const char* expected; // empty: left out
    } cases[] = {
        {"/a,b:/c", ""},
        {"/a:/c,d", ""},
        {"/nocolon", ""},
        {":/c", ""},
        {"/a:", ""},
        {"/a\"b:/c", ""},
        {"/a:/c:/d", "type=bind,source=/a,target=/c:/d,readonly"},
    };
    for (const auto& c : cases) {
        ContainerRunSpec spec;
        spec.image = QStringLiteral("img");
        spec.name = QStringLiteral("n");
        spec.readOnlyMounts = {QString::fromUtf8(c.mount)};
        QStringList expected = words({"run", "--name", "n"}) + ContainerCommands::docker().privilegeFlags;
        // A mount that cannot be expressed is dropped and the run goes on without it, unlike a
        // malformed entry in "mounts", which refuses the whole run.
        if (*c.expected)
            expected << QStringLiteral("--mount") << QString::fromUtf8(c.expected);
        expected << QStringLiteral("img");
        EXPECT_EQ(ContainerSandbox::runArguments(ContainerCommands::docker(), spec, std::nullopt, BoxLimits{}), expected) << c.mount;
    }
}

TEST_F(ContainerSandboxTest, EnvFileIsPrivateSortedAndGoneAfterEveryOutcome)
{
    const QString secret = QStringLiteral("s3cr3t-value");
    // The three ways a run can end: the engine succeeds, the engine refuses, or the engine cannot
    // be launched at all. The last reaches the caller as the runner's own exception type.
    const QList<std::optional<CommandResult>> outcomes{ok(), failed(QStringLiteral("Error: boom")), std::nullopt};
    for (const std::optional<CommandResult>& outcome : outcomes) {
        ScriptedEngine engine({outcome});
        ContainerRunSpec spec;
        spec.image = QStringLiteral("img");
        spec.name = QStringLiteral("n");
        // Given out of order, while the file is expected sorted by name, so the text does not
        // depend on the order of insertion.
        spec.environment = {{QStringLiteral("B"), QStringLiteral("2")}, {QStringLiteral("A"), QStringLiteral("1")},
                            {QStringLiteral("TOKEN"), secret}};
        try {
            awaitTask(sandbox(engine).run(spec));
            EXPECT_TRUE(outcome && outcome->exitCode == 0);
        } catch (const ContainerError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("container run failed: boom"));
        } catch (const process::CommandRunnerError& error) {
            EXPECT_FALSE(outcome.has_value());
        }
        ASSERT_EQ(engine.calls().size(), 1);
        const Call& call = engine.calls()[0];
        // The scripted engine reads the file during the call; by the time of this check the file
        // itself is gone.
        EXPECT_EQ(call.envFileText, QByteArray("A=1\nB=2\nTOKEN=") + secret.toUtf8() + "\n");
        // Readable and writable by the owner alone.
        EXPECT_EQ(call.envFileMode, 0600);
        EXPECT_FALSE(call.arguments.join(u' ').contains(secret));
        // "-e" would put the values on the command line, where other users of the machine can see
        // them in the process list.
        EXPECT_FALSE(call.arguments.contains(QStringLiteral("-e")));
        EXPECT_EQ(envFiles(), QStringList());
    }
    struct stat info {};
    // lstat looks at the entry itself, so a link in the folder's place would show its own mode and
    // not that of its target.
    ASSERT_EQ(::lstat(QFile::encodeName(ContainerSandbox::envFileFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ScriptedEngine engine({ok()});
    ContainerRunSpec spec;
    spec.image = QStringLiteral("img");
    spec.name = QStringLiteral("n");
    awaitTask(sandbox(engine).run(spec));
    // Without variables no file is named, so the engine is not asked to read an empty one.
    EXPECT_FALSE(engine.calls()[0].arguments.contains(QStringLiteral("--env-file")));
}

TEST_F(ContainerSandboxTest, UnsafeRequestsAreRefusedBeforeAnythingRuns)
{
    // A request that would be accepted as it stands, so each refusal is due to the one change its
    // case makes.
    const auto base = [] {
        ContainerRunSpec spec;
        spec.image = QStringLiteral("img");
        spec.name = QStringLiteral("n");
        return spec;
    };
    // An env file holds one variable to a line, so the value "1\nEVIL=1" would set a second
    // variable that nobody asked for. A leading dash turns an image or a name into an option of
    // the engine, and a second colon in a volume brings in mount options.
    const struct {
        const char* label;
        std::function<void(ContainerRunSpec&)> change;
    } cases[] = {
        {"variable name with a dash", [](ContainerRunSpec& s) { s.environment.insert(QStringLiteral("A-B"), QStringLiteral("1")); }},
        {"variable name with a digit first", [](ContainerRunSpec& s) { s.environment.insert(QStringLiteral("1A"), QStringLiteral("1")); }},
        {"empty variable name", [](ContainerRunSpec& s) { s.environment.insert(QString(), QStringLiteral("1")); }},
        {"value with a line feed", [](ContainerRunSpec& s) { s.environment.insert(QStringLiteral("A"), QStringLiteral("1\nEVIL=1")); }},
        {"value with a carriage return", [](ContainerRunSpec& s) { s.environment.insert(QStringLiteral("A"), QStringLiteral("1\r")); }},
        {"value with a NUL", [](ContainerRunSpec& s) { s.environment.insert(QStringLiteral("A"), QString(QChar(u'\0'))); }},
        {"empty image", [](ContainerRunSpec& s) { s.image.clear(); }},
        {"image read as an option", [](ContainerRunSpec& s) { s.image = QStringLiteral("--privileged"); }},
        {"name read as an option", [](ContainerRunSpec& s) { s.name = QStringLiteral("-x"); }},
        {"empty name", [](ContainerRunSpec& s) { s.name.clear(); }},
        {"name with a space", [](ContainerRunSpec& s) { s.name = QStringLiteral("a b"); }},
        {"volume without a colon", [](ContainerRunSpec& s) { s.mounts = {QStringLiteral("/h")}; }},
        {"volume without a host path", [](ContainerRunSpec& s) { s.mounts = {QStringLiteral(":/c")}; }},
        {"volume without a container path", [](ContainerRunSpec& s) { s.mounts = {QStringLiteral("/h:")}; }},
        {"volume with options", [](ContainerRunSpec& s) { s.mounts = {QStringLiteral("/h:/c:ro")}; }},
        {"label key with =", [](ContainerRunSpec& s) { s.labels.insert(QStringLiteral("io.quillmar.owner=x"), QStringLiteral("1")); }},
        {"label key with a line feed", [](ContainerRunSpec& s) { s.labels.insert(QStringLiteral("a\nb"), QStringLiteral("1")); }},
        {"label value with a carriage return", [](ContainerRunSpec& s) { s.labels.insert(QStringLiteral("a"), QStringLiteral("1\r")); }},
        {"label value with a NUL", [](ContainerRunSpec& s) { s.labels.insert(QStringLiteral("a"), QString(QChar(u'\0'))); }},
    };
    for (const auto& c : cases) {
        ContainerRunSpec spec = base();
        // A valid variable is always present, so a refusal that came only after writing the env
        // file would leave one behind and be noticed below.
        spec.environment.insert(QStringLiteral("OK"), QStringLiteral("fine"));
        c.change(spec);
        ScriptedEngine engine({ok()});
        try {
            awaitTask(sandbox(engine).run(spec));
            ADD_FAILURE() << c.label << ": not refused";
        } catch (const ContainerError& error) {
            EXPECT_EQ(error.subcommand(), QStringLiteral("run")) << c.label;
            // The offending value is kept out of the message, because values of variables may be
            // confidential.
            EXPECT_FALSE(error.message().contains(QStringLiteral("EVIL"))) << c.label;
        }
        EXPECT_TRUE(engine.calls().isEmpty()) << c.label;
        EXPECT_EQ(envFiles(), QStringList()) << c.label;
    }

    ScriptedEngine engine({ok()});
    EXPECT_THROW(awaitTask(sandbox(engine).stop(QStringLiteral("--all"))), ContainerError);
    EXPECT_THROW(awaitTask(sandbox(engine).remove(QStringLiteral("-f"), RemovalForce::forced)), ContainerError);
    // Asking for a state is no reason to throw: a name the engine could never have accepted
    // belongs to no container, so it is reported absent without a call.
    EXPECT_EQ(awaitTask(sandbox(engine).state(QStringLiteral("--help"))), ContainerLifecycleState::absent);
    EXPECT_TRUE(engine.calls().isEmpty());
}

TEST_F(ContainerSandboxTest, EnvFilesLeftByACrashedRunAreSweptByAge)
{
    const QString folder = ContainerSandbox::envFileFolder();
    // The ASSERT lines return from the lambda only, so a failed file marks the test but does not
    // stop it.
    const auto make = [&folder](const QString& name, int ageSeconds) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // setFileTime works on an open file. It is opened anew after the first close, and nothing
        // is written afterwards that would move the time forward again.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds),
                                     QFileDevice::FileModificationTime));
    };
    make(QStringLiteral("env-OLD"), 1000);
    make(QStringLiteral("env-NEW"), 10);
    make(QStringLiteral("other"), 1000);
    // At a limit of 240 seconds env-OLD, aged 1000, goes and env-NEW, aged 10, stays. "other" is
    // just as old as the first but lacks the "env-" prefix, so files of another origin are left
    // alone.
    ContainerSandbox::removeEnvFilesOlderThan(240);
    EXPECT_EQ(envFiles(), words({"env-NEW", "other"}));
}

TEST_F(ContainerSandboxTest, AnEnvFolderThatIsALinkIsNotUsed)
{
    const QString linkTarget = m_tmp.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(linkTarget));
    // The link takes the folder's place before anything has asked for the folder, so the first use
    // already meets it.
    ASSERT_TRUE(QFile::link(linkTarget, paths::privateTemporaryFolder() + QStringLiteral("/quillmar-envfiles")));
    EXPECT_THROW((void)ContainerSandbox::envFileFolder(), PathError);

    ScriptedEngine engine({ok()});
    ContainerRunSpec spec;
    spec.image = QStringLiteral("img");
    spec.name = QStringLiteral("n");
    spec.environment = {{QStringLiteral("A"), QStringLiteral("1")}};
    // The folder's error passes through run() with its own type, not wrapped as a ContainerError.
    EXPECT_THROW(awaitTask(sandbox(engine).run(spec)), PathError);
    EXPECT_TRUE(engine.calls().isEmpty());
    // Nothing was written through the link either, which an exception alone would not prove.
    EXPECT_EQ(QDir(linkTarget).entryList(QDir::Files), QStringList());
}

TEST_F(ContainerSandboxTest, RunReturnsTheNameWhenTheEngineSaysNothing)
{
    // Output made of blanks only counts as nothing, because it is trimmed before it is judged.
    ScriptedEngine engine({ok(QStringLiteral(" \n\t"))});
    ContainerRunSpec spec;
    spec.image = QStringLiteral("img");
    spec.name = QStringLiteral("quiet");
    EXPECT_EQ(awaitTask(sandbox(engine).run(spec)), QStringLiteral("quiet"));
}

TEST_F(ContainerSandboxTest, SubcommandsUseTheOperationTimeoutAndReportTheEnginesErrorLine)
{
    for (const ContainerCommands& table : {ContainerCommands::appleContainer(), ContainerCommands::docker()}) {
        // The stop fails, the forced removal still runs.
        ScriptedEngine engine({failed(QStringLiteral("Error: not running")), ok()});
        awaitTask(sandbox(engine, table).stopAndRemove(QStringLiteral("w")));
        ASSERT_EQ(engine.calls().size(), 2);
        EXPECT_EQ(engine.calls()[0].arguments, words({"stop", "w"}));
        EXPECT_EQ(engine.calls()[1].arguments, words({"rm", "--force", "w"}));
        // The removal gets the full operation time-out of its own; the failed stop before it takes
        // nothing away.
        EXPECT_EQ(engine.calls()[1].timeout, 30);
    }

    // The useful line stands between a warning and a blank line, so neither the first nor the last
    // line would give the expected detail.
    ScriptedEngine engine({failed(QStringLiteral("warning: x\nError: no such container\n  \n"))});
    try {
        awaitTask(sandbox(engine).start(QStringLiteral("w")));
        ADD_FAILURE() << "start did not fail";
    } catch (const ContainerError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("container start failed: no such container"));
        EXPECT_EQ(error.subcommand(), QStringLiteral("start"));
    }
    // A start first asks whether the box was held to ports when it was made.
    EXPECT_EQ(engine.calls().last().arguments, words({"start", "w"}));

    ScriptedEngine plain({ok()});
    awaitTask(sandbox(plain).remove(QStringLiteral("w"), RemovalForce::normal));
    // The box is removed without "--force" here, so an engine can still refuse to remove one that
    // is running.
    EXPECT_EQ(plain.calls()[0].arguments, words({"rm", "w"}));

    // An exit code of 3 does not make reading the logs fail, and both streams are returned, stdout
    // first and stderr directly behind it.
    ScriptedEngine logs({CommandResult{QStringLiteral("out\n"), QStringLiteral("err"), 3}});
    EXPECT_EQ(awaitTask(sandbox(logs).logs(QStringLiteral("w"))), QStringLiteral("out\nerr"));
    EXPECT_EQ(logs.calls()[0].arguments, words({"logs", "w"}));

    // A refused inspect is read as "no such container", not reported as an error.
    ScriptedEngine inspect({failed(QStringLiteral("no such object"))});
    EXPECT_EQ(awaitTask(sandbox(inspect).state(QStringLiteral("w"))), ContainerLifecycleState::absent);
    EXPECT_EQ(inspect.calls()[0].arguments, words({"inspect", "w"}));

    // An engine that cannot be launched has said nothing about the container, so the exception is
    // passed on. Reporting "absent" would make a box that still exists look gone.
    ScriptedEngine broken({std::nullopt});
    EXPECT_THROW(awaitTask(sandbox(broken).state(QStringLiteral("w"))), process::CommandRunnerError);
}

TEST(ContainerError, DetailIsTheLastErrorLineOrTheLastLine)
{
    // The last line marked as an error wins, in any letter case: from "Error:" lines first and
    // second, followed by "later", comes "second". Without a mark the last line that is not blank
    // is used, and warnings of the engine's logger are passed over. A mark with nothing behind it
    // adds no detail, so the message ends after "failed".
    const struct {
        const char* stderr;
        const char* message;
    } cases[] = {
        {"warning: x\nError: no such container\n  \n", "container stop failed: no such container"},
        {"error: first\r\nerror:   second  \r\nlater", "container stop failed: second"},
        {"just one line\n", "container stop failed: just one line"},
        {"a\u2028 b \t", "container stop failed: b"},
        {"", "container stop failed"},
        {" \n\t\n", "container stop failed"},
        {"Error:", "container stop failed"},
        // The engine's logger: its error line, not the warnings after it.
        {"ERRO[0000] netavark: iptables: No such file or directory\nWARN[0000] Failed to load cached network config\n",
         "container stop failed: netavark: iptables: No such file or directory"},
        {"time=\"2026-12-31T12:00:00Z\" level=error msg=\"the \\\"box\\\" network is missing\"\n"
         "time=\"2026-12-31T12:00:00Z\" level=warning msg=\"cgroup v1 is deprecated\"",
         "container stop failed: the \"box\" network is missing"},
        {"starting the box failed\nWARN[0000] a warning\n", "container stop failed: starting the box failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContainerError::commandFailed(QStringLiteral("stop"), QString::fromUtf8(c.stderr)).message(),
                  QString::fromUtf8(c.message))
            << c.stderr;
    }
}

TEST(ContainerCommands, InspectStateReadsStoppedMarkersFirst)
{
    // Signs of a stopped container are looked for before signs of a running one: with
    // "Running":false and the status "running-ish" the answer is stopped, although the text
    // contains "running". A non-zero exit means absent whatever was printed, and output without a
    // known word gives unknown, not a guess.
    const struct {
        const char* out;
        int exitCode;
        ContainerLifecycleState state;
    } cases[] = {
        {R"([{"status": "running"}])", 0, ContainerLifecycleState::running},
        {R"([{"status": "stopped"}])", 0, ContainerLifecycleState::stopped},
        {R"([{"State": {"Status": "exited", "Running": false}}])", 0, ContainerLifecycleState::stopped},
        {R"([{"State":{"Running":false,"Status":"running-ish"}}])", 0, ContainerLifecycleState::stopped},
        {R"([{"State":{"Status":"running","Running":true}}])", 0, ContainerLifecycleState::running},
        {"container exited", 0, ContainerLifecycleState::stopped},
        {R"([{"status": "running"}])", 1, ContainerLifecycleState::absent},
        {"", 0, ContainerLifecycleState::unknown},
        {"\x01\xff garbage", 0, ContainerLifecycleState::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContainerCommands::parseInspectState({QString::fromUtf8(c.out), QString(), c.exitCode}), c.state)
            << c.out;
    }
    // The word is accepted from stderr as well, and in any letter case.
    EXPECT_EQ(ContainerCommands::parseInspectState({QString(), QStringLiteral("Exited"), 0}),
              ContainerLifecycleState::stopped);
    EXPECT_EQ(enumFromRawValue<ContainerLifecycleState>(u"absent"), ContainerLifecycleState::absent);
    // The names of the states, unlike the engine's output, are matched with their exact letter
    // case.
    EXPECT_EQ(enumFromRawValue<ContainerLifecycleState>(u"Running"), std::nullopt);
}

TEST(ContainerCommands, ListsKeepTheContainersOfTheImagePrefix)
{
    // Three columns split by tabs: name, image and state. "Up 5 minutes" becomes running and
    // "Exited (137) 1 second ago" stopped, while created, initialised and dead containers count as
    // stopped too. The nginx line has another image, and the lines with two or four columns are
    // dropped whole.
    const QString docker = QStringLiteral("w1\tquillmar/agent:1\texited\n"
                                          "w2\tquillmar/agent:2\tRunning\n"
                                          "p1\tquillmar/agent:2\tUp 5 minutes\n"
                                          "p2\tquillmar/agent:2\tExited (137) 1 second ago\n"
                                          "other\tnginx\trunning\n"
                                          "short\tquillmar/agent\n"
                                          "\n"
                                          "w3\tquillmar/agent:3\tcreated\textra\n"
                                          "other\tw4\tquillmar/agent:3\texited\n"
                                          "c1\tquillmar/agent:1\tCreated\n"
                                          "c2\tquillmar/agent:1\tInitialized\n"
                                          "d1\tquillmar/agent:1\tdead\n"
                                          "t1\tquillmar/agent:1\tPaused\n"
                                          "t2\tquillmar/agent:1\tstopping\n"
                                          "t3\tquillmar/agent:1\tRemoving\n");
    // A line of four columns holds a tab in a name: its first column names another container.
    EXPECT_EQ(ContainerCommands::parseDockerList({docker, QString(), 0}, QStringLiteral("quillmar/agent")),
              (QList<ContainerListEntry>{entry("w1", "stopped"), entry("w2", "running"), entry("p1", "running"),
                                         entry("p2", "stopped"), entry("c1", "stopped"), entry("c2", "stopped"),
                                         entry("d1", "stopped"), entry("t1", "paused"), entry("t2", "stopping"),
                                         entry("t3", "removing")}));

    // Here the columns are split by runs of blanks and the state is the fifth, with the address
    // behind it optional. c3 ends before its state and is left out, c2 has another image, and the
    // uneven spacing of c4 makes no difference.
    const QString apple = QStringLiteral("ID  IMAGE  OS  ARCH  STATE  ADDR\n"
                                         "c1  quillmar/agent:1  linux  arm64  Running  192.168.64.2\n"
                                         "c2  docker.io/nginx  linux  arm64  stopped\n"
                                         "c3  quillmar/agent:1  linux  arm64\n"
                                         "c4   quillmar/agent:2   linux arm64 STOPPED\n");
    EXPECT_EQ(ContainerCommands::parseContainerList({apple, QString(), 0}, QStringLiteral("quillmar/agent")),
              (QList<ContainerListEntry>{entry("c1", "running"), entry("c4", "stopped")}));
    // An empty prefix fits every image, so only the special treatment of the heading can give an
    // empty list here.
    EXPECT_EQ(ContainerCommands::parseContainerList({QStringLiteral("ID IMAGE OS ARCH STATE\n"), QString(), 0}, QString()),
              QList<ContainerListEntry>());
    // Lines of nothing but separators or control characters must not turn into containers without
    // a name.
    EXPECT_EQ(ContainerCommands::parseDockerList({QStringLiteral("\t\t\t\n\x01\n"), QString(), 0}, QStringLiteral("q")),
              QList<ContainerListEntry>());
}

TEST(ContainerCommands, EnginesGetTheirTables)
{
    const QStringList dockerList = words({"ps", "--all", "--no-trunc", "--format", "{{.Names}}\t{{.Image}}\t{{.State}}"});
    // Three placeholders of ten characters and two tabs make 32. Had a backslash and a "t" been
    // passed instead of each real tab, the length would be 34.
    EXPECT_EQ(dockerList.last().size(), 32);
    // Colima is driven through the docker program, so it shares Docker's table.
    for (auto engine : {std::optional(ContainerEngine::docker), std::optional(ContainerEngine::colima)}) {
        const ContainerCommands table = ContainerCommands::forEngine(engine);
        EXPECT_EQ(table.listArgs, dockerList);
        EXPECT_EQ(table.deleteArgs(QStringLiteral("n")), words({"rm", "-f", "n"}));
    }
    // With no engine given, Apple Container's table is used, so a caller always receives a
    // complete one.
    for (auto engine : {std::optional(ContainerEngine::appleContainer), std::optional<ContainerEngine>()}) {
        const ContainerCommands table = ContainerCommands::forEngine(engine);
        EXPECT_EQ(table.listArgs, words({"list", "--all"}));
        // Apple Container's list of delete words carries no force option, whereas Docker's has
        // "-f".
        EXPECT_EQ(table.deleteArgs(QStringLiteral("n")), words({"delete", "n"}));
        EXPECT_EQ(table.inspectArgs(QStringLiteral("n")), words({"inspect", "n"}));
        EXPECT_EQ(table.opTimeout, 30);
    }
}

} // namespace sandbox_tests
