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
    struct Case {
        const char* name;
        QString line;
        std::optional<Frame> frame;
        std::optional<Failure> failure;
    };
    const QString longCut = q(R"({"type":"terminal.frame","bytes":")") + QString(300, u'A');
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Frame> frame;
        std::optional<Failure> failure;
        try {
            frame = CorrandelTerminalStream::decode(QStringView(c.line));
        } catch (const Failure& error) {
            failure = error;
        }
        EXPECT_EQ(frame, c.frame);
        EXPECT_EQ(failure, c.failure);
    }
    EXPECT_EQ(Failure::notJSON(longCut).text().size(), 200);
    EXPECT_EQ(Failure::undecodableBytes(12).description(), q("undecodableBytes(seq 12)"));
    EXPECT_EQ(Failure::unknownFrame(q("X\"")).description(), q(R"(unknownFrame(type "X\""))"));
    EXPECT_EQ(Frame::output(1, "ab", 1, 1, false).outputBytes(), QByteArray("ab"));
    EXPECT_EQ(Frame::closed(q("x")).outputBytes(), std::nullopt);
}

TEST(CorrandelTerminalStream, StrictBase64DecodesWhatIsWrittenAndNothingElse)
{
    QByteArray bytes;
    for (int length = 0; length < 70; ++length) {
        EXPECT_EQ(CorrandelTerminalStream::strictBase64(bytes.toBase64()), bytes) << length;
        bytes.append(char(length * 37 + 11));
    }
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
    EXPECT_EQ(bridge.arguments(q("p1"), Mode::observe(), 0, -2),
              (QStringList{q("--session"), q("work"), q("terminal"), q("session"), q("observe"), q("p1"), q("--cols"),
                           q("1"), q("--rows"), q("1")}));
    EXPECT_EQ(bridge.arguments(q("p1"), Mode::control(false), 80, 24).at(4), q("control"));
    EXPECT_EQ(bridge.arguments(q("p1"), Mode::control(false), 80, 24).last(), q("24"));
    EXPECT_EQ(bridge.arguments(q("p1"), Mode::control(true), 80, 24).last(), q("--takeover"));

    const QTemporaryDir home;
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    EXPECT_EQ(CorrandelTerminalBridge::defaultBinary(), home.path() + q("/.local/bin/corrandel"));
    EXPECT_FALSE(CorrandelTerminalBridge::isInstalled());
    ASSERT_TRUE(QDir().mkpath(home.filePath(q(".local/bin"))));
    QFile program(CorrandelTerminalBridge::defaultBinary());
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    EXPECT_FALSE(CorrandelTerminalBridge::isInstalled());
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(CorrandelTerminalBridge::isInstalled());
    qputenv("HOME", saved);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
