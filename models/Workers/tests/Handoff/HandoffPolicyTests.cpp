/*
 * Pins down how the handoff policy is read from and written to string metadata, when a failure
 * leads to a handoff, which agent comes next, and how instants and funding notes are coded as
 * text. Each test calls the policy or note functions directly with literal input, and the tests
 * share no state. Expected reasons are compared word for word, so rewording a message in the
 * policy breaks the trigger test.
 */
#include "models/Workers/Handoff/HandoffFunding.h"
#include "models/Workers/Handoff/HandoffPolicy.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

using Trigger = HandoffPolicy::Trigger;
using Mode = HandoffPolicy::Mode;


StringMap metadataWith(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    StringMap map;
    for (const auto& [key, value] : entries)
        map.insert(q(key), q(value));
    return map;
}

TEST(HandoffPolicy, ReadsThePolicyKeysStrictly)
{
    const HandoffPolicy off{};
    EXPECT_EQ(HandoffPolicy::fromVariables(std::nullopt), off);
    EXPECT_EQ(HandoffPolicy::fromVariables(StringMap{}), off);
    // A bookkeeping key with the handoff prefix does not switch the policy on by itself.
    EXPECT_EQ(HandoffPolicy::fromVariables(metadataWith({{"memory", "both"}, {"handoff.strikes", "1"}})), off);

    // Mode text is matched exactly, without trimming or case folding, and unrecognised text falls
    // back to off. Both ways of reading it must agree.
    const std::pair<const char*, Mode> modes[] = {
        {"ask", Mode::ask}, {"auto", Mode::auto_}, {"off", Mode::off}, {"Auto", Mode::off}, {" ask", Mode::off}, {"", Mode::off},
    };
    for (const auto& [text, mode] : modes) {
        EXPECT_EQ(HandoffPolicy::fromVariables(metadataWith({{"handoff.mode", text}})).mode, mode) << text;
        EXPECT_EQ(HandoffPolicy::parseMode(q(text)), mode) << text;
    }

    // The list is split at commas, spaces and tabs around a name are trimmed and blank pieces are
    // dropped. Order and duplicates are kept, so codex appears twice.
    EXPECT_EQ(HandoffPolicy::fromVariables(metadataWith({{"handoff.fallback", " codex ,,  ,gemini,\tcodex"}})).fallback,
              (QStringList{q("codex"), q("gemini"), q("codex")}));
    EXPECT_EQ(HandoffPolicy::fromVariables(metadataWith({{"handoff.fallback", "a\n,b"}})).fallback,
              (QStringList{q("a\n"), q("b")}))
        << "line breaks are not trimmed";

    const std::pair<const char*, bool> returns[] = {{"1", true}, {"true", false}, {" 1", false}, {"yes", false}};
    for (const auto& [text, expected] : returns)
        EXPECT_EQ(HandoffPolicy::fromVariables(metadataWith({{"handoff.return", text}})).returnWhenReset, expected) << text;
}

TEST(HandoffPolicy, EntriesWriteThreeKeysAndReadBack)
{
    const auto absent = std::optional<QString>();
    // A default policy yields its three keys with absent values rather than an empty map, so
    // applying it erases earlier settings.
    const QMap<QString, std::optional<QString>> cleared{
        {q("handoff.mode"), absent}, {q("handoff.fallback"), absent}, {q("handoff.return"), absent}};
    EXPECT_EQ(HandoffPolicy{}.metadataEntries(), cleared);

    const HandoffPolicy policy{Mode::auto_, {q("codex"), q("gemini cli"), q("codex")}, true};
    const auto entries = policy.metadataEntries();
    EXPECT_EQ(entries.value(q("handoff.mode")), q("auto"));
    EXPECT_EQ(entries.value(q("handoff.fallback")), q("codex,gemini cli,codex"));
    EXPECT_EQ(entries.value(q("handoff.return")), q("1"));

    // Applying the entries leaves the bookkeeping keys alone.
    StringMap metadata = metadataWith({{"handoff.strikes", "1"}, {"handoff.mode", "ask"}});
    // A present value overwrites its key and an absent one removes it: here the mode goes from ask
    // to auto while the strike count stays.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it.value())
            metadata.insert(it.key(), *it.value());
        else
            metadata.remove(it.key());
    }
    EXPECT_EQ(HandoffPolicy::fromVariables(metadata), policy);
    EXPECT_EQ(metadata.value(q("handoff.strikes")), q("1"));

    // The key list is wider than the three settings that metadataEntries writes; the pending
    // target belongs to it too.
    EXPECT_EQ(HandoffPolicy::metadataKeys().size(), 8);
    EXPECT_TRUE(HandoffPolicy::metadataKeys().contains(q("handoff.pendingTo")));
    // The enumerator has a trailing underscore because auto is a C++ keyword; the stored text has
    // none.
    EXPECT_EQ(rawValue(Mode::auto_), q("auto"));
}

