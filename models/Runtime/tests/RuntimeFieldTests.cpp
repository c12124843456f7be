// Every member of the runtime records counts for equality, hashing and the JSON form.

#include "models/Runtime/MountSpec.h"
#include "models/Runtime/PackHealth.h"
#include "models/Runtime/RemoteServerConfig.h"
#include "models/Runtime/RemoteBootProgress.h"
#include "models/Runtime/RuntimeHostHealth.h"
#include "models/Runtime/RuntimeHostManifest.h"
#include "models/Runtime/RuntimePack.h"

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

} // namespace
