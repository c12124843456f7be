// Every member of the runtime records counts for equality, hashing and the JSON form.

#include "models/Runtime/CloudCatalog.h"
#include "models/Runtime/MacRuntimeStatus.h"
#include "models/Runtime/MountSpec.h"
#include "models/Runtime/MoveSummary.h"
#include "models/Runtime/PackHealth.h"
#include "models/Runtime/RemoteServerConfig.h"
#include "models/Runtime/RemoteBootProgress.h"
#include "models/Runtime/RuntimeHostHealth.h"
#include "models/Runtime/RuntimeHostManifest.h"
#include "models/Runtime/RuntimeHostSummary.h"
#include "models/Runtime/RuntimeConfidence.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Runtime/ValidationLadder.h"

#include "QtPrinters.h"
#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

TEST(RuntimeFields, PacksAndTheirHealth)
{
    RuntimePack pack;
    pack.id = q("ml");
    pack.version = q("1.0.0");
    pack.image = q("quillmar/pack-ml:1");
    checkFieldChanges<RuntimePack>(pack, {
        {"id", [](RuntimePack& p) { p.id = q("web"); }},
        {"version", [](RuntimePack& p) { p.version = q("1.0.1"); }},
        {"image", [](RuntimePack& p) { p.image = q("quillmar/pack-ml:2"); }},
        {"capabilities", [](RuntimePack& p) { p.capabilities = {q("gpu")}; }},
        {"agentRequires", [](RuntimePack& p) { p.agentRequires = {q("python")}; }},
        {"resources", [](RuntimePack& p) { p.resources = RuntimePack::Resources{4, q("8g"), std::nullopt}; }},
        {"licenses", [](RuntimePack& p) { p.licenses = q("MIT"); }},
        {"skills", [](RuntimePack& p) { p.skills = {q("notebooks")}; }},
    });

    PackHealth health;
    health.pack = q("ml");
    health.version = q("1.0.0");
    checkFieldChanges<PackHealth>(health, {
        {"pack", [](PackHealth& h) { h.pack = q("web"); }},
        {"version", [](PackHealth& h) { h.version = q("1.0.1"); }},
        {"imageDigest", [](PackHealth& h) { h.imageDigest = q("sha256:ab"); }},
        {"status", [](PackHealth& h) { h.status = PackHealth::Status::healthy; }},
        {"models", [](PackHealth& h) { h.models = {{q("llama"), true}}; }},
        {"a model's readiness", [](PackHealth& h) { h.models = {{q("llama"), false}}; }},
        {"backends", [](PackHealth& h) { h.backends = {{q("cuda"), q("12")}}; }},
        {"schemas", [](PackHealth& h) { h.schemas = {q("invoice@1")}; }},
        {"diskUsageMB", [](PackHealth& h) { h.diskUsageMB = 512; }},
        {"selfTest", [](PackHealth& h) { h.selfTest = PackHealth::SelfTest{true, std::nullopt, 12}; }},
        {"notes", [](PackHealth& h) { h.notes = {q("slow start")}; }},
    });
}

TEST(RuntimeFields, BootProgressAndHostManifests)
{
    RemoteBootProgress progress;
    progress.workerName = q("Ada");
    progress.hostLabel = q("box-1");
    progress.updatedAt = sampleDate();
    checkFieldChanges<RemoteBootProgress>(progress, {
        {"workerName", [](RemoteBootProgress& p) { p.workerName = q("Grace"); }},
        {"hostLabel", [](RemoteBootProgress& p) { p.hostLabel = q("box-2"); }},
        {"stage", [](RemoteBootProgress& p) { p.stage = RemoteBootStage::starting; }},
        {"isFirstBoot", [](RemoteBootProgress& p) { p.isFirstBoot = true; }},
        {"workspaceSource", [](RemoteBootProgress& p) { p.workspaceSource = WorkspaceSource::remoteMounted; }},
        {"detail", [](RemoteBootProgress& p) { p.detail = q("pulling"); }},
        {"updatedAt", [](RemoteBootProgress& p) { p.updatedAt = sampleDate(1); }},
    });

    RuntimeHostManifest manifest;
    manifest.host = q("box-1");
    manifest.arch = q("arm64");
    manifest.os = q("linux");
    checkFieldChanges<RuntimeHostManifest>(manifest, {
        {"host", [](RuntimeHostManifest& m) { m.host = q("box-2"); }},
        {"capabilities", [](RuntimeHostManifest& m) { m.capabilities = {q("git")}; }},
        {"arch", [](RuntimeHostManifest& m) { m.arch = q("x86_64"); }},
        {"version", [](RuntimeHostManifest& m) { m.version = 2; }},
        {"addresses", [](RuntimeHostManifest& m) { m.addresses = {q("10.0.0.2")}; }},
        {"os", [](RuntimeHostManifest& m) { m.os = q("darwin"); }},
        {"kernel", [](RuntimeHostManifest& m) { m.kernel = q("6.1"); }},
    });
}

