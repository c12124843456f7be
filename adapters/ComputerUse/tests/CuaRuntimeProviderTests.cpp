/*
 * Runs the cua provider against a scripted HTTP server on the loopback interface and checks both
 * what a call returns or throws and which requests reached the server. The fixture builds
 * providers on demand with a zero poll interval and a clock that no test advances, so scripted
 * replies decide how a wait goes, not elapsed time. Replies must be scripted before the call that
 * consumes them, and the request log grows through a test, which is why later counts include
 * earlier calls. The last test needs no server and checks two record types field by field.
 */
#include "adapters/ComputerUse/CuaRuntimeProvider.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "RecordChecks.h"
#include "ServiceTestSupport.h"
#include "TaskWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::computeruse;
using namespace quillmar::testing;
using quillmar::tests::failureOf;

namespace cua_provider_tests {

// An absent address leaves the key out of the object, while an empty string is sent as an empty
// value; the status test uses both forms.
QJsonObject machine(const char* name, const char* state, std::optional<const char*> address = std::nullopt)
{
    QJsonObject object{{QStringLiteral("name"), QString::fromUtf8(name)},
                       {QStringLiteral("state"), QString::fromUtf8(state)}};
    if (address)
        object.insert(QStringLiteral("ipAddress"), QString::fromUtf8(*address));
    return object;
}

// The create test builds its expected body from these members, but repeats the 4 as a literal, so
// a new CPU count must be changed there too.
const CuaRuntimeProvider::VMSpec kSpec{QStringLiteral("ghcr.io/trycua/macos-sequoia-cua:latest"), QStringLiteral("macOS"),
                                       4, QStringLiteral("8GB"), QStringLiteral("64GB"), QStringLiteral("1024x768")};

class CuaRuntimeProviderTest : public ::testing::Test {
protected:
    // The port is known only once the server has started; a provider built earlier would point at
    // port 0.
    void SetUp() override { port = server.start(); }

    // Repeated calls within a test give separate providers over the same server, so scripted
    // replies and the request log carry on from one to the next.
    [[nodiscard]] CuaRuntimeProvider provider(double startTimeout = 5, CuaRuntimeProvider::ScreenshotSource source = {},
                                              CuaRuntimeSettings settings = {}) const
    {
        const LumeClient lume{tests::loopbackBase(port), {}};
        // The 0 is the poll interval. It lets a wait go from one read to the next although nothing
        // advances the clock.
        return CuaRuntimeProvider(lume, kSpec, startTimeout, 0, std::move(source), std::move(settings), clock);
    }

    ScriptedHttpServer server;
    quint16 port = 0;
    ManualClock clock;
};

TEST_F(CuaRuntimeProviderTest, StatusMapsTheMachineStateAndNeverThrows)
{
    // State text is matched by exact case, so "Stopped" gives unknown and not offline, just like a
    // state the mapping has no entry for, such as "provisioning".
    const std::vector<std::pair<QJsonObject, RuntimeHealth>> cases{
        {machine("a", "running", "192.168.64.3"), RuntimeHealth::healthy},
        {machine("b", "running", ""), RuntimeHealth::idle},
        {machine("c", "running"), RuntimeHealth::idle},
        {machine("d", "stopped", "192.168.64.3"), RuntimeHealth::offline},
        {machine("e", "Stopped"), RuntimeHealth::unknown},
        {machine("f", "crashed"), RuntimeHealth::crashed},
        {machine("g", "error"), RuntimeHealth::crashed},
        {machine("h", "failed"), RuntimeHealth::crashed},
        {machine("i", "provisioning"), RuntimeHealth::unknown},
    };
    for (const auto& [record, health] : cases) {
        const QString name = record.value(u"name").toString();
        // Each row has its own name and therefore its own path, so one row's reply cannot answer
        // another row's request.
        server.script("GET", "/lume/vms/" + name.toUtf8(), ScriptedReply::json(200, record));
        EXPECT_EQ(tests::runWithin(provider().status(name)), health) << name.toStdString();
    }

    // An error status, a body cut off after its first brace and, below, a closed port all end as
    // unknown, because status may not let an exception reach its caller.
    server.script("GET", "/lume/vms/broken", ScriptedReply::text(500, "oops"));
    EXPECT_EQ(tests::runWithin(provider().status(QStringLiteral("broken"))), RuntimeHealth::unknown);
    server.script("GET", "/lume/vms/garbled", ScriptedReply::text(200, "{"));
    EXPECT_EQ(tests::runWithin(provider().status(QStringLiteral("garbled"))), RuntimeHealth::unknown);

    // Built by hand because provider() points at the running server.
    const CuaRuntimeProvider down(LumeClient{tests::loopbackBase(tests::closedPort()), {}}, kSpec, 1, 0);
    EXPECT_EQ(tests::runWithin(down.status(QStringLiteral("a"))), RuntimeHealth::unknown);
}

TEST_F(CuaRuntimeProviderTest, CreatePullsThenCreatesAndAFailedPullCreatesNothing)
{
    server.script("POST", "/lume/pull", ScriptedReply::json(200, {}));
    server.script("POST", "/lume/vms", ScriptedReply::json(201, {}));
    tests::runWithin(provider().create(QStringLiteral("vm1")));
    QList<RecordedRequest> requests = server.requests();
    // ASSERT ends the test here on a wrong count; EXPECT would carry on and index past the end of
    // the list.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object(),
              QJsonObject({{QStringLiteral("image"), kSpec.image}}));
    EXPECT_EQ(requests[1].target, QByteArray("/lume/vms"));
    EXPECT_EQ(QJsonDocument::fromJson(requests[1].body).object(),
              QJsonObject({{QStringLiteral("name"), QStringLiteral("vm1")},
                           {QStringLiteral("os"), kSpec.os},
                           {QStringLiteral("cpu"), 4},
                           {QStringLiteral("memory"), kSpec.memory},
                           {QStringLiteral("diskSize"), kSpec.diskSize},
                           {QStringLiteral("display"), kSpec.display}}));

