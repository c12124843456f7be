#include "models/Runtime/MacRuntimeStatus.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;

namespace {

const Date kMacStatusNow = Date::fromUnixSeconds(1'700'000'000);

RemoteBootProgress macStatusBoot(const char* worker, double age, RemoteBootStage stage = RemoteBootStage::starting)
{
    return RemoteBootProgress{QString::fromUtf8(worker), QStringLiteral("lab-box"), stage, false,
                              WorkspaceSource::containerLayer, QString::number(age), kMacStatusNow.addingSeconds(-age)};
}

} // namespace

TEST(RuntimeMacStatus, LaunchBlockers)
{
    const std::optional<bool> none;
    struct Case {
        const char* name;
        MacRuntimeStatus status;
        std::optional<QString> docker;
        std::optional<QString> container;
    };
    const QString off = QStringLiteral("Sandboxed runtimes are off on your computer.");
    const Case cases[] = {
        {"everything off", {}, off, off},
        {"sandboxes on only", {true, false, none, none, none, none, none, none, {}},
         std::nullopt, QStringLiteral("The container engine isn't running on your computer.")},
        {"docker not installed wins", {true, true, none, false, false, none, none, none, {}},
         QStringLiteral("Docker isn't installed on your computer."), std::nullopt},
        {"docker not running", {true, true, none, true, false, none, none, none, {}},
         QStringLiteral("Docker isn't running on your computer — start its service."), std::nullopt},
        {"apple container missing", {true, true, false, none, none, none, none, none, {}}, std::nullopt,
         QStringLiteral("No container engine is installed on your computer.")},
        {"installation not yet known", {true, true, none, none, none, none, none, none, {}}, std::nullopt, std::nullopt},
        {"all ready", {true, true, true, true, true, true, none, true, {}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.dockerLaunchBlocker(), c.docker);
        EXPECT_EQ(c.status.containerLaunchBlocker(), c.container);
    }

    MacRuntimeStatus status;
    EXPECT_FALSE(status.containerReady());
    EXPECT_FALSE(status.hasDocker());
    status.sandboxedRuntimesEnabled = true;
    status.containerEngineRunning = true;
    status.dockerEngineAvailable = true;
    EXPECT_TRUE(status.containerReady());
    EXPECT_TRUE(status.hasDocker());
}

TEST(RuntimeMacStatus, ActiveRemoteBootLookup)
{
    MacRuntimeStatus status;
    EXPECT_EQ(status.activeRemoteBoot(QStringLiteral("Build Bot"), kMacStatusNow), std::nullopt);
    status.remoteBoots = QList<RemoteBootProgress>{};
    EXPECT_EQ(status.activeRemoteBoot(QStringLiteral("Build Bot"), kMacStatusNow), std::nullopt);

    status.remoteBoots = QList<RemoteBootProgress>{
        macStatusBoot("other-worker", 5),
        macStatusBoot("build-bot", 1000),
        macStatusBoot("build-bot", 2, RemoteBootStage::ready),
        macStatusBoot("build-bot", 10),
        macStatusBoot("build-bot-2", 3),
    };
    const auto found = status.activeRemoteBoot(QStringLiteral("Build Bot"), kMacStatusNow);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->detail, QStringLiteral("10")) << "the first active boot of the worker in list order";
    EXPECT_EQ(status.activeRemoteBoot(QStringLiteral("Nobody"), kMacStatusNow), std::nullopt);
}

TEST(RuntimeMacStatus, JsonForm)
{
    const auto empty = decodeJson<MacRuntimeStatus>("{}");
    EXPECT_EQ(empty, MacRuntimeStatus{});
    EXPECT_EQ(encodeJson(empty), QByteArray(R"({"containerEngineRunning":false,"sandboxedRuntimesEnabled":false})"));
    EXPECT_EQ(decodeJson<MacRuntimeStatus>(
                  R"({"sandboxedRuntimesEnabled":null,"containerEngineRunning":null,"dockerEngineRunning":null,"remoteBoots":null,"new":1})"),
              empty);

    MacRuntimeStatus full{true, true, true, true, false, true, true, false,
                          QList<RemoteBootProgress>{macStatusBoot("build-bot", 10)}};
    EXPECT_EQ(toJson(full).toObject().size(), 9);
    for (DateForm form : {DateForm::wire, DateForm::platformDefault})
        EXPECT_EQ(fromJson<MacRuntimeStatus>(toJson(full, form), form), full);

    MacRuntimeStatus noBoots = full;
    noBoots.remoteBoots = QList<RemoteBootProgress>{};
    EXPECT_NE(noBoots, full);
    EXPECT_EQ(QSet<MacRuntimeStatus>({full, noBoots, full}).size(), 2);

    const char* failing[] = {
        R"({"sandboxedRuntimesEnabled":"yes"})",
        R"({"containerEngineRunning":1})",
        R"({"imageBuildInProgress":"true"})",
        R"({"remoteBoots":{}})",
        R"({"remoteBoots":[{"workerName":"a"},{"hostLabel":"no worker name"}]})",
    };
    for (const char* json : failing)
        EXPECT_THROW((void)decodeJson<MacRuntimeStatus>(json), DecodingError) << json;
}