TEST(RuntimeFields, HostSignalsHaveNoJsonButCountEveryPayload)
{
    checkFieldChanges<RuntimeHostSignal>(RuntimeHostSignal::reached(0.25), {
        {"latency", [](RuntimeHostSignal& s) { s = RuntimeHostSignal::reached(0.5); }},
        {"case", [](RuntimeHostSignal& s) { s = RuntimeHostSignal::verified(0.25); }},
        {"a case without payload", [](RuntimeHostSignal& s) { s = RuntimeHostSignal::launched(); }},
        {"a failure's reason", [](RuntimeHostSignal& s) { s = RuntimeHostSignal::failed(q("refused")); }},
    });
    EXPECT_NE(RuntimeHostSignal::failed(q("a")), RuntimeHostSignal::failed(q("b")));
    EXPECT_NE(qHash(RuntimeHostSignal::agentCount(1)), qHash(RuntimeHostSignal::agentCount(2)));
}

TEST(RuntimeFields, ServersAndMounts)
{
    checkFieldChanges<RemoteServerConfig>(RemoteServerConfig{q("box.example"), 22, q("ada"), q("~/.ssh/id_ed25519")}, {
        {"host", [](RemoteServerConfig& c) { c.host = q("box2.example"); }},
        {"port", [](RemoteServerConfig& c) { c.port = 2222; }},
        {"user", [](RemoteServerConfig& c) { c.user = q("grace"); }},
        {"privateKey", [](RemoteServerConfig& c) { c.privateKey = q("~/.ssh/id_rsa"); }},
    });
    checkFieldChanges<MountSpec>(MountSpec{q("/home/ada/src"), q("/app/src"), false}, {
        {"hostPath", [](MountSpec& m) { m.hostPath = q("/home/ada/docs"); }},
        {"containerPath", [](MountSpec& m) { m.containerPath = q("/app/docs"); }},
        {"readOnly", [](MountSpec& m) { m.readOnly = true; }},
    });
}