    // A second server is needed because the first already holds a successful pull reply and two
    // logged requests.
    ScriptedHttpServer full;
    const quint16 fullPort = full.start();
    full.script("POST", "/lume/pull", ScriptedReply::text(500, "no space"));
    // Creation would succeed if it were asked for, so a log holding only the pull shows that the
    // failed pull ended the call.
    full.script("POST", "/lume/vms", ScriptedReply::json(201, {}));
    const CuaRuntimeProvider cua(LumeClient{tests::loopbackBase(fullPort), {}}, kSpec, 5, 0);
    EXPECT_EQ(failureOf<LumeError>(cua.create(QStringLiteral("vm2"))), LumeError::badResponse(500));
    requests = full.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].target, QByteArray("/lume/pull"));
}

TEST_F(CuaRuntimeProviderTest, StartRunsThenWaitsForRunning)
{
    server.script("POST", "/lume/vms/vm1/run", ScriptedReply::json(202, {}));
    // Replies for one path are served in the order they were scripted. The first read sees
    // "starting" and the wait goes on, the second sees "running" and ends it, which with the run
    // request makes three.
    server.script("GET", "/lume/vms/vm1", ScriptedReply::json(200, machine("vm1", "starting")));
    server.script("GET", "/lume/vms/vm1", ScriptedReply::json(200, machine("vm1", "running")));
    tests::runWithin(provider().start(QStringLiteral("vm1")));
    QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].target, QByteArray("/lume/vms/vm1/run"));
    EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object(),
              QJsonObject({{QStringLiteral("noDisplay"), true},
                           {QStringLiteral("sharedDirectories"), QJsonArray{}},
                           {QStringLiteral("clipboard"), true}}));

    // Time-out 0 against a machine that is not running: one read, then the time-out.
    server.script("POST", "/lume/vms/vm2/run", ScriptedReply::json(200, {}));
    server.script("GET", "/lume/vms/vm2", ScriptedReply::json(200, machine("vm2", "stopped")));
    EXPECT_EQ(failureOf<LumeError>(provider(0).start(QStringLiteral("vm2"))), LumeError::timedOut());
    requests = server.requests();
    // Three requests came from vm1; the run and the single read for vm2 make five, so the read
    // sits at index 4.
    ASSERT_EQ(requests.size(), 5);
    EXPECT_EQ(requests[4].target, QByteArray("/lume/vms/vm2"));

    // A refused run waits for nothing.
    server.script("POST", "/lume/vms/vm3/run", ScriptedReply::text(404, "unknown machine"));
    EXPECT_EQ(failureOf<LumeError>(provider().start(QStringLiteral("vm3"))), LumeError::badResponse(404));
    // Only the refused run joins the earlier five. One read of vm3 would have made it seven.
    EXPECT_EQ(server.requests().size(), 6);
}

