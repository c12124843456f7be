/*
 * Checks the rules that turn a bot's key, environment and settings into its profile folder,
 * default model, configuration text and persona text. The functions are called with plain values,
 * and environments are passed in as maps, so no test depends on the variables or files of the
 * machine it runs on. An empty optional means there is nothing to use, and a refused configuration
 * also names the key at fault.
 */
#include "QuillmarCore/Bots/HermesHome.h"

#include "QuillmarCore/Bots/BotSoul.h"

#include <gtest/gtest.h>

namespace quillmar::bots {
namespace {

TEST(HermesHome, ProfileNamesKeepAProfileInsideItsFolder)
{
    // The key is trimmed, each run of characters outside letters, digits, dot, underscore and
    // hyphen becomes one hyphen, and leading dots are dropped. "../etc" turns into "..-etc" and
    // then "-etc". Dots further in may stay, because without a slash the name is a single path
    // component. Letters means ASCII ones, so an accented letter and the space after it share one
    // hyphen. A key with nothing left has no name.
    const struct {
        QString key;
        std::optional<QString> name;
    } cases[] = {
        {QStringLiteral("Release Bot"), QStringLiteral("Release-Bot")},
        {QStringLiteral(" caf\u00e9 bot "), QStringLiteral("caf-bot")},
        {QStringLiteral("Ops!"), QStringLiteral("Ops-")},
        {QStringLiteral("...hidden"), QStringLiteral("hidden")},
        {QStringLiteral("..."), std::nullopt},
        {QStringLiteral("!!!"), QStringLiteral("-")},
        {QStringLiteral("../etc"), QStringLiteral("-etc")},
        {QStringLiteral("a/../../b"), QStringLiteral("a-..-..-b")},
        {QStringLiteral("\u6771\u4eac\u00e9"), QStringLiteral("-")},
        {QStringLiteral("sol_1.v2-X"), QStringLiteral("sol_1.v2-X")},
        {QStringLiteral(" \n\t"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HermesHome::profileName(c.key), c.name) << c.key.toStdString();
        // A key without a name must not yield a path either, or it would point at the folder
        // shared by all profiles.
        EXPECT_EQ(HermesHome::containerProfilePath(c.key),
                  c.name ? std::optional<QString>(u"/root/.hermes/profiles/" + *c.name) : std::nullopt);
    }
    EXPECT_EQ(HermesHome::containerProfilePath(QStringLiteral("Release Bot")),
              QStringLiteral("/root/.hermes/profiles/Release-Bot"));
}

TEST(HermesHome, TheStockPersonaIsKnownAfterBlankLines)
{
    // Only the start of the text counts, after leading whitespace; the same words later in a
    // persona do not make it the stock one.
    EXPECT_TRUE(HermesHome::isStockSoul(QStringLiteral("\n\n  You are Hermes Agent, built by Nous Research. Be helpful.")));
    EXPECT_FALSE(HermesHome::isStockSoul(QStringLiteral("You are Ledger. You are Hermes Agent, built by Nous Research")));
    EXPECT_FALSE(HermesHome::isStockSoul(QString()));
}

TEST(HermesHome, TheFirstProviderKeyWithAValueChoosesTheModel)
{
    using Choice = HermesHome::ModelChoice;
    // QMap sorts by key, so ANTHROPIC_API_KEY comes before OPENROUTER_API_KEY, yet the latter
    // wins: the order of preference belongs to the list of providers, not to the environment. An
    // empty value is passed over. A choice may also have an empty model, which is different from
    // having no choice.
    const struct {
        const char* label;
        QMap<QString, QString> environment;
        std::optional<Choice> choice;
    } cases[] = {
        {"no key", {{QStringLiteral("PATH"), QStringLiteral("/bin")}}, std::nullopt},
        {"Anthropic and OpenRouter",
         {{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("a")}, {QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("o")}},
         Choice{QStringLiteral("openrouter"), QStringLiteral("anthropic/claude-haiku-4-5")}},
        {"an empty OpenRouter key and Nous",
         {{QStringLiteral("OPENROUTER_API_KEY"), QString()}, {QStringLiteral("NOUS_API_KEY"), QStringLiteral("n")}},
         Choice{QStringLiteral("nous"), QString()}},
        // Present is enough: the value is not trimmed.
        {"a key of spaces", {{QStringLiteral("DEEPSEEK_API_KEY"), QStringLiteral(" ")}},
         Choice{QStringLiteral("deepseek"), QStringLiteral("deepseek-chat")}},
        {"a Claude Code token before OpenAI",
         {{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("k")}, {QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), QStringLiteral("t")}},
         Choice{QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-5")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HermesHome::defaultModel(c.environment), c.choice) << c.label;
    // Adding or removing a default provider has to change this number too.
    EXPECT_EQ(HermesHome::defaultModels().size(), 8);
}

TEST(HermesHome, ConfigurationValuesAreQuotedAndALineBreakRefusesTheText)
{
    const QString header = HermesHome::kConfigHeader.toString();
    // Values are trimmed first, so a line feed at the end of a model does no harm, while one
    // inside it would begin a new line of the configuration and refuses the whole text. U+2028
    // counts as a line break as well. Quotes, backslashes and control characters are escaped
    // inside the double quotes. A blank model leaves out its line.
    const struct {
        const char* label;
        HermesHome::ConfigText made;
        std::optional<QString> text;
        QString refusedKey;
    } cases[] = {
        {"a provider and model", HermesHome::configText(QStringLiteral("openrouter"), QStringLiteral(" anthropic/x \n")),
         header + u"\nmodel:\n  provider: \"openrouter\"\n  default: \"anthropic/x\"\n", QString()},
        {"no model", HermesHome::configText(QStringLiteral("nous"), QStringLiteral("  ")),
         header + u"\nmodel:\n  provider: \"nous\"\n", QString()},
        {"marks that would end or add a key",
         HermesHome::configText(QStringLiteral("openai"), QStringLiteral("m: 1 # \"x\" \\ \t\u0007")),
         header + u"\nmodel:\n  provider: \"openai\"\n  default: \"m: 1 # \\\"x\\\" \\\\ \\t\\x07\"\n", QString()},
        {"a line break inside the model", HermesHome::configText(QStringLiteral("openai"), QStringLiteral("a\nprovider: evil")),
         std::nullopt, QStringLiteral("default")},
        {"a line separator in the provider", HermesHome::configText(QStringLiteral("open\u2028ai"), QStringLiteral("m")),
         std::nullopt, QStringLiteral("provider")},
        {"a local server", HermesHome::customConfigText(QStringLiteral(" http://127.0.0.1:11434/v1 "), QStringLiteral("qwen3")),
         QStringLiteral("model:\n  provider: \"custom\"\n  base_url: \"http://127.0.0.1:11434/v1\"\n  default: \"qwen3\"\n"),
         QString()},
        {"a local server, no model", HermesHome::customConfigText(QStringLiteral("http://h/v1"), std::nullopt),
         QStringLiteral("model:\n  provider: \"custom\"\n  base_url: \"http://h/v1\"\n"), QString()},
        {"a blank base URL", HermesHome::customConfigText(QStringLiteral(" \t"), QStringLiteral("m")), std::nullopt, QString()},
        {"no base URL", HermesHome::customConfigText(std::nullopt, QStringLiteral("m")), std::nullopt, QString()},
        {"a base URL over two lines", HermesHome::customConfigText(QStringLiteral("http://h/\r\nv1"), std::nullopt),
         std::nullopt, QStringLiteral("base_url")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.made.text, c.text) << c.label;
        // A missing or blank base URL gives no text and no refused key, so this field tells a
        // setting that is absent from one that was rejected.
        EXPECT_EQ(c.made.refusedKey, c.refusedKey) << c.label;
    }
}

TEST(HermesHome, TheSoulIsTheEnvironmentsUnlessBlank)
{
    const QString name = QStringLiteral("Ledger");
    const QString purpose = QStringLiteral("Keeps the books.");
    // A persona from the environment replaces the rendered one completely and is trimmed; name and
    // purpose are not used.
    EXPECT_EQ(HermesHome::soulText(name, purpose, {{QStringLiteral("QUILLMAR_HERMES_SOUL"), QStringLiteral("  Be Ada.\n")}}),
              QStringLiteral("Be Ada."));
    EXPECT_EQ(HermesHome::soulText(name, purpose, {{QStringLiteral("QUILLMAR_HERMES_SOUL"), QStringLiteral(" \n\t ")}}),
              BotSoul::render(name, purpose, {}));
    // With neither an override nor a purpose there is no persona, even though the bot has a name.
    EXPECT_EQ(HermesHome::soulText(name, QStringLiteral(" "), {}), std::nullopt);
}

} // namespace
} // namespace quillmar::bots
