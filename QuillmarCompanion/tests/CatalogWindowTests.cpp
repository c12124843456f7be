// The catalog mirror in the program's window under Xvfb (xvfb-run) and the private keyring of
// scripts/with-keyring, on a private home whose defaults.ini names a scripted catalog endpoint
// of this computer: Ctrl+N, pi with an OpenRouter key: the sheet's model picker offers the
// served catalog's model beside "Let pi choose", and Settings' Catalog line reads the catalog's
// version. Started again with the endpoint answering 304 to the copy's tag, the model is still
// offered (from the cached copy) after exactly one conditional request. Skipped, saying why,
// without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include "models/Foundation/UserDefaults.h"

#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::RecordedRequest;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;

constexpr QByteArrayView kCatalog =
    R"({"version":7,"models":[{"id":"vendor/scripted-model","name":"Scripted Model","provider":"openrouter",)"
    R"("category":"text"}]})";

TEST(CatalogWindow, TheSheetOffersTheServedModelAndKeepsItFromTheCacheAfterA304)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR")) << "run under scripts/with-keyring";
    ScriptedHttpServer endpoint;
    endpoint.start();
    ScriptedReply tagged = ScriptedReply::text(200, kCatalog.toByteArray(), "application/json");
    tagged.headers.append(http::HttpHeader{"ETag", "v1"});
    endpoint.script("GET", "/catalog", tagged);

    ProgramHome home;
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setString(QStringLiteral("QUILLMAR_CATALOG_URL"), endpoint.url(QStringLiteral("/catalog")).toString());
    }
    QProcessEnvironment environment = windowProbeEnvironment(home);
    // The sheet offers its OpenRouter picker to pi only with an OpenRouter key.
    environment.insert(QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("sk-or-catalog-window-test"));
    const QString entry = QStringLiteral("Scripted Model \u2014 vendor/scripted-model");
    // The endpoint answers on this process's event loop, which runs while the probe's lines are read.
    const auto run = [&](const char* phase) {
        SCOPED_TRACE(phase);
        Program probe(environment,
                      xvfbProbeArguments(QStringLiteral(QUILLMAR_START_SHEET_PROBE),
                                         {QStringLiteral("models"), entry, QStringLiteral("v7 \u00b7")}),
                      xvfb, true);
        const std::optional<QString> all =
            lineWhileRunning(probe, QRegularExpression(QStringLiteral("^all: ")), 120000);
        const int code = probe.waitForExit(milliseconds(30000));
        const QString output = probe.lines().join(u'\n');
        EXPECT_EQ(all, std::optional<QString>(QStringLiteral("all: yes"))) << output.toStdString();
        for (const char* fact : {"window shown: yes", "sheet opened by Ctrl+N: yes", "agent is pi: yes",
                                 "model picker shown: yes", "picker offers the catalog's model: yes",
                                 "first entry lets pi choose: yes", "settings opened by Ctrl+,: yes",
                                 "catalog line reads the catalog's version: yes"})
            EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
        EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
    };

    run("first start");
    const QList<RecordedRequest> first = endpoint.requests();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_FALSE(first.first().header("if-none-match")) << "the first fetch had no copy to name";

    endpoint.script("GET", "/catalog", ScriptedReply::text(304, {}));
    run("after the restart");
    const QList<RecordedRequest> again = endpoint.requests().mid(first.size());
    ASSERT_EQ(again.size(), 1) << endpoint.requestLines().join(u'\n').toStdString();
    EXPECT_EQ(again.first().target, QByteArray("/catalog"));
    EXPECT_EQ(again.first().header("if-none-match"), std::optional<QByteArray>("v1"));
}

} // namespace
} // namespace quillmar::companion::tests
