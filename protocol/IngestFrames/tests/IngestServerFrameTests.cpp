// What a holder writes to a worker, byte for byte, the fixed frame in place of one that
// cannot be written, and a worker runtime's reading with its defaults.

#include "protocol/IngestFrames/IngestServerFrame.h"

#include "IngestFrameSamples.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::tests {
namespace {

using F = IngestServerFrame;


// Turns a DecodingError into nullopt, so that one table column can hold both accepted frames and
// refusals. An exception of another type passes through and fails the test that called.
std::optional<IngestServerFrame> read(const QByteArray& bytes, QString* failure = nullptr)
{
    try {
        return decodeJson<IngestServerFrame>(bytes);
    } catch (const DecodingError& error) {
        // Written only on a refusal; after a successful read the caller's string is as it was.
        if (failure)
            *failure = error.description();
        return std::nullopt;
    }
}

TEST(IngestServerFrame, WritesEveryMemberSortedWithoutEscapingSlashes)
{
    const WorkerID w = sampleWorker();
    // The comparison is of whole texts, so member order and spacing count too. The env given as b,
    // a is expected as a, b, and members at their defaults are still written, such as "env":{} and
    // "handoffNote":false. Key bytes go out as base64: 01 02 becomes AQI=, and the single byte ff
    // becomes /w==, whose slash must also stay unescaped.
    const struct {
        IngestServerFrame frame;
        QByteArray bytes;
    } cases[] = {
        {{F::Registered{w, QStringLiteral("T"), 3}}, withW(R"({"sdkVersion":3,"sessionToken":"T","type":"registered","workerID":"@W@"})")},
        {{F::Error{QStringLiteral("sessionExpired"), QString()}}, R"({"code":"sessionExpired","message":"","type":"error"})"},
        {{F::Decision{sampleUuid(1), ApprovalDecision::Verdict::pauseWorker, sampleDate(), false}},
         R"({"biometricsSatisfied":false,"decidedAt":"2025-03-01T09:15:00.250Z",)"
         R"("requestID":"00000000-0000-4000-8000-000000000001","type":"decision","verdict":"pauseWorker"})"},
        {{F::SwapRuntime{w, QStringLiteral("codex"), {}, {}, QString(), false}},
         withW(R"({"brief":"","env":{},"handoffNote":false,"runtime":"codex","type":"swapRuntime","workerID":"@W@","workspaceFiles":{}})")},
        {{F::SwapRuntime{w, QStringLiteral("codex"), {{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}},
                         {{QStringLiteral("docs/a.md"), QStringLiteral("x")}}, QStringLiteral("go"), true}},
         withW(R"({"brief":"go","env":{"a":"1","b":"2"},"handoffNote":true,"runtime":"codex","type":"swapRuntime",)"
               R"("workerID":"@W@","workspaceFiles":{"docs/a.md":"x"}})")},
        {{F::PublishWorkspace{w, QStringLiteral("https://git.example.com/team/repo.git"), QStringLiteral("a/b"), QStringLiteral("m")}},
         withW(R"({"branch":"a/b","message":"m","remoteURL":"https://git.example.com/team/repo.git","type":"publishWorkspace",)"
               R"("workerID":"@W@"})")},
        {{F::AuthorityGrant{w, sampleUuid(3), QByteArray("\x01\x02"), QByteArray("\xff"), QByteArray("sig")}},
         withW(R"({"agreementKey":"AQI=","endorsement":"c2ln","signingKey":"/w==","tenure":"00000000-0000-4000-8000-000000000003",)"
               R"("type":"authorityGrant","workerID":"@W@"})")},
        {{F::Command{w, IngestCommandVerb::why}}, withW(R"({"command":"why","type":"command","workerID":"@W@"})")},
        {{F::Pong{}}, R"({"type":"pong"})"},
        {{F::Ack{4}}, R"({"accepted":4,"type":"ack"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IngestServerFrame::encode(c.frame), c.bytes);
        // The text form has to be the same bytes taken as UTF-8, not a second rendering with an
        // order of its own.
        EXPECT_EQ(IngestServerFrame::encodeText(c.frame), QString::fromUtf8(c.bytes));
    }
}

TEST(IngestServerFrame, AFrameThatCannotBeWrittenGivesTheFixedErrorFrame)
{
    // Here "type" comes before "code" and there is no "message", so this differs from what encode
    // gives for an ordinary Error frame, whose members are sorted and complete.
    const QByteArray fallback = R"({"type":"error","code":"encodeFailure"})";
    EXPECT_EQ(IngestServerFrame::encodeFailure(), fallback);
    // Checks the literal above by its length, as the line before only shows that the two agree.
    EXPECT_EQ(fallback.size(), 39);
    // A date made from a non-finite number has no wire form.
    const IngestServerFrame unwritable{
        F::Decision{sampleUuid(1), ApprovalDecision::Verdict::approve, Date::fromUnixSeconds(std::numeric_limits<double>::infinity()),
                    true}};
    // encode must not throw for this frame: the caller gets bytes to send in either case, and can
    // tell a failure only by comparing with encodeFailure.
    EXPECT_EQ(IngestServerFrame::encode(unwritable), fallback);
    EXPECT_EQ(IngestServerFrame::encodeText(unwritable), QString::fromLatin1(fallback));
    // A worker reads it as an error with an empty message.
    EXPECT_EQ(read(fallback), (IngestServerFrame{F::Error{QStringLiteral("encodeFailure"), QString()}}));
}

TEST(IngestServerFrame, ReadsWithTheDefaultsAndRefusesWhatTheTableRequires)
{
    const WorkerID w = sampleWorker();
    // Shared so that a refused row has one cause. The row with the verdict "maybe" carries this
    // valid date, which leaves the verdict as the only reason to refuse it.
    const QByteArray decidedAt = R"("decidedAt":"2025-03-01T09:15:00.250Z")";
    const struct {
        const char* label;
        QByteArray bytes;
        // Nullopt means the reading has to be refused. A decision without "biometricsSatisfied"
        // reads as false and a swap without its maps gets empty ones, but a publish without its
        // message is refused. Values are not converted to fit: version 3.5 is not cut to 3, and
        // the number 1 in env does not become the text "1".
        std::optional<IngestServerFrame> expected;
    } cases[] = {
        {"decision without biometrics", R"({"type":"decision","requestID":"00000000-0000-4000-8000-000000000001","verdict":"approve",)"
                                        + decidedAt + "}",
         IngestServerFrame{F::Decision{sampleUuid(1), ApprovalDecision::Verdict::approve, sampleDate(), false}}},
        {"decision without its date", R"({"type":"decision","requestID":"00000000-0000-4000-8000-000000000001","verdict":"approve"})",
         std::nullopt},
        {"verdict outside its words",
         R"({"type":"decision","requestID":"00000000-0000-4000-8000-000000000001","verdict":"maybe",)" + decidedAt + "}", std::nullopt},
        {"swap with only its runtime", withW(R"({"type":"swapRuntime","workerID":"@W@","runtime":"codex"})"),
         IngestServerFrame{F::SwapRuntime{w, QStringLiteral("codex"), {}, {}, QString(), false}}},
        {"swap with a map of numbers", withW(R"({"type":"swapRuntime","workerID":"@W@","runtime":"codex","env":{"A":1}})"), std::nullopt},
        {"command restart", withW(R"({"type":"command","workerID":"@W@","command":"restart"})"), std::nullopt},
        {"command why", withW(R"({"type":"command","workerID":"@W@","command":"why"})"), IngestServerFrame{F::Command{w, IngestCommandVerb::why}}},
        {"publish without message", withW(R"({"type":"publishWorkspace","workerID":"@W@","remoteURL":"u","branch":"b"})"), std::nullopt},
        {"error without message", R"({"type":"error","code":"x"})", IngestServerFrame{F::Error{QStringLiteral("x"), QString()}}},
        {"grant with bytes that are not base64",
         withW(R"({"type":"authorityGrant","workerID":"@W@","tenure":"@W@","agreementKey":"@@","signingKey":"AA==","endorsement":"AA=="})"),
         std::nullopt},
        {"registered with a fractional version", withW(R"({"type":"registered","workerID":"@W@","sessionToken":"T","sdkVersion":3.5})"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read(c.bytes), c.expected);
    }
    QString failure;
    // Ping is a variant of the client frames only, so the server side must refuse it, and the
    // error has to name the type it met.
    EXPECT_EQ(read(R"({"type":"ping"})", &failure), std::nullopt);
    EXPECT_EQ(failure, u"unknown server frame type ping");
}

TEST(IngestServerFrame, EveryVariantReadsBackAsWritten)
{
    for (const IngestServerFrame& frame : everyServerFrame()) {
        const QByteArray bytes = IngestServerFrame::encode(frame);
        SCOPED_TRACE(bytes.toStdString());
        // encode answers an unwritable value with the fixed frame, so this check names that cause
        // before the comparison below fails for a less obvious reason. Neither check stops the
        // loop, so the remaining frames are still tried.
        EXPECT_NE(bytes, IngestServerFrame::encodeFailure());
        EXPECT_EQ(read(bytes), frame);
    }
}

TEST(IngestCommandVerb, IsThePhoneCommandsOwnCaseName)
{
    const WorkerID w = sampleWorker();
    // The expected word is spelled out in each row, so renaming a case in both enumerations at
    // once still fails, as it would change what goes over the wire.
    const struct {
        WorkerCommand command;
        IngestCommandVerb verb;
        const char* word;
    } cases[] = {
        {WorkerCommand::status(w), IngestCommandVerb::status, "status"},
        {WorkerCommand::pause(w), IngestCommandVerb::pause, "pause"},
        {WorkerCommand::resume(w), IngestCommandVerb::resume, "resume"},
        {WorkerCommand::retry(w), IngestCommandVerb::retry, "retry"},
        {WorkerCommand::stop(w), IngestCommandVerb::stop, "stop"},
        {WorkerCommand::summarize(w), IngestCommandVerb::summarize, "summarize"},
        {WorkerCommand::why(w), IngestCommandVerb::why, "why"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ingestCommandVerb(c.command), c.verb);
        EXPECT_EQ(rawValue(c.verb), QString::fromLatin1(c.word));
        // Ties the words of the two enumerations together: a command kind and its verb may not
        // drift apart in spelling.
        EXPECT_EQ(rawValue(c.command.kind), rawValue(c.verb));
    }
}

} // namespace
} // namespace quillmar::tests
