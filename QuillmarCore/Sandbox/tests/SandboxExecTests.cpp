/*
 * Feeds SandboxExec hand-written event-stream text and checks each stage of reading a remote run.
 * `events` splits the text into typed events, `outcome` folds them into output, exit code and
 * failure, and `failureSentence` words the result for the user. Output chunks travel as Base64,
 * while exit and error data travel as JSON. Exit codes, the underlying integer reader and
 * workspace paths have tables of their own. The tests share no state, so they can run in any
 * order.
 */
#include "QuillmarCore/Sandbox/SandboxExec.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace quillmar::sandboxrules;
using ExecEvent = SandboxExec::Event;
using ExecOutcome = SandboxExec::Outcome;

namespace {

QString execStream(const char* text)
{
    return QString::fromUtf8(text);
}

QByteArray execBytes(const char* text)
{
    return QByteArray(text);
}

} // namespace

TEST(SandboxExec, ReadsTheStreamIntoEvents)
{
    struct Case {
        const char* name;
        const char* stream;
        std::vector<ExecEvent> events;
    };
    // Rows with an empty list pin down input that is dropped silently instead of becoming an error
    // event. The format joins data lines with a line feed, so the split Base64 row yields
    // "aGVs\nbG8K", which must not decode. Only one space after the colon belongs to the syntax:
    // "event:  exit" names the event " exit" and matches nothing. With a lone CR the whole text
    // stays one line, so no exit is seen.
    const Case cases[] = {
        {"a full run, CR LF lines, comments and other fields skipped",
         ": keep-alive\r\nid: 1\r\nevent: stdout\r\ndata: aGVsbG8K\r\n\r\nevent: stderr\r\ndata:d2Fybgo=\r\n\r\n"
         "retry: 10\r\nevent: exit\r\ndata: {\"exit_code\":0}\r\n\r\n",
         {ExecEvent::standardOutput(execBytes("hello\n")), ExecEvent::standardError(execBytes("warn\n")), ExecEvent::exited(0)}},
        {"a last event without a blank line still counts", "event: exit\ndata: {\"exit_code\":4}",
         {ExecEvent::exited(4)}},
        {"data before any event, and the message event, give nothing",
         "data: aGVsbG8K\n\nevent: message\ndata: aGVsbG8K\n\nevent: exit\ndata: {\"exit_code\":1}\n\n",
         {ExecEvent::exited(1)}},
        {"Base64 spread over two data lines gives nothing", "event: stdout\ndata: aGVs\ndata: bG8K\n\n", {}},
        {"data that is no Base64 gives nothing", "event: stdout\ndata: %%%\n\n", {}},
        {"event names match exactly", "event: Stdout\ndata: aGVsbG8K\n\nevent:  exit\ndata: {\"exit_code\":1}\n\n",
         {}},
        {"CR alone does not end a line", "event: exit\rdata: {\"exit_code\":1}\r", {}},
        {"an error with code", "event: error\ndata: {\"error\":\"sandbox gone\",\"code\":\"E_GONE\"}\n\n",
         {ExecEvent::failed(QStringLiteral("sandbox gone"), QStringLiteral("E_GONE"))}},
        {"an empty error and no code", "event: error\ndata: {\"error\":\"\"}\n\n",
         {ExecEvent::failed(QStringLiteral("The remote run reported an error."))}},
        {"error data that is no JSON", "event: error\ndata: boom\n\n",
         {ExecEvent::failed(QStringLiteral("The remote run reported an error."))}},
        {"an exit without its member gives nothing", "event: exit\ndata: {\"code\":3}\n\n", {}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message; EXPECT_EQ lets the loop go on, so one run reports
        // each failing row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SandboxExec::events(execStream(c.stream)), c.events);
    }
}

TEST(SandboxExec, ExitCodesWithinTheThirtyTwoBitRangeOnly)
{
    struct Case {
        const char* data;
        std::optional<qint32> exitCode;
    };
    // Strings must be whole integers, with an optional sign and no spaces, whereas JSON numbers
    // lose their fraction towards zero (-3.7 gives -3) and booleans count as 1 and 0. The row
    // 1099511627776 is 2^40, whose low 32 bits are zero: a plain narrowing cast would turn it into
    // exit 0, a false success. The minimum is written as -2147483647 - 1 because 2147483648 does
    // not fit an int.
    const Case cases[] = {
        {"{\"exit_code\":\"3\"}", 3},
        {"{\"exit_code\":3}", 3},
        {"{\"exit_code\":\"+3\"}", 3},
        {"{\"exit_code\":\"-3\"}", -3},
        {"{\"exit_code\":\"3.5\"}", std::nullopt},
        {"{\"exit_code\":\" 3\"}", std::nullopt},
        {"{\"exit_code\":\"\"}", std::nullopt},
        {"{\"exit_code\":3.7}", 3},
        {"{\"exit_code\":-3.7}", -3},
        {"{\"exit_code\":true}", 1},
        {"{\"exit_code\":false}", 0},
        {"{\"exit_code\":2147483647}", 2147483647},
        {"{\"exit_code\":-2147483648}", -2147483647 - 1},
        {"{\"exit_code\":2147483648}", std::nullopt},
        {"{\"exit_code\":\"2147483648\"}", std::nullopt},
        {"{\"exit_code\":1099511627776}", std::nullopt},
        {"{\"exit_code\":1e300}", std::nullopt},
        {"{\"exit_code\":-1e300}", std::nullopt},
        {"{\"exit_code\":\"99999999999999999999\"}", std::nullopt},
        {"{\"exit_code\":null}", std::nullopt},
        {"{}", std::nullopt},
        {"3", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // No blank line follows the data, so each row also relies on the end of the text closing
        // the last event.
        const ExecOutcome outcome = SandboxExec::outcome(QString(QStringLiteral("event: exit\ndata: ") + execStream(c.data)));
        EXPECT_EQ(outcome.exitCode, c.exitCode);
    }
    // The reader itself keeps the full 64-bit range and cuts fractions only inside it.
    EXPECT_EQ(SandboxExec::integerField("{\"n\":1099511627776}", u"n"), std::optional<qint64>(1099511627776));
    // The lowest 64-bit value, given as a string, must come through exactly.
    EXPECT_EQ(SandboxExec::integerField("{\"n\":\"-9223372036854775808\"}", u"n"),
              std::optional<qint64>(std::numeric_limits<qint64>::min()));
    // 9.3e18 lies just above the 64-bit maximum of about 9.22e18, so it must be refused and not
    // clamped.
    EXPECT_EQ(SandboxExec::integerField("{\"n\":9.3e18}", u"n"), std::nullopt);
}

TEST(SandboxExec, FoldsEventsIntoOneOutcome)
{
    // Chunks in order; a stray byte of standard error becomes U+FFFD; the last exit, the first error.
    const QString stream = execStream("event: stdout\ndata: Y2Fmw6k=\n\n"
                               "event: stdout\ndata: w6k=\n\n"
                               "event: stderr\ndata: /w==\n\n"
                               "event: exit\ndata: {\"exit_code\":1}\n\n"
                               "event: error\ndata: {\"error\":\"first\"}\n\n"
                               "event: exit\ndata: {\"exit_code\":7}\n\n"
                               "event: error\ndata: {\"error\":\"second\"}\n\n");
    const ExecOutcome outcome = SandboxExec::outcome(stream);
    // Standard output joins "café" and "é"; the byte FF alone is not valid UTF-8, hence U+FFFD.
    // Exit 7 replaces 1, while "second" does not replace "first".
    EXPECT_EQ(outcome, (ExecOutcome{QStringLiteral("caf\u00e9\u00e9"), QStringLiteral("\ufffd"), 7,
                                QStringLiteral("first")}));

    // A character whose bytes arrive in two chunks comes out whole: "é" as C3 then A9.
    const ExecOutcome split = SandboxExec::outcome(execStream("event: stdout\ndata: Y2Fmww==\n\nevent: stdout\ndata: qQ==\n\n"));
    // This holds only if the bytes of all chunks are joined before UTF-8 decoding; decoding chunk
    // by chunk would leave replacement characters in place of the "é".
    EXPECT_EQ(split.stdout, QStringLiteral("caf\u00e9"));
    // A missing exit event stays distinct from exit 0, so a stream that was cut off cannot pass as
    // a success.
    EXPECT_EQ(split.exitCode, std::nullopt);

    const ExecOutcome empty = SandboxExec::outcome(QString());
    EXPECT_EQ(empty, ExecOutcome{});
    EXPECT_EQ(empty.failureSentence(), QStringLiteral("The remote run ended without reporting a result."));
}

TEST(SandboxExec, WordsTheFailureForTheUser)
{
    // The two letters show where the cut falls: a tail one character too long would begin with an
    // "a".
    const QString fiveHundred = QString(200, u'a') + QString(300, u'b');
    struct Case {
        const char* name;
        ExecOutcome outcome;
        bool succeeded;
        std::optional<QString> sentence;
    };
    // Success needs exit 0 and no failure; noise on standard error does not matter. Surrounding
    // line feeds go before the 300 are counted, otherwise the last one would push out a "b". In
    // the controls row, 300 trailing U+0001 would fill the whole tail if they were removed after
    // the cut. Only the control characters themselves go, so the printable rest of an escape
    // sequence, such as "[31m", remains.
    const Case cases[] = {
        {"success", {QStringLiteral("ok"), QStringLiteral("noise"), 0, std::nullopt}, true, std::nullopt},
        {"exit 0 with a failure", {{}, {}, 0, QStringLiteral("bridge lost")}, false, QStringLiteral("bridge lost")},
        {"no exit", {}, false, QStringLiteral("The remote run ended without reporting a result.")},
        {"exit 2, blank standard error", {{}, QStringLiteral("\n  \n\t\n"), 2, std::nullopt}, false,
         QStringLiteral("The remote run failed (exit 2).")},
        {"exit 2, 500 characters: the last 300", {{}, QStringLiteral("\n") + fiveHundred + QStringLiteral("\n"), 2,
                                                   std::nullopt},
         false, QStringLiteral("The remote run failed (exit 2): ") + QString(300, u'b')},
        {"controls removed before the tail is taken, line feeds and tabs kept",
         {{}, QStringLiteral("\x1b[31mfatal:\tno\r\nway\x1b]0;x\x07") + QString(300, u'\x01'), -1, std::nullopt},
         false, QStringLiteral("The remote run failed (exit -1): [31mfatal:\tno\nway]0;x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.outcome.succeeded(), c.succeeded);
        EXPECT_EQ(c.outcome.failureSentence(), c.sentence);
    }
    // 300 characters where the first is an emoji (two UTF-16 units) after an "x": the emoji stays whole.
    const ExecOutcome emoji{{}, QStringLiteral("x\U0001F600") + QString(299, u'y'), 1, std::nullopt};
    // The limit counts code points: the emoji plus 299 "y" make 300, and the "x" drops out.
    // Counting UTF-16 units would start the tail at the second half of the surrogate pair.
    EXPECT_EQ(emoji.failureSentence(),
              QStringLiteral("The remote run failed (exit 1): \U0001F600") + QString(299, u'y'));
}

TEST(SandboxExec, ChecksWorkspacePaths)
{
    struct Case {
        const char* path;
        std::optional<QString> encoded;
    };
    // Outer blanks are trimmed and empty segments dropped, then each segment is percent-encoded
    // with the slashes kept. A literal "%" becomes "%25", so input is never taken as already
    // encoded. A leading slash is refused, not stripped, and ".." is refused even inside a name
    // such as "a..b". Backslashes, control characters, "." segments and paths that are empty after
    // trimming give no value.
    const Case cases[] = {
        {"src/main.swift", QStringLiteral("src/main.swift")},
        {"  notes/my file.txt\t", QStringLiteral("notes/my%20file.txt")},
        {"a//b/", QStringLiteral("a/b")},
        {"q?#%.txt", QStringLiteral("q%3F%23%25.txt")},
        {"caf\u00e9", QStringLiteral("caf%C3%A9")},
        {"/etc/passwd", std::nullopt},
        {"../x", std::nullopt},
        {"a..b", std::nullopt},
        {"a/./b", std::nullopt},
        {".", std::nullopt},
        {" \t ", std::nullopt},
        {"", std::nullopt},
        {"a/\nb", std::nullopt},
        {"a\x1b[0mb", std::nullopt},
        {"a\\..\\b", std::nullopt},
        {"a\\b", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SandboxExec::workspaceFilePath(QString::fromUtf8(c.path)), c.encoded);
    }
}
