/*
 * Pins down the agent catalog: the order and membership of its option lists, lookup by id and by
 * runtime with backend, the environment variables behind credentials, and which options can drive
 * computer use or a local model. The tests start from options and credentials taken from the
 * catalog itself and alter copies where a case needs one the catalog lacks. Most expected values
 * are written out, but pasted keys and placeholders are built from the routes' own prefixes.
 * Adding, reordering or renaming an option therefore means changing the lists here.
 */
#include "models/Catalog/AgentCatalog.h"
#include "models/Catalog/AgentRuntimeKeys.h"

#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Keeps the list's order, so comparing the ids checks order as well as membership, and a failure
// prints ids rather than whole options.
QStringList optionIDs(const QList<AgentOption>& options)
{
    QStringList ids;
    for (const AgentOption& option : options)
        ids.append(option.id);
    return ids;
}

// Throws where a test would use ASSERT_TRUE, because the fatal gtest assertions work only in
// functions returning void. The exception ends the calling test as failed. The credential is
// returned by value, so it outlives the local option it came from.
AgentCredential credentialOf(QStringView id)
{
    const auto option = AgentCatalog::option(id);
    if (!option)
        throw std::runtime_error("no option");
    const auto credential = option->credential();
    if (!credential)
        throw std::runtime_error("no credential");
    return *credential;
}

} // namespace

TEST(CatalogAgentOptions, ListsKeepCatalogOrder)
{
    EXPECT_EQ(optionIDs(AgentCatalog::allOptions()),
              QStringList({u"claude"_qs, u"codex"_qs, u"gemini"_qs, u"deepseek"_qs, u"glm"_qs, u"kimi"_qs, u"pi"_qs,
                           u"cursor"_qs, u"qwen"_qs, u"opencode"_qs, u"acp"_qs, u"grok"_qs, u"hermes"_qs}));
    // The 11 keyed and 2 keyless options split the 13 of the full list between them, with none in
    // both.
    EXPECT_EQ(optionIDs(AgentCatalog::keyedOptions()),
              QStringList({u"claude"_qs, u"codex"_qs, u"gemini"_qs, u"deepseek"_qs, u"glm"_qs, u"kimi"_qs, u"pi"_qs,
                           u"cursor"_qs, u"qwen"_qs, u"grok"_qs, u"hermes"_qs}));
    // Not a subset of the keyed options: cursor and qwen are left out, while the keyless opencode
    // and acp are in.
    EXPECT_EQ(optionIDs(AgentCatalog::sheetOptions()),
              QStringList({u"claude"_qs, u"codex"_qs, u"gemini"_qs, u"deepseek"_qs, u"glm"_qs, u"kimi"_qs, u"pi"_qs,
                           u"opencode"_qs, u"acp"_qs, u"grok"_qs, u"hermes"_qs}));
    EXPECT_EQ(optionIDs(AgentCatalog::keylessOptions()), QStringList({u"opencode"_qs, u"acp"_qs}));
    EXPECT_EQ(AgentCatalog::defaultID(), u"claude"_qs);

    // Every option's runtime is one of the shared runtime keys, and every keyed option has a
    // credential while the keyless ones have none.
    for (const AgentOption& option : AgentCatalog::allOptions()) {
        EXPECT_NE(std::find(AgentRuntimeKeys::kAll.begin(), AgentRuntimeKeys::kAll.end(), QStringView(option.runtime)),
                  AgentRuntimeKeys::kAll.end())
            << option.id.toStdString();
        // contains compares whole options, so the keyed list must hold the same values as the full
        // list, not merely the same ids.
        EXPECT_EQ(option.credential().has_value(), AgentCatalog::keyedOptions().contains(option))
            << option.id.toStdString();
    }
}

