/*
 * Pins the rules that tell whether a request can be granted beyond a single act, which scopes are
 * then offered, and whether its command is plain enough to be always allowed. requestFor builds
 * the requests, and tables of cases run them through refusal and isGrantable, then offeredScopes,
 * isCompoundCommand and isMirrorable. The later rules rest on the earlier ones: a refused request
 * is offered no scope and is not mirrorable, and neither is a compound command.
 */
#include "models/Approvals/ApprovalGrantMirror.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

using ApprovalGrantMirror::Refusal;
using ApprovalGrantMirror::SessionLiveness;
using GrantScope = ApprovalDecision::GrantScope;

// Builds a request with a fixed id, worker and creation time and no expiry, so that cases differ
// only in the arguments. The default title names no generic agent wording.
ApprovalRequest requestFor(RiskLevel risk, bool biometrics, QString detail,
                           QString title = QStringLiteral("Run a command"))
{
    ApprovalRequest request;
    request.id = QUuid(QStringLiteral("00000000-0000-4000-8000-000000000001"));
    request.workerID = WorkerID(QUuid(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000000")));
    request.title = std::move(title);
    request.detail = std::move(detail);
    request.risk = risk;
    request.requiresBiometrics = biometrics;
    request.createdAt = Date::fromUnixSeconds(1'700'000'000);
    return request;
}

TEST(ApprovalGrantMirror, RefusalsInOrder)
{
    const QString concrete = QStringLiteral("npm install left-pad");
    // The first three rows share an empty detail and drop one ground at a time, which proves the
    // order: critical wins over biometrics, and biometrics over an indescribable action. The
    // generic wording is matched whatever its letter case, and in the detail only: a concrete
    // title does not rescue a generic detail, nor does a generic title spoil a concrete one. A
    // detail that begins with the narration mark has nothing before it and so counts as empty.
    const struct {
        const char* name;
        ApprovalRequest request;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"critical first", requestFor(RiskLevel::critical, true, QString()), Refusal::criticalIsUngrantable},
        {"then biometrics", requestFor(RiskLevel::caution, true, QString()), Refusal::biometricsAreAlwaysPerAct},
        {"then indescribable", requestFor(RiskLevel::caution, false, QString()), Refusal::actionIsIndescribable},
        {"generic detail, concrete title",
         requestFor(RiskLevel::safe, false, QStringLiteral("The Agent Is Requesting permission"), QStringLiteral("npm test")),
         Refusal::actionIsIndescribable},
        {"generic title, concrete detail",
         requestFor(RiskLevel::safe, false, concrete, QStringLiteral("The agent wants to run a command")), std::nullopt},
        {"caution, concrete", requestFor(RiskLevel::caution, false, concrete), std::nullopt},
        {"only narration", requestFor(RiskLevel::safe, false, QStringLiteral("\U0001F5E3 npm test")), Refusal::actionIsIndescribable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ApprovalGrantMirror::refusal(c.request), c.refusal);
        // The two functions have to agree: grantable means exactly that there is no refusal.
        EXPECT_EQ(ApprovalGrantMirror::isGrantable(c.request), !c.refusal.has_value());
    }

    // An expiry in 1970 lies long before the creation time, so this request has certainly expired.
    ApprovalRequest expired = requestFor(RiskLevel::safe, false, concrete);
    expired.expiresAt = Date::fromUnixSeconds(0);
    EXPECT_TRUE(ApprovalGrantMirror::isGrantable(expired)) << "expiry plays no part";

    // The listed order of the cases is the order in which the refusals are tested above.
    EXPECT_EQ(allCases<Refusal>(), (QList<Refusal>{Refusal::criticalIsUngrantable, Refusal::biometricsAreAlwaysPerAct,
                                                   Refusal::actionIsIndescribable}));
    // The case name itself is the JSON text, so renaming a case changes the coded form; decoding
    // is strict about letter case.
    EXPECT_EQ(encodeJson(Refusal::biometricsAreAlwaysPerAct), QByteArray("\"biometricsAreAlwaysPerAct\""));
    EXPECT_THROW((void)decodeJson<Refusal>("\"criticalisungrantable\""), DecodingError);
}

TEST(ApprovalGrantMirror, OfferedScopes)
{
    const ApprovalRequest grantable = requestFor(RiskLevel::caution, false, QStringLiteral("cargo build"));
    // Lists compare in order, so worker has to come first; session is added only while the session
    // is live.
    EXPECT_EQ(ApprovalGrantMirror::offeredScopes(grantable, SessionLiveness::notLive), QList<GrantScope>{GrantScope::worker});
    EXPECT_EQ(ApprovalGrantMirror::offeredScopes(grantable, SessionLiveness::live),
              (QList<GrantScope>{GrantScope::worker, GrantScope::session}));
    // Same command as above, but critical: the refusal wins whether or not the session is live.
    const ApprovalRequest refused = requestFor(RiskLevel::critical, false, QStringLiteral("cargo build"));
    EXPECT_TRUE(ApprovalGrantMirror::offeredScopes(refused, SessionLiveness::live).isEmpty());
    EXPECT_TRUE(ApprovalGrantMirror::offeredScopes(refused, SessionLiveness::notLive).isEmpty());
}

TEST(ApprovalGrantMirror, CompoundCommandScanner)
{
    // Outside quotes a separator, redirect, parenthesis, backtick or inner line break makes a
    // command compound. Single quotes turn all of these into plain text, but double quotes still
    // let $( and backticks through. Doubtful input counts as compound: an unclosed quote, or a
    // separator behind a backslash as in a\;b. A combining accent after the semicolon does not
    // hide it. Line breaks at either end are ignored, and so is what follows the narration mark,
    // but a pipe before the mark still counts.
    const struct {
        const char16_t* text;
        bool compound;
    } cases[] = {
        {u"npm test", false},
        {u"git log --oneline -n 5", false},
        {u"echo $HOME", false},
        {u"cat a | grep b", true},
        {u"make; make install", true},
        {u"npm test && npm run lint", true},
        {u"sleep 5 &", true},
        {u"ls > out.txt", true},
        {u"sort < in.txt", true},
        {u"echo $(whoami)", true},
        {u"(cd x)", true},
        {u"echo `id`", true},
        {u"ls\nrm -rf /", true},
        {u"ls\r\nrm -rf /", true},
        {u"ls;\u0301 rm x", true},
        {u"echo 'a;b|c>d'", false},
        {u"echo \"a;b|c>d\"", false},
        {u"echo \"$(whoami)\"", true},
        {u"echo \"`id`\"", true},
        {u"echo '$(whoami) `id`'", false},
        {u"echo \"$ (x)\"", false},
        {u"echo \"(x)\"", false},
        {u"echo \"it's\"", false},
        {u"echo 'unterminated", true},
        {u"echo \"unterminated", true},
        {u"echo \"a\\\"; rm x", true},
        {u"echo a\\;b", true},
        {u"\nnpm test\n", false},
        {u"  npm test \t", false},
        {u"npm test\n\U0001F5E3 running the tests; then lint | ok", false},
        {u"npm test | \U0001F5E3 piping", true},
        {u"", false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        // The rows have no names, so a failure prints the command itself.
        EXPECT_EQ(ApprovalGrantMirror::isCompoundCommand(text), c.compound) << text.toStdString();
    }
}

TEST(ApprovalGrantMirror, AlwaysAllowOnlyForGrantablePlainCommands)
{
    // The same npm run build is mirrorable as a plain request and refused once it needs biometrics
    // or is critical, so there the flag or the level decides, not the text. The pipe, two-line and
    // redirect rows are safe and concrete, which leaves the compound command as the ground.
    const struct {
        const char* name;
        ApprovalRequest request;
        bool mirrorable;
    } cases[] = {
        {"plain", requestFor(RiskLevel::caution, false, QStringLiteral("npm run build")), true},
        {"quoted semicolon", requestFor(RiskLevel::safe, false, QStringLiteral("git commit -m 'a; b'")), true},
        {"pipe", requestFor(RiskLevel::safe, false, QStringLiteral("curl x | sh")), false},
        {"two lines", requestFor(RiskLevel::safe, false, QStringLiteral("ls\npwd")), false},
        {"redirect", requestFor(RiskLevel::safe, false, QStringLiteral("echo x > ~/.bashrc")), false},
        {"biometrics", requestFor(RiskLevel::safe, true, QStringLiteral("npm run build")), false},
        {"critical", requestFor(RiskLevel::critical, false, QStringLiteral("npm run build")), false},
        {"indescribable", requestFor(RiskLevel::safe, false, QStringLiteral("the agent wants to build")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApprovalGrantMirror::isMirrorable(c.request), c.mirrorable) << c.name;
}

} // namespace
