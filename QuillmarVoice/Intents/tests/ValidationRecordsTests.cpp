/*
 * Checks the records that come out of validating an intent: the bound intent, the outcome that
 * wraps it, and the question put to the user when more than one target is possible. The coding
 * tests compare exact JSON, read it back and name the error for damaged input. checkFieldChanges()
 * is given one small change per field, and the hash overloads here let it work on records that
 * have no hash of their own. The remaining tests cover when a question lapses and which option an
 * answer picks, using a clock moved by hand and labels from a table.
 */
#include "QuillmarVoice/Intents/ValidationOutcome.h"

#include "models/Foundation/Clock.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;
using namespace quillmar::voice;
using namespace Qt::StringLiterals;

namespace quillmar::voice {
// The records carry no hash (nothing keys on them); the field checks hash their JSON text, so
// a change that leaves the text alone shows up there too.
size_t qHash(const PendingClarification& record, size_t seed)
{
    // Hashing the encoded text relies on equal records encoding to the same bytes. The leading ::
    // selects Qt's own overload for byte arrays.
    return ::qHash(encodeJson(record), seed);
}

size_t qHash(const ValidatedIntent& record, size_t seed)
{
    return ::qHash(encodeJson(record), seed);
}

// Option is nested in a class, but lookup still goes to the namespace around that class, so the
// function belongs here.
void PrintTo(const PendingClarification::Option& option, std::ostream* os)
{
    *os << encodeJson(option).toStdString();
}
} // namespace quillmar::voice