TEST(CatalogAgentOptions, LookupByIDIsExact)
{
    const auto glm = AgentCatalog::option(u"glm");
    ASSERT_TRUE(glm);
    // glm shares the claude-code runtime with claude; the backend is what tells the two apart.
    EXPECT_EQ(glm->runtime, u"claude-code"_qs);
    EXPECT_EQ(glm->backend, u"glm"_qs);
    EXPECT_EQ(glm->provider, AgentProvider::claudeCode);
    EXPECT_FALSE(AgentCatalog::option(u"Claude"));
    EXPECT_FALSE(AgentCatalog::option(u""));

    EXPECT_EQ(AgentCatalog::option(u"kimi")->logoName(), u"kimi"_qs);
    EXPECT_FALSE(AgentCatalog::option(u"pi")->logoName());
    // Only the id changes in this copy, so losing both logo and credential shows that they are
    // found by the exact id, not by runtime or provider.
    AgentOption capitalised = *AgentCatalog::option(u"claude");
    capitalised.id = QStringLiteral("Claude");
    EXPECT_FALSE(capitalised.logoName());
    EXPECT_FALSE(capitalised.credential());
}

// A match needs the exact runtime, and the backend without regard to case; failing that, a backend
// that belongs to a single option finds it under another runtime. So "Claude-Code" with "glm"
// still gives glm, while "Claude-Code" without a backend gives nothing, as there is no backend to
// fall back on.
TEST(CatalogAgentOptions, LookupByRuntimeAndBackend)
{
    struct Case {
        QString runtime;
        std::optional<QString> backend;
        // Empty when the lookup must find nothing.
        std::optional<QString> expected;
    };
    const std::optional<QString> none;
    const Case cases[] = {
        {u"claude-code"_qs, none, u"claude"_qs},
        {u"claude-code"_qs, u"GLM"_qs, u"glm"_qs},      // backends compare without case
        {u"claude-code"_qs, u"kimi"_qs, u"kimi"_qs},    // single-backend fallback to another runtime
        {u"Claude-Code"_qs, none, none},                // runtimes compare exactly
        {u"Claude-Code"_qs, u"glm"_qs, u"glm"_qs},      // ... but the fallback still finds glm
        {u"claude-code"_qs, u""_qs, none},              // an empty backend is a backend
        {u"acp"_qs, u"deepseek"_qs, u"deepseek"_qs},
        {u"acp"_qs, none, u"acp"_qs},
        {u"dsh"_qs, none, none},                        // its only option has a backend
        {u"codex"_qs, u"unknown"_qs, none},
        {u"nothing"_qs, none, none},
    };
    for (const Case& c : cases) {
        const auto found = AgentCatalog::option(c.runtime, c.backend);
        // Comparing optional ids lets a wrong hit and an unexpected miss or find fail in the same
        // check.
        EXPECT_EQ(found ? std::optional<QString>(found->id) : std::nullopt, c.expected)
            << c.runtime.toStdString() << " / " << c.backend.value_or(u"-"_qs).toStdString();
    }
}

TEST(CatalogAgentCredentials, TableAndVariableNames)
{
    const AgentCredential claude = credentialOf(u"claude");
    EXPECT_EQ(claude.envVar, u"ANTHROPIC_API_KEY"_qs);
    EXPECT_EQ(claude.envVarNames(), QStringList({u"ANTHROPIC_API_KEY"_qs, u"CLAUDE_CODE_OAUTH_TOKEN"_qs}));
    // One variable is enough: the second name alone configures claude, while another provider's
    // key does not count.
    EXPECT_TRUE(claude.isConfigured({u"CLAUDE_CODE_OAUTH_TOKEN"_qs}));
    EXPECT_FALSE(claude.isConfigured({}));
    EXPECT_FALSE(claude.isConfigured({u"OPENAI_API_KEY"_qs}));

    EXPECT_EQ(credentialOf(u"codex").envVarNames(), QStringList({u"OPENAI_API_KEY"_qs}));
    EXPECT_EQ(credentialOf(u"pi").envVar, u"ANTHROPIC_API_KEY"_qs);
    EXPECT_EQ(credentialOf(u"glm").placeholder, u"\u2026"_qs);
    EXPECT_TRUE(credentialOf(u"glm").label.endsWith(u" (GLM) API key"));

    const AgentCredential hermes = credentialOf(u"hermes");
    // The names come in route order, which the summary below follows too. The first is also where
    // a pasted key of unknown form goes.
    EXPECT_EQ(hermes.envVarNames(),
              QStringList({u"OPENROUTER_API_KEY"_qs, u"CLAUDE_CODE_OAUTH_TOKEN"_qs, u"ANTHROPIC_API_KEY"_qs,
                           u"GEMINI_API_KEY"_qs, u"XAI_API_KEY"_qs, u"OPENAI_API_KEY"_qs}));
    EXPECT_EQ(hermes.routeSummary(), u"OpenRouter \u00b7 Claude subscription \u00b7 Anthropic \u00b7 Gemini \u00b7 xAI \u00b7 OpenAI"_qs);
    // The placeholder shows routes 1 and 3 to 6.
    const QStringList shown = hermes.placeholder.split(u" \u00b7 "_qs);
    // Stops the test on a wrong count, since the indexes below would otherwise run past the end.
    // With the second route left out, shown[i] belongs to routes[i + 1] from index 1 on, so
    // shown[4] is compared with routes[5].
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown[0], QString(hermes.routes[0].prefix + u"\u2026"));
    EXPECT_EQ(shown[1], QString(hermes.routes[2].prefix + u"\u2026"));
    EXPECT_EQ(shown[4], QString(hermes.routes[5].prefix + u"\u2026"));

    for (const AgentOption& option : AgentCatalog::allOptions()) {
        const auto credential = option.credential();
        if (!credential)
            continue;
        // Checked in both directions: hermes must have a summary and the others must not. The next
        // line does the same for claude and the alternate prefix.
        EXPECT_EQ(credential->routeSummary().has_value(), option.id == u"hermes") << option.id.toStdString();
        EXPECT_EQ(credential->altPrefix.has_value(), option.id == u"claude") << option.id.toStdString();
        EXPECT_TRUE(credential->helpURL.startsWith(u"https://")) << option.id.toStdString();
    }
    EXPECT_FALSE(AgentCatalog::option(u"opencode")->credential());
    EXPECT_FALSE(AgentCatalog::option(u"acp")->credential());
}

