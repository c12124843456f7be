/*
 * Checks how a resolved intent is bound to a real worker or approval, turned into a question, or
 * refused with a sentence. The tables run validate() over small fleets, with one test for each of
 * these three outcomes. Two further tests follow the answer to a question: bind() takes a chosen
 * option, and complete() takes spoken words and a moment in time. The last one covers the name
 * matching beneath. Workers and requests are shared constants whose names, states and times are
 * picked so that certain spoken names are close to one or two of them.
 */
#include "QuillmarVoice/Intents/IntentValidator.h"

#include "models/Foundation/Clock.h"

#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;
using namespace quillmar::voice;
using namespace Qt::StringLiterals;

namespace quillmar::voice {
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stand in the
// namespace of their types. In the unnamed namespace below they would not be found.
void PrintTo(const ValidationOutcome& outcome, std::ostream* os)
{
    *os << encodeJson(outcome).toStdString();
}
void PrintTo(const ValidatedIntent& intent, std::ostream* os)
{
    *os << encodeJson(intent).toStdString();
}
} // namespace quillmar::voice

namespace {

using Option = PendingClarification::Option;

// The number decides the id, so two workers in one list need different numbers. Without a wake
// name of its own, a worker answers to its display name.
Worker makeWorker(int n, const QString& name, WorkerStatus status = WorkerStatus::idle, std::optional<QString> wake = {})
{
    Worker w;
    w.id = WorkerID(sampleUuid(n));
    w.name = name;
    w.wakeName = wake.value_or(name);
    w.status = status;
    return w;
}

// Atlas and Athena share the prefix "at", which makes that name ambiguous. Their states matter for
// resume: Atlas is working, Athena and Bolt are paused.
const Worker kAtlas = makeWorker(1, u"Atlas"_s, WorkerStatus::working);
const Worker kAthena = makeWorker(2, u"Athena"_s, WorkerStatus::paused);
const Worker kBolt = makeWorker(3, u"Bolt"_s, WorkerStatus::paused);
const Worker kCora = makeWorker(4, u"Cora"_s, WorkerStatus::idle);
// Max and Mac are each one edit from "mak", so that name cannot choose between them.
const Worker kMax = makeWorker(5, u"Maxine"_s, WorkerStatus::idle, u"Max"_s);
const Worker kMac = makeWorker(6, u"Mackenzie"_s, WorkerStatus::idle, u"Mac"_s);
const Worker kElodie = makeWorker(7, u"\u00c9lodie Martin"_s, WorkerStatus::paused, u"\u00c9lodie"_s);
// Rover answers to "rex", which is also the display name of another worker.
const Worker kRover = makeWorker(8, u"Rover"_s, WorkerStatus::idle, u"rex"_s);
// Its wake name is "ry", so "rex" fits this worker by display name only and must lose to Rover.
const Worker kRex = makeWorker(9, u"Rex"_s, WorkerStatus::idle, u"ry"_s);
// "o" is a single edit from this name, which tests that one letter is too short for fuzzy
// matching.
const Worker kBo = makeWorker(10, u"Bo"_s);
// An id that no worker in the lists has, for an active worker that has since disappeared.
const WorkerID kGone(sampleUuid(99));

ApprovalRequest makeRequest(int n, const Worker& of, const QString& title, std::int64_t at, bool biometrics = false)
{
    ApprovalRequest r;
    // Offset by 100 so that request ids stay clear of the worker ids, which go up to 99.
    r.id = sampleUuid(100 + n);
    r.workerID = of.id;
    r.title = title;
    r.createdAt = sampleDate(at);
    r.requiresBiometrics = biometrics;
    return r;
}

// Built after the workers they point to, since constants in one file are initialised in order. The
// creation times 0, 300 and 600 fix the newest-first order, and Migrate is the one that asks for
// biometrics.
const ApprovalRequest kAtlasDeploy = makeRequest(1, kAtlas, u"Deploy"_s, 0);
const ApprovalRequest kAtlasMigrate = makeRequest(2, kAtlas, u"Migrate"_s, 300, true);
const ApprovalRequest kBoltPush = makeRequest(3, kBolt, u"Push"_s, 600);
const ApprovalRequest kMaxRun = makeRequest(4, kMax, u"Run"_s, 0);
const ApprovalRequest kMacRun = makeRequest(5, kMac, u"Run"_s, 0);

WorkerRef spokenAs(const QString& name)
{
    return WorkerRef{name};
}

ValidatedIntent boundCommand(QuickCommandKind kind, const Worker& w)
{
    return {ValidatedIntent::Command{kind, w.id}};
}

// Worker and biometric flag are taken from the request itself, so an expectation cannot drift from
// its fixture.
ValidatedIntent boundApproval(const ApprovalRequest& r, ApprovalDecision::Verdict verdict)
{
    return {ValidatedIntent::Approval{r.id, r.workerID, verdict, r.requiresBiometrics}};
}

// A worker option carries the display name, not the wake name, and no request id. The missing id
// is what sets it apart from an approval option.
QList<Option> workerOptions(std::initializer_list<Worker> workers)
{
    QList<Option> out;
    for (const Worker& w : workers)
        out.append({w.id, w.name, std::nullopt});
    return out;
}

// The label is passed in rather than built from the request, because it depends on whether the
// worker is listed in the context.
Option approvalOptionFor(const ApprovalRequest& r, const QString& label)
{
    return {r.workerID, label, r.id};
}

// The context in each row reads as workers, pending approvals, active worker id; a trailing {}
// means that no worker is active.
struct ValidatorCase {
    const char* what;
    ResolvedIntent intent;
    ValidationContext context;
};

class IntentValidatorTest : public ::testing::Test {
protected:
    // Declared before the validator, which takes it on construction: members are initialised in
    // declaration order. No test moves it, so the creation time of a question can be compared
    // exactly.
    ManualClock clock{sampleDate(5000)};
    IntentValidator validator{clock};

