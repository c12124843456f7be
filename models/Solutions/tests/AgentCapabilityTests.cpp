/*
 * Pins down the capability names, the runtime profiles built from them and the built-in catalog.
 * The enum knows four capabilities, while profiles hold plain strings, so names outside the enum,
 * such as structured_output, can appear in a profile and still need a label. The tests go from
 * enum and labels through a profile's JSON form, defaults and equality to the catalog's content
 * and lookups. They share no state and can run in any order.
 */
#include "models/Solutions/AgentCapability.h"
#include "models/Solutions/AgentCapabilityCatalog.h"
#include "models/Solutions/AgentCapabilityProfile.h"

#include "models/Catalog/AgentRuntimeKeys.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;

TEST(AgentCapability, RawValuesLabelsAndUnknownText)
{
    // Both lists are compared in order, so moving a case in the enum fails here as much as
    // renaming one.
    const QList<AgentCapability> cases = allCases<AgentCapability>();
    QStringList raw;
    QStringList labels;
    for (const AgentCapability capability : cases) {
        raw.append(rawValue(capability));
        labels.append(displayName(capability));
    }
    EXPECT_EQ(raw, (QStringList{u"tool_calling"_qs, u"filesystem"_qs, u"shell"_qs, u"long_context"_qs}));
    EXPECT_EQ(labels, (QStringList{u"Tool calling"_qs, u"Filesystem"_qs, u"Shell"_qs, u"Long context"_qs}));

    EXPECT_EQ(agent_capability::fromRawValue(u"shell"), AgentCapability::shell);
    EXPECT_FALSE(agent_capability::fromRawValue(u"Shell"));
    // structured_output is a valid string in a profile, as the tests below show, but no case of
    // the enum, so the lookup gives nothing and decoding throws. A number throws as well.
    EXPECT_FALSE(agent_capability::fromRawValue(u"structured_output"));
    EXPECT_EQ(fromJson<AgentCapability>(QJsonValue(u"long_context"_qs)), AgentCapability::longContext);
    EXPECT_THROW((void)fromJson<AgentCapability>(QJsonValue(u"structured_output"_qs)), DecodingError);
    EXPECT_THROW((void)fromJson<AgentCapability>(QJsonValue(3)), DecodingError);
}

TEST(AgentCapability, LabelOfAnyCapabilityString)
{
    // Capabilities of the enum keep their own label, with only the first word capitalised: "Long
    // context". Other strings are split at underscores, empty parts are dropped, and the first
    // character of each part is raised while the rest stays: "vision_mCP" gives "Vision MCP".
    const struct {
        const char* capability;
        const char* label;
    } cases[] = {
        {"long_context", "Long context"},
        {"tool_calling", "Tool calling"},
        {"structured_output", "Structured Output"},
        {"__a__b_", "A B"},
        {"a", "A"},
        {"already Spaced", "Already Spaced"},
        {"vision_mCP", "Vision MCP"},
        {"", ""},
        {"___", ""},
        // The upper-case mapping of one character may be longer than it.
        {"\u00df_x", "SS X"},
        {"\u00e9tat_civil", "\u00c9tat Civil"},
        // The first character is a whole cluster: its combining mark stays with it.
        {"e\u0301cole", "E\u0301cole"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agent_capability::displayName(QString::fromUtf8(c.capability)), QString::fromUtf8(c.label))
            << c.capability;
    }
}

TEST(AgentCapabilityProfile, MinimalJsonTakesDefaultsAndWritesFiveKeys)
{
    const auto profile = decodeJson<AgentCapabilityProfile>(R"({"runtime":"my-agent"})");
    // The missing display name is taken from the runtime, and the missing shimmed list becomes
    // structured_output, not an empty list.
    EXPECT_EQ(profile, AgentCapabilityProfile(u"my-agent"_qs, u"my-agent"_qs, {}, {u"structured_output"_qs},
                                              u"builtin"_qs, std::nullopt));
    EXPECT_EQ(profile, AgentCapabilityProfile::fallback(u"my-agent"_qs));

    const QJsonObject written = toJson(profile).toObject();
    // QJsonObject returns its keys sorted, so this checks which keys are written and not their
    // order. The absent probedVersion leaves no key behind.
    EXPECT_EQ(written.keys(),
              (QStringList{u"capabilities"_qs, u"displayName"_qs, u"runtime"_qs, u"shimmed"_qs, u"source"_qs}));
    EXPECT_EQ(fromJson<AgentCapabilityProfile>(written), profile);

    const auto probed = AgentCapabilityProfile::probed(u"codex"_qs, u"Codex"_qs, u"0.9.1"_qs, {u"shell"_qs}, {});
    EXPECT_EQ(probed.source, u"probed"_qs);
    EXPECT_EQ(probed.probedVersion, u"0.9.1"_qs);
    EXPECT_TRUE(probed.shimmed.isEmpty());
    EXPECT_EQ(toJson(probed).toObject().value(u"probedVersion"), QJsonValue(u"0.9.1"_qs));
    // The round trip shows that an empty shimmed list is written out: were its key left off,
    // decoding would put structured_output back and the two would differ.
    EXPECT_EQ(fromJson<AgentCapabilityProfile>(toJson(probed)), probed);

    // The runtime must be there and not null. A value of the wrong type throws too, even under a
    // key that may be left out, instead of falling back to the default.
    const QByteArray failing[] = {
        R"({})",
        R"({"displayName":"X"})",
        R"({"runtime":null})",
        R"({"runtime":"x","capabilities":"shell"})",
        R"({"runtime":"x","shimmed":[1]})",
        R"({"runtime":"x","probedVersion":2})",
    };
    for (const QByteArray& json : failing)
        EXPECT_THROW((void)decodeJson<AgentCapabilityProfile>(json), DecodingError) << json.toStdString();
}

