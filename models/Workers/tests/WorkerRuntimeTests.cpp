/*
 * Checks the JSON form and the small calculations of runtime manifests, worker usage, session info
 * and runtime stats, plus the exact spelling of the health, lifecycle and capability values. Most
 * tests start from a valid record built by a helper, encode it, alter one key and decode it again.
 * Required members must be there and not null, while optional ones may be missing but must have
 * the right type when present. The context fraction and the capability lookup are tested on plain
 * objects without JSON.
 */
#include "models/Workers/RuntimeHealth.h"
#include "models/Workers/RuntimeLifecycle.h"
#include "models/Workers/RuntimeManifest.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerRuntimeStats.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// Builds a manifest with most members set. Vendor, homepage and minimumPolicy are absent, and one
// of the two protocols has no transport, so a single encoding shows both the written and the
// left-out form.
RuntimeManifest makeManifest()
{
    return RuntimeManifest{QStringLiteral("com.example.claude"),
                           QStringLiteral("Claude Code"),
                           AgentProvider::claudeCode,
                           std::nullopt,
                           QStringLiteral("coding"),
                           std::nullopt,
                           QUrl(QStringLiteral("https://docs.example.com/agent?x=1")),
                           QStringLiteral("terminal"),
                           QStringLiteral("1.2.3"),
                           RuntimeManifest::currentSDKVersion,
                           QStringLiteral("2.0"),
                           {RuntimeCapability::usage, RuntimeCapability::context, RuntimeCapability::approvals},
                           QMap<QString, QList<QString>>{{QStringLiteral("models"), {QStringLiteral("a"), QStringLiteral("b")}}},
                           {{QStringLiteral("stream-json"), QStringLiteral("1"), QStringLiteral("stdio")},
                            {QStringLiteral("acp"), QStringLiteral("0.2"), std::nullopt}},
                           QList<QString>{QStringLiteral("fs.write")},
                           true,
                           std::nullopt};
}

QJsonObject manifestJsonWith(const char* key, const QJsonValue& value)
{
    QJsonObject json = toJson(makeManifest()).toObject();
    // Undefined stands for "remove this key", while Null is inserted as an explicit null. Callers
    // depend on that difference to test a missing member apart from a null one.
    if (value.isUndefined())
        json.remove(QString::fromLatin1(key));
    else
        json.insert(QString::fromLatin1(key), value);
    return json;
}

const WorkerID kStatsWorker(*parseUuid(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));

// Only the two context numbers vary. The worker, usage and time are fixed, so two calls with the
// same arguments give equal records, which the last test relies on.
WorkerRuntimeStats makeStats(std::optional<qint64> used, std::optional<qint64> max)
{
    return WorkerRuntimeStats{kStatsWorker, WorkerUsage{1, 2, 3, 4, std::nullopt, std::nullopt}, std::nullopt,
                              std::nullopt, used, max, Date::fromUnixSeconds(10)};
}

} // namespace


TEST(RuntimeManifest, RoundTripsAndLeavesAbsentMembersOut)
{
    const RuntimeManifest manifest = makeManifest();
    const QJsonObject json = toJson(manifest).toObject();
    for (const char* key : {"vendor", "homepage", "minimumPolicy"})
        EXPECT_FALSE(json.contains(QString::fromLatin1(key))) << key;
    EXPECT_TRUE(json.contains(u"minimumQuillmarVersion"));
    EXPECT_EQ(json.value(u"documentation"), QStringLiteral("https://docs.example.com/agent?x=1"));
    // The literal pins RuntimeManifest::currentSDKVersion, so raising that constant means updating
    // this line.
    EXPECT_EQ(json.value(u"sdkVersion"), 3);
    // The order of keys inside an object does not matter here, but the order of the array does.
    // The second protocol has no transport key because its value is absent.
    EXPECT_EQ(json.value(u"supportedProtocols"),
              parseJson(R"([{"id":"stream-json","transport":"stdio","version":"1"},{"id":"acp","version":"0.2"}])"));
    EXPECT_EQ(fromJson<RuntimeManifest>(json), manifest);

    // Sets and lists that are merely empty must survive the trip along with the absent features
    // and permissions, even though the capability and protocol keys are required.
    RuntimeManifest bare = manifest;
    bare.capabilities = {};
    bare.supportedProtocols = {};
    bare.features.reset();
    bare.permissions.reset();
    EXPECT_EQ(decodeJson<RuntimeManifest>(encodeJson(bare)), bare);
}