TEST(HandoffPolicy, TriggerByFailureKindAndStrikes)
{
    struct Case {
        std::optional<QString> kind;
        qint64 strikes;
        Trigger expected;
    };
    // The strikes passed in are those before the current failure, which adds one: capacity at 0
    // gives Strike{1}, and at 1 it hands off with "2 times in a row". Quota hands off whatever the
    // count. A negative count is not clamped, so -3 becomes -2. The largest qint64 plus one no
    // longer fits in qint64, yet the message must show 9223372036854775808, so the sum must not
    // overflow. Kinds are case-sensitive: "Quota" is no trigger.
    const Case cases[] = {
        {std::nullopt, 5, {Trigger::None{q("the shim recognised no failure kind, and silence is not a trigger")}}},
        {q("quota"), 0, {Trigger::Handoff{q("hit its usage limit")}}},
        {q("quota"), 7, {Trigger::Handoff{q("hit its usage limit")}}},
        {q("context-overflow"), 0, {Trigger::Handoff{q("ran out of context after every restart it had")}}},
        {q("capacity"), 0, {Trigger::Strike{1}}},
        {q("provider-server-error"), 1, {Trigger::Handoff{q("was rate-limited or refused 2 times in a row")}}},
        {q("capacity"), 4, {Trigger::Handoff{q("was rate-limited or refused 5 times in a row")}}},
        {q("capacity"), -3, {Trigger::Strike{-2}}},
        {q("capacity"), std::numeric_limits<qint64>::max(),
         {Trigger::Handoff{q("was rate-limited or refused 9223372036854775808 times in a row")}}},
        {q("Quota"), 0, {Trigger::None{q("a Quota failure follows the work to any agent")}}},
        {q("tool-error"), 1, {Trigger::None{q("a tool-error failure follows the work to any agent")}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HandoffPolicy::trigger(c.kind, c.strikes), c.expected) << c.kind.value_or(q("<none>")).toStdString();
}

TEST(HandoffPolicy, NextAgentSkipsTheCurrentAndNamesTheUnavailable)
{
    const HandoffPolicy policy{Mode::auto_, {q("A"), q("B"), q("C")}, false};
    using Pick = HandoffPolicy::Pick;
    // A Pick holds the chosen agent and the unavailable ones passed over before it. With A current
    // and only C available, A is skipped silently, B is named and C is chosen. When B is available
    // the search ends there, so C is not looked at.
    EXPECT_EQ(policy.nextAgent(q("A"), {q("B"), q("C")}), (Pick{q("B"), {}}));
    EXPECT_EQ(policy.nextAgent(q("A"), {q("C")}), (Pick{q("C"), {q("B")}}));
    EXPECT_EQ(policy.nextAgent(q("A"), {}), (Pick{std::nullopt, {q("B"), q("C")}}));
    EXPECT_EQ(policy.nextAgent(std::nullopt, {q("A")}), (Pick{q("A"), {}}));
    EXPECT_EQ(policy.nextAgent(q("a"), {q("A")}), (Pick{q("A"), {}})) << "comparison is exact";
    // The sole fallback is also the current agent: nothing is picked, and it is not named as
    // unavailable.
    EXPECT_EQ((HandoffPolicy{Mode::off, {q("A")}, false}.nextAgent(q("A"), {q("A")})), (Pick{std::nullopt, {}}));
}

TEST(HandoffPolicy, InstantsAreWholeSecondUtcText)
{
    // The fraction is cut off, not rounded: .9 still gives second 20.
    EXPECT_EQ(HandoffPolicy::encodeInstant(Date::fromUnixSeconds(1700000000.9)), q("2023-11-14T22:13:20Z"));
    EXPECT_EQ(HandoffPolicy::decodeInstant(q("2023-11-14T22:13:20Z")), Date::fromUnixSeconds(1700000000));
    // An offset is accepted and converted, so 23:13:20 at +01:00 is the same instant as 22:13:20
    // UTC.
    EXPECT_EQ(HandoffPolicy::decodeInstant(q("2023-11-14T23:13:20+01:00")), Date::fromUnixSeconds(1700000000));
    // Fractional seconds, a space in place of the T and a missing zone are all refused.
    for (const char* bad : {"2023-11-14T22:13:20.500Z", "2023-11-14 22:13:20Z", "2023-11-14T22:13:20", "", "soon"})
        EXPECT_EQ(HandoffPolicy::decodeInstant(q(bad)), std::nullopt) << bad;
    EXPECT_EQ(HandoffPolicy::decodeInstant(std::nullopt), std::nullopt);
}

TEST(HandoffFunding, NoteRoundTripsAndRejectsOtherText)
{
    using HandoffFunding::Note;
    EXPECT_EQ(HandoffFunding::request(q("codex"), q("no key on the box")),
              QStringLiteral("Handoff funding: codex \u2014 no key on the box"));
    EXPECT_EQ(HandoffFunding::parse(HandoffFunding::request(q("codex"), q("no key on the box"))),
              (Note{q("codex"), q("no key on the box")}));
    // An empty reason still reads back as a note; only the agent is mandatory.
    EXPECT_EQ(HandoffFunding::parse(HandoffFunding::request(q("codex"), QString())), (Note{q("codex"), QString()}));
    // The first dash separates agent and reason, and later dashes stay in the reason. Outer
    // whitespace is trimmed from the note and from both parts.
    EXPECT_EQ(HandoffFunding::parse(QStringLiteral("\t Handoff funding:  gemini  \u2014  a \u2014 b \t")), (Note{q("gemini"), QStringLiteral("a \u2014 b")}));
    // Without a dash the whole remainder is the agent.
    EXPECT_EQ(HandoffFunding::parse(q("Handoff funding: claude")), (Note{q("claude"), QString()}));

    // request builds a text even without an agent, but parse rejects it, whether or not a reason
    // follows.
    EXPECT_EQ(HandoffFunding::parse(HandoffFunding::request(QString(), q("reason"))), std::nullopt);
    EXPECT_EQ(HandoffFunding::parse(HandoffFunding::request(QString(), QString())), std::nullopt);
    // The prefix is case-sensitive and, as the next check shows, includes the space after the
    // colon.
    EXPECT_EQ(HandoffFunding::parse(QStringLiteral("handoff funding: codex \u2014 r")), std::nullopt);
    EXPECT_EQ(HandoffFunding::parse(q("Handoff funding:codex")), std::nullopt);
    EXPECT_EQ(HandoffFunding::parse(q("Handoff funding:   ")), std::nullopt);
}

} // namespace
