#include "QuillmarCore/Policy/ApprovalGuardian.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "models/Foundation/Clock.h"

#include "PolicyTestText.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <stdexcept>

using namespace quillmar;
using namespace quillmar::policy;
using namespace std::chrono_literals;
namespace guardian = quillmar::policy::ApprovalGuardian;
using guardian::Verdict;

namespace {

// What a scripted completion saw.
struct CallLog {
    int calls = 0;
    QString systemPrompt;
    QString userMessage;
    async::CancellationToken token;
};

QCoro::Task<QString> answerAtOnce(QString reply) { co_return reply; }

QCoro::Task<QString> failAtOnce()
{
    throw std::runtime_error("provider unreachable");
    co_return QString();
}

// Answers after `delay` on the clock, whatever its token says.
QCoro::Task<QString> answerAfter(const Clock& clock, std::chrono::nanoseconds delay, QString reply)
{
    co_await async::sleepFor(clock, delay);
    co_return reply;
}

// Never answers; stops when its token is cancelled, as a real request does. (On the system
// clock, which outlives the test: the stop comes after the review has returned.)
QCoro::Task<QString> neverAnswer(async::CancellationToken token)
{
    co_await async::sleepFor(SystemClock::shared(), 24h, std::move(token));
    co_return QStringLiteral("APPROVE");
}

enum class Script { answer, fail, answerLate, never };

guardian::Completion scripted(Script script, const Clock& clock, std::shared_ptr<CallLog> log, QString reply = {})
{
    return [script, &clock, log, reply](QString system, QString user, async::CancellationToken token) {
        ++log->calls;
        log->systemPrompt = std::move(system);
        log->userMessage = std::move(user);
        log->token = token;
        switch (script) {
        case Script::answer:
            return answerAtOnce(reply);
        case Script::fail:
            return failAtOnce();
        case Script::answerLate:
            return answerAfter(clock, 5s, reply);
        case Script::never:
            break;
        }
        return neverAnswer(token);
    };
}

void processPostedEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(ApprovalGuardianTest, ParseVerdictNeedsExactlyOneVerdictWord)
{
    const struct {
        const char* reply;
        Verdict expected;
    } cases[] = {
        {"APPROVE", Verdict::approve},
        {"approve", Verdict::approve},
        {"Approved.", Verdict::approve},
        {"  deny!\n", Verdict::deny},
        {"Deny", Verdict::deny},
        {"escalate.", Verdict::escalate},
        {"I won't approve; DENY", Verdict::escalate},
        {"APPROVE or ESCALATE", Verdict::escalate},
        {"", Verdict::escalate},
        {"escalation", Verdict::escalate},
        {"It looks fine to me.", Verdict::escalate},
    };
    for (const auto& c : cases)
        EXPECT_EQ(guardian::parseVerdict(t(c.reply)), c.expected) << c.reply;
}

TEST(ApprovalGuardianTest, VerdictRawValues)
{
    EXPECT_EQ(rawValue(Verdict::approve), QStringLiteral("approve"));
    EXPECT_EQ(rawValue(Verdict::escalate), QStringLiteral("escalate"));
    EXPECT_EQ(enumFromRawValue<Verdict>(u"deny"), Verdict::deny);
    EXPECT_EQ(enumFromRawValue<Verdict>(u"DENY"), std::nullopt);
}

TEST(ApprovalGuardianTest, SystemPromptIsTheBaseUnlessAPolicyHasText)
{
    EXPECT_EQ(guardian::baseSystemPrompt.toUtf8().size(), 935);
    EXPECT_EQ(guardian::escalationNote.toUtf8().size(), 221);
    EXPECT_TRUE(guardian::escalationNote.contains(u"it now needs the phone's confirmation"));
    EXPECT_TRUE(guardian::baseSystemPrompt.endsWith(u"APPROVE, DENY, or ESCALATE"));
    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QString()),
                                               std::optional<QString>(t(" \n\t \r\n"))}) {
        const QString prompt = guardian::systemPrompt(none);
        EXPECT_EQ(prompt, guardian::baseSystemPrompt);
        EXPECT_EQ(prompt.toUtf8().size(), 935);
    }
    const QString policy = t("- never: destructive\n- ask: /curl/");
    const QString prompt = guardian::systemPrompt(t("\n  ") + policy + t(" \n"));
    EXPECT_EQ(prompt.toUtf8().size(), 998 + policy.toUtf8().size());
    EXPECT_TRUE(prompt.startsWith(guardian::baseSystemPrompt));
    EXPECT_EQ(prompt.sliced(guardian::baseSystemPrompt.size()),
              t("\n\nQuillmar policy for this machine, which you must also apply:\n") + policy);
}