TEST(RuntimeFields, ConfidenceRecords)
{
    checkFieldChanges<LaunchObservation>(LaunchObservation{ExecutionSummary{}, sampleDate()}, {
        {"summary", [](LaunchObservation& o) { o.summary.launchLatency = 1.5; }},
        {"at", [](LaunchObservation& o) { o.at = sampleDate(1); }},
    });
    checkFieldChanges<MoveObservation>(MoveObservation{q("move-1"), q("Attic"), true, sampleDate()}, {
        {"id", [](MoveObservation& o) { o.id = q("move-2"); }},
        {"targetHostName", [](MoveObservation& o) { o.targetHostName = q("Cellar"); }},
        {"succeeded", [](MoveObservation& o) { o.succeeded = false; }},
        {"at", [](MoveObservation& o) { o.at = sampleDate(1); }},
    });
    checkFieldChanges<ReconnectionFact>(ReconnectionFact{3, 2, std::nullopt}, {
        {"count", [](ReconnectionFact& f) { f.count = 4; }},
        {"workers", [](ReconnectionFact& f) { f.workers = 1; }},
        {"lastAt", [](ReconnectionFact& f) { f.lastAt = sampleDate(); }},
    });
    const ConfidenceComponent launches{q("launches"), q("Launches"), 3, 4, std::nullopt};
    checkFieldChanges<ConfidenceComponent>(launches, {
        {"id", [](ConfidenceComponent& c) { c.id = q("moves"); }},
        {"title", [](ConfidenceComponent& c) { c.title = q("Moves"); }},
        {"passed", [](ConfidenceComponent& c) { c.passed = 4; }},
        {"total", [](ConfidenceComponent& c) { c.total = 5; }},
        {"caveat", [](ConfidenceComponent& c) { c.caveat = q("Few runs"); }},
    });
    checkFieldChanges<RuntimeConfidence>(RuntimeConfidence{{launches}, std::nullopt, 0, 0, std::nullopt}, {
        {"components", [](RuntimeConfidence& r) { r.components[0].passed = 2; }},
        {"averageLaunch", [](RuntimeConfidence& r) { r.averageLaunch = 12.5; }},
        {"launchSamples", [](RuntimeConfidence& r) { r.launchSamples = 4; }},
        {"automaticPlacements", [](RuntimeConfidence& r) { r.automaticPlacements = 1; }},
        {"reconnections", [](RuntimeConfidence& r) { r.reconnections = ReconnectionFact{}; }},
    });
}

TEST(RuntimeFields, ValidationLadderAndLedger)
{
    const ValidationMark mark(ValidationState::passed, sampleDate(), std::nullopt, ValidationProvenance::manual);
    checkFieldChanges<ValidationMark>(mark, {
        {"state", [](ValidationMark& m) { m.state = ValidationState::failed; }},
        {"markedAt", [](ValidationMark& m) { m.markedAt = sampleDate(1); }},
        {"note", [](ValidationMark& m) { m.note = q("flaky network"); }},
        {"provenance", [](ValidationMark& m) { m.provenance = ValidationProvenance::automatic; }},
    });
    checkFieldChanges<ValidationLedger>(ValidationLedger{{{q("launch"), mark}}}, {
        {"marks", [](ValidationLedger& l) { l.marks[q("launch")].state = ValidationState::skipped; }},
        {"another mark", [](ValidationLedger& l) { l.marks.insert(q("move/armed"), ValidationMark{}); }},
    });

    const ValidationSubRun subRun{q("armed"), q("Armed"), q("With the switch on")};
    checkFieldChanges<ValidationSubRun>(subRun, {
        {"id", [](ValidationSubRun& s) { s.id = q("disarmed"); }},
        {"title", [](ValidationSubRun& s) { s.title = q("Disarmed"); }},
        {"detail", [](ValidationSubRun& s) { s.detail = q("With the switch off"); }},
    });
    checkFieldChanges<ValidationRung>(ValidationRung{q("move"), ValidationArc::explicitTargeting, q("Move"), q("Move a case"), {subRun}, std::nullopt}, {
        {"id", [](ValidationRung& r) { r.id = q("launch"); }},
        {"arc", [](ValidationRung& r) { r.arc = ValidationArc::macIndependent; }},
        {"title", [](ValidationRung& r) { r.title = q("Launch"); }},
        {"detail", [](ValidationRung& r) { r.detail = q("Launch a worker"); }},
        {"subRuns", [](ValidationRung& r) { r.subRuns[0].title = q("On"); }},
        {"decidingSubRunID", [](ValidationRung& r) { r.decidingSubRunID = q("armed"); }},
    });
}

