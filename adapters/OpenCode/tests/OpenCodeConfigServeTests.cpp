/*
 * Has a running server load a rules file that OpenCodeConfig tightened, then reads back over HTTP
 * which permissions it holds in effect. The order matters: the file is written and closed,
 * tightened, and only then is the server started, so that it reads the tightened rules. The file
 * is restored at the end.
 */
#include "adapters/OpenCode/OpenCodeConfig.h"

#include "OpenCodeServe.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::opencode;
using namespace quillmar::tests;

namespace {

// Every string value under `value`, at any depth.
QStringList stringsIn(const QJsonValue& value)
{
    // Member names are not collected, and numbers, booleans and null give nothing. For example,
    // {"bash":"allow","edit":{"*":"ask"}} gives "allow" and "ask".
    if (value.isString())
        return {value.toString()};
    QStringList found;
    if (value.isObject()) {
        for (const QJsonValue& member : value.toObject())
            found += stringsIn(member);
    } else if (value.isArray()) {
        for (const QJsonValue& member : value.toArray())
            found += stringsIn(member);
    }
    return found;
}

} // namespace

// The server itself reads the tightened rules: no "allow" is left at the top level or for the
// agent that had one.
TEST(OpenCodeConfigServe, ServerReadsTheTightenedRules)
{
    quillmar::testing::ScriptedModelServer model;
    model.start();
    const quillmar::testing::AgentRun run(quillmar::testing::AgentProgram::openCode, model);
    {
        // The inner block closes the file, which flushes it to disk before the rewrite reads it.
        QFile file(run.workFolder() + QStringLiteral("/opencode.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Puts "allow" in three places: directly under a permission, one level deeper under a
        // pattern, and inside an agent.
        file.write(R"({"permission":{"bash":"allow","edit":{"*":"allow"}},
                      "agent":{"build":{"permission":{"bash":"allow"}}}})");
    }
    QTemporaryDir records;
    OpenCodeConfig::writePermissionConfig(run.workFolder(), records.path());

    const QString password = QStringLiteral("test-password-5f0c");
    OpenCodeServe serve(run, password);
    // Port 0 means the server did not come up; its output then explains the failure.
    ASSERT_NE(serve.port(), 0) << serve.output().toStdString();
    const Fetched config = fetchFrom(serve.url(QStringLiteral("/config")), password);
    ASSERT_EQ(config.status, 200) << config.body.toStdString();
    const QJsonObject effective = QJsonDocument::fromJson(config.body).object();
    const QJsonValue top = effective.value(QStringLiteral("permission"));
    const QJsonValue build =
        effective.value(QStringLiteral("agent")).toObject().value(QStringLiteral("build")).toObject().value(
            QStringLiteral("permission"));
    // Both values must be objects before their strings are searched: a missing value has no
    // strings, so the two checks for "allow" would pass without testing anything.
    EXPECT_TRUE(top.isObject()) << config.body.toStdString();
    EXPECT_TRUE(build.isObject()) << config.body.toStdString();
    EXPECT_FALSE(stringsIn(top).contains(QStringLiteral("allow"))) << config.body.toStdString();
    EXPECT_FALSE(stringsIn(build).contains(QStringLiteral("allow"))) << config.body.toStdString();
    // The folder's file had no catch-all rule, so this one shows that the added default reached
    // the server.
    EXPECT_EQ(top.toObject().value(QStringLiteral("*")), QJsonValue(QStringLiteral("ask")));

    OpenCodeConfig::restorePermissionConfig(run.workFolder(), records.path());
}
