/*
 * Checks two lookups of the voice layer: sorting transcripts and resolved intents into status
 * questions or text for the agent, and finding the worker that a spoken name means. Tables pair
 * each input with its expected result, and a failing row prints its input. The helpers build
 * workers from two names and reduce a lookup to the display name, so the rows need nothing but
 * strings.
 */
#include "QuillmarVoice/Intents/VoiceRouteClassifier.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::voice;
using namespace Qt::StringLiterals;

namespace {

// The id is random, so workers that share a name are still distinct and no expectation can rest on
// an id.
Worker worker(const QString& name, const QString& wakeName)
{
    Worker w;
    w.id = WorkerID(QUuid::createUuid());
    w.name = name;
    w.wakeName = wakeName;
    return w;
}

// Returns the display name even when the wake name matched. No match stays nullopt, distinct from
// a worker whose name is empty.
std::optional<QString> resolvedName(const QString& spoken, const QList<Worker>& among)
{
    const std::optional<Worker> found = WakeNameResolver().resolve(spoken, among);
    if (!found)
        return std::nullopt;
    return found->name;
}

} // namespace

// The word "status" alone does not decide: "ok status please" is a status question, while "status
// of the build" goes to the agent, as does an empty transcript.
TEST(VoiceRouteClassifier, OnlyTheStatusPhrasesAreStatusQuestions)
{
    const VoiceRouteClassifier::Classify classify = VoiceRouteClassifier::ruleBased();
    const std::pair<QString, VoiceRouteKind> cases[] = {
        {u"Zedaz, how's it going?"_s, VoiceRouteKind::statusQuery},
        {u"how is it going"_s, VoiceRouteKind::statusQuery},
        {u"STATUS."_s, VoiceRouteKind::statusQuery},
        {u"ok status please"_s, VoiceRouteKind::statusQuery},
        {u"Zedaz, what's your status?"_s, VoiceRouteKind::statusQuery},
        {u"Zedaz, pause"_s, VoiceRouteKind::forwardToAgent},
        {u"approve"_s, VoiceRouteKind::forwardToAgent},
        {u"keep that here"_s, VoiceRouteKind::forwardToAgent},
        {u"what's the weather"_s, VoiceRouteKind::forwardToAgent},
        {QString(), VoiceRouteKind::forwardToAgent},
        {u"status of the build"_s, VoiceRouteKind::forwardToAgent},
    };
    for (const auto& [transcript, route] : cases)
        EXPECT_EQ(classify(transcript), route) << transcript.toStdString();

    // For a resolved intent only its kind counts: Status matches with or without a worker, while
    // freeform text reading "status" is still forwarded.
    EXPECT_EQ(VoiceRouteClassifier::route({ResolvedIntent::Status{WorkerRef{u"x"_s}}}), VoiceRouteKind::statusQuery);
    EXPECT_EQ(VoiceRouteClassifier::route({ResolvedIntent::Status{}}), VoiceRouteKind::statusQuery);
    for (const ResolvedIntent& intent : {ResolvedIntent{ResolvedIntent::Summarize{}}, ResolvedIntent{ResolvedIntent::Approve{}},
                                         ResolvedIntent::freeform(u"status"_s), ResolvedIntent::unsupported(),
                                         ResolvedIntent::unclear()})
        EXPECT_EQ(VoiceRouteClassifier::route(intent), VoiceRouteKind::forwardToAgent);
}

TEST(WakeNameResolver, ExactWakeNamesThenNamesThenUnambiguousPrefixes)
{
    // The names collide on purpose: "rover" and "Elodie" are each one worker's wake name and
    // another's display name, and "Zedaz" is a wake name twice. The order of the list decides the
    // duplicate case, so keep it when adding workers.
    const QList<Worker> fleet{worker(u"Build Bot"_s, u"rover"_s), worker(u"Elodie"_s, u"Zedaz"_s),
                              worker(u"Scout"_s, u"Athena"_s), worker(u"rover"_s, u"Elodie"_s),
                              worker(u"Second"_s, u"Zedaz"_s), worker(u"Blank"_s, QString())};
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u"   "_s, std::nullopt},
        {QString(), std::nullopt},
        {u"\u00C9LODIE "_s, u"rover"_s},    // a wake name wins over an earlier display name
        {u"RO\u0308VER"_s, u"Build Bot"_s}, // case, a combining mark and canonical forms fold away
        {u"zedaz"_s, u"Elodie"_s},          // the earlier of two equal wake names
        {u"build bot"_s, u"Build Bot"_s},
        {u"at"_s, u"Scout"_s},              // the one wake name that begins with "at"
        {u"sco"_s, u"Scout"_s},             // display-name prefix
        {u"tlas"_s, std::nullopt},
        {u"b"_s, std::nullopt},             // Build Bot and Blank by name: ambiguous
    };
    for (const auto& [spoken, expected] : cases)
        EXPECT_EQ(resolvedName(spoken, fleet), expected) << spoken.toStdString();
}

TEST(WakeNameResolver, AnAmbiguousWakeNamePrefixFallsToTheDisplayNames)
{
    // "atl" begins the display name "Atlas Prime" and the wake name "atlas"; the wake name wins
    // although its worker comes last.
    const QList<Worker> twoAt{worker(u"Atlas Prime"_s, u"Zedaz"_s), worker(u"Ath"_s, u"Athena"_s),
                              worker(u"Other"_s, u"atlas"_s)};
    EXPECT_EQ(resolvedName(u"atl"_s, twoAt), u"Other"_s);
    const QList<Worker> fleet{worker(u"Helper"_s, u"atlas"_s), worker(u"Ath"_s, u"Athena"_s)};
    // "at" begins both wake names; only "Ath" of the display names.
    EXPECT_EQ(resolvedName(u"at"_s, fleet), u"Ath"_s);
    // Without a display name to fall back on, "at" stays ambiguous between "atlas" and "Athena".
    // One more letter settles it, and "tlas" fails because only beginnings count.
    const QList<Worker> neither{worker(u"Helper"_s, u"atlas"_s), worker(u"Other"_s, u"Athena"_s)};
    EXPECT_EQ(resolvedName(u"at"_s, neither), std::nullopt);
    EXPECT_EQ(resolvedName(u"atl"_s, neither), u"Helper"_s);
    EXPECT_EQ(resolvedName(u"tlas"_s, neither), std::nullopt);
}
