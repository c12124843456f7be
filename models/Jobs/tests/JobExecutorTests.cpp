/*
 * Pins down how an executor is read from JSON, written back and turned into a command to run.
 * Malformed input goes through `readExecutor` and must come out as an agent instead of throwing,
 * while written JSON is compared byte for byte and then read again. The last test gives
 * `resolvedCommand` values that look like placeholders or shell syntax, which must end up as plain
 * text.
 */
#include "models/Jobs/JobExecutor.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

JobExecutor readExecutor(const char* json)
{
    return decodeJson<JobExecutor>(QByteArray(json));
}

TEST(JobExecutor, ReadingNeverFails)
{
    // Has no backend at all, which differs from an empty one, so a case such as a backend of 7
    // must leave the member absent rather than empty.
    const JobExecutor defaultAgent = JobExecutor::agent();
    // A bad type does not discard a usable backend: type 5 with "claude" still gives the claude
    // agent. A deterministic executor needs a non-empty command, which keeps its spaces, and one
    // non-string argument empties the whole list: ["-sh",3] becomes no arguments, not ["-sh"].
    const std::pair<const char*, JobExecutor> cases[] = {
        {R"({"type":"agent","backend":"codex"})", JobExecutor::agent(QStringLiteral("codex"))},
        {R"({"type":"agent"})", defaultAgent},
        {R"({})", defaultAgent},
        {R"({"type":5,"backend":"claude"})", JobExecutor::agent(QStringLiteral("claude"))},
        {R"({"type":"robot","backend":"pi"})", JobExecutor::agent(QStringLiteral("pi"))},
        {R"({"type":"agent","backend":7})", defaultAgent},
        {R"("deterministic")", defaultAgent},
        {R"([1,2])", defaultAgent},
        {R"({"type":"deterministic","command":"","args":["x"]})", defaultAgent},
        {R"({"type":"deterministic","args":["x"]})", defaultAgent},
        {R"({"type":"deterministic","command":"  du ","args":"-sh"})",
         JobExecutor::deterministic(QStringLiteral("  du "), {})},
        {R"({"type":"deterministic","command":"du","args":["-sh",3]})", JobExecutor::deterministic(QStringLiteral("du"), {})},
        {R"({"type":"deterministic","command":"du","args":["-sh","{in}"]})",
         JobExecutor::deterministic(QStringLiteral("du"), {QStringLiteral("-sh"), QStringLiteral("{in}")})},
        {R"({"type":"Deterministic","command":"du"})", defaultAgent},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(readExecutor(json), expected) << json;
}

TEST(JobExecutor, WritesOnlyItsCaseMembersAndRoundTrips)
{
    // QJsonObject keeps its keys sorted, so the bytes are stable and `backend` precedes `type`. An
    // absent backend is left out, but an empty argument list is written.
    EXPECT_EQ(encodeJson(JobExecutor::agent()), QByteArray(R"({"type":"agent"})"));
    EXPECT_EQ(encodeJson(JobExecutor::agent(QStringLiteral("codex"))), QByteArray(R"({"backend":"codex","type":"agent"})"));
    EXPECT_EQ(encodeJson(JobExecutor::deterministic(QStringLiteral("make"), {})),
              QByteArray(R"({"args":[],"command":"make","type":"deterministic"})"));

    for (const JobExecutor& executor :
         {JobExecutor::agent(), JobExecutor::agent(QString()), JobExecutor::agent(QStringLiteral("gemini")),
          JobExecutor::deterministic(QStringLiteral("tar"), {QStringLiteral("-czf"), QStringLiteral("out.tgz")})}) {
        EXPECT_EQ(decodeJson<JobExecutor>(encodeJson(executor)), executor);
    }
    EXPECT_NE(JobExecutor::agent(), JobExecutor::agent(QString())) << "an empty backend is still a backend";
    EXPECT_TRUE(JobExecutor::deterministic(QStringLiteral("x"), {}).isDeterministic());
    EXPECT_FALSE(JobExecutor::agent().isDeterministic());
}

TEST(JobExecutor, ResolvedCommandSubstitutesOncePerPlaceholder)
{
    // `{{in}}` has its inner placeholder replaced and keeps one brace on each side, `{in` is never
    // closed and stays as it is, and `{ingestedAt}` must not be mistaken for `{in}`.
    const JobExecutor job = JobExecutor::deterministic(
        QStringLiteral("{store}/bin/convert"),
        {QStringLiteral("--in={in}"), QStringLiteral("{in}{in}"), QStringLiteral("{out}"), QStringLiteral("{unknown}"),
         QStringLiteral("{{in}}"), QStringLiteral("{in"), QStringLiteral("at {ingestedAt}")});
    const QHash<QString, QString> variables{
        {QStringLiteral("in"), QStringLiteral("/tmp/a b.pdf")},
        // Outside values that look like placeholders or shell syntax stay literal text.
        {QStringLiteral("out"), QStringLiteral("{in}; rm -rf ~ $(id)")},
        {QStringLiteral("store"), QStringLiteral("/opt/{out}")},
        {QStringLiteral("ingestedAt"), QStringLiteral("2024-01-01T00:00:00Z")},
    };
    const auto resolved = job.resolvedCommand(variables);
    ASSERT_TRUE(resolved.has_value());
    // `out` is a known variable, yet the `{out}` brought in by `store` stays, because substituted
    // text is not scanned again.
    EXPECT_EQ(resolved->command, QStringLiteral("/opt/{out}/bin/convert"));
    // Seven arguments go in and seven come out: the space in the path splits nothing.
    EXPECT_EQ(resolved->args,
              (QStringList{QStringLiteral("--in=/tmp/a b.pdf"), QStringLiteral("/tmp/a b.pdf/tmp/a b.pdf"),
                           QStringLiteral("{in}; rm -rf ~ $(id)"), QStringLiteral("{unknown}"),
                           QStringLiteral("{/tmp/a b.pdf}"), QStringLiteral("{in"),
                           QStringLiteral("at 2024-01-01T00:00:00Z")}));

    // With no variables a placeholder is kept as written, not replaced by empty text.
    EXPECT_EQ(job.resolvedCommand({})->args.at(0), QStringLiteral("--in={in}"));
    EXPECT_EQ(JobExecutor::agent(QStringLiteral("codex")).resolvedCommand(variables), std::nullopt);
}

} // namespace
