/*
 * Follows a remote boot from its stage to what a user sees: the checklist rows, the headline, the
 * workspace sentence and whether the boot still counts as active. runtimeBootAt() builds a
 * progress record with a fixed update time, and runtimeBootRows() flattens its steps so a whole
 * checklist compares as one string. The last test covers the JSON form, where missing or unknown
 * values mostly fall back but wrong types are refused.
 */
#include "models/Runtime/RemoteBootProgress.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;

namespace {

// A fixed time, so the age checks don't depend on the clock.
const Date kRuntimeBootNow = Date::fromUnixSeconds(1'700'000'000);

RemoteBootProgress runtimeBootAt(RemoteBootStage stage, bool firstBoot = false,
                                 std::optional<QString> detail = std::nullopt,
                                 WorkspaceSource source = WorkspaceSource::containerLayer)
{
    return RemoteBootProgress{QStringLiteral("build-bot"), QStringLiteral("lab-box"), stage, firstBoot, source,
                              std::move(detail), kRuntimeBootNow};
}

// The checklist as compact text: "id:state" for each row.
QString runtimeBootRows(const QList<RemoteBootStep>& steps)
{
    QStringList rows;
    for (const RemoteBootStep& step : steps) {
        // Whatever is neither waiting nor active prints as done, so a new state would need its own
        // branch here to show up in the expected strings.
        const char* state = step.state == RemoteBootStep::State::waiting ? "waiting"
                            : step.state == RemoteBootStep::State::active ? "active"
                                                                          : "done";
        rows.append(QString(step.id + u':' + QString::fromLatin1(state)));
    }
    return rows.join(u' ');
}

} // namespace

TEST(RuntimeBoot, StagesInOrder)
{
    const QList<RemoteBootStage> stages = allCases<RemoteBootStage>();
    ASSERT_EQ(stages.size(), 8);
    EXPECT_EQ(stages.first(), RemoteBootStage::preparingSupervisor);
    EXPECT_EQ(stages.last(), RemoteBootStage::ready);
    // Stages compare by their position in the enum, so moving an enumerator can change these
    // results.
    EXPECT_LT(RemoteBootStage::contacting, RemoteBootStage::ready);
    EXPECT_LT(RemoteBootStage::buildingImage, RemoteBootStage::starting);

    // Collected in enum order, so the expected list checks both which stages are setup and how
    // they follow each other. Contacting isn't among them.
    QStringList setup;
    for (RemoteBootStage stage : stages) {
        if (isSetupStage(stage))
            setup.append(rawValue(stage));
    }
    EXPECT_EQ(setup, (QStringList{QStringLiteral("preparingSupervisor"), QStringLiteral("checkingImage"),
                                  QStringLiteral("shippingContext"), QStringLiteral("buildingImage")}));
    // Inside a progress record the same unknown word falls back to contacting, as
    // JsonFormIsLenient shows.
    EXPECT_THROW((void)decodeJson<RemoteBootStage>(R"("booting")"), DecodingError) << "a bare stage is strict";
}

TEST(RuntimeBoot, ChecklistByStage)
{
    struct Case {
        RemoteBootStage stage;
        bool firstBoot;
        const char* rows;
    };
    // The setup row exists when the stage is a setup stage or the boot is a first one: active
    // during setup, done otherwise. So contacting has four rows normally and five on a first boot.
    // Starting has only the container active; at started the container, workspace and credentials
    // rows are all done together, and ready turns from active to done with the last stage.
    const Case cases[] = {
        {RemoteBootStage::preparingSupervisor, false, "setup:active container:waiting workspace:waiting credentials:waiting ready:waiting"},
        {RemoteBootStage::contacting, false, "container:waiting workspace:waiting credentials:waiting ready:waiting"},
        {RemoteBootStage::contacting, true, "setup:done container:waiting workspace:waiting credentials:waiting ready:waiting"},
        {RemoteBootStage::checkingImage, false, "setup:active container:waiting workspace:waiting credentials:waiting ready:waiting"},
        {RemoteBootStage::shippingContext, true, "setup:active container:waiting workspace:waiting credentials:waiting ready:waiting"},
        {RemoteBootStage::buildingImage, false, "setup:active container:waiting workspace:waiting credentials:waiting ready:waiting"},
        {RemoteBootStage::starting, false, "container:active workspace:waiting credentials:waiting ready:waiting"},
        {RemoteBootStage::starting, true, "setup:done container:active workspace:waiting credentials:waiting ready:waiting"},
        {RemoteBootStage::started, false, "container:done workspace:done credentials:done ready:active"},
        {RemoteBootStage::ready, true, "setup:done container:done workspace:done credentials:done ready:done"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runtimeBootRows(runtimeBootAt(c.stage, c.firstBoot).steps()), QString::fromUtf8(c.rows))
            << rawValue(c.stage).toStdString() << " first=" << c.firstBoot;
    }
}

TEST(RuntimeBoot, ChecklistTitlesAndDetails)
{
    // Five rows although firstBoot is false, because shipping the context is itself a setup stage.
    // The detail lands on the active setup row.
    const auto shipping = runtimeBootAt(RemoteBootStage::shippingContext, false, QStringLiteral("12 MB of 40 MB")).steps();
    ASSERT_EQ(shipping.size(), 5);
    EXPECT_EQ(shipping.at(0), (RemoteBootStep{QStringLiteral("setup"), QStringLiteral("First-time setup — one-time"),
                                              QStringLiteral("12 MB of 40 MB"), RemoteBootStep::State::active}));

    // The setup row's title depends on the stage: preparing the supervisor has its own wording,
    // while the other stages tried here say first-time setup.
    const auto preparing = runtimeBootAt(RemoteBootStage::preparingSupervisor).steps();
    EXPECT_EQ(preparing.at(0).title, QStringLiteral("Preparing supervisor — one-time"));

    // The setup row is already done at this stage, so the ssh detail must not appear on it.
    const auto contacting = runtimeBootAt(RemoteBootStage::contacting, true, QStringLiteral("ssh")).steps();
    EXPECT_EQ(contacting.at(0).title, QStringLiteral("First-time setup — one-time"));
    EXPECT_EQ(contacting.at(0).detail, std::nullopt) << "the detail belongs to the current stage's row";

    // With no setup row the indexes move up by one: container is 0, workspace 1, credentials 2 and
    // ready 3.
    const auto started = runtimeBootAt(RemoteBootStage::started, false, std::nullopt, WorkspaceSource::none).steps();
    ASSERT_EQ(started.size(), 4);
    // A finished workspace row carries the sentence for its source as detail; while the boot is
    // still starting the row has none, as the last check shows.
    EXPECT_EQ(started.at(1), (RemoteBootStep{QStringLiteral("workspace"), QStringLiteral("Workspace prepared"),
                                             QStringLiteral("No workspace — this run is files in and files out."),
                                             RemoteBootStep::State::done}));
    EXPECT_EQ(started.at(0).title, QStringLiteral("Container created"));
    EXPECT_EQ(started.at(2).title, QStringLiteral("Credentials injected"));
    EXPECT_EQ(started.at(3).title, QStringLiteral("Ready"));
    EXPECT_EQ(runtimeBootAt(RemoteBootStage::starting).steps().at(1).detail, std::nullopt);
}

TEST(RuntimeBoot, HeadlineAndWorkspaceSentences)
{
    RemoteBootProgress progress = runtimeBootAt(RemoteBootStage::contacting);
    EXPECT_EQ(progress.headline(), QStringLiteral("Preparing lab-box runtime"));
    // An empty label switches to a generic headline, which avoids a gap where the host name would
    // stand.
    progress.hostLabel.clear();
    EXPECT_EQ(progress.headline(), QStringLiteral("Preparing the remote runtime"));

    const std::pair<WorkspaceSource, const char*> sentences[] = {
        {WorkspaceSource::sessionWorkspace, "This case's durable workspace on your computer."},
        {WorkspaceSource::remoteMounted, "This case's work tree, already on this machine."},
        {WorkspaceSource::nativeFolder, "A folder on your computer."},
        {WorkspaceSource::containerLayer, "Fresh workspace — repository will be cloned when needed."},
        {WorkspaceSource::none, "No workspace — this run is files in and files out."},
    };
    for (const auto& [source, sentence] : sentences) {
        progress.workspaceSource = source;
        // Decoded as UTF-8 because two of the sentences hold an em dash, which Latin-1 can't
        // represent.
        EXPECT_EQ(progress.workspaceSourceText(), QString::fromUtf8(sentence));
    }
}

TEST(RuntimeBoot, ActiveWindowAndWorkerMatch)
{
    struct Case {
        RemoteBootStage stage;
        double age;
        bool active;
    };
    // The window is 900 seconds with its end excluded: 899.9 is active, 900 is not. An age of -60
    // means an update stamped a minute ahead of now, which still counts as active. A ready boot is
    // inactive even when only a second old.
    const Case cases[] = {
        {RemoteBootStage::ready, 1, false},      {RemoteBootStage::starting, 899.9, true},
        {RemoteBootStage::starting, 900, false}, {RemoteBootStage::contacting, -60, true},
        {RemoteBootStage::buildingImage, 0, true},
    };
    for (const Case& c : cases) {
        RemoteBootProgress progress = runtimeBootAt(c.stage);
        // An age of 900 gives 1'699'999'100 and an age of -60 gives 1'700'000'060.
        progress.updatedAt = kRuntimeBootNow.addingSeconds(-c.age);
        EXPECT_EQ(progress.isActive(kRuntimeBootNow, RemoteBootProgress::activeWindow), c.active)
            << rawValue(c.stage).toStdString() << " " << c.age;
    }

    // These are recorded names, each matched against the worker name Build Bot. The name itself,
    // its lowercase hyphenated form and that form with -2 added all match. A shorter piece such as
    // build doesn't, and neither does the hyphenated form in capitals.
    const std::pair<const char*, bool> recorded[] = {
        {"build-bot-2", true}, {"Build Bot", true}, {"build-bot", true}, {"build", false}, {"BUILD-BOT", false},
    };
    for (const auto& [name, matches] : recorded) {
        RemoteBootProgress progress = runtimeBootAt(RemoteBootStage::starting);
        progress.workerName = QString::fromUtf8(name);
        EXPECT_EQ(progress.matchesWorker(QStringLiteral("Build Bot")), matches) << name;
        EXPECT_EQ(progress.id(), progress.workerName);
    }
}

TEST(RuntimeBoot, JsonFormIsLenient)
{
    // Only workerName is required. The missing update time becomes the distant past, which is why
    // this record is inactive although its stage is contacting.
    const auto minimal = decodeJson<RemoteBootProgress>(R"({"workerName":"w"})");
    EXPECT_EQ(minimal, (RemoteBootProgress{QStringLiteral("w"), QString(), RemoteBootStage::contacting, false,
                                           WorkspaceSource::containerLayer, std::nullopt, Date::distantPast()}));
    EXPECT_FALSE(minimal.isActive(kRuntimeBootNow, RemoteBootProgress::activeWindow));
    // An explicit null counts as a missing key, and the unknown key x is ignored.
    EXPECT_EQ(decodeJson<RemoteBootProgress>(
                  R"({"workerName":"w","hostLabel":null,"stage":null,"isFirstBoot":null,"workspaceSource":null,"detail":null,"updatedAt":null,"x":0})"),
              minimal);

    // A string that names no known stage or source takes the default, so an unfamiliar word
    // doesn't lose the whole record.
    const auto fallbacks = decodeJson<RemoteBootProgress>(R"({"workerName":"w","stage":"booting","workspaceSource":"nfs"})");
    EXPECT_EQ(fallbacks.stage, RemoteBootStage::contacting);
    EXPECT_EQ(fallbacks.workspaceSource, WorkspaceSource::containerLayer);

    // Leniency stops at the JSON type: the word booting falls back, but the number 3 as a stage
    // throws. A missing or null workerName throws too, as it has no default.
    const char* failing[] = {
        R"({})",
        R"({"workerName":null})",
        R"({"workerName":"w","stage":3})",
        R"({"workerName":"w","isFirstBoot":"true"})",
        R"({"workerName":"w","workspaceSource":false})",
        R"({"workerName":"w","updatedAt":"yesterday"})",
        R"({"workerName":"w","detail":[]})",
    };
    for (const char* json : failing)
        EXPECT_THROW((void)decodeJson<RemoteBootProgress>(json), DecodingError) << json;

    const RemoteBootProgress plain = runtimeBootAt(RemoteBootStage::buildingImage);
    const QJsonObject json = toJson(plain).toObject();
    // A false first-boot flag and an absent detail are left out, whereas stage and source are
    // written even when the source is the default.
    EXPECT_FALSE(json.contains(u"isFirstBoot"));
    EXPECT_FALSE(json.contains(u"detail"));
    EXPECT_EQ(json.value(u"stage"), QJsonValue(QStringLiteral("buildingImage")));
    EXPECT_EQ(json.value(u"workspaceSource"), QJsonValue(QStringLiteral("containerLayer")));

    const RemoteBootProgress full = runtimeBootAt(RemoteBootStage::started, true, QStringLiteral("d"),
                                                  WorkspaceSource::sessionWorkspace);
    EXPECT_EQ(toJson(full).toObject().size(), 7);
    // Encoding and decoding must use the same date form. The keys left out of plain come back as
    // false and nullopt, so it still equals itself after the trip.
    for (DateForm form : {DateForm::wire, DateForm::platformDefault}) {
        EXPECT_EQ(fromJson<RemoteBootProgress>(toJson(plain, form), form), plain);
        EXPECT_EQ(fromJson<RemoteBootProgress>(toJson(full, form), form), full);
    }
    // The second plain must collapse into the first, which needs the hash to agree with equality.
    EXPECT_EQ(QSet<RemoteBootProgress>({plain, full, plain}).size(), 2);
}
