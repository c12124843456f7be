#include "models/Runtime/ValidationLadder.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

const Date kT = Date::fromUnixSeconds(1'750'000'000);

ExecutionSummary cloudLaunch(std::optional<QString> stated, std::optional<QString> ran,
                             std::optional<QString> fallback = std::nullopt)
{
    ExecutionSummary summary;
    summary.statedRuntime = RuntimePreference::cloud(std::move(stated));
    summary.runtime = RuntimePreference::cloud(std::move(ran));
    summary.fallbackReason = std::move(fallback);
    return summary;
}

ValidationMark mark(ValidationState state, ValidationProvenance provenance = ValidationProvenance::manual,
                    Date at = kT)
{
    return ValidationMark(state, at, std::nullopt, provenance);
}

} // namespace

TEST(ValidationLadder, BuiltInRungsAndTexts)
{
    const QList<ValidationRung>& rungs = RuntimeValidationLadder::rungs();
    ASSERT_EQ(rungs.size(), 14);
    EXPECT_EQ(rungs.first().id, QStringLiteral("launch-aws-explicit"));
    EXPECT_EQ(rungs.last().id, QStringLiteral("authority-contention"));
    EXPECT_EQ(RuntimeValidationLadder::rungs(ValidationArc::explicitTargeting).size(), 5);
    EXPECT_EQ(RuntimeValidationLadder::rungs(ValidationArc::macIndependent).size(), 9);
    for (const ValidationRung& rung : rungs) {
        EXPECT_EQ(RuntimeValidationLadder::rung(rung.id), rung);
        EXPECT_EQ(rung.subRuns.isEmpty(), rung.id != u"time-travel") << rung.id.toStdString();
    }
    const auto timeTravel = RuntimeValidationLadder::rung(u"time-travel");
    ASSERT_TRUE(timeTravel);
    EXPECT_EQ(timeTravel->decidingSubRunID, QStringLiteral("armed"));
    EXPECT_EQ(timeTravel->subRuns.size(), 2);
    EXPECT_EQ(RuntimeValidationLadder::rung(u"move-mac-to-host")->title, QStringLiteral("Move Mac \u2192 host"));
    EXPECT_FALSE(RuntimeValidationLadder::rung(u"Lid-Closed"));
    EXPECT_TRUE(RuntimeValidationLadder::rung(u"lid-closed"));

    EXPECT_EQ(badgeText(ValidationState::pending), QStringLiteral("Pending"));
    EXPECT_EQ(badgeText(ValidationState::skipped), QStringLiteral("SKIPPED"));
    EXPECT_EQ(shortLabel(ValidationProvenance::automatic), QStringLiteral("auto"));
    EXPECT_EQ(title(ValidationArc::macIndependent), QStringLiteral("Mac-independent"));
    EXPECT_EQ(explanation(ValidationArc::macIndependent), QStringLiteral("The phone survives the Mac's absence."));
}

TEST(ValidationLedger, StatesCountsAndTheDecidingSubRun)
{
    ValidationLedger ledger;
    EXPECT_EQ(ledger.summary(ValidationArc::explicitTargeting), QStringLiteral("Explicit targeting arc: 0/5 proven"));
    EXPECT_EQ(ledger.summary(ValidationArc::macIndependent), QStringLiteral("Mac-independent arc: 0/9 proven"));
    for (const ValidationRung& rung : RuntimeValidationLadder::rungs())
        EXPECT_EQ(ledger.state(rung), ValidationState::pending);

    const ValidationRung timeTravel = *RuntimeValidationLadder::rung(u"time-travel");
    ledger.setMark(mark(ValidationState::passed), QStringLiteral("time-travel"));
    ledger.setMark(mark(ValidationState::passed), QStringLiteral("time-travel"), QStringLiteral("disarmed"));
    EXPECT_EQ(ledger.state(timeTravel), ValidationState::pending);
    ledger.setMark(mark(ValidationState::passed), QStringLiteral("time-travel"), QStringLiteral("armed"));
    EXPECT_EQ(ledger.state(timeTravel), ValidationState::passed);
    EXPECT_TRUE(ledger.marks.contains(QStringLiteral("time-travel/armed")));
    EXPECT_EQ(ledger.provenCount(ValidationArc::macIndependent), std::make_pair(qint64(1), qint64(9)));

    ledger.setMark(mark(ValidationState::failed), QStringLiteral("no-such-rung"));
    EXPECT_EQ(ledger.provenCount(ValidationArc::macIndependent), std::make_pair(qint64(1), qint64(9)));

    ledger.setMark(std::nullopt, QStringLiteral("time-travel"), QStringLiteral("armed"));
    EXPECT_EQ(ledger.state(timeTravel), ValidationState::pending);
    EXPECT_EQ(ValidationLedger::key(QStringLiteral("r"), QString()), QStringLiteral("r/"));
}

