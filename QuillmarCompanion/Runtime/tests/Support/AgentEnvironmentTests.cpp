#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "QuillmarCompanion/Runtime/tests/RuntimeFixture.h"

#include "models/Runtime/CloudCatalog.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

using namespace quillmar;
using namespace quillmar::runtime;
using quillmar::runtime::tests::RuntimeLogCapture;

namespace {

const QString kPath = QStringLiteral("PATH");
const QString kKey = QStringLiteral("ANTHROPIC_API_KEY");

bool logged(const RuntimeLogCapture& log, QStringView text)
{
    return std::any_of(log.lines.cbegin(), log.lines.cend(), [&](const QString& line) { return line.contains(text); });
}

TEST(AgentEnvironment, EachSourceReplacesTheOneBeforeOnlyWithAValue)
{
    const AgentEnvironment host{{kPath, QStringLiteral("/usr/bin")}, {kKey, QStringLiteral("host")},
                                {QStringLiteral("EMPTY"), QString()}};
    struct Case {
        const char* what;
        AgentEnvironment stored;
        AgentEnvironment extra;
        AgentEnvironment expected;
    };
    const Case cases[] = {
        {"an empty PATH extra leaves the inherited one", {}, {{kPath, QString()}}, host},
        {"the stored key wins over the host", {{kKey, QStringLiteral("stored")}}, {},
         {{kPath, QStringLiteral("/usr/bin")}, {kKey, QStringLiteral("stored")}, {QStringLiteral("EMPTY"), QString()}}},
        {"the extra entry wins over the stored key", {{kKey, QStringLiteral("stored")}},
         {{kKey, QStringLiteral("extra")}},
         {{kPath, QStringLiteral("/usr/bin")}, {kKey, QStringLiteral("extra")}, {QStringLiteral("EMPTY"), QString()}}},
        {"empty stored and extra values are skipped", {{kKey, QString()}}, {{kKey, QString()}}, host},
        {"an admitted setting of ours passes", {}, {{QStringLiteral("QUILLMAR_LOCAL_MODEL_URL"), QStringLiteral("u")}},
         {{kPath, QStringLiteral("/usr/bin")}, {kKey, QStringLiteral("host")}, {QStringLiteral("EMPTY"), QString()},
          {QStringLiteral("QUILLMAR_LOCAL_MODEL_URL"), QStringLiteral("u")}}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(composeLaunchEnvironment(host, item.stored, item.extra), item.expected);
    }
}

TEST(AgentEnvironment, OutsideEntriesThatSteerAProgramAreRefusedByName)
{
    RuntimeLogCapture log;
    const QStringList refused{
        QStringLiteral("LD_PRELOAD"),    QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("DYLD_INSERT_LIBRARIES"),
        QStringLiteral("NODE_OPTIONS"),  QStringLiteral("BASH_ENV"),        QStringLiteral("ENV"),
        QStringLiteral("PYTHONSTARTUP"), QStringLiteral("PERL5OPT"),        QStringLiteral("RUBYOPT"),
        QStringLiteral("GIT_ASKPASS"),   QStringLiteral("PATH"),            QStringLiteral("HOME"),
        QStringLiteral("SHELL"),         QStringLiteral("QUILLMAR_CAPABILITY_URL"),
        QStringLiteral("RIREZA_SPAWNED_SESSION"), QStringLiteral("A=B"), QStringLiteral("1X"), QStringLiteral("X-Y"),
        QString(),
    };
    AgentEnvironment extra;
    for (const QString& name : refused)
        extra.insert(name, QStringLiteral("secret-value"));
    extra.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("kept"));
    extra.insert(QStringLiteral("_under_score1"), QStringLiteral("kept"));

    const AgentEnvironment out = composeLaunchEnvironment({{kPath, QStringLiteral("/bin")}}, {}, extra);
    EXPECT_EQ(out, (AgentEnvironment{{kPath, QStringLiteral("/bin")},
                                     {QStringLiteral("OPENAI_API_KEY"), QStringLiteral("kept")},
                                     {QStringLiteral("_under_score1"), QStringLiteral("kept")}}));
    EXPECT_TRUE(logged(log, u"launch: extra environment entry refused: LD_PRELOAD"));
    EXPECT_TRUE(logged(log, u"refused: A=B"));
    EXPECT_FALSE(logged(log, u"secret-value"));
    for (const QString& name : {QStringLiteral("QUILLMAR_LOCAL_MODEL"), QStringLiteral("QUILLMAR_HERMES_SOUL")})
        EXPECT_TRUE(admitsExtraEntry(name)) << name.toStdString();
}

TEST(AgentEnvironment, SpawnExtrasFollowTheKindAndTheIdentity)
{
    const std::optional<GitIdentity> identity = GitIdentity::make(QStringLiteral(" Ada \n"), QStringLiteral("a@x.org\n"));
    ASSERT_TRUE(identity);
    const AgentEnvironment git{{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Ada")},
                               {QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("a@x.org")},
                               {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Ada")},
                               {QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("a@x.org")}};
    AgentEnvironment claudeWithGit = git;
    claudeWithGit.insert(QStringLiteral("RIREZA_SPAWNED_SESSION"), QStringLiteral("1"));
    EXPECT_EQ(agentSpawnEnvironment(QStringLiteral("Claude-Code"), identity), claudeWithGit);
    EXPECT_EQ(agentSpawnEnvironment(QStringLiteral("claude"), identity), git);
    EXPECT_EQ(agentSpawnEnvironment(QStringLiteral("codex"), std::nullopt), AgentEnvironment{});
    EXPECT_EQ(agentSpawnEnvironment(QStringLiteral("claude-code"), std::nullopt),
              (AgentEnvironment{{QStringLiteral("RIREZA_SPAWNED_SESSION"), QStringLiteral("1")}}));
    // A blank value leaves no identity.
    EXPECT_EQ(GitIdentity::make(QStringLiteral("Ada"), QStringLiteral(" \n")), std::nullopt);
    EXPECT_EQ(GitIdentity::make(std::nullopt, QStringLiteral("a@x.org")), std::nullopt);
}

TEST(AgentEnvironment, CloudRequestsGiveTheirProvidersVariables)
{
    CloudServerRequest aws;
    aws.providerID = QStringLiteral("aws");
    aws.apiToken = QStringLiteral(" AKIA\n");
    aws.apiSecret = QStringLiteral("  ");
    const AgentEnvironment awsVariables = cloudRequestEnvironment(aws);
    EXPECT_EQ(awsVariables, (AgentEnvironment{{QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("AKIA")},
                                              {QStringLiteral("AWS_SECRET_ACCESS_KEY"), QString()},
                                              {QStringLiteral("AWS_SESSION_TOKEN"), QString()}}));
    // The empty ones do not reach the agent.
    EXPECT_EQ(composeLaunchEnvironment({}, {}, awsVariables),
              (AgentEnvironment{{QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("AKIA")}}));

    CloudServerRequest hetzner;
    hetzner.providerID = QStringLiteral("hetzner");
    hetzner.apiToken = QStringLiteral("tok \n");
    EXPECT_EQ(cloudRequestEnvironment(hetzner), (AgentEnvironment{{QStringLiteral("HCLOUD_TOKEN"), QStringLiteral("tok")}}));
    hetzner.providerID = QStringLiteral("Hetzner");
    EXPECT_EQ(cloudRequestEnvironment(hetzner), AgentEnvironment{});
}

TEST(AgentEnvironment, MergeReplacesSameNamedEntries)
{
    AgentEnvironment into{{QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("B"), QStringLiteral("2")}};
    mergeEnvironment(into, {{QStringLiteral("B"), QString()}, {QStringLiteral("C"), QStringLiteral("3")}});
    EXPECT_EQ(into, (AgentEnvironment{{QStringLiteral("A"), QStringLiteral("1")},
                                      {QStringLiteral("B"), QString()},
                                      {QStringLiteral("C"), QStringLiteral("3")}}));
}

} // namespace