    // The question as it should come back: the original intent, so that an answer can complete it
    // later, the clock's present moment and a life of 20 seconds.
    ValidationOutcome question(const ResolvedIntent& intent, const QString& text, QList<Option> offered) const
    {
        return ValidationOutcome::clarify({intent, text, std::move(offered), clock.now(), 20});
    }
};

} // namespace

TEST_F(IntentValidatorTest, BindsTheOneWorkerOrApprovalMeant)
{
    const QList<Worker> pair{kAtlas, kAthena};
    // A name goes through the resolver first and through the one-edit match after that. "atlass"
    // is no prefix of Atlas but one letter too long, so the second step binds it. "elodiemartn" is
    // one letter short of the compact display name "elodiemartin". For approvals the active worker
    // is not consulted: Atlas's request binds while Athena is active. Resume looks at paused
    // workers alone, so a working active worker gives way to Bolt. Freeform does not ask; it drops
    // a worker it cannot settle.
    const struct {
        ValidatorCase c;
        ValidatedIntent bound;
    } cases[] = {
        {{"status goes to the active worker", {ResolvedIntent::Status{}}, {pair, {}, kAthena.id}},
         boundCommand(QuickCommandKind::status, kAthena)},
        {{"a gone active worker leaves the only one", {ResolvedIntent::Status{}}, {{kAtlas}, {}, kGone}},
         boundCommand(QuickCommandKind::status, kAtlas)},
        {{"resolver prefix, any case", {ResolvedIntent::Pause{spokenAs(u" ATL "_s)}}, {pair, {}, {}}},
         boundCommand(QuickCommandKind::pause, kAtlas)},
        {{"one edit past a wake name", {ResolvedIntent::Stop{spokenAs(u"atlass"_s)}}, {pair, {}, {}}},
         boundCommand(QuickCommandKind::stop, kAtlas)},
        {{"one edit from a wake name", {ResolvedIntent::Retry{spokenAs(u"athens"_s)}}, {pair, {}, {}}},
         boundCommand(QuickCommandKind::retry, kAthena)},
        {{"diacritics and case folded away", {ResolvedIntent::Summarize{spokenAs(u"ELODIE"_s)}}, {{kAtlas, kElodie}, {}, {}}},
         boundCommand(QuickCommandKind::summarize, kElodie)},
        {{"compact display name within one edit", {ResolvedIntent::Why{spokenAs(u"elodiemartn"_s)}}, {{kAtlas, kElodie}, {}, {}}},
         boundCommand(QuickCommandKind::why, kElodie)},
        {{"a wake name wins over another's display name", {ResolvedIntent::KeepLocal{spokenAs(u"rex"_s)}}, {{kRex, kRover}, {}, {}}},
         {ValidatedIntent::KeepLocal{kRover.id}}},
        {{"pausing a paused worker binds all the same", {ResolvedIntent::Pause{}}, {{kBolt}, {}, {}}},
         boundCommand(QuickCommandKind::pause, kBolt)},
        {{"the only pending approval, its biometric flag kept", {ResolvedIntent::Approve{}}, {pair, {kAtlasMigrate}, kAthena.id}},
         boundApproval(kAtlasMigrate, ApprovalDecision::Verdict::approve)},
        {{"the only pending approval, unmarked", {ResolvedIntent::Approve{}}, {pair, {kAtlasDeploy}, {}}},
         boundApproval(kAtlasDeploy, ApprovalDecision::Verdict::approve)},
        {{"the named worker's approval, not a newer one of another",
          {ResolvedIntent::Reject{spokenAs(u"bolt"_s)}},
          {{kAtlas, kBolt}, {kAtlasDeploy, kBoltPush, makeRequest(6, kAtlas, u"Later"_s, 900)}, {}}},
         boundApproval(kBoltPush, ApprovalDecision::Verdict::reject)},
        {{"a fuzzy name reaches only its worker's approval",
          {ResolvedIntent::Approve{spokenAs(u"bolb"_s)}},
          {{kAtlas, kBolt}, {kBoltPush, makeRequest(6, kAtlas, u"Later"_s, 900, true)}, {}}},
         boundApproval(kBoltPush, ApprovalDecision::Verdict::approve)},
        {{"resume: the active paused worker", {ResolvedIntent::Resume{}}, {{kAthena, kBolt}, {}, kBolt.id}},
         boundCommand(QuickCommandKind::resume, kBolt)},
        {{"resume: a working active worker is passed over", {ResolvedIntent::Resume{}}, {{kAtlas, kBolt}, {}, kAtlas.id}},
         boundCommand(QuickCommandKind::resume, kBolt)},
        {{"resume: the named paused worker", {ResolvedIntent::Resume{spokenAs(u"bolt"_s)}}, {{kAthena, kBolt}, {}, {}}},
         boundCommand(QuickCommandKind::resume, kBolt)},
        {{"freeform to the named worker", {ResolvedIntent::freeform(u"run the tests"_s, spokenAs(u"atlas"_s))}, {pair, {}, {}}},
         {ValidatedIntent::Freeform{u"run the tests"_s, kAtlas.id}}},
        {{"freeform to an ambiguous name goes on without a worker",
          {ResolvedIntent::freeform(u"hi"_s, spokenAs(u"at"_s))}, {pair, {}, {}}},
         {ValidatedIntent::Freeform{u"hi"_s, std::nullopt}}},
        {{"freeform to an unknown name goes on without a worker",
          {ResolvedIntent::freeform(u"hi"_s, spokenAs(u"zz"_s))}, {pair, {}, {}}},
         {ValidatedIntent::Freeform{u"hi"_s, std::nullopt}}},
        {{"freeform consults no active worker", {ResolvedIntent::freeform(u"hi"_s)}, {{}, {}, kAtlas.id}},
         {ValidatedIntent::Freeform{u"hi"_s, std::nullopt}}},
    };
    for (const auto& [c, bound] : cases)
        EXPECT_EQ(validator.validate(c.intent, c.context), ValidationOutcome::bound(bound)) << c.what;
}

