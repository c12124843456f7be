#include "adapters/Gemini/GeminiHookConfig.h"

#include "GeminiHookFolder.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace quillmar;
using namespace quillmar::gemini;
using namespace quillmar::tests;

namespace {

const QString kConfigToken = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");

QJsonObject jsonAt(const QString& path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

QJsonArray gateOnly(const QString& scriptPath)
{
    return GeminiHookConfig::mergedSettings(std::nullopt, scriptPath, GeminiHookConfig::hookTimeoutMilliseconds)
        .value(QStringLiteral("hooks"))
        .toObject()
        .value(QStringLiteral("BeforeTool"))
        .toArray();
}

int recordCount(const QString& records)
{
    return int(QDir(records).entryList({QStringLiteral("*.json")}, QDir::Files).size());
}

} // namespace

TEST(GeminiHookConfig, SettingsHoldTheQuotedScriptAsTheOnlyBeforeToolHook)
{
    const QJsonObject prior = QJsonDocument::fromJson(R"({"theme":"dark","hooks":{"AfterTool":[{"matcher":"x"}],
        "BeforeTool":[{"matcher":"a","hooks":[]}]}})").object();
    const QJsonObject merged = GeminiHookConfig::mergedSettings(prior, QStringLiteral("/w/it's here/.gemini/quillmar-hook.sh"),
                                                                GeminiHookConfig::hookTimeoutMilliseconds);
    const QJsonObject expected = QJsonDocument::fromJson(R"({"theme":"dark","hooks":{"AfterTool":[{"matcher":"x"}],
        "BeforeTool":[{"matcher":"run_shell_command|write_file|replace|.*","hooks":[{"name":"quillmar-gate",
        "type":"command","command":"'/w/it'\\''s here/.gemini/quillmar-hook.sh'","timeout":1800000}]}]}})").object();
    EXPECT_EQ(merged, expected);
    EXPECT_EQ(GeminiHookConfig::gatewayURL(4711), QStringLiteral("http://127.0.0.1:4711/gemini/before-tool"));
}

TEST(GeminiHookConfig, InstallsIntoAFolderWithoutGeminiAndRestoresIt)
{
    HookFolders folders;
    const auto before = snapshot(folders.work);
    const auto installation = GeminiHookConfig::install(folders.work, 4711, 300, kConfigToken, folders.records);

    EXPECT_TRUE(installation.createdGeminiDir);
    EXPECT_EQ(installation.priorSettingsData, std::nullopt);
    EXPECT_EQ(installation.scriptPath, folders.inWork(QStringLiteral(".gemini/quillmar-hook.sh")));
    EXPECT_EQ(modeOf(installation.scriptPath), 0700u);
    EXPECT_EQ(modeOf(installation.headerPath), 0600u);
    EXPECT_EQ(jsonAt(installation.settingsPath),
              GeminiHookConfig::mergedSettings(std::nullopt, installation.scriptPath,
                                               GeminiHookConfig::hookTimeoutMilliseconds));
    // The token is only in the owner-only header file; the script names that file.
    const QByteArray script = readAll(installation.scriptPath);
    EXPECT_FALSE(script.contains(kConfigToken.toUtf8()));
    EXPECT_TRUE(script.contains("--max-time 330 "));
    EXPECT_TRUE(script.contains("'http://127.0.0.1:4711/gemini/before-tool'"));
    EXPECT_TRUE(script.endsWith("exit 0"));
    EXPECT_EQ(readAll(installation.headerPath), "X-Quillmar-Token: " + kConfigToken.toUtf8() + "\n");
    EXPECT_EQ(recordCount(folders.records), 1);
    EXPECT_EQ(modeOf(installation.recordPath), 0600u);

    GeminiHookConfig::restore(installation);
    EXPECT_EQ(snapshot(folders.work), before);
    EXPECT_EQ(recordCount(folders.records), 0);
}