TEST(AgentCapabilityProfile, FallbackAndEquality)
{
    EXPECT_EQ(AgentCapabilityProfile::fallback(u"zed"_qs).displayName, u"zed"_qs);
    const auto named = AgentCapabilityProfile::fallback(u"zed"_qs, u"Zed Agent"_qs);
    EXPECT_EQ(named.displayName, u"Zed Agent"_qs);
    EXPECT_TRUE(named.capabilities.isEmpty());
    EXPECT_EQ(named.shimmed, QStringList{u"structured_output"_qs});
    EXPECT_EQ(named.source, u"builtin"_qs);
    EXPECT_FALSE(named.probedVersion);

    AgentCapabilityProfile a = AgentCapabilityProfile::fallback(u"x"_qs);
    a.capabilities = {u"shell"_qs, u"filesystem"_qs};
    AgentCapabilityProfile b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.capabilities = {u"filesystem"_qs, u"shell"_qs};
    EXPECT_NE(a, b) << "capability order counts";

    AgentCapabilityProfile empty = a;
    // Assigning a null QString still engages the optional.
    empty.probedVersion = QString();
    EXPECT_NE(empty, a);
    EXPECT_NE(qHash(empty), qHash(a)) << "an empty version is not an absent one";
}

TEST(AgentCapabilityCatalog, BuiltInProfilesAndLookups)
{
    const QList<AgentCapabilityProfile>& profiles = AgentCapabilityCatalog::builtIn();
    QStringList runtimes;
    QStringList names;
    for (const AgentCapabilityProfile& profile : profiles) {
        runtimes.append(profile.runtime);
        names.append(profile.displayName);
        EXPECT_EQ(profile.shimmed, QStringList{u"structured_output"_qs}) << profile.runtime.toStdString();
        EXPECT_EQ(profile.source, u"builtin"_qs);
        EXPECT_FALSE(profile.probedVersion);
        const QStringList expected = profile.runtime == u"acp"
                                         ? QStringList{u"tool_calling"_qs}
                                         : QStringList{u"tool_calling"_qs, u"filesystem"_qs, u"shell"_qs,
                                                       u"long_context"_qs};
        EXPECT_EQ(profile.capabilities, expected) << profile.runtime.toStdString();
    }
    // Order matters: SolutionResolver::autoRuntime goes by list order once the default runtime is
    // ruled out. The list comparison also catches a repeated runtime, which the set comparison
    // below would hide.
    EXPECT_EQ(runtimes, (QStringList{u"claude-code"_qs, u"codex"_qs, u"gemini"_qs, u"pi"_qs, u"grok"_qs,
                                     u"opencode"_qs, u"cursor-agent"_qs, u"qwen"_qs, u"hermes"_qs, u"dsh"_qs,
                                     u"kimi"_qs, u"acp"_qs}));
    EXPECT_EQ(names, (QStringList{u"Claude Code"_qs, u"Codex"_qs, u"Gemini CLI"_qs, u"Pi"_qs, u"Grok"_qs,
                                  u"OpenCode"_qs, u"Cursor"_qs, u"Qwen Code"_qs, u"Hermes"_qs,
                                  u"DeepSeek Harness"_qs, u"Kimi Code CLI"_qs, u"ACP agent"_qs}));
    // Every runtime key the system knows has a profile.
    QSet<QString> keys;
    for (const QStringView key : AgentRuntimeKeys::kAll)
        keys.insert(key.toString());
    EXPECT_EQ(QSet<QString>(runtimes.begin(), runtimes.end()), keys);

    EXPECT_EQ(AgentCapabilityCatalog::defaultRuntime, u"claude-code");
    EXPECT_EQ(AgentCapabilityCatalog::profile(u"cursor-agent")->displayName, u"Cursor"_qs);
    // Lookup takes the whole key as written: a prefix, another letter case or a trailing space
    // finds nothing.
    EXPECT_FALSE(AgentCapabilityCatalog::profile(u"cursor"));
    EXPECT_FALSE(AgentCapabilityCatalog::profile(u"Codex"));
    EXPECT_FALSE(AgentCapabilityCatalog::profile(u"codex "));
    EXPECT_EQ(AgentCapabilityCatalog::profile(u"acp")->capabilities, QStringList{u"tool_calling"_qs});
}