TEST_F(IntentValidatorTest, AsksRatherThanGuesses)
{
    const QList<Worker> pair{kAtlas, kAthena};
    const ResolvedIntent status{ResolvedIntent::Status{}};
    // Its worker is in no context, so the label has to fall back to "worker".
    const ApprovalRequest strays = makeRequest(7, makeWorker(50, u"Gone"_s), u"Cleanup"_s, 300);
    // Created at the same moment as Deploy, to show that equal times keep their order in the list.
    const ApprovalRequest sameMoment = makeRequest(8, kAtlas, u"Tag"_s, 0);
    // A name that was spoken but not matched falls back neither to the active worker nor to the
    // only one, and an empty or blank name counts as spoken. The options are the workers that
    // matched when there were several, and the whole list when there were none: "at" offers Atlas
    // and Athena without Bolt, "zz" offers everyone. Atlas's requests at 0, 0 and 300 come out as
    // Migrate, Deploy, Tag. Resume offers paused workers, except after an unknown name, where it
    // asks among all.
    const struct {
        ValidatorCase c;
        QString question;
        QList<Option> offered;
    } cases[] = {
        {{"two workers, none active", status, {pair, {}, {}}}, u"Which worker?"_s, workerOptions({kAtlas, kAthena})},
        {{"two workers, the active one gone", status, {pair, {}, kGone}}, u"Which worker?"_s, workerOptions({kAtlas, kAthena})},
        {{"an unknown name with a single worker", {ResolvedIntent::Pause{spokenAs(u"bolt"_s)}}, {{kAtlas}, {}, {}}},
         u"Which worker?"_s, workerOptions({kAtlas})},
        {{"a prefix of two workers", {ResolvedIntent::Pause{spokenAs(u"at"_s)}}, {{kBolt, kAtlas, kAthena}, {}, {}}},
         u"Which worker?"_s, workerOptions({kAtlas, kAthena})},
        {{"one edit from none", {ResolvedIntent::Stop{spokenAs(u"x"_s)}}, {pair, {}, {}}}, u"Which worker?"_s,
         workerOptions({kAtlas, kAthena})},
        {{"two letters from none", {ResolvedIntent::Stop{spokenAs(u"zz"_s)}}, {pair, {}, kAtlas.id}}, u"Which worker?"_s,
         workerOptions({kAtlas, kAthena})},
        {{"one edit from two workers", {ResolvedIntent::Stop{spokenAs(u"mak"_s)}}, {{kMax, kMac}, {}, {}}}, u"Which worker?"_s,
         workerOptions({kMax, kMac})},
        {{"one letter is never fuzzy-matched", {ResolvedIntent::Status{spokenAs(u"o"_s)}}, {{kBo}, {}, {}}}, u"Which worker?"_s,
         workerOptions({kBo})},
        {{"an empty name", {ResolvedIntent::Status{spokenAs({})}}, {{kAtlas}, {}, kAtlas.id}}, u"Which worker?"_s,
         workerOptions({kAtlas})},
        {{"a blank name", {ResolvedIntent::KeepLocal{spokenAs(u" \t "_s)}}, {pair, {}, {}}}, u"Which worker?"_s,
         workerOptions({kAtlas, kAthena})},
        {{"approvals newest first, an unlisted worker's labelled \"worker\"",
          {ResolvedIntent::Approve{}},
          {pair, {kAtlasDeploy, strays, kBoltPush}, kAtlas.id}},
         u"Which approval?"_s,
         {approvalOptionFor(kBoltPush, u"worker \u2014 Push"_s), approvalOptionFor(strays, u"worker \u2014 Cleanup"_s),
          approvalOptionFor(kAtlasDeploy, u"Atlas \u2014 Deploy"_s)}},
        {{"the named worker's approvals, equal moments in list order",
          {ResolvedIntent::Reject{spokenAs(u"atlas"_s)}},
          {{kAtlas, kBolt}, {kAtlasDeploy, kBoltPush, sameMoment, kAtlasMigrate}, {}}},
         u"Which approval for Atlas?"_s,
         {approvalOptionFor(kAtlasMigrate, u"Atlas \u2014 Migrate"_s), approvalOptionFor(kAtlasDeploy, u"Atlas \u2014 Deploy"_s),
          approvalOptionFor(sameMoment, u"Atlas \u2014 Tag"_s)}},
        {{"an approval for a name one edit from two workers",
          {ResolvedIntent::Approve{spokenAs(u"mak"_s)}}, {{kMax, kMac}, {kMaxRun, kMacRun}, {}}},
         u"Which worker?"_s, workerOptions({kMax, kMac})},
        {{"an approval for a prefix of two workers",
          {ResolvedIntent::Approve{spokenAs(u"at"_s)}}, {{kAtlas, kBolt, kAthena}, {kAtlasDeploy}, {}}},
         u"Which worker?"_s, workerOptions({kAtlas, kAthena})},
        {{"an approval for an unknown name", {ResolvedIntent::Approve{spokenAs(u"zz"_s)}}, {pair, {kAtlasDeploy}, {}}},
         u"Which worker?"_s, workerOptions({kAtlas, kAthena})},
        {{"resume: several paused", {ResolvedIntent::Resume{}}, {{kAtlas, kBolt, kCora, kAthena}, {}, {}}},
         u"Resume which worker?"_s, workerOptions({kBolt, kAthena})},
        {{"resume: the named worker is working", {ResolvedIntent::Resume{spokenAs(u"atlas"_s)}}, {{kAtlas, kBolt}, {}, {}}},
         u"Atlas isn't paused. Resume which worker?"_s, workerOptions({kBolt})},
        {{"resume: an unknown name asks among all workers", {ResolvedIntent::Resume{spokenAs(u"zz"_s)}}, {{kAtlas, kBolt}, {}, {}}},
         u"Which worker?"_s, workerOptions({kAtlas, kBolt})},
    };
    // The intent is expected unchanged inside the question, spoken name included, even where that
    // name matched nobody.
    for (const auto& [c, text, offered] : cases)
        EXPECT_EQ(validator.validate(c.intent, c.context), question(c.intent, text, offered)) << c.what;
}