TEST(RuntimeFields, CloudProvidersAndRequests)
{
    checkFieldChanges<CloudProviderInfo>(CloudCatalog::providers().first(), {
        {"id", [](CloudProviderInfo& p) { p.id = q("other"); }},
        {"name", [](CloudProviderInfo& p) { p.name += u'x'; }},
        {"symbol", [](CloudProviderInfo& p) { p.symbol += u'x'; }},
        {"product", [](CloudProviderInfo& p) { p.product += u'x'; }},
        {"pick", [](CloudProviderInfo& p) { p.pick += u'x'; }},
        {"price", [](CloudProviderInfo& p) { p.price += u'x'; }},
        {"note", [](CloudProviderInfo& p) { p.note += u'x'; }},
        {"sshUser", [](CloudProviderInfo& p) { p.sshUser += u'x'; }},
        {"consoleURL", [](CloudProviderInfo& p) { p.consoleURL += u'x'; }},
        {"setupSteps", [](CloudProviderInfo& p) { p.setupSteps.append(q("Wait")); }},
    });

    CloudServerRequest request;
    request.providerID = q("hetzner");
    request.apiToken = q("token-1");
    checkFieldChanges<CloudServerRequest>(request, {
        {"providerID", [](CloudServerRequest& r) { r.providerID = q("aws"); }},
        {"apiToken", [](CloudServerRequest& r) { r.apiToken = q("token-2"); }},
        {"apiSecret", [](CloudServerRequest& r) { r.apiSecret = q("secret"); }},
        {"sessionToken", [](CloudServerRequest& r) { r.sessionToken = q("session"); }},
        {"serverName", [](CloudServerRequest& r) { r.serverName = q("box"); }},
        {"region", [](CloudServerRequest& r) { r.region = q("fsn1"); }},
        {"size", [](CloudServerRequest& r) { r.size = q("cx22"); }},
    });
}

TEST(RuntimeFields, PackPartsAndRecords)
{
    checkFieldChanges<RuntimePack::Resources>(RuntimePack::Resources{2, std::nullopt, std::nullopt}, {
        {"cpus", [](RuntimePack::Resources& r) { r.cpus = 4; }},
        {"memory", [](RuntimePack::Resources& r) { r.memory = q("8g"); }},
        {"disk", [](RuntimePack::Resources& r) { r.disk = q("20g"); }},
    });
    checkFieldChanges<PackHealth::SelfTest>(PackHealth::SelfTest{true, std::nullopt, 12}, {
        {"ok", [](PackHealth::SelfTest& t) { t.ok = false; }},
        {"at", [](PackHealth::SelfTest& t) { t.at = q("2026-01-01T00:00:00Z"); }},
        {"ms", [](PackHealth::SelfTest& t) { t.ms = std::nullopt; }},
    });

    PackHealth health;
    health.pack = q("ml");
    health.version = q("1.0.0");
    checkFieldChanges<PackHealthRecord>(PackHealthRecord{health, sampleDate(), q("sha256:ab")}, {
        {"health", [](PackHealthRecord& r) { r.health.status = PackHealth::Status::degraded; }},
        {"checkedAt", [](PackHealthRecord& r) { r.checkedAt = sampleDate(1); }},
        {"imageDigest", [](PackHealthRecord& r) { r.imageDigest = q("sha256:cd"); }},
    });
}

