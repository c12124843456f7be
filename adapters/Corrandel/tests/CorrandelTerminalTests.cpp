/*
 * Checks with fixed inputs, and without launching the program, how terminal lines are decoded, how
 * controls are written, and how the command line and the default program path are formed. Decoding
 * has three outcomes: a frame, nothing for a line to be skipped, or a thrown DecodeFailure. The
 * table of lines runs through both the text and the byte overload, which have to agree. The last
 * test points HOME at a temporary directory, which changes the environment of the whole process
 * until it is put back.
 */
#include "adapters/Corrandel/CorrandelTerminal.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::tests::q;

namespace {
// Apart from the namesakes of the other test sources of a unity batch.
namespace QUILLMAR_UNITY_ID {

using Frame = CorrandelTerminalFrame;
using Failure = CorrandelTerminalStream::DecodeFailure;

TEST(CorrandelTerminalStream, DecodesFramesAndRefusesMalformedOnes)
{
    // Both optionals empty means the line is skipped without an error. That holds for text that
    // does not open an object, for an array, and for an object whose type is missing or not a
    // string; a line that opens an object but does not parse is a failure.
    struct Case {
        const char* name;
        QString line;
        std::optional<Frame> frame;
        std::optional<Failure> failure;
    };
    // 34 characters of opening plus 300 letters make 334, enough to show that the text kept in a
    // failure is cut to 200.
    const QString longCut = q(R"({"type":"terminal.frame","bytes":")") + QString(300, u'A');
    // Numbers and flags are read leniently: a member of another type counts as absent, a sequence
    // number of -4 and a height of 1e300 become 0, and 2.9 is cut to 2, while a width of -3 is
    // kept. The bytes are strict: missing, unpadded or broken base64 fails the frame and names its
    // sequence number. An unknown type is a failure too, and types compare by exact case.
    const Case cases[] = {
        {"blank", q("   \t "), std::nullopt, std::nullopt},
        {"plain text", q("attached to pane p1"), std::nullopt, std::nullopt},
        {"an array", q(R"(["terminal.frame"])"), std::nullopt, std::nullopt},
        {"no type", q(R"({"seq":1})"), std::nullopt, std::nullopt},
        {"type not a string", q(R"({"type":7})"), std::nullopt, std::nullopt},
        {"full frame", q(R"(  {"type":"terminal.frame","seq":7,"bytes":"aGk=","width":80,"height":24,"full":true,"x":1})"),
         Frame::output(7, "hi", 80, 24, true), std::nullopt},
        {"empty bytes only", q(R"({"type":"terminal.frame","bytes":""})"), Frame::output(0, {}, 0, 0, false), std::nullopt},
        {"members of other types", q(R"({"type":"terminal.frame","seq":"7","bytes":"","width":"80","height":true,"full":1})"),
         Frame::output(0, {}, 0, 0, false), std::nullopt},
        {"negative and huge numbers", q(R"({"type":"terminal.frame","seq":-4,"bytes":"","width":-3,"height":1e300})"),
         Frame::output(0, {}, -3, 0, false), std::nullopt},
        {"bytes missing", q(R"({"type":"terminal.frame","seq":3})"), std::nullopt, Failure::undecodableBytes(3)},
        {"bytes not a string", q(R"({"type":"terminal.frame","seq":4,"bytes":12})"), std::nullopt,
         Failure::undecodableBytes(4)},
        {"bytes outside the alphabet", q(R"({"type":"terminal.frame","seq":5,"bytes":"aG!="})"), std::nullopt,
         Failure::undecodableBytes(5)},
        {"bytes without padding", q(R"({"type":"terminal.frame","seq":6,"bytes":"aGk"})"), std::nullopt,
         Failure::undecodableBytes(6)},
        {"bytes with a line break", q(R"({"type":"terminal.frame","seq":8,"bytes":"aGk=\naGk="})"), std::nullopt,
         Failure::undecodableBytes(8)},
        {"padding inside", q(R"({"type":"terminal.frame","seq":9,"bytes":"aG==aGk="})"), std::nullopt,
         Failure::undecodableBytes(9)},
        {"closed", q(R"({"type":"terminal.closed","reason":"pane exited"})"), Frame::closed(q("pane exited")), std::nullopt},
        {"closed without a reason", q(R"({"type":"terminal.closed","reason":5})"), Frame::closed({}), std::nullopt},
        {"capital type", q(R"({"type":"Terminal.Frame","bytes":""})"), std::nullopt, Failure::unknownFrame(q("Terminal.Frame"))},
        {"cut object", q(R"({"type":"terminal.fr)"), std::nullopt, Failure::notJSON(q(R"({"type":"terminal.fr)"))},
        {"long cut object", longCut, std::nullopt, Failure::notJSON(longCut.left(200))},
        {"trailing text", q(R"({"type":"terminal.closed"} x)"), std::nullopt, Failure::notJSON(q(R"({"type":"terminal.closed"} x)"))},
        // Lines near the program's usual form, which bytes are read by hand only when the
        // JSON reader would read them the same.
        {"spaces between members", q("{ \"type\" : \"terminal.frame\",\t\"seq\":2,\r\n\"bytes\": \"aGk=\" ,\"full\":false }"),
         Frame::output(2, "hi", 0, 0, false), std::nullopt},
        {"the largest plain numbers", q(R"({"type":"terminal.frame","seq":999999999999999,"bytes":"","width":-999999999999999,"height":0,"full":true})"),
         Frame::output(999999999999999, {}, -999999999999999, 0, true), std::nullopt},
        {"sixteen digits", q(R"({"type":"terminal.frame","seq":1234567890123456,"bytes":"","width":-1234567890123456})"),
         Frame::output(1234567890123456, {}, -1234567890123456, 0, false), std::nullopt},
        {"fraction and exponent", q(R"({"type":"terminal.frame","seq":2.9,"bytes":"","width":8e1,"height":-0})"),
         Frame::output(2, {}, 80, 0, false), std::nullopt},
        {"escaped slash in bytes", q(R"({"type":"terminal.frame","seq":1,"bytes":"a\/8="})"), Frame::output(1, "k\xff", 0, 0, false),
         std::nullopt},
        {"escaped type", q(R"({"type":"terminal\u002eframe","bytes":"aGk="})"), Frame::output(0, "hi", 0, 0, false), std::nullopt},
        {"full of another type", q(R"({"type":"terminal.frame","bytes":"","full":null})"), Frame::output(0, {}, 0, 0, false),
         std::nullopt},
        {"another member after the bytes", q(R"({"type":"terminal.frame","bytes":"aGk=","pane":{"id":"p1"}})"),
         Frame::output(0, "hi", 0, 0, false), std::nullopt},
        {"leading zero", q(R"({"type":"terminal.frame","seq":07,"bytes":""})"), std::nullopt,
         Failure::notJSON(q(R"({"type":"terminal.frame","seq":07,"bytes":""})"))},
        {"trailing comma", q(R"({"type":"terminal.frame","bytes":"",})"), std::nullopt,
         Failure::notJSON(q(R"({"type":"terminal.frame","bytes":"",})"))},
        {"no-break space around", q("\u00a0{\"type\":\"terminal.frame\",\"bytes\":\"aGk=\"}\u2003"), Frame::output(0, "hi", 0, 0, false),
         std::nullopt},
        {"a letter past ASCII in the bytes", q("{\"type\":\"terminal.frame\",\"seq\":3,\"bytes\":\"a\u00e9k=\"}"), std::nullopt,
         Failure::undecodableBytes(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line as text and as the program's bytes.
        for (const bool asBytes : {false, true}) {
            SCOPED_TRACE(asBytes ? "bytes" : "text");
            // Declared inside the loop, so the outcome of the text round cannot stand in for that
            // of the byte round.
            std::optional<Frame> frame;
            std::optional<Failure> failure;
            try {
                // The temporary from toUtf8() lives until this statement ends, so the view is
                // valid during the call and the frame must not refer to it afterwards.
                frame = asBytes ? CorrandelTerminalStream::decode(QByteArrayView(c.line.toUtf8()))
                                : CorrandelTerminalStream::decode(QStringView(c.line));
            } catch (const Failure& error) {
                failure = error;
            }
            // Both are compared for each line, so a failure where a frame was due, or the reverse,
            // is reported.
            EXPECT_EQ(frame, c.frame);
            EXPECT_EQ(failure, c.failure);
        }
    }
    // The cut is made by notJSON() itself: it is handed all 334 characters here and keeps 200.
    EXPECT_EQ(Failure::notJSON(longCut).text().size(), 200);
    EXPECT_EQ(Failure::undecodableBytes(12).description(), q("undecodableBytes(seq 12)"));
    // The type is written as a quoted literal, so the quote inside it gains a backslash.
    EXPECT_EQ(Failure::unknownFrame(q("X\"")).description(), q(R"(unknownFrame(type "X\""))"));
    EXPECT_EQ(Frame::output(1, "ab", 1, 1, false).outputBytes(), QByteArray("ab"));
    // A closed frame has no output, which is told apart from an output frame with empty bytes.
    EXPECT_EQ(Frame::closed(q("x")).outputBytes(), std::nullopt);
}

TEST(CorrandelTerminalStream, StrictBase64DecodesWhatIsWrittenAndNothingElse)
{
    QByteArray bytes;
    // Sizes 0 to 69 pass through the three padding cases many times, and the first round shows
    // that empty text decodes to empty bytes, not to a refusal.
    for (int length = 0; length < 70; ++length) {
        EXPECT_EQ(CorrandelTerminalStream::strictBase64(bytes.toBase64()), bytes) << length;
        // The value wraps at 256, for example 7 * 37 + 11 = 270 gives 14, so bytes above 127 occur
        // as well.
        bytes.append(char(length * 37 + 11));
    }
    // Wrong lengths, misplaced or surplus padding, blanks and the URL alphabet are all refused.
    // The \xc3\xa9 literal is split from "AA" because a hex escape would otherwise swallow the
    // letters as further digits.
    for (const char* bad : {"A", "AA", "AAA", "AA=", "====", "A===", "=AAA", "AA=A", "AAA\n", "AA AA", "AAAA====",
                            "\xc3\xa9" "AA", "-_AA"})
        EXPECT_EQ(CorrandelTerminalStream::strictBase64(QByteArrayView(bad)), std::nullopt) << bad;
}

TEST(CorrandelTerminalControl, WritesExactLines)
{
    using Control = CorrandelTerminalControl;
    const std::pair<Control, QByteArray> cases[] = {
        {Control::text(q("echo hi\r")), R"({"type":"terminal.input","text":"echo hi\r"})" "\n"},
        {Control::text(q("a\tb\"c\x01/\u00e9")), "{\"type\":\"terminal.input\",\"text\":\"a\\tb\\\"c\\u0001/\xc3\xa9\"}\n"},
        {Control::bytes(QByteArray("\x1b[A", 3)), R"({"type":"terminal.input","bytes":"G1tB"})" "\n"},
        {Control::bytes("hi"), R"({"type":"terminal.input","bytes":"aGk="})" "\n"},
        {Control::resize(0, -3), R"({"type":"terminal.resize","cols":1,"rows":1})" "\n"},
        {Control::resize(120, 40), R"({"type":"terminal.resize","cols":120,"rows":40})" "\n"},
    };
    for (const auto& [control, line] : cases)
        EXPECT_EQ(control.line(), line);
}

TEST(CorrandelTerminalBridge, CommandLineAndInstalledProgram)
{
    using Mode = CorrandelTerminalBridge::Mode;
    const CorrandelTerminalBridge bridge{q("/opt/corrandel"), q("work")};
    // The sizes 0 and -2 both come out as 1, the same floor that a resize control has.
    EXPECT_EQ(bridge.arguments(q("p1"), Mode::observe(), 0, -2),
              (QStringList{q("--session"), q("work"), q("terminal"), q("session"), q("observe"), q("p1"), q("--cols"),
                           q("1"), q("--rows"), q("1")}));
    // Index 4 holds the mode word, after --session, the session name, terminal and session.
    EXPECT_EQ(bridge.arguments(q("p1"), Mode::control(false), 80, 24).at(4), q("control"));
    // Without takeover the row count ends the list, so no flag follows it.
    EXPECT_EQ(bridge.arguments(q("p1"), Mode::control(false), 80, 24).last(), q("24"));
    EXPECT_EQ(bridge.arguments(q("p1"), Mode::control(true), 80, 24).last(), q("--takeover"));

    const QTemporaryDir home;
    // Kept so that the last line of the test can put the variable back.
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    // The path follows HOME as it is at the time of the call, so a value cached earlier in the
    // process would fail here.
    EXPECT_EQ(CorrandelTerminalBridge::defaultBinary(), home.path() + q("/.local/bin/corrandel"));
    EXPECT_FALSE(CorrandelTerminalBridge::isInstalled());
    ASSERT_TRUE(QDir().mkpath(home.filePath(q(".local/bin"))));
    QFile program(CorrandelTerminalBridge::defaultBinary());
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    // The file exists now but cannot be executed, and that does not count as installed.
    EXPECT_FALSE(CorrandelTerminalBridge::isInstalled());
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(CorrandelTerminalBridge::isInstalled());
    qputenv("HOME", saved);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