TEST(GeminiHookConfig, PriorFolderAndSettingsComeBackByteForByte)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> settings;
        // Keys of the prior object that must survive the installation.
        QStringList keptKeys;
    };
    const Case cases[] = {
        {"other files, no settings", std::nullopt, {}},
        {"other keys and hooks, odd formatting",
         QByteArray("{ \"theme\" :\"dark\",\n\t\"hooks\": {\"AfterTool\": [ {\"matcher\":\"x\"} ],"
                    "\"BeforeTool\":[{\"matcher\":\"mine\",\"hooks\":[{\"type\":\"command\",\"command\":\"true\"}]}]}}\n\n"),
         {QStringLiteral("theme"), QStringLiteral("hooks")}},
        {"not JSON", QByteArray("# not json at all {"), {}},
        {"an array", QByteArray("[1, 2]"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookFolders folders;
        QDir().mkpath(folders.inWork(QStringLiteral(".gemini")));
        writeAll(folders.inWork(QStringLiteral(".gemini/other.txt")), "keep me");
        if (c.settings) {
            writeAll(folders.inWork(QStringLiteral(".gemini/settings.json")), *c.settings);
            ::chmod(QFile::encodeName(folders.inWork(QStringLiteral(".gemini/settings.json"))).constData(), 0640);
        }
        const auto before = snapshot(folders.work);

        const auto installation = GeminiHookConfig::install(folders.work, 1234, 300, kConfigToken, folders.records);
        EXPECT_FALSE(installation.createdGeminiDir);
        EXPECT_EQ(installation.priorSettingsData, c.settings);
        const QJsonObject written = jsonAt(installation.settingsPath);
        for (const QString& key : c.keptKeys)
            EXPECT_TRUE(written.contains(key)) << key.toStdString();
        EXPECT_EQ(written.size(), qMax<qsizetype>(c.keptKeys.size(), 1));
        const QJsonObject hooks = written.value(QStringLiteral("hooks")).toObject();
        EXPECT_EQ(hooks.value(QStringLiteral("BeforeTool")).toArray(), gateOnly(installation.scriptPath));
        if (c.keptKeys.contains(QStringLiteral("hooks"))) {
            EXPECT_TRUE(hooks.contains(QStringLiteral("AfterTool")));
        }

        GeminiHookConfig::restore(installation);
        EXPECT_EQ(snapshot(folders.work), before);
    }
}

TEST(GeminiHookConfig, LinksAreNeverWrittenThrough)
{
    struct Case {
        const char* name;
        QString link;
        bool toFolder;
    };
    const Case cases[] = {
        {".gemini", QStringLiteral(".gemini"), true},
        {"settings", QStringLiteral(".gemini/settings.json"), false},
        {"script", QStringLiteral(".gemini/quillmar-hook.sh"), false},
        {"header", QStringLiteral(".gemini/quillmar-hook.header"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookFolders folders;
        const QString elsewhere = folders.root.filePath(QStringLiteral("elsewhere"));
        QDir().mkpath(elsewhere);
        writeAll(elsewhere + u"/settings.json", "{\"victim\":true}");
        QDir().mkpath(folders.inWork(QStringLiteral(".gemini")));
        if (c.toFolder)
            QDir().rmdir(folders.inWork(QStringLiteral(".gemini")));
        ASSERT_TRUE(QFile::link(c.toFolder ? elsewhere : elsewhere + u"/settings.json", folders.inWork(c.link)));
        const auto before = snapshot(folders.work);
        const auto target = snapshot(elsewhere);

        try {
            (void)GeminiHookConfig::install(folders.work, 1234, 300, kConfigToken, folders.records);
            ADD_FAILURE() << "installed through a link";
        } catch (const GeminiHookConfigError& error) {
            EXPECT_EQ(error.code(), GeminiHookConfigErrorCode::linkRefused);
            EXPECT_TRUE(error.message().contains(folders.inWork(c.link))) << error.message().toStdString();
        }
        EXPECT_EQ(snapshot(folders.work), before);
        EXPECT_EQ(snapshot(elsewhere), target);
        EXPECT_EQ(recordCount(folders.records), 0);
    }
}

TEST(GeminiHookConfig, AnOwnFileAlreadyThereFailsTheInstallationUntouched)
{
    HookFolders folders;
    QDir().mkpath(folders.inWork(QStringLiteral(".gemini")));
    writeAll(folders.inWork(QStringLiteral(".gemini/quillmar-hook.sh")), "#!/bin/sh\necho planted\n");
    const auto before = snapshot(folders.work);
    try {
        (void)GeminiHookConfig::install(folders.work, 1234, 300, kConfigToken, folders.records);
        ADD_FAILURE() << "installed over an existing script";
    } catch (const GeminiHookConfigError& error) {
        EXPECT_EQ(error.code(), GeminiHookConfigErrorCode::alreadyPresent);
    }
    EXPECT_EQ(snapshot(folders.work), before);
}

TEST(GeminiHookConfig, RecordedInstallationsAreRestoredBeforeTheFirstInstall)
{
    HookFolders crashed;
    const QByteArray prior = "{\"theme\": \"light\"}\n";
    QDir().mkpath(crashed.inWork(QStringLiteral(".gemini")));
    writeAll(crashed.inWork(QStringLiteral(".gemini/settings.json")), prior);
    const auto before = snapshot(crashed.work);
    // An installation that was never restored, as when the application ended without `stop`.
    const auto left = GeminiHookConfig::install(crashed.work, 1234, 300, kConfigToken, crashed.records);
    ASSERT_NE(snapshot(crashed.work), before);

    // The next process's records folder holds that record; its first install sweeps it.
    HookFolders next;
    QDir().mkpath(next.records);
    ASSERT_TRUE(QFile::rename(left.recordPath, next.records + u"/left.json"));
    const auto installation = GeminiHookConfig::install(next.work, 1234, 300, kConfigToken, next.records);
    EXPECT_EQ(snapshot(crashed.work), before);
    EXPECT_EQ(recordCount(next.records), 1);
    GeminiHookConfig::restore(installation);
    EXPECT_EQ(recordCount(next.records), 0);

    // A record whose folder cannot be written back (here: ".gemini" became a link) stays
    // for a later sweep.
    const auto again = GeminiHookConfig::install(crashed.work, 1234, 300, kConfigToken, crashed.records);
    const QString hookFolder = crashed.inWork(QStringLiteral(".gemini"));
    const QString moved = crashed.inWork(QStringLiteral("moved"));
    ASSERT_TRUE(QFile::rename(hookFolder, moved));
    ASSERT_TRUE(QFile::link(moved, hookFolder));
    EXPECT_EQ(GeminiHookConfig::restoreRecorded(crashed.records), 0);
    EXPECT_EQ(recordCount(crashed.records), 1);
    EXPECT_TRUE(QFile::exists(moved + u"/quillmar-hook.sh"));
    ASSERT_TRUE(QFile::remove(hookFolder));
    ASSERT_TRUE(QFile::rename(moved, hookFolder));
    EXPECT_EQ(GeminiHookConfig::restoreRecorded(crashed.records), 1);
    EXPECT_EQ(snapshot(crashed.work), before);
    EXPECT_EQ(recordCount(crashed.records), 0);
    (void)again;
}

TEST(GeminiHookConfig, AStaleGateIsDroppedFromThePriorSettings)
{
    HookFolders folders;
    QDir().mkpath(folders.inWork(QStringLiteral(".gemini")));
    const QByteArray stale = R"({"model":"m","hooks":{"BeforeTool":[
        {"matcher":".*","hooks":[{"name":"quillmar-gate","type":"command","command":"/old/quillmar-hook.sh"},
                                 {"name":"mine","type":"command","command":"true"}]},
        {"matcher":"x","hooks":[{"name":"quillmar-gate","type":"command","command":"/old/quillmar-hook.sh"}]}]}})";
    writeAll(folders.inWork(QStringLiteral(".gemini/settings.json")), stale);

    const auto installation = GeminiHookConfig::install(folders.work, 1234, 300, kConfigToken, folders.records);
    GeminiHookConfig::restore(installation);
    const QJsonObject restored = jsonAt(folders.inWork(QStringLiteral(".gemini/settings.json")));
    const QJsonObject expected = QJsonDocument::fromJson(R"({"model":"m","hooks":{"BeforeTool":[
        {"matcher":".*","hooks":[{"name":"mine","type":"command","command":"true"}]}]}})").object();
    EXPECT_EQ(restored, expected);
}