namespace {

// The two worker IDs differ in a single digit, 7B810 against 7B811, so look closely when reading
// the expected texts.
const WorkerID kAtlasID(*parseUuid(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
const WorkerID kBoltID(*parseUuid(u"6BA7B811-9DAD-11D1-80B4-00C04FD430C8"));
const QUuid kRequestID = *parseUuid(u"0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kOneKeyError = u"Invalid number of keys found, expected one."_s;

// T appears only in the return type, so callers have to name it.
template <typename T>
T decodedFrom(const char* json)
{
    return decodeJson<T>(QByteArrayView(json));
}

PendingClarification sampleClarification()
{
    // One option has an approval and the other has none, so a single sample covers both forms of
    // the optional field.
    return PendingClarification{{ResolvedIntent::Approve{WorkerRef{u"at"_s}}},
                                u"Which worker?"_s,
                                {{kAtlasID, u"Atlas"_s, std::nullopt}, {kBoltID, u"Bolt \u2014 Deploy"_s, kRequestID}},
                                sampleDate(),
                                PendingClarification::defaultExpiry};
}

PendingClarification labelled(std::initializer_list<QString> labels)
{
    PendingClarification clarification{{ResolvedIntent::Status{}}, u"Which worker?"_s, {}, sampleDate()};
    // Counting up gives each option its own worker ID, so two options never share an identity even
    // if their labels were equal.
    int n = 10;
    for (const QString& label : labels)
        clarification.options.append({WorkerID(sampleUuid(n++)), label, std::nullopt});
    return clarification;
}

} // namespace

TEST(ValidatedIntent, EachCaseCodesAsOneMemberAndComesBack)
{
    // Keys are expected in alphabetical order, which is why "requiresBiometrics" stands before
    // "verdict" and "workerID" comes last. The long approval text is two adjacent literals that
    // the compiler joins.
    const std::pair<ValidatedIntent, QByteArray> cases[] = {
        {{ValidatedIntent::Command{QuickCommandKind::summarize, kAtlasID}},
         R"({"command":{"kind":"summarize","workerID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"}})"},
        {{ValidatedIntent::Approval{kRequestID, kBoltID, ApprovalDecision::Verdict::approve, true}},
         R"({"approval":{"approvalID":"0F8FAD5B-D9CB-469F-A165-70867728950E","requiresBiometrics":true,)"
         R"("verdict":"approve","workerID":"6BA7B811-9DAD-11D1-80B4-00C04FD430C8"}})"},
        {{ValidatedIntent::Freeform{u"run the tests"_s, kAtlasID}},
         R"({"freeform":{"prompt":"run the tests","workerID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"}})"},
        {{ValidatedIntent::Freeform{u"hello"_s, std::nullopt}}, R"({"freeform":{"prompt":"hello"}})"},
        {{ValidatedIntent::KeepLocal{kBoltID}}, R"({"keepLocal":{"workerID":"6BA7B811-9DAD-11D1-80B4-00C04FD430C8"}})"},
    };
    for (const auto& [intent, json] : cases) {
        EXPECT_EQ(encodeJson(intent), json);
        EXPECT_EQ(decodedFrom<ValidatedIntent>(json.constData()), intent) << json.constData();
    }
    // A null worker reads the same as a missing one, though encoding leaves the key out.
    EXPECT_EQ(decodedFrom<ValidatedIntent>(R"({"freeform":{"prompt":"hello","workerID":null}})"),
              (ValidatedIntent{ValidatedIntent::Freeform{u"hello"_s, std::nullopt}}));
    // The flag for biometrics is required: when it is missing, decoding fails instead of assuming
    // false.
    EXPECT_THAT([] { (void)decodedFrom<ValidatedIntent>(R"({"approval":{"approvalID":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                                                 R"("workerID":"6BA7B811-9DAD-11D1-80B4-00C04FD430C8","verdict":"approve"}})"); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));

    // Each change must differ from the starting value to prove anything, hence reject and false
    // here. std::get<1> selects the approval and would throw if the starting record held another
    // case. The last entry swaps the case but keeps the worker ID.
    checkFieldChanges(ValidatedIntent{ValidatedIntent::Approval{kRequestID, kBoltID, ApprovalDecision::Verdict::reject, false}},
                      {
                          {"approvalID", [](ValidatedIntent& v) { std::get<1>(v.value).approvalID = sampleUuid(5); }},
                          {"workerID", [](ValidatedIntent& v) { std::get<1>(v.value).workerID = kAtlasID; }},
                          {"verdict", [](ValidatedIntent& v) { std::get<1>(v.value).verdict = ApprovalDecision::Verdict::later; }},
                          {"requiresBiometrics", [](ValidatedIntent& v) { std::get<1>(v.value).requiresBiometrics = true; }},
                          {"case", [](ValidatedIntent& v) { v.value = ValidatedIntent::KeepLocal{kBoltID}; }},
                      });
}

TEST(ValidationOutcome, EachCaseCodesUnderItsOneMember)
{
    const ValidationOutcome failed = ValidationOutcome::failed(u"Nothing is paused right now."_s);
    EXPECT_EQ(encodeJson(failed), R"({"failed":{"reason":"Nothing is paused right now."}})");
    // The content of a bound outcome sits one level deeper, under the key "_0".
    EXPECT_EQ(encodeJson(ValidationOutcome::bound({ValidatedIntent::KeepLocal{kBoltID}})),
              R"({"bound":{"_0":{"keepLocal":{"workerID":"6BA7B811-9DAD-11D1-80B4-00C04FD430C8"}}}})");
    for (const ValidationOutcome& outcome :
         {failed, ValidationOutcome::bound({ValidatedIntent::Command{QuickCommandKind::why, kAtlasID}}),
          ValidationOutcome::clarify(sampleClarification())}) {
        EXPECT_EQ(decodeJson<ValidationOutcome>(encodeJson(outcome)), outcome);
    }
    // An unknown key beside a known one is ignored, whereas an unknown key alone is refused below.
    EXPECT_EQ(decodedFrom<ValidationOutcome>(R"({"failed":{"reason":"No."},"later":{}})"), ValidationOutcome::failed(u"No."_s));

    // No case, two known cases, a wrong capital and an unknown name give the same error, because
    // only exact known names are counted.
    const char* oneKey[] = {R"({})", (R"({"bound":{"_0":{"keepLocal":{"workerID":"6BA7B811-9DAD-11D1-80B4-00C04FD430C8"}}},)"
                                      R"("failed":{"reason":"No."}})"),
                            R"({"Failed":{"reason":"No."}})", R"({"unknown":{}})"};
    for (const char* json : oneKey)
        EXPECT_THAT([&] { (void)decodedFrom<ValidationOutcome>(json); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch, kOneKeyError))
            << json;
    EXPECT_THAT([] { (void)decodedFrom<ValidationOutcome>(R"({"failed":{}})"); }, ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    // The intent is placed directly under "bound", so the "_0" level is what is missing.
    EXPECT_THAT([] { (void)decodedFrom<ValidationOutcome>(R"({"bound":{"keepLocal":{}}})"); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));

    // QJsonObject hands out nested objects as copies, so changing one does not touch its parent.
    // The three levels are therefore taken out first, the innermost is edited, and each is written
    // back from the inside out. Without those steps the decoder would see the unchanged record.
    QJsonObject clarify = toJson(ValidationOutcome::clarify(sampleClarification())).toObject();
    QJsonObject inner = clarify[u"clarify"_s].toObject();
    QJsonObject clarification = inner[u"_0"_s].toObject();
    clarification[u"expiry"_s] = u"20"_s;
    inner[u"_0"_s] = clarification;
    clarify[u"clarify"_s] = inner;
    // The error from a field three levels down must come out unchanged by the layers around it.
    EXPECT_THAT([&] { (void)fromJson<ValidationOutcome>(clarify); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch));
}

TEST(PendingClarification, CodesEveryFieldAndOptionsLeaveAnAbsentApprovalOut)
{
    const PendingClarification::Option worker{kAtlasID, u"Atlas"_s, std::nullopt};
    const PendingClarification::Option approval{kBoltID, u"Bolt \u2014 Deploy"_s, kRequestID};
    EXPECT_EQ(encodeJson(worker), R"({"label":"Atlas","workerID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})");
    // id() is the worker's ID as long as no approval is set, and the approval's ID otherwise. Two
    // approvals of one worker can thus be told apart.
    EXPECT_EQ(worker.id(), u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"_s);
    EXPECT_EQ(approval.id(), u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s);
    // UUIDs are read in lower case too, and a null approval counts as absent, so this equals the
    // option built above.
    EXPECT_EQ(decodedFrom<PendingClarification::Option>(R"({"label":"Atlas","workerID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
                                                 R"("approvalID":null})"),
              worker);

    // Covers the list as a whole and the fields inside an option. Swapping the two options must
    // count as a change, so their order is part of the value. The first option is used for the
    // approval entry because it starts without one.
    checkFieldChanges(sampleClarification(),
                      {
                          {"originalIntent", [](PendingClarification& c) { c.originalIntent = ResolvedIntent::unclear(); }},
                          {"question", [](PendingClarification& c) { c.question = u"Which approval?"_s; }},
                          {"options", [](PendingClarification& c) { c.options.removeLast(); }},
                          {"option order", [](PendingClarification& c) { c.options.swapItemsAt(0, 1); }},
                          {"option workerID", [](PendingClarification& c) { c.options[0].workerID = kBoltID; }},
                          {"option label", [](PendingClarification& c) { c.options[0].label = u"Atlas 2"_s; }},
                          {"option approvalID", [](PendingClarification& c) { c.options[0].approvalID = kRequestID; }},
                          {"createdAt", [](PendingClarification& c) { c.createdAt = sampleDate(1); }},
                          {"expiry", [](PendingClarification& c) { c.expiry = 20.5; }},
                      });
}

TEST(PendingClarification, LapsesExactlyAtItsLifetime)
{
    // This clock is advanced by the test itself, so the limit can be approached in exact steps
    // without waiting.
    ManualClock clock;
    const PendingClarification asked{{ResolvedIntent::Status{}}, u"Which worker?"_s, {}, clock.now()};
    // No expiry was passed, so this is the default lifetime in seconds.
    EXPECT_EQ(asked.expiry, 20.0);
    EXPECT_EQ(asked.expiresAt(), clock.now().addingSeconds(20));
    clock.advanceSeconds(19.999);
    EXPECT_FALSE(asked.isExpired(clock.now()));
    // This step reaches the 20 second mark, and the question counts as lapsed at that very moment,
    // not just after it.
    clock.advanceSeconds(0.001);
    EXPECT_TRUE(asked.isExpired(clock.now()));
    clock.advanceSeconds(3600);
    EXPECT_TRUE(asked.isExpired(clock.now()));

    // The copy keeps its creation time but lives 5 seconds, which shows that the limit comes from
    // the record's own field. It is still open at 4.5 seconds and lapsed at 5.
    PendingClarification brief = asked;
    brief.expiry = 5;
    EXPECT_TRUE(brief.isExpired(asked.createdAt.addingSeconds(5)));
    EXPECT_FALSE(brief.isExpired(asked.createdAt.addingSeconds(4.5)));
}

TEST(PendingClarification, MatchesTheOneOptionAnAnswerDesignates)
{
    struct Case {
        std::initializer_list<QString> labels;
        QString answer;
        // The label picked; empty for none.
        QString picked;
    };
    const QString atlasBuild = u"Atlas \u2014 Fix build"_s;
    // An answer picks an option when it begins exactly one label, after trimming and without
    // regard to case or accents. "atl" fits only Atlas, but "at" also begins Athena, so nothing is
    // picked. "ana" is likewise shared by both names until "ana s" settles it. Words from the
    // middle of a label, like "fix", do not count, and a blank answer picks nothing although an
    // empty text would begin every label.
    const Case cases[] = {
        {{u"Atlas"_s, u"Athena"_s, u"Bolt"_s}, u"bolt"_s, u"Bolt"_s},
        {{u"Atlas"_s, u"Athena"_s, u"Bolt"_s}, u"  ATL \n"_s, u"Atlas"_s},
        {{u"Atlas"_s, u"Athena"_s, u"Bolt"_s}, u"at"_s, {}},
        {{u"Atlas"_s, u"Athena"_s, u"Bolt"_s}, {}, {}},
        {{u"Atlas"_s, u"Athena"_s, u"Bolt"_s}, u"   "_s, {}},
        {{u"Atlas"_s, u"Athena"_s, u"Bolt"_s}, u"x"_s, {}},
        // No fuzzy labels and no index words.
        {{u"Atlas"_s, u"Athena"_s, u"Bolt"_s}, u"atlass"_s, {}},
        {{u"Atlas"_s, u"Athena"_s, u"Bolt"_s}, u"second"_s, {}},
        {{u"Atlas"_s, u"Athena"_s, u"Bolt"_s}, u"2"_s, {}},
        {{atlasBuild, u"Bolt \u2014 Deploy"_s}, u"atlas"_s, atlasBuild},
        {{atlasBuild, u"Bolt \u2014 Deploy"_s}, u"fix"_s, {}},
        {{atlasBuild, u"Bolt \u2014 Deploy"_s}, u"Atlas \u2014 Fix build"_s, atlasBuild},
        {{u"Ana Lopez"_s, u"Ana Smith"_s}, u"ana"_s, {}},
        {{u"Ana Lopez"_s, u"Ana Smith"_s}, u"ana s"_s, u"Ana Smith"_s},
        {{u"Elodie"_s, u"Bolt"_s}, u"\u00e9lodie"_s, u"Elodie"_s},
        {{u"\u00c9lodie"_s, u"Bolt"_s}, u"ELODIE"_s, u"\u00c9lodie"_s},
        // Whole characters: a letter is no prefix of the same letter carrying a skin tone.
        {{u"\U0001F44D\U0001F3FD team"_s, u"Bolt"_s}, u"\U0001F44D"_s, {}},
    };
    for (const Case& c : cases) {
        const auto option = labelled(c.labels).matchedOption(c.answer);
        // No match is turned into an empty string to compare with the table, which works because
        // no label there is empty.
        EXPECT_EQ(option ? option->label : QString(), c.picked) << c.answer.toStdString();
    }
}