TEST_F(IntentValidatorTest, FailsWithASentenceToSpeakBack)
{
    const QList<Worker> pair{kAtlas, kAthena};
    // The order of the checks decides the sentence. An unnamed approval looks for pending requests
    // first, so an empty context gives "No pending approval", while a named one needs workers
    // first. Resume speaks of nothing paused even when there are no workers at all. "atlass" is
    // settled to Atlas before requests are looked up, so the sentence uses the display name, and
    // Bolt's request is not offered although Bolt is active.
    const struct {
        ValidatorCase c;
        QString reason;
    } cases[] = {
        {{"unclear", ResolvedIntent::unclear(), {pair, {kAtlasDeploy}, kAtlas.id}}, u"Sorry, I didn't catch that."_s},
        {{"unsupported", ResolvedIntent::unsupported(), {}}, u"That's not something I can do."_s},
        {{"no workers, none named", {ResolvedIntent::Status{}}, {{}, {}, kGone}}, u"No workers are available."_s},
        {{"no workers, one named", {ResolvedIntent::Pause{spokenAs(u"atlas"_s)}}, {}}, u"No workers are available."_s},
        {{"no workers for an approval", {ResolvedIntent::Approve{spokenAs(u"atlas"_s)}}, {{}, {kAtlasDeploy}, {}}},
         u"No workers are available."_s},
        {{"nothing pending to approve", {ResolvedIntent::Approve{}}, {pair, {}, kAtlas.id}},
         u"No pending approval to approve."_s},
        {{"nothing pending to reject", {ResolvedIntent::Reject{}}, {}}, u"No pending approval to reject."_s},
        {{"only another worker's approval pending", {ResolvedIntent::Approve{spokenAs(u"atlas"_s)}}, {{kAtlas, kBolt}, {kBoltPush}, {}}},
         u"No pending approval for Atlas."_s},
        {{"a fuzzy name does not reach another worker's approval",
          {ResolvedIntent::Approve{spokenAs(u"atlass"_s)}}, {{kAtlas, kBolt}, {kBoltPush}, kBolt.id}},
         u"No pending approval for Atlas."_s},
        {{"resume the named worker, nothing paused", {ResolvedIntent::Resume{spokenAs(u"atlas"_s)}}, {{kAtlas, kCora}, {}, {}}},
         u"Nothing is paused right now."_s},
        {{"resume, nothing paused", {ResolvedIntent::Resume{}}, {{kAtlas}, {}, kAtlas.id}}, u"Nothing is paused right now."_s},
        {{"resume, no workers", {ResolvedIntent::Resume{}}, {}}, u"Nothing is paused right now."_s},
    };
    for (const auto& [c, reason] : cases)
        EXPECT_EQ(validator.validate(c.intent, c.context), ValidationOutcome::failed(reason)) << c.what;
}

