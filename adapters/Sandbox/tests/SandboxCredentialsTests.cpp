/*
 * Checks which environment variables an agent is given for its name, an optional provider and the
 * credentials at hand. Two tables drive most of it: one compares whole variable maps, the other
 * the ordered lists of key names that an agent and provider lead to. The last test loads the
 * endpoint URLs from a settings file and follows a changed one into the environment. The rows use
 * made-up short keys such as "mk", so a failure shows at once which credential went where.
 */
#include "adapters/Sandbox/SandboxCredentials.h"

#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::sandbox;
using SandboxCredentials::Variables;

namespace {

// Read from a default EndpointURLs rather than spelled out, so the table goes on holding when a
// default URL changes. The last test checks the form of these URLs.
const QString kMoonshotURL = SandboxCredentials::EndpointURLs{}.moonshot;
const QString kDeepSeekURL = SandboxCredentials::EndpointURLs{}.deepseek;

// Builds a variable map from plain literals, which keeps the rows of the tables short.
Variables vars(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    Variables out;
    for (const auto& [name, value] : entries)
        out.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    return out;
}

// Every slot the Anthropic-compatible routing writes, for a provider key, base URL, main and
// fast model.
Variables routed(const char* keyVar, const char* key, const QString& baseURL, const char* model, const char* fast)
{
    // The key appears twice: under the provider's own variable and as the Anthropic token. Only
    // the Haiku slot takes the fast model; the other model slots, the subagent's included, take
    // the main one. For Kimi without an override that is kimi-k2.7-code for Haiku and kimi-k3
    // elsewhere.
    Variables out = vars({{keyVar, key},
                          {"ANTHROPIC_AUTH_TOKEN", key},
                          {"ANTHROPIC_MODEL", model},
                          {"ANTHROPIC_DEFAULT_OPUS_MODEL", model},
                          {"ANTHROPIC_DEFAULT_SONNET_MODEL", model},
                          {"ANTHROPIC_DEFAULT_FABLE_MODEL", model},
                          {"ANTHROPIC_DEFAULT_HAIKU_MODEL", fast},
                          {"CLAUDE_CODE_SUBAGENT_MODEL", model},
                          {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}});
    // Inserted apart from the rest because the URL is a QString, while vars() takes literals.
    out.insert(QStringLiteral("ANTHROPIC_BASE_URL"), baseURL);
    return out;
}

// One row of the table: the call's inputs and the whole map it must return. An absent provider and
// an empty one are different inputs, hence the optional: with GEMINI_API_KEY set, a gemini agent
// gets that key when the provider is absent, but not when it is "".
struct EnvironmentCase {
    const char* what;
    const char* agent;
    std::optional<const char*> provider;
    Variables credentials;
    Variables expected;
};

// Each row is a full comparison, so a variable that should not have been passed on fails the row
// just as a lacking one does. This is what the rows about withheld keys rest on.
TEST(SandboxCredentials, EnvironmentTable)
{
    // The rows pin the order of the rules as well as their results. For pi with an OpenRouter key
    // and model and a local server, the provider becomes "openai" and the base URL the server's,
    // yet the model stays "vendor/model"; adding the local model " qwen3 " replaces it with
    // "qwen3". "no-key" fills OPENAI_API_KEY only where none was given, so "ok" stays "ok". Models
    // and the local URL are trimmed, but a key is not: "  " is passed on as it is, and only an
    // empty key is dropped.
    const std::vector<EnvironmentCase> cases{
        {"kimi with its key routes every slot", "claude-code", "Kimi", vars({{"MOONSHOT_API_KEY", "mk"}}),
         routed("MOONSHOT_API_KEY", "mk", kMoonshotURL, "kimi-k3", "kimi-k2.7-code")},
        {"a padded kimi override reaches every slot but the fast one", "claude-code", "Kimi",
         vars({{"MOONSHOT_API_KEY", "mk"}, {"MOONSHOT_MODEL", "  kimi-next \n"}}),
         routed("MOONSHOT_API_KEY", "mk", kMoonshotURL, "kimi-next", "kimi-k2.7-code")},
        {"kimi without its key gets only what the key rule finds", "claude-code", "moonshot",
         vars({{"ANTHROPIC_API_KEY", "ak"}, {"ANTHROPIC_MODEL", "opus"}}), {}},
        {"deepseek pins the fast slot too", "claude-code", "DeepSeek", vars({{"DEEPSEEK_API_KEY", "dk"}}),
         routed("DEEPSEEK_API_KEY", "dk", kDeepSeekURL, "deepseek-flash", "deepseek-flash")},
        {"a deepseek override changes the main slots only", "claude-code", "deepseek",
         vars({{"DEEPSEEK_API_KEY", "dk"}, {"DEEPSEEK_MODEL", "deepseek-pro"}}),
         routed("DEEPSEEK_API_KEY", "dk", kDeepSeekURL, "deepseek-pro", "deepseek-flash")},
        {"claude without a provider passes its model trimmed", "Claude", std::nullopt,
         vars({{"ANTHROPIC_API_KEY", "ak"}, {"ANTHROPIC_MODEL", " opus-x "}}),
         vars({{"ANTHROPIC_API_KEY", "ak"}, {"ANTHROPIC_MODEL", "opus-x"}})},
        {"claude with provider anthropic gets no model", "claude", "anthropic",
         vars({{"ANTHROPIC_API_KEY", "ak"}, {"ANTHROPIC_MODEL", "opus-x"}}), vars({{"ANTHROPIC_API_KEY", "ak"}})},
        {"gemini without a provider", "gemini", std::nullopt,
         vars({{"GEMINI_API_KEY", "g"}, {"GOOGLE_API_KEY", "go"}, {"ANTHROPIC_API_KEY", "ak"}}),
         vars({{"GEMINI_API_KEY", "g"}, {"GOOGLE_API_KEY", "go"}})},
        {"gemini with an empty provider falls to the last rule", "gemini", "",
         vars({{"GEMINI_API_KEY", "g"}, {"ANTHROPIC_API_KEY", "ak"}, {"CLAUDE_CODE_OAUTH_TOKEN", "ot"}}),
         vars({{"ANTHROPIC_API_KEY", "ak"}, {"CLAUDE_CODE_OAUTH_TOKEN", "ot"}})},
        {"an empty key is left out, a blank one kept; a blank model is ignored", "claude-code", std::nullopt,
         vars({{"ANTHROPIC_API_KEY", ""}, {"CLAUDE_CODE_OAUTH_TOKEN", "  "}, {"ANTHROPIC_MODEL", " \t\n"}}),
         vars({{"CLAUDE_CODE_OAUTH_TOKEN", "  "}})},
        {"an agent model override is trimmed, a blank one ignored", "codex", std::nullopt,
         vars({{"OPENAI_API_KEY", "ok"}, {"OPENAI_MODEL", " gpt-x "}, {"XAI_MODEL", "grok-x"}}),
         vars({{"OPENAI_API_KEY", "ok"}, {"OPENAI_MODEL", "gpt-x"}})},
        {"a blank agent override", "grok", std::nullopt, vars({{"XAI_API_KEY", "xk"}, {"XAI_MODEL", "  "}}),
         vars({{"XAI_API_KEY", "xk"}})},
        {"pi with a local server and no key", "pi", std::nullopt,
         vars({{"QUILLMAR_LOCAL_MODEL_URL", " http://127.0.0.1:8080/v1 "}}),
         vars({{"OPENAI_BASE_URL", "http://127.0.0.1:8080/v1"},
               {"OPENAI_API_KEY", "no-key"},
               {"QUILLMAR_PI_PROVIDER", "openai"}})},
        {"pi with OpenRouter alone", "pi", std::nullopt,
         vars({{"OPENROUTER_API_KEY", "rk"}, {"OPENROUTER_MODEL", " vendor/model "}}),
         vars({{"OPENROUTER_API_KEY", "rk"},
               {"QUILLMAR_PI_MODEL", "vendor/model"},
               {"QUILLMAR_PI_PROVIDER", "openrouter"}})},
        {"pi: a local server overrides OpenRouter but keeps its model", "pi", std::nullopt,
         vars({{"OPENROUTER_API_KEY", "rk"},
               {"OPENROUTER_MODEL", "vendor/model"},
               {"OPENAI_API_KEY", "ok"},
               {"QUILLMAR_LOCAL_MODEL_URL", "http://127.0.0.1:8080/v1"}}),
         vars({{"OPENROUTER_API_KEY", "rk"},
               {"OPENAI_API_KEY", "ok"},
               {"OPENAI_BASE_URL", "http://127.0.0.1:8080/v1"},
               {"QUILLMAR_PI_MODEL", "vendor/model"},
               {"QUILLMAR_PI_PROVIDER", "openai"}})},
        {"pi: a local model replaces the OpenRouter one", "pi", std::nullopt,
         vars({{"OPENROUTER_API_KEY", "rk"},
               {"OPENROUTER_MODEL", "vendor/model"},
               {"QUILLMAR_LOCAL_MODEL_URL", "http://127.0.0.1:8080/v1"},
               {"QUILLMAR_LOCAL_MODEL", " qwen3 "}}),
         vars({{"OPENROUTER_API_KEY", "rk"},
               {"OPENAI_API_KEY", "no-key"},
               {"OPENAI_BASE_URL", "http://127.0.0.1:8080/v1"},
               {"QUILLMAR_PI_MODEL", "qwen3"},
               {"QUILLMAR_PI_PROVIDER", "openai"}})},
        {"qwen with a local server gets no model variable", "qwen", std::nullopt,
         vars({{"OPENAI_API_KEY", "ok"},
               {"QUILLMAR_LOCAL_MODEL_URL", "http://127.0.0.1:8080/v1"},
               {"QUILLMAR_LOCAL_MODEL", "qwen3"}}),
         vars({{"OPENAI_API_KEY", "ok"}, {"OPENAI_BASE_URL", "http://127.0.0.1:8080/v1"}})},
        {"codex with a local model", "codex", std::nullopt,
         vars({{"OPENAI_MODEL", "gpt-x"},
               {"QUILLMAR_LOCAL_MODEL_URL", "http://127.0.0.1:8080/v1"},
               {"QUILLMAR_LOCAL_MODEL", "qwen3"}}),
         vars({{"OPENAI_API_KEY", "no-key"},
               {"OPENAI_BASE_URL", "http://127.0.0.1:8080/v1"},
               {"OPENAI_MODEL", "qwen3"}})},
        {"hermes: a local model overrides its model override", "hermes", std::nullopt,
         vars({{"NOUS_API_KEY", "nk"},
               {"HERMES_MODEL", "hermes-x"},
               {"QUILLMAR_LOCAL_MODEL_URL", "http://127.0.0.1:8080/v1"},
               {"QUILLMAR_LOCAL_MODEL", "qwen3"}}),
         vars({{"NOUS_API_KEY", "nk"},
               {"HERMES_MODEL", "qwen3"},
               {"QUILLMAR_LOCAL_MODEL_URL", "http://127.0.0.1:8080/v1"},
               {"QUILLMAR_LOCAL_MODEL", "qwen3"}})},
        {"other agents ignore the local server", "claude-code", std::nullopt,
         vars({{"ANTHROPIC_API_KEY", "ak"}, {"QUILLMAR_LOCAL_MODEL_URL", "http://127.0.0.1:8080/v1"}}),
         vars({{"ANTHROPIC_API_KEY", "ak"}})},
        {"a Claude agent never receives the OpenRouter key or model", "claude-code", std::nullopt,
         vars({{"ANTHROPIC_API_KEY", "ak"}, {"OPENROUTER_API_KEY", "rk"}, {"OPENROUTER_MODEL", "vendor/model"}}),
         vars({{"ANTHROPIC_API_KEY", "ak"}})},
    };
    // The expectation is not fatal, so one bad row does not hide the results of those after it.
    for (const EnvironmentCase& c : cases) {
        // Every row fails at the same source line, so the trace is what tells which one it was.
        SCOPED_TRACE(c.what);
        // Carries absence over as absence: the pointer is read only when there is one, and ""
        // becomes an empty QString, not nullopt.
        const std::optional<QString> provider =
            c.provider ? std::optional<QString>(QString::fromUtf8(*c.provider)) : std::nullopt;
        EXPECT_EQ(SandboxCredentials::environment(QString::fromUtf8(c.agent), provider, c.credentials), c.expected);
    }
}

// Looks at the choice of key variables alone: the function returns their names and is given no
// credentials. The lists are compared in order, so two names in the wrong order fail too.
TEST(SandboxCredentials, KeyRulesTakeTheProviderWhenGivenAndTheFirstMatch)
{
    // A local row type, since this table expects names where the other expects a map of values.
    struct Case {
        const char* agent;
        std::optional<const char*> provider;
        QStringList expected;
    };
    // The rows show how names are matched. Case does not matter and a part of the name is enough:
    // "GLM-Zhipu" finds the Zhipu key and "Cursor-Agent" the Cursor one. "kimi-and-grok" fits two
    // rules and gets the first one's key only. For the agent dsh, the provider "kimi" wins but
    // "gemini" does not, so the Moonshot rule comes before dsh's own and the Gemini rule after it.
    // opencode without a provider meets no rule of its own and ends at the Anthropic pair.
    const std::vector<Case> cases{
        {"dsh", std::nullopt, {QStringLiteral("DEEPSEEK_API_KEY")}},
        {"dsh", "gemini", {QStringLiteral("DEEPSEEK_API_KEY")}},
        {"dsh", "kimi", {QStringLiteral("MOONSHOT_API_KEY")}},
        {"codex", "", {QStringLiteral("OPENAI_API_KEY")}},
        {"claude-code", "xAI", {QStringLiteral("XAI_API_KEY"), QStringLiteral("GROK_CODE_XAI_API_KEY")}},
        {"claude-code", "GLM-Zhipu", {QStringLiteral("ZHIPUAI_API_KEY")}},
        {"pi", "kimi-and-grok", {QStringLiteral("MOONSHOT_API_KEY")}},
        {"Cursor-Agent", std::nullopt, {QStringLiteral("CURSOR_API_KEY")}},
        {"opencode", std::nullopt, {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN")}},
    };
    for (const Case& c : cases) {
        // "(none)" marks an absent provider, so that it reads differently from an empty one, which
        // prints nothing after the slash.
        SCOPED_TRACE(std::string(c.agent) + " / " + (c.provider ? *c.provider : "(none)"));
        const std::optional<QString> provider =
            c.provider ? std::optional<QString>(QString::fromUtf8(*c.provider)) : std::nullopt;
        EXPECT_EQ(SandboxCredentials::keyVariables(QString::fromUtf8(c.agent), provider), c.expected);
    }
}

// Covers the three states a setting can be in: Moonshot's is set, Zhipu's is blank and DeepSeek's
// is not written at all.
TEST(SandboxCredentials, BaseURLsComeFromTheSettingsWithTheirDefaults)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The settings live in a file of the temporary folder, apart from the user's own. The folder
    // is declared first and so is removed only after `defaults` is destroyed.
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    defaults.setString(SandboxCredentials::EndpointURLs::moonshotKey, QStringLiteral("https://proxy.example/anthropic"));
    // Two spaces count as no setting: the load below must give the default, not a blank URL.
    defaults.setString(SandboxCredentials::EndpointURLs::zhipuKey, QStringLiteral("  "));

    const SandboxCredentials::EndpointURLs urls = SandboxCredentials::EndpointURLs::load(defaults);
    EXPECT_EQ(urls.moonshot, QStringLiteral("https://proxy.example/anthropic"));
    EXPECT_EQ(urls.zhipu, SandboxCredentials::EndpointURLs{}.zhipu);
    // Moonshot's URL is taken from a fresh EndpointURLs because the loaded one holds the override,
    // and this loop is about the defaults.
    for (const QString& url : {urls.zhipu, urls.deepseek, SandboxCredentials::EndpointURLs{}.moonshot}) {
        EXPECT_TRUE(url.startsWith(u"https://")) << url.toStdString();
        EXPECT_TRUE(url.endsWith(u"/anthropic")) << url.toStdString();
    }

    // Passing `urls` is what brings the override in; the table's calls leave that argument out and
    // expect the default URLs.
    const Variables environment = SandboxCredentials::environment(
        QStringLiteral("claude-code"), QStringLiteral("kimi"), vars({{"MOONSHOT_API_KEY", "mk"}}), urls);
    EXPECT_EQ(environment.value(QStringLiteral("ANTHROPIC_BASE_URL")), QStringLiteral("https://proxy.example/anthropic"));
    // "GLM" is another name for the Zhipu endpoint, and the URL must come from the `urls` handed
    // in.
    EXPECT_EQ(SandboxCredentials::anthropicCompatibleEndpoint(QStringLiteral("GLM"), urls)->baseURL, urls.zhipu);
    // Anthropic itself needs no rerouting, so it has no compatible endpoint, and neither has a
    // null provider. This agrees with the table's row for provider "anthropic", which expects the
    // key alone and no base URL.
    EXPECT_FALSE(SandboxCredentials::anthropicCompatibleEndpoint(QStringLiteral("anthropic")));
    EXPECT_FALSE(SandboxCredentials::anthropicCompatibleEndpoint(QString()));
}

} // namespace