TEST(ValidationLedger, RecordLaunch)
{
    const ExecutionSummary qualifying = cloudLaunch(QStringLiteral("box-1"), QStringLiteral("box-1"));
    ValidationLedger ledger;
    EXPECT_TRUE(ledger.recordLaunch(qualifying, kT));
    const auto recorded = ledger.mark(ValidationLedger::explicitLaunchRungID);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, ValidationMark(ValidationState::passed, kT, QStringLiteral("Ran on box-1."),
                                        ValidationProvenance::automatic));
    EXPECT_FALSE(ledger.recordLaunch(qualifying, kT)) << "the same launch twice";
    EXPECT_FALSE(ledger.recordLaunch(qualifying, kT.addingSeconds(-1))) << "an older launch";
    EXPECT_TRUE(ledger.recordLaunch(cloudLaunch(QStringLiteral("box-2"), QStringLiteral("box-2")), kT.addingSeconds(5)));
    EXPECT_EQ(ledger.mark(ValidationLedger::explicitLaunchRungID)->note, QStringLiteral("Ran on box-2."));

    ValidationLedger automaticFailure;
    automaticFailure.setMark(mark(ValidationState::failed, ValidationProvenance::automatic, kT.addingSeconds(100)),
                             ValidationLedger::explicitLaunchRungID);
    EXPECT_TRUE(automaticFailure.recordLaunch(qualifying, kT)) << "any automatic non-pass is replaced";

    ValidationLedger manual;
    manual.setMark(mark(ValidationState::failed), ValidationLedger::explicitLaunchRungID);
    EXPECT_FALSE(manual.recordLaunch(qualifying, kT.addingSeconds(100)));
    EXPECT_EQ(manual.mark(ValidationLedger::explicitLaunchRungID)->state, ValidationState::failed);

    ExecutionSummary automaticStated = qualifying;
    automaticStated.statedRuntime = RuntimePreference::automatic();
    const ExecutionSummary disqualified[] = {
        automaticStated,
        cloudLaunch(QStringLiteral("box-1"), QStringLiteral("box-1"), QString()),
        cloudLaunch(QString(), QString()),
        cloudLaunch(std::nullopt, std::nullopt),
        cloudLaunch(QStringLiteral("box-1"), QStringLiteral("box-2")),
    };
    for (const ExecutionSummary& summary : disqualified) {
        ValidationLedger empty;
        EXPECT_FALSE(empty.recordLaunch(summary, kT));
        EXPECT_TRUE(empty.marks.isEmpty());
    }
}

TEST(ValidationLedger, Coding)
{
    EXPECT_FALSE(ValidationMark(ValidationState::passed, kT, QString(), ValidationProvenance::manual).note);
    EXPECT_EQ(ValidationMark(ValidationState::passed, kT, QStringLiteral("  "), ValidationProvenance::manual).note,
              QStringLiteral("  "));

    const auto lenient = decodeJson<ValidationMark>(QByteArrayLiteral(R"({"state":"proven","provenance":"Automatic","note":""})"));
    EXPECT_EQ(lenient.state, ValidationState::pending);
    EXPECT_EQ(lenient.markedAt, Date::distantPast());
    EXPECT_EQ(lenient.provenance, ValidationProvenance::manual);
    EXPECT_EQ(lenient.note, QString()) << "a decoded empty note stays";

    ValidationLedger ledger;
    ledger.setMark(ValidationMark(ValidationState::skipped, Date::distantPast(), QStringLiteral("n"),
                                  ValidationProvenance::automatic),
                   QStringLiteral("time-travel"), QStringLiteral("armed"));
    ledger.setMark(mark(ValidationState::passed), QStringLiteral("unknown-rung"));
    const QByteArray json = encodeJson(ledger);
    EXPECT_TRUE(json.contains("\"markedAt\":\"0001-01-01T00:00:00.000Z\"")) << json.toStdString();
    EXPECT_EQ(decodeJson<ValidationLedger>(json), ledger);

    const char* bad[] = {R"({})", R"({"marks":{"a":{"state":3}}})", R"({"marks":{"a":{"note":1}}})",
                         R"({"marks":{"a":{"provenance":true}}})", R"({"marks":[]})"};
    for (const char* text : bad)
        EXPECT_THROW((void)decodeJson<ValidationLedger>(QByteArray(text)), DecodingError) << text;
    EXPECT_THROW((void)decodeJson<ValidationState>(QByteArrayLiteral(R"("proven")")), DecodingError);
    EXPECT_THROW((void)decodeJson<ValidationProvenance>(QByteArrayLiteral(R"("Automatic")")), DecodingError);
    EXPECT_EQ(decodeJson<ValidationArc>(QByteArrayLiteral(R"("macIndependent")")), ValidationArc::macIndependent);
}