TEST(RuntimeManifest, CapabilitiesAreAStrictSet)
{
    EXPECT_EQ(fromJson<RuntimeManifest>(manifestJsonWith("capabilities", QJsonArray{})).capabilities, QSet<RuntimeCapability>{});
    // A repeated name collapses into one entry, but a name with the wrong case is an error and is
    // not dropped.
    EXPECT_EQ(fromJson<RuntimeManifest>(manifestJsonWith("capabilities", QJsonArray{QStringLiteral("usage"), QStringLiteral("usage")})).capabilities,
              QSet<RuntimeCapability>{RuntimeCapability::usage});
    EXPECT_THROW((void)fromJson<RuntimeManifest>(manifestJsonWith("capabilities", QJsonArray{QStringLiteral("Usage")})), DecodingError);

    // The same two capabilities arrive in opposite order. Equal manifests must also hash alike, or
    // a hash container could hold both.
    const auto forward = fromJson<RuntimeManifest>(manifestJsonWith("capabilities", QJsonArray{QStringLiteral("tools"), QStringLiteral("voice")}));
    const auto backward = fromJson<RuntimeManifest>(manifestJsonWith("capabilities", QJsonArray{QStringLiteral("voice"), QStringLiteral("tools")}));
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(qHash(forward), qHash(backward));

    RuntimeManifest reordered = makeManifest();
    // Protocols are a list, so swapping two entries makes a different manifest, in contrast to the
    // capabilities above.
    std::swap(reordered.supportedProtocols[0], reordered.supportedProtocols[1]);
    EXPECT_NE(reordered, makeManifest()) << "protocol order matters";
    // Pins the number of capabilities, so adding or removing one has to be matched here.
    EXPECT_EQ(allCases<RuntimeCapability>().size(), 10);
    EXPECT_EQ(rawValue(RuntimeCapability::sessionLimits), QStringLiteral("sessionLimits"));
}

TEST(RuntimeManifest, DecodingFailures)
{
    // These six members are required, and null is refused just like a missing key. Compare vendor
    // at the end of this test, where null reads as absent.
    for (const char* key : {"id", "name", "provider", "sdkVersion", "capabilities", "supportedProtocols"}) {
        EXPECT_THROW((void)fromJson<RuntimeManifest>(manifestJsonWith(key, QJsonValue::Undefined)), DecodingError) << key;
        EXPECT_THROW((void)fromJson<RuntimeManifest>(manifestJsonWith(key, QJsonValue::Null)), DecodingError) << key;
    }
    // Each value is present but wrong. Being optional does not help homepage: an empty string or a
    // host with a space in it still throws. The features entry fails because its map needs a list
    // under each key, and a protocol needs both id and version.
    const std::pair<const char*, QJsonValue> bad[] = {
        {"provider", QStringLiteral("ClaudeCode")},
        {"supportedProtocols", parseJson(R"([{"id":"acp"}])")},
        {"supportedProtocols", parseJson(R"([{"version":"1"}])")},
        {"homepage", QString()},
        {"homepage", QStringLiteral("http://exa mple.com")},
        {"features", parseJson(R"({"models":"a"})")},
        {"requiresApproval", QStringLiteral("yes")},
    };
    for (const auto& [key, value] : bad)
        EXPECT_THROW((void)fromJson<RuntimeManifest>(manifestJsonWith(key, value)), DecodingError) << key;
    EXPECT_EQ(fromJson<RuntimeManifest>(manifestJsonWith("vendor", QJsonValue::Null)).vendor, std::nullopt);
}

TEST(RuntimeStates, RawValuesAreExact)
{
    // "unknown" is a health value of its own, not a fallback for unrecognised text. Lookup by raw
    // value reports a mismatch as nullopt, while decoding throws.
    EXPECT_EQ(enumFromRawValue<RuntimeHealth>(u"unknown"), RuntimeHealth::unknown);
    EXPECT_EQ(enumFromRawValue<RuntimeHealth>(u"Healthy"), std::nullopt);
    EXPECT_THROW((void)decodeJson<RuntimeHealth>("\"sick\""), DecodingError);
    EXPECT_EQ(decodeJson<RuntimeLifecycle>("\"detached\""), RuntimeLifecycle::detached);
    EXPECT_THROW((void)decodeJson<RuntimeLifecycle>("\"gone\""), DecodingError);
}

TEST(Worker, SupportsLooksOnlyAtItsCapabilityNames)
{
    Worker worker;
    // The provider is set to show that it has no say: with usage and context listed, those two
    // capabilities are supported and the other eight are not.
    worker.provider = AgentProvider::claudeCode;
    worker.capabilities = {QStringLiteral("usage"), QStringLiteral("context")};
    for (RuntimeCapability capability : allCases<RuntimeCapability>()) {
        const bool expected = capability == RuntimeCapability::usage || capability == RuntimeCapability::context;
        EXPECT_EQ(worker.supports(capability), expected) << rawValue(capability).toStdString();
    }
    // Names are compared with their case, so "Usage" does not grant usage.
    worker.capabilities = {QStringLiteral("Usage")};
    EXPECT_FALSE(worker.supports(RuntimeCapability::usage));
}