TEST_F(CuaRuntimeProviderTest, ListStopAndDeletePassThroughTheService)
{
    server.script("GET", "/lume/vms",
                  ScriptedReply::text(200, R"([{"name":"vm1","state":"running","ipAddress":"10.0.0.2"}])",
                                      "application/json"));
    // A 204 carries no body, so stop has to succeed without decoding anything.
    server.script("POST", "/lume/vms/vm1/stop", ScriptedReply::text(204, ""));
    server.script("DELETE", "/lume/vms/vm1", ScriptedReply::text(500, "locked"));
    const QList<VMDescriptor> machines = tests::runWithin(provider().list());
    ASSERT_EQ(machines.size(), 1);
    EXPECT_EQ(machines[0].ipAddress, QStringLiteral("10.0.0.2"));
    tests::runWithin(provider().stop(QStringLiteral("vm1")));
    // Unlike status, remove passes the service's refusal on to the caller together with its code.
    EXPECT_EQ(failureOf<LumeError>(provider().remove(QStringLiteral("vm1"))), LumeError::badResponse(500));
}

TEST_F(CuaRuntimeProviderTest, McpWorkloadPointsCuaAtTheService)
{
    // No server listens for this test: the descriptor is put together from the client's default
    // base address and the machine name alone.
    const CuaRuntimeProvider standard(LumeClient{}, kSpec, 60, 1);
    const MCPWorkloadDescriptor workload = tests::runWithin(standard.mcpWorkload(QStringLiteral("my vm")));
    EXPECT_EQ(workload.command, QStringLiteral("cua"));
    // The name stays one list element with its space and needs no quoting, since the arguments are
    // never joined into a command line here.
    EXPECT_EQ(workload.arguments, (QStringList{QStringLiteral("mcp"), QStringLiteral("--provider"),
                                               QStringLiteral("lume"), QStringLiteral("--sandbox"),
                                               QStringLiteral("my vm")}));
    EXPECT_EQ(workload.environment, (QMap<QString, QString>{{QStringLiteral("LUME_API"),
                                                             QStringLiteral("http://localhost:7777")}}));
}