// A prefix picks a variable only where the credential knows that prefix: the same token goes to
// CLAUDE_CODE_OAUTH_TOKEN for claude and hermes, but to ANTHROPIC_API_KEY for pi, which has no
// alternate form. A key without a known prefix goes to claude's main variable or to the first
// route of hermes.
TEST(CatalogAgentCredentials, PastedKeysGoToTheVariableOfTheirForm)
{
    const AgentCredential claude = credentialOf(u"claude");
    const AgentCredential hermes = credentialOf(u"hermes");
    const AgentCredential pi = credentialOf(u"pi");
    // Keys are built from the routes' own prefixes so the rule, not a guess, is tested.
    const auto prefixOf = [&hermes](QStringView envVar) {
        for (const auto& route : hermes.routes)
            if (route.envVar == envVar)
                return route.prefix;
        // Spelled as a QString because both returns of the lambda must deduce the same type.
        return QString();
    };
    const QString oauth = prefixOf(u"CLAUDE_CODE_OAUTH_TOKEN") + u"01-abc";
    const QString anthropic = prefixOf(u"ANTHROPIC_API_KEY") + u"api03-abc";
    const QString openRouter = prefixOf(u"OPENROUTER_API_KEY") + u"v1-abc";
    const QString openAI = prefixOf(u"OPENAI_API_KEY") + u"proj-abc";
    const QString google = prefixOf(u"GEMINI_API_KEY") + u"Sy0";

    struct Case {
        const AgentCredential* credential;
        QString key;
        QString variable;
        QString trimmedKey;
    };
    // Whitespace is cut from the ends only: " a b\tc \n" becomes "a b\tc", with the inner space
    // and tab kept.
    const Case cases[] = {
        {&claude, oauth, u"CLAUDE_CODE_OAUTH_TOKEN"_qs, oauth},
        {&claude, anthropic, u"ANTHROPIC_API_KEY"_qs, anthropic},
        {&claude, QString(u"  " + oauth + u" \n"), u"CLAUDE_CODE_OAUTH_TOKEN"_qs, oauth},
        {&claude, u" a b\tc \n"_qs, u"ANTHROPIC_API_KEY"_qs, u"a b\tc"_qs},
        {&pi, oauth, u"ANTHROPIC_API_KEY"_qs, oauth},
        {&hermes, anthropic, u"ANTHROPIC_API_KEY"_qs, anthropic},
        {&hermes, oauth, u"CLAUDE_CODE_OAUTH_TOKEN"_qs, oauth},
        {&hermes, openRouter, u"OPENROUTER_API_KEY"_qs, openRouter},
        {&hermes, openAI, u"OPENAI_API_KEY"_qs, openAI},
        {&hermes, google, u"GEMINI_API_KEY"_qs, google},
        {&hermes, u"unknown-form"_qs, u"OPENROUTER_API_KEY"_qs, u"unknown-form"_qs},
    };
    for (const Case& c : cases) {
        const auto destination = c.credential->envVarForKey(c.key);
        EXPECT_EQ(destination.variable, c.variable) << c.variable.toStdString();
        EXPECT_EQ(destination.key, c.trimmedKey) << c.variable.toStdString();
    }
}