TEST(WorkerUsage, OptionalCostAndModelAreLeftOut)
{
    // One of the counts is 0 and its key is still written; only the absent cost and model are left
    // out.
    const WorkerUsage usage{100, 50, 0, 7, std::nullopt, std::nullopt};
    const QJsonObject json = toJson(usage).toObject();
    EXPECT_EQ(json.keys(), (QStringList{QStringLiteral("cacheCreationTokens"), QStringLiteral("cacheReadTokens"),
                                        QStringLiteral("inputTokens"), QStringLiteral("outputTokens")}));
    EXPECT_EQ(fromJson<WorkerUsage>(json), usage);
    for (const char* key : {"inputTokens", "outputTokens", "cacheReadTokens", "cacheCreationTokens"}) {
        QJsonObject missing = json;
        missing.remove(QString::fromLatin1(key));
        EXPECT_THROW((void)fromJson<WorkerUsage>(missing), DecodingError) << key;
        // Puts the key just removed back as null, so each count is tried both missing and null.
        missing.insert(QString::fromLatin1(key), QJsonValue::Null);
        EXPECT_THROW((void)fromJson<WorkerUsage>(missing), DecodingError) << key;
    }
}

TEST(SessionInfo, EveryMemberIsOptional)
{
    EXPECT_EQ(encodeJson(SessionInfo{}), QByteArray("{}"));
    EXPECT_EQ(decodeJson<SessionInfo>("{}"), SessionInfo{});
    const SessionInfo info{QStringLiteral("abc"), Date::fromUnixSeconds(3600), 45, 0.9};
    EXPECT_EQ(decodeJson<SessionInfo>(encodeJson(info)), info);
    // An optional member may be missing, but one with the wrong type is not treated as absent.
    EXPECT_THROW((void)decodeJson<SessionInfo>(R"({"remainingMinutes":"soon"})"), DecodingError);
}

TEST(WorkerRuntimeStats, ContextFraction)
{
    // The result is used / max, without clamping: 250 / 200 gives 1.25 and -10 / 100 gives -0.1. A
    // max of zero or below, or either number absent, gives nullopt, which also rules out a
    // division by zero.
    const std::tuple<std::optional<qint64>, std::optional<qint64>, std::optional<double>> cases[] = {
        {50000, 200000, 0.25},
        {250, 200, 1.25},
        {-10, 100, -0.1},
        {10, 0, std::nullopt},
        {10, -5, std::nullopt},
        {std::nullopt, 100, std::nullopt},
        {10, std::nullopt, std::nullopt},
    };
    for (const auto& [used, max, expected] : cases)
        EXPECT_EQ(makeStats(used, max).contextFraction(), expected);
}

TEST(WorkerRuntimeStats, RoundTripAndStrictness)
{
    WorkerRuntimeStats stats = makeStats(1, 2);
    stats.usageTodayCostUSD = 1.5;
    // A session that is present but empty encodes as {} and has to come back as present, not as an
    // absent one.
    stats.session = SessionInfo{};
    EXPECT_EQ(decodeJson<WorkerRuntimeStats>(encodeJson(stats)), stats);
    // With nothing optional set, three keys remain, and the loop below shows that each of them is
    // required.
    const QJsonObject minimal = toJson(makeStats(std::nullopt, std::nullopt)).toObject();
    EXPECT_EQ(minimal.keys(), (QStringList{QStringLiteral("sessionUsage"), QStringLiteral("updatedAt"), QStringLiteral("workerID")}));

    for (const char* key : {"workerID", "sessionUsage", "updatedAt"}) {
        QJsonObject missing = minimal;
        missing.remove(QString::fromLatin1(key));
        EXPECT_THROW((void)fromJson<WorkerRuntimeStats>(missing), DecodingError) << key;
    }
    QJsonObject badSession = minimal;
    badSession.insert(u"session", QStringLiteral("window"));
    EXPECT_THROW((void)fromJson<WorkerRuntimeStats>(badSession), DecodingError) << "only an absent session is tolerated";
    // An empty usage object is not read as zero counts, because WorkerUsage requires its four
    // token numbers.
    QJsonObject badUsage = minimal;
    badUsage.insert(u"sessionUsage", QJsonObject{});
    EXPECT_THROW((void)fromJson<WorkerRuntimeStats>(badUsage), DecodingError);

    WorkerRuntimeStats later = makeStats(1, 2);
    // makeStats uses 10 seconds, so 11 changes the time and nothing else: the stats differ
    // although they belong to the same worker.
    later.updatedAt = Date::fromUnixSeconds(11);
    EXPECT_NE(later, makeStats(1, 2));
    EXPECT_EQ(later.workerID, makeStats(1, 2).workerID);
}