// The name ends up as an argument of the cua command, where a leading dash could be read as an
// option. The same refusal applies to the calls that only talk to the service.
TEST_F(CuaRuntimeProviderTest, NamesThatLookLikeOptionsAreRefusedEverywhere)
{
    const QString name = QStringLiteral("--help");
    // With a working source in place, the refused screenshot can only be due to the name and not
    // to a missing source.
    const auto source = [](QString) -> QCoro::Task<QByteArray> { co_return QByteArray("png"); };
    const CuaRuntimeProvider cua = provider(5, source);
    // Held as an optional because failureOf gives an optional, which is empty when the call did
    // not fail with that type.
    const std::optional<CuaRuntimeError> refused = CuaRuntimeError::invalidMachineName();
    EXPECT_EQ(failureOf<CuaRuntimeError>(cua.create(name)), refused);
    EXPECT_EQ(failureOf<CuaRuntimeError>(cua.start(name)), refused);
    EXPECT_EQ(failureOf<CuaRuntimeError>(cua.stop(name)), refused);
    EXPECT_EQ(failureOf<CuaRuntimeError>(cua.remove(name)), refused);
    EXPECT_EQ(failureOf<CuaRuntimeError>(cua.mcpWorkload(name)), refused);
    EXPECT_EQ(failureOf<CuaRuntimeError>(cua.screenshot(name)), refused);
    // The refusal cannot surface as an exception here, so it shows as unknown.
    EXPECT_EQ(tests::runWithin(cua.status(name)), RuntimeHealth::unknown);
    // The name is checked before any HTTP is done; a check made after sending would leave an entry
    // in the log.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(CuaRuntimeProviderTest, ScreenshotsComeFromTheSource)
{
    // The default source is empty, which is reported as its own error and not as empty image
    // bytes.
    EXPECT_EQ(failureOf<CuaRuntimeError>(provider().screenshot(QStringLiteral("vm1"))),
              CuaRuntimeError::screenshotUnavailable());

    const auto source = [](QString name) -> QCoro::Task<QByteArray> {
        if (name == u"gone")
            throw LumeError::badResponse(404);
        // This co_return makes the lambda a coroutine, so the throw above is kept in the task and
        // surfaces when the task is awaited, not at the call.
        co_return "image of " + name.toUtf8();
    };
    EXPECT_EQ(tests::runWithin(provider(5, source).screenshot(QStringLiteral("vm1"))), QByteArray("image of vm1"));
    // An error from the source arrives unchanged; it is not rewrapped as a CuaRuntimeError.
    EXPECT_EQ(failureOf<LumeError>(provider(5, source).screenshot(QStringLiteral("gone"))), LumeError::badResponse(404));
}

TEST_F(CuaRuntimeProviderTest, ManifestDescribesCuaFromItsSettings)
{
    const CuaRuntimeProvider cua = provider();
    const RuntimeManifest manifest = cua.manifest();
    EXPECT_EQ(manifest, cua.manifest());
    // Compared with a default-constructed settings object and not a literal, so a new default id
    // needs no change here.
    EXPECT_EQ(manifest.id, CuaRuntimeSettings{}.id);
    EXPECT_EQ(manifest.name, QStringLiteral("Computer Use (cua)"));
    EXPECT_EQ(manifest.provider, AgentProvider::computerUse);
    EXPECT_EQ(manifest.vendor, QStringLiteral("trycua"));
    EXPECT_EQ(manifest.category, QStringLiteral("computer-use"));
    EXPECT_EQ(manifest.homepage, CuaRuntimeSettings{}.homepage);
    EXPECT_EQ(manifest.sdkVersion, 3);
    EXPECT_EQ(manifest.capabilities, (QSet<RuntimeCapability>{RuntimeCapability::approvals,
                                                              RuntimeCapability::streaming, RuntimeCapability::tools}));
    EXPECT_EQ(manifest.supportedProtocols,
              (QList<RuntimeProtocolDescriptor>{
                  {QStringLiteral("mcp"), QStringLiteral("2025-06-18"), QStringLiteral("stdio")}}));
    // The eight fields are joined by ||, so setting a single one of them fails the check.
    EXPECT_FALSE(manifest.documentation || manifest.icon || manifest.runtimeVersion || manifest.minimumQuillmarVersion
                 || manifest.features || manifest.permissions || manifest.requiresApproval || manifest.minimumPolicy);

    // Declared before the defaults so that it is destroyed after them; the directory must not
    // vanish while the store still uses a file in it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    defaults.setString(CuaRuntimeSettings::idKey, QStringLiteral("org.example.cua"));
    // An unusable homepage falls back to the default while the id stored beside it is still taken,
    // so one bad key does not discard the other.
    defaults.setString(CuaRuntimeSettings::homepageKey, QStringLiteral("not a url ::"));
    const CuaRuntimeSettings settings = CuaRuntimeSettings::load(defaults);
    EXPECT_EQ(settings.id, QStringLiteral("org.example.cua"));
    EXPECT_EQ(settings.homepage, CuaRuntimeSettings{}.homepage);
    EXPECT_EQ(provider(5, {}, settings).manifest().id, QStringLiteral("org.example.cua"));
}

TEST(ComputerUseRecords, FieldsCountInEqualityHashAndJson)
{
    // Every optional holds a value, because the reset() calls below change the record only if
    // there was something to clear.
    const VMDescriptor vm{QStringLiteral("vm1"), QStringLiteral("running"), QStringLiteral("macOS"), 4,
                          QStringLiteral("8GB"), QStringLiteral("64GB"), QStringLiteral("1024x768"),
                          QStringLiteral("10.0.0.2"), QStringLiteral("vnc://10.0.0.2:5900")};
    // One entry for each of the nine fields, each giving a value that differs from the baseline. A
    // new field needs a baseline value and an entry here, or nothing checks it.
    tests::checkFieldChanges<VMDescriptor>(vm, {
        {"name", [](VMDescriptor& v) { v.name += u'x'; }},
        {"state", [](VMDescriptor& v) { v.state = QStringLiteral("stopped"); }},
        {"os", [](VMDescriptor& v) { v.os.reset(); }},
        {"cpuCount", [](VMDescriptor& v) { v.cpuCount = 8; }},
        {"memorySize", [](VMDescriptor& v) { v.memorySize = QStringLiteral("16GB"); }},
        {"diskSize", [](VMDescriptor& v) { v.diskSize.reset(); }},
        {"display", [](VMDescriptor& v) { v.display = QStringLiteral("800x600"); }},
        {"ipAddress", [](VMDescriptor& v) { v.ipAddress.reset(); }},
        {"vncUrl", [](VMDescriptor& v) { v.vncUrl = QStringLiteral("vnc://other"); }},
    });

    const MCPWorkloadDescriptor workload{QStringLiteral("cua"), {QStringLiteral("mcp")},
                                         {{QStringLiteral("LUME_API"), QStringLiteral("http://localhost:7777")}}};
    tests::checkFieldChanges<MCPWorkloadDescriptor>(workload, {
        {"command", [](MCPWorkloadDescriptor& w) { w.command = QStringLiteral("other"); }},
        {"arguments", [](MCPWorkloadDescriptor& w) { w.arguments.append(QStringLiteral("--x")); }},
        {"environment", [](MCPWorkloadDescriptor& w) { w.environment.clear(); }},
    });
    // The "environment" key is missing, and decoding throws where it might have assumed an empty
    // map.
    EXPECT_THROW((void)decodeJson<MCPWorkloadDescriptor>(R"({"command":"cua","arguments":[]})"), DecodingError);
}

} // namespace cua_provider_tests