TEST(RuntimeFields, HostsMovesAndStatus)
{
    RuntimeHostHealth health;
    health.hostID = q("attic");
    checkFieldChanges<RuntimeHostHealth>(health, {
        {"hostID", [](RuntimeHostHealth& h) { h.hostID = q("cellar"); }},
        {"lastSeen", [](RuntimeHostHealth& h) { h.lastSeen = sampleDate(); }},
        {"lastFailure", [](RuntimeHostHealth& h) { h.lastFailure = sampleDate(); }},
        {"lastFailureReason", [](RuntimeHostHealth& h) { h.lastFailureReason = q("refused"); }},
        {"latency", [](RuntimeHostHealth& h) { h.latency = 0.25; }},
        {"lastLaunch", [](RuntimeHostHealth& h) { h.lastLaunch = sampleDate(); }},
        {"agentCount", [](RuntimeHostHealth& h) { h.agentCount = 2; }},
    });

    RuntimeHostSummary host;
    host.id = q("attic");
    host.displayName = q("Attic");
    checkFieldChanges<RuntimeHostSummary>(host, {
        {"id", [](RuntimeHostSummary& h) { h.id = q("cellar"); }},
        {"displayName", [](RuntimeHostSummary& h) { h.displayName = q("Cellar"); }},
        {"ok", [](RuntimeHostSummary& h) { h.ok = true; }},
        {"unavailableReason", [](RuntimeHostSummary& h) { h.unavailableReason = q("asleep"); }},
        {"capabilities", [](RuntimeHostSummary& h) { h.capabilities = {q("gpu")}; }},
        {"health", [](RuntimeHostSummary& h) { h.health = RuntimeHostHealth{}; }},
        {"kind", [](RuntimeHostSummary& h) { h.kind = RuntimeHostKind::linux; }},
    });

    checkFieldChanges<ShipSummary>(ShipSummary{q("notes.md"), q("your documents")}, {
        {"name", [](ShipSummary& s) { s.name = q("plan.md"); }},
        {"channel", [](ShipSummary& s) { s.channel = q("the conversation"); }},
    });
    MoveSummary move;
    move.targetHostID = q("attic");
    move.targetHostName = q("Attic");
    checkFieldChanges<MoveSummary>(move, {
        {"targetHostID", [](MoveSummary& m) { m.targetHostID = q("cellar"); }},
        {"targetHostName", [](MoveSummary& m) { m.targetHostName = q("Cellar"); }},
        {"capabilities", [](MoveSummary& m) { m.capabilities = {q("git")}; }},
        {"imageReadiness", [](MoveSummary& m) { m.imageReadiness = MoveImageReadiness::stale; }},
        {"workspaceTransport", [](MoveSummary& m) { m.workspaceTransport = q("rsync"); }},
        {"branch", [](MoveSummary& m) { m.branch = q("main"); }},
        {"ships", [](MoveSummary& m) { m.ships = {ShipSummary{q("notes.md"), q("your documents")}}; }},
        {"stage", [](MoveSummary& m) { m.stage = MoveStage::freeze; }},
        {"completedSteps", [](MoveSummary& m) { m.completedSteps = 2; }},
        {"totalSteps", [](MoveSummary& m) { m.totalSteps = 6; }},
        {"refusal", [](MoveSummary& m) { m.refusal = q("busy"); }},
        {"carriesConversation", [](MoveSummary& m) { m.carriesConversation = true; }},
        {"turnsKeptLocal", [](MoveSummary& m) { m.turnsKeptLocal = 3; }},
    });

    checkFieldChanges<MacRuntimeStatus>(MacRuntimeStatus{}, {
        {"sandboxedRuntimesEnabled", [](MacRuntimeStatus& m) { m.sandboxedRuntimesEnabled = true; }},
        {"containerEngineRunning", [](MacRuntimeStatus& m) { m.containerEngineRunning = true; }},
        {"containerEngineInstalled", [](MacRuntimeStatus& m) { m.containerEngineInstalled = false; }},
        {"dockerEngineAvailable", [](MacRuntimeStatus& m) { m.dockerEngineAvailable = false; }},
        {"dockerEngineRunning", [](MacRuntimeStatus& m) { m.dockerEngineRunning = false; }},
        {"browserCaptureEnabled", [](MacRuntimeStatus& m) { m.browserCaptureEnabled = false; }},
        {"imageBuildInProgress", [](MacRuntimeStatus& m) { m.imageBuildInProgress = false; }},
        {"cloudRuntimeConnected", [](MacRuntimeStatus& m) { m.cloudRuntimeConnected = false; }},
        {"remoteBoots", [](MacRuntimeStatus& m) { m.remoteBoots = QList<RemoteBootProgress>{}; }},
    });

    checkFieldChanges<RemoteBootStep>(RemoteBootStep{q("setup"), q("Setting up"), std::nullopt, RemoteBootStep::State::waiting}, {
        {"id", [](RemoteBootStep& s) { s.id = q("ready"); }},
        {"title", [](RemoteBootStep& s) { s.title = q("Ready"); }},
        {"detail", [](RemoteBootStep& s) { s.detail = q("pulling"); }},
        {"state", [](RemoteBootStep& s) { s.state = RemoteBootStep::State::active; }},
    });
}

} // namespace
