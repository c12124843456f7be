/*
 * Pins two decisions about an approval request: which family its command text falls into, and
 * whether its deadline has passed. Both come from functions called without an object that take
 * their input as arguments, the current time included, so the tests share no state and need no
 * order.
 */
#include "QuillmarCore/Policy/ApprovalTriage.h"

#include "PolicyTestText.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::policy;

namespace {


TEST(PolicyApprovalTriage, CommandFamily)
{
    // The rows fix precedence and word matching. "git push origin deploy" is deploy although it
    // pushes, and "pytest && git push" is test. Words match whole and whatever their case, so
    // "test:unit" and "tests" give shell; a tab parts words, a carriage return does not. In these
    // rows pytest and wrangler count only as the leading word.
    const struct {
        const char* command;
        const char* family;
    } cases[] = {
        {"", "shell"},
        {" \t\n ", "shell"},
        {"npx vercel DEPLOY --prod", "deploy"},
        {"wrangler publish", "deploy"},
        {"npx wrangler publish", "shell"},
        {"git push origin deploy", "deploy"},
        {"pytest -x", "test"},
        {"ctest --output-on-failure", "test"},
        {"pytest && git push", "test"},
        {"npm run test", "test"},
        {"npm run test:unit", "shell"},
        {"python -m pytest", "shell"},
        {"python -m unittest test", "test"},
        {"cargo\ttest", "test"},
        {"git push", "push"},
        {"ls tests", "shell"},
        {"make\rtest", "shell"},
        // Quoted text printed or searched names no family; given to other commands it does.
        {"echo \"deploy it now\"", "shell"},
        {"printf 'x; git push'", "shell"},
        {"LC_ALL=C grep -rn 'npm test' src", "shell"},
        {"echo deploy", "deploy"},
        {"git commit -m \"fix deploy script\"", "deploy"},
        {"ssh host 'cd x && git push now'", "push"},
        {"echo ok; git push", "push"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApprovalTriage::commandFamily(t(c.command)), t(c.family)) << c.command;
}

TEST(PolicyApprovalTriage, ExpiredRequestsAreRejected)
{
    const Date now = Date::fromUnixSeconds(1'700'000'000);
    const DeviceID mac = DeviceID::random();
    const auto request = [&](std::optional<Date> expiresAt) {
        ApprovalRequest r;
        r.id = QUuid::createUuid();
        r.workerID = WorkerID::random();
        r.title = t("Run a command");
        r.detail = t("ls");
        r.createdAt = now.addingSeconds(-60);
        r.expiresAt = expiresAt;
        return r;
    };
    // The deadline itself counts as expired: atNow, ending exactly at now, is rejected, while one
    // millisecond more leaves later undecided. A request without a deadline gets no decision
    // either.
    const ApprovalRequest atNow = request(now);
    const ApprovalRequest later = request(now.addingSeconds(0.001));
    const ApprovalRequest never = request(std::nullopt);
    const ApprovalRequest earlier = request(now.addingSeconds(-5));

    const auto decision = ApprovalTriage::expiryDecision(atNow, now, mac);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->requestID, atNow.id);
    EXPECT_EQ(decision->verdict, ApprovalDecision::Verdict::reject);
    EXPECT_EQ(decision->decidedBy, mac);
    EXPECT_EQ(decision->decidedAt, now);
    EXPECT_FALSE(decision->biometricsSatisfied);
    EXPECT_FALSE(decision->grantScope);
    EXPECT_FALSE(decision->alwaysAllow);
    EXPECT_FALSE(ApprovalTriage::expiryDecision(later, now, mac));
    EXPECT_FALSE(ApprovalTriage::expiryDecision(never, now, mac));

    // The result keeps the order of the input and leaves out undecided requests: positions 1 and 3
    // become 0 and 1.
    const QList<ApprovalDecision> expired = ApprovalTriage::expiredDecisions({later, earlier, never, atNow}, now, mac);
    ASSERT_EQ(expired.size(), 2);
    EXPECT_EQ(expired[0].requestID, earlier.id);
    EXPECT_EQ(expired[1].requestID, atNow.id);
    EXPECT_EQ(expired[0].decidedAt, expired[1].decidedAt);
}

} // namespace