TEST_F(IntentValidatorTest, BindsTheChosenOptionOnlyWhereItCompletesTheIntent)
{
    const ValidationContext context{{kAtlas, kBolt}, {kAtlasMigrate, kBoltPush}, {}};
    const Option migrate = approvalOptionFor(kAtlasMigrate, u"Atlas \u2014 Migrate"_s);
    const Option bolt = workerOptions({kBolt}).front();
    // Its request id is not among the pending ones, as when the request was decided after the
    // option was offered.
    const Option decided{kAtlas.id, u"Atlas \u2014 Old"_s, sampleUuid(150)};
    // The request is pending but belongs to Atlas, while the option names Bolt. Both ids must
    // agree for it to bind.
    const Option misattributed{kBolt.id, u"Bolt \u2014 Migrate"_s, kAtlasMigrate.id};
    // The option's worker replaces whatever the intent named: "zz" becomes Bolt, and a freeform
    // meant for Atlas goes to Bolt. No state is looked at again, so resume binds the working
    // Atlas. An approval needs an option with a request id, and its biometric flag comes from the
    // pending request, since the option does not carry one. Unclear and unsupported bind to
    // nothing, whatever was chosen.
    const struct {
        const char* what;
        ResolvedIntent intent;
        Option chosen;
        std::optional<ValidatedIntent> bound;
    } cases[] = {
        {"reject an approval", {ResolvedIntent::Reject{}}, migrate, boundApproval(kAtlasMigrate, ApprovalDecision::Verdict::reject)},
        {"approve keeps the request's biometric flag", {ResolvedIntent::Approve{spokenAs(u"atlas"_s)}}, migrate,
         boundApproval(kAtlasMigrate, ApprovalDecision::Verdict::approve)},
        {"approve with a worker option", {ResolvedIntent::Approve{}}, bolt, std::nullopt},
        {"approve a request no longer pending", {ResolvedIntent::Approve{}}, decided, std::nullopt},
        {"approve a request under another worker", {ResolvedIntent::Approve{}}, misattributed, std::nullopt},
        {"pause", {ResolvedIntent::Pause{spokenAs(u"zz"_s)}}, bolt, boundCommand(QuickCommandKind::pause, kBolt)},
        {"resume checks no status", {ResolvedIntent::Resume{}}, workerOptions({kAtlas}).front(),
         boundCommand(QuickCommandKind::resume, kAtlas)},
        {"keep local", {ResolvedIntent::KeepLocal{}}, bolt, ValidatedIntent{ValidatedIntent::KeepLocal{kBolt.id}}},
        {"freeform takes the option's worker", {ResolvedIntent::freeform(u"deploy it"_s, spokenAs(u"atlas"_s))}, bolt,
         ValidatedIntent{ValidatedIntent::Freeform{u"deploy it"_s, kBolt.id}}},
        {"unclear", ResolvedIntent::unclear(), migrate, std::nullopt},
        {"unsupported", ResolvedIntent::unsupported(), bolt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validator.bind(c.intent, c.chosen, context), c.bound) << c.what;
}

TEST_F(IntentValidatorTest, CompletesAnAnswerOnlyWhileTheQuestionLasts)
{
    const ValidationContext context{{kAtlas, kBolt}, {kAtlasDeploy, kAtlasMigrate, kBoltPush}, {}};
    const ValidationOutcome asked = validator.validate({ResolvedIntent::Approve{}}, context);
    // Stops the test if no question came back, because std::get below would throw on another
    // alternative.
    ASSERT_TRUE(asked.is<ValidationOutcome::Clarify>());
    // A reference into `asked`, which must therefore stay alive as long as it is used.
    const PendingClarification& clarification = std::get<ValidationOutcome::Clarify>(asked.value).clarification;
    EXPECT_EQ(clarification.createdAt, clock.now());

    const Date now = clock.now();
    // The time is passed in, so the clock stays put. The limit is exclusive: 19.999 seconds after
    // the question an answer still counts, while at exactly 20, further down, the same word gives
    // nothing.
    EXPECT_EQ(validator.complete(clarification, u"bolt"_s, context, now.addingSeconds(19.999)),
              boundApproval(kBoltPush, ApprovalDecision::Verdict::approve));
    // An answer may be the beginning of a label. This one goes past the worker's name as far as
    // "mig", which sets Migrate apart from Deploy.
    EXPECT_EQ(validator.complete(clarification, u"atlas \u2014 mig"_s, context, now),
              boundApproval(kAtlasMigrate, ApprovalDecision::Verdict::approve));
    // Two of Atlas's requests begin with its name: the answer designates neither.
    EXPECT_EQ(validator.complete(clarification, u"atlas"_s, context, now), std::nullopt);
    EXPECT_EQ(validator.complete(clarification, u"bolt"_s, context, now.addingSeconds(20)), std::nullopt);
    // Decided elsewhere while the question was open.
    const ValidationContext later{context.workers, {kAtlasDeploy, kAtlasMigrate}, {}};
    // The context handed over now is the one that counts, not the one the question was asked in.
    // Bolt's option is still in the question, but its request is no longer pending.
    EXPECT_EQ(validator.complete(clarification, u"bolt"_s, later, now), std::nullopt);

    const ResolvedIntent status{ResolvedIntent::Status{spokenAs(u"zz"_s)}};
    const ValidationOutcome which = validator.validate(status, context);
    const PendingClarification& workerQuestion = std::get<ValidationOutcome::Clarify>(which.value).clarification;
    // The unknown "zz" led to a question over both workers, and the answer takes its place while
    // the status command stays.
    EXPECT_EQ(validator.complete(workerQuestion, u"Bolt"_s, context, now), boundCommand(QuickCommandKind::status, kBolt));
}

TEST(IntentValidatorNames, CompactFormsAndTheOneEditTest)
{
    // Case and accents are folded, and spaces, tabs and the no-break space go, inside the name as
    // well as around it. A line break goes at the ends only: the next case keeps the one between a
    // and b.
    EXPECT_EQ(IntentValidator::compactForm(u"  Ana \u00a0L\u00f3pez\tJr \n"_s), u"analopezjr"_s);
    EXPECT_EQ(IntentValidator::compactForm(u"a\nb c"_s), u"a\nbc"_s);

    // Insertion, deletion and replacement cost one each. Swapped neighbours cost two, so "ab" and
    // "ba" are not within one edit. Length is counted in characters as seen: the thumb with a skin
    // tone is two code points and four UTF-16 units, yet adding it costs one, and so does removing
    // its tone.
    const struct {
        QString a;
        QString b;
        int distance;
    } cases[] = {
        {u"max"_s, u"max"_s, 0},
        {u"max"_s, u"mak"_s, 1},
        {u"max"_s, u"maxi"_s, 1},
        {u"max"_s, u"ax"_s, 1},
        {u"ab"_s, u"ba"_s, 2},
        {u"a"_s, u"abc"_s, 2},
        {u"abcdef"_s, u"xbcdez"_s, 2},
        {QString(), u"a"_s, 1},
        {u"a\U0001F44D\U0001F3FD"_s, u"a"_s, 1},
        {u"a\U0001F44D\U0001F3FD"_s, u"a\U0001F44D"_s, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntentValidator::editDistance(c.a, c.b), c.distance) << c.a.toStdString() << " / " << c.b.toStdString();
        // Each pair is run both ways, since the distance must not depend on which name was spoken
        // and which belongs to the worker.
        EXPECT_EQ(IntentValidator::editDistance(c.b, c.a), c.distance) << c.b.toStdString() << " / " << c.a.toStdString();
    }

    // The wake name is tried first, the display name suffices; list order is kept.
    const QList<Worker> fleet{kMac, kElodie, kMax};
    // "ma" is one letter short of both "mac" and "max".
    EXPECT_EQ(IntentValidator::fuzzyMatches(u"ma"_s, fleet).size(), 2);
    // Five letters away from the wake name "elodie" but one from the compact display name
    // "elodiemartin", so this match rests on the display name.
    EXPECT_EQ(IntentValidator::fuzzyMatches(u"ELODIE MARTI"_s, fleet).front().id, kElodie.id);
    EXPECT_TRUE(IntentValidator::fuzzyMatches(u"m"_s, fleet).isEmpty());
}