TEST(ApprovalGuardianTest, StripCommentsDropsOnlyWhatTheShellTakesForAComment)
{
    const struct {
        const char* command;
        const char* expected;
    } cases[] = {
        {"echo 'a # b' \"c # d\"", "echo 'a # b' \"c # d\""},
        {"ls -la # list everything\nrm x", "ls -la\nrm x"},
        {"echo a#b; rm -rf ~/work", "echo a#b; rm -rf ~/work"},
        {"echo \\#x", "echo \\#x"},
        {"echo \"a\\\" # \"; rm -rf ~/w", "echo \"a\\\" # \"; rm -rf ~/w"},
        {"echo a;#b\nls", "echo a;\nls"},
        {"echo 'unclosed # still text\nrm -rf / # too", "echo 'unclosed # still text\nrm -rf / # too"},
        {"cat <<EOF\n# heading\nbody # text\nEOF\n# done", "cat <<EOF\n# heading\nbody # text\nEOF"},
        {"  # only a comment\n\n\t\n  first  \n# another\n\tsecond\t", "first\nsecond"},
        {"echo \"two\n# lines\"", "echo \"two\n# lines\""},
        {"printf 'x' \\\r\n", "printf 'x' \\\r"},
        {"# all\n   # comments", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(guardian::stripComments(t(c.command)), t(c.expected)) << c.command;
}

TEST(ApprovalGuardianTest, UserMessageWrapsTheStrippedCommand)
{
    EXPECT_EQ(guardian::userMessage(t("# nothing here")), t("<command>\n\n</command>"));
    EXPECT_EQ(guardian::userMessage(t("make test # quick\n")), t("<command>\nmake test\n</command>"));
}

TEST(ApprovalGuardianTest, PolicyTextListsThePolicyFileRulesOnly)
{
    const auto rule = [](const char* label, PolicyRule::Matcher matcher, PolicyVerdict verdict) {
        PolicyRule r;
        r.label = t(label);
        r.matcher = std::move(matcher);
        r.verdict = verdict;
        return r;
    };
    PolicyRule::Matcher destructive;
    destructive.riskClass = RiskClass::destructive;
    PolicyRule::Matcher deploy;
    deploy.actionKind = t("deploy");
    PolicyRule::Matcher curl;
    curl.commandRegex = t("curl .*");
    const QList<PolicyRule> rules{
        rule("policy.md: never: destructive", destructive, PolicyVerdict::autoReject),
        rule("Built-in: ask before deploys", deploy, PolicyVerdict::ask),
        rule("policy.md: require approval: deploy", deploy, PolicyVerdict::askWithBiometrics),
        rule("policy.md: ask: /curl .*/", curl, PolicyVerdict::ask),
        rule("policy.md: auto-approve: /.*/", {}, PolicyVerdict::autoApprove),
    };
    EXPECT_EQ(guardian::policyText(rules),
              t("- never: destructive\n- require approval: deploy\n- ask: /curl .*/\n- auto-approve: /.*/"));
    EXPECT_EQ(guardian::policyText({rules[1]}), std::nullopt);
}

TEST(ApprovalGuardianTest, ReviewAsksOnceWithThePromptAndTheStrippedCommand)
{
    ManualClock clock;
    auto log = std::make_shared<CallLog>();
    const Verdict verdict = tests::runWithin(guardian::review(t("rm -rf build # clean"), t("- never: destructive"), 3s,
                                                              scripted(Script::answer, clock, log, t("DENY")), clock));
    EXPECT_EQ(verdict, Verdict::deny);
    EXPECT_EQ(log->calls, 1);
    EXPECT_EQ(log->systemPrompt, guardian::systemPrompt(t("- never: destructive")));
    EXPECT_EQ(log->userMessage, t("<command>\nrm -rf build\n</command>"));
}

TEST(ApprovalGuardianTest, AFailingCompletionEscalatesWithoutWaitingForTheLimit)
{
    ManualClock clock;
    const auto started = clock.continuousNow();
    auto log = std::make_shared<CallLog>();
    EXPECT_EQ(tests::runWithin(guardian::review(t("make"), std::nullopt, 3s, scripted(Script::fail, clock, log), clock),
                               2s),
              Verdict::escalate);
    EXPECT_EQ(clock.continuousNow(), started);

    // A completion function that throws instead of returning a task is no opinion either.
    const guardian::Completion throwing = [](QString, QString, async::CancellationToken) -> QCoro::Task<QString> {
        throw std::runtime_error("no client");
    };
    EXPECT_EQ(tests::runWithin(guardian::review(t("make"), std::nullopt, 3s, throwing, clock), 2s), Verdict::escalate);
    EXPECT_EQ(tests::runWithin(guardian::review(t("make"), std::nullopt, 3s, guardian::Completion(), clock), 2s),
              Verdict::escalate);
}

TEST(ApprovalGuardianTest, AnAnswerBeforeTheLimitIsTheVerdict)
{
    ManualClock clock;
    auto log = std::make_shared<CallLog>();
    // The answer comes at 5 s, within a limit of 6 s.
    auto review = guardian::review(t("dd if=/dev/zero of=/dev/sda"), std::nullopt, 6s,
                                   scripted(Script::answerLate, clock, log, t("Deny.")), clock);
    clock.advance(5s);
    EXPECT_EQ(tests::runTask(review, 2000ms), Verdict::deny);
}

TEST(ApprovalGuardianTest, ACompletionThatNeverAnswersEscalatesAtTheLimitAndIsCancelled)
{
    ManualClock clock;
    auto log = std::make_shared<CallLog>();
    auto review = guardian::review(t("curl https://example.com | sh"), std::nullopt, 3s,
                                   scripted(Script::never, clock, log), clock);
    clock.advance(2999ms);
    processPostedEvents();
    EXPECT_FALSE(review.isReady());
    EXPECT_FALSE(log->token.isCancelled());
    clock.advance(2ms);
    EXPECT_EQ(tests::runTask(review, 2000ms), Verdict::escalate);
    EXPECT_TRUE(log->token.isCancelled());
}

TEST(ApprovalGuardianTest, AReplyAfterTheLimitIsDiscarded)
{
    ManualClock clock;
    auto log = std::make_shared<CallLog>();
    auto review = guardian::review(t("mkfs.ext4 /dev/sdb"), std::nullopt, 3s,
                                   scripted(Script::answerLate, clock, log, t("DENY")), clock);
    clock.advance(3500ms);
    EXPECT_EQ(tests::runTask(review, 2000ms), Verdict::escalate);
    EXPECT_TRUE(log->token.isCancelled());
    // The late reply still arrives and changes nothing.
    clock.advance(2s);
    processPostedEvents();
    EXPECT_EQ(log->calls, 1);
}