// The three id lists cover all 13 options: seven are driven through their own runtime, deepseek
// and kimi through claude-code, and four not at all. A new option belongs in one of them.
TEST(CatalogAgentOptions, ComputerUseAndLocalModels)
{
    // The id must be in the catalog, as the option found is dereferenced unchecked.
    const auto harnessRuntime = [](QStringView id) -> std::optional<QString> {
        const auto harness = AgentCatalog::computerUseHarness(*AgentCatalog::option(id));
        return harness ? std::optional<QString>(harness->runtime) : std::nullopt;
    };
    for (QStringView own : {u"claude", u"codex", u"gemini", u"glm", u"pi", u"acp", u"grok"})
        EXPECT_EQ(harnessRuntime(own), AgentCatalog::option(own)->runtime) << own.toString().toStdString();
    for (QStringView viaClaude : {u"deepseek", u"kimi"}) {
        const auto harness = AgentCatalog::computerUseHarness(*AgentCatalog::option(viaClaude));
        ASSERT_TRUE(harness);
        EXPECT_EQ(*harness, (ComputerUseHarness{u"claude-code"_qs, AgentProvider::claudeCode}));
    }
    for (QStringView none : {u"cursor", u"qwen", u"opencode", u"hermes"})
        EXPECT_FALSE(harnessRuntime(none)) << none.toString().toStdString();

    // An empty backend is no backend to point Claude Code at.
    AgentOption custom{u"x"_qs, u"X"_qs, u"s"_qs, u"other"_qs, u""_qs, AgentProvider::external};
    EXPECT_FALSE(AgentCatalog::computerUseHarness(custom));
    // The runtime is recognised here without regard to case, unlike in the option lookup, and
    // comes back as it was spelled. The id is still "x", so it plays no part in the choice.
    custom.runtime = QStringLiteral("GROK");
    EXPECT_EQ(AgentCatalog::computerUseHarness(custom)->runtime, u"GROK"_qs);

    EXPECT_TRUE(AgentCatalog::supportsComputerUse(u"kimi"));
    EXPECT_FALSE(AgentCatalog::supportsComputerUse(u"hermes"));
    EXPECT_FALSE(AgentCatalog::supportsComputerUse(u"nothing"));
    // Separate from computer use: qwen has no harness yet takes a local model, and claude is the
    // reverse.
    EXPECT_TRUE(AgentCatalog::supportsLocalModel(u"qwen"));
    EXPECT_FALSE(AgentCatalog::supportsLocalModel(u"claude"));
    EXPECT_FALSE(AgentCatalog::supportsLocalModel(u"nothing"));
}

TEST(CatalogAgentOptions, EqualityAndHashCoverEveryField)
{
    // A change must give a value claude does not have, or it proves nothing. The empty backend
    // qualifies because claude has no backend at all, and empty and absent are different values.
    checkFieldChanges<AgentOption>(*AgentCatalog::option(u"claude"), {
        {"id", [](AgentOption& o) { o.id = u"codex"_qs; }},
        {"name", [](AgentOption& o) { o.name = u"Codex"_qs; }},
        {"symbol", [](AgentOption& o) { o.symbol = u"star"_qs; }},
        {"runtime", [](AgentOption& o) { o.runtime = u"codex"_qs; }},
        {"backend, empty", [](AgentOption& o) { o.backend = QString(); }},
        {"provider", [](AgentOption& o) { o.provider = AgentProvider::external; }},
    });

    AgentCredential hermes = credentialOf(u"hermes");
    AgentCredential reordered = hermes;
    // The routes stay the same and only their order differs. Order has to count, because it
    // decides the order of the variable names and where a key of unknown form goes.
    std::swap(reordered.routes[0], reordered.routes[1]);
    EXPECT_NE(hermes, reordered);
}
