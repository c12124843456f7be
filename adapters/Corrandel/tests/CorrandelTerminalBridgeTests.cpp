/*
 * Runs attachments against small shell scripts that stand in for the terminal program, so
 * launching, piping, ending and killing are tested with real processes. A TerminalProgram writes
 * one script into a temporary home and hands out a bridge to it; attach() starts the script,
 * send() feeds its input, and next() yields frames until an empty result marks the end. The
 * helpers give their waits a time limit. A TerminalProgram is declared ahead of its attachment, so
 * that the script's directory outlives the attachment that uses it.
 */
#include "adapters/Corrandel/CorrandelTerminalBridge.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <thread>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::tests::q;
using namespace std::chrono_literals;

namespace {
// Apart from the namesakes of the other test sources of a unity batch.
namespace QUILLMAR_UNITY_ID {

using Frame = CorrandelTerminalFrame;
using Mode = CorrandelTerminalBridge::Mode;

// Echoes every control line back as the bytes of a frame, after noting its arguments.
const char* const kEcho = R"sh(#!/bin/sh
printf '%s\n' "$*" > "$0.args.part" && mv "$0.args.part" "$0.args"
while IFS= read -r line; do
  printf '{"type":"terminal.frame","seq":1,"bytes":"%s"}\n' "$(printf '%s' "$line" | base64 -w0)"
done
)sh";

// A stand-in terminal program at HOME/.local/bin/corrandel of a test home.
class TerminalProgram {
public:
    explicit TerminalProgram(const char* script)
    {
        QDir().mkpath(m_home.filePath(q(".local/bin")));
        QFile file(path());
        if (file.open(QIODevice::WriteOnly))
            file.write(script);
        // Closed before anything runs it: Linux refuses to execute a file that is still open for
        // writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    [[nodiscard]] QString path() const { return m_home.filePath(q(".local/bin/corrandel")); }
    [[nodiscard]] CorrandelTerminalBridge bridge() const { return {path(), q("work")}; }

    // The arguments the program noted, once it has.
    [[nodiscard]] QString arguments() const
    {
        QFile file(path() + q(".args"));
        // Up to 200 polls of 20 ms, about 4 s. The echo script writes a .part file and renames it,
        // so once the final name exists its content is complete.
        for (int i = 0; i < 200 && !file.exists(); ++i)
            std::this_thread::sleep_for(20ms);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).trimmed();
    }

private:
    // Deletes the script and the noted arguments with it, so the object has to live as long as a
    // test still launches or reads them.
    QTemporaryDir m_home;
};

std::optional<Frame> nextFrame(CorrandelTerminalAttachment& attachment)
{
    return quillmar::tests::runWithin(attachment.next(), 20s);
}

// Every frame up to the end.
QList<Frame> allFrames(CorrandelTerminalAttachment& attachment)
{
    QList<Frame> frames;
    // A closed frame is an ordinary element and is appended too; what stops the loop is the empty
    // optional after it.
    while (std::optional<Frame> frame = nextFrame(attachment))
        frames.append(std::move(*frame));
    return frames;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock, so one that already holds succeeds whatever the
    // limit. The wait can overrun the limit by one 20 ms sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(CorrandelTerminalBridge, RelaysControlsAndFramesInOrder)
{
    const TerminalProgram program(kEcho);
    // Zero columns and minus five rows are given on purpose: the noted command line shows both
    // raised to 1.
    auto attachment = CorrandelTerminalAttachment::attach(program.bridge(), q("p1"), Mode::control(), 0, -5);
    EXPECT_EQ(program.arguments(), q("--session work terminal session control p1 --cols 1 --rows 1"));

    attachment->send(CorrandelTerminalControl::text(q("echo hi\r")));
    attachment->send(CorrandelTerminalControl::resize(0, -3));
    // The script's read strips the newline and encodes the rest, so a decoded frame equals the
    // control line without its final newline.
    const std::optional<Frame> first = nextFrame(*attachment);
    const std::optional<Frame> second = nextFrame(*attachment);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->outputBytes(), QByteArray(R"({"type":"terminal.input","text":"echo hi\r"})"));
    EXPECT_EQ(second->outputBytes(), QByteArray(R"({"type":"terminal.resize","cols":1,"rows":1})"));

    // Closing ends the stream once, however often it is called; sending then fails.
    attachment->close();
    attachment->close();
    EXPECT_EQ(nextFrame(*attachment), std::nullopt);
    EXPECT_EQ(nextFrame(*attachment), std::nullopt);
    EXPECT_TRUE(attachment->isFinished());
    // The end of the stream and the end of the process are separate events, so the exit is awaited
    // before sending is expected to fail.
    ASSERT_TRUE(waitUntil([&] { return !attachment->isRunning(); }, 60s));
    EXPECT_THROW(attachment->send(CorrandelTerminalControl::text(q("x"))), CorrandelTerminalBridgeError);

    const TerminalProgram observed(kEcho);
    auto observer = CorrandelTerminalAttachment::attach(observed.bridge(), q("p2"), Mode::observe(), 80, 24);
    EXPECT_EQ(observed.arguments(), q("--session work terminal session observe p2 --cols 80 --rows 24"));
    // Written out rather than with EXPECT_THROW because the error's code matters as well as its
    // type.
    try {
        observer->send(CorrandelTerminalControl::text(q("x")));
        ADD_FAILURE() << "an observer sent input";
    } catch (const CorrandelTerminalBridgeError& error) {
        EXPECT_EQ(error.code(), CorrandelTerminalBridgeErrorCode::readOnly);
    }
    const TerminalProgram takeover(kEcho);
    auto taking = CorrandelTerminalAttachment::attach(takeover.bridge(), q("p3"), Mode::control(true), 80, 24);
    EXPECT_TRUE(takeover.arguments().endsWith(q("--cols 80 --rows 24 --takeover")));
}

TEST(CorrandelTerminalBridge, EndsTheStreamOnceAtTheFirstEnd)
{
    struct Case {
        const char* name;
        const char* script;
        QList<Frame> frames;
    };
    // The sleep 30 in a script keeps the process alive, so the end has to come from the line read
    // and not from an exit. Plain text such as "note" yields no frame, "!!" is not base64 and
    // becomes a closed frame, and frames behind a closing line are dropped. A plain exit ends the
    // stream with no closed frame at all.
    const Case cases[] = {
        {"a bad second line drops the third",
         "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n' 'note' '{\"type\":\"terminal.frame\",\"seq\":2,\"bytes\":\"!!\"}' "
         "'{\"type\":\"terminal.frame\",\"seq\":3,\"bytes\":\"aGk=\"}'\nsleep 30\n",
         {Frame::closed(q("undecodableBytes(seq 2)"))}},
        {"several lines in one chunk",
         "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n' '{\"type\":\"terminal.frame\",\"seq\":1,\"bytes\":\"aGk=\"}' "
         "'{\"type\":\"terminal.frame\",\"seq\":2,\"bytes\":\"\",\"full\":true}' '{\"type\":\"terminal.closed\",\"reason\":\"bye\"}'\n"
         "printf '%s\\n' '{\"type\":\"terminal.frame\",\"seq\":4,\"bytes\":\"\"}'\nsleep 30\n",
         {Frame::output(1, "hi", 0, 0, false), Frame::output(2, {}, 0, 0, true), Frame::closed(q("bye"))}},
        {"the program exits", "#!/bin/sh\nprintf '%s\\n' '{\"type\":\"terminal.frame\",\"seq\":9,\"bytes\":\"\"}'\n",
         {Frame::output(9, {}, 0, 0, false)}},
        {"a cut object", "#!/bin/sh\nprintf '{\"type\":\"terminal.fr\\n'\nsleep 30\n",
         {Frame::closed(q(R"(notJSON("{\"type\":\"terminal.fr"))"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalProgram program(c.script);
        auto attachment = CorrandelTerminalAttachment::attach(program.bridge(), q("p1"), Mode::control(), 80, 24);
        EXPECT_EQ(allFrames(*attachment), c.frames);
        // Closing after the end must not queue a second closing frame.
        attachment->close();
        EXPECT_EQ(nextFrame(*attachment), std::nullopt);
    }
}

TEST(CorrandelTerminalBridge, AnOverlongLineEndsTheStreamWithItsFailure)
{
    // 5242880 bytes are 5 MiB of one letter without a newline, so the reader has to give up on its
    // own; the sleep rules out the program's exit as the cause.
    const TerminalProgram program("#!/bin/sh\nhead -c 5242880 /dev/zero | tr '\\0' 'a'\nsleep 30\n");
    auto attachment = CorrandelTerminalAttachment::attach(program.bridge(), q("p1"), Mode::control(), 80, 24);
    const QList<Frame> frames = allFrames(*attachment);
    ASSERT_EQ(frames.size(), 1);
    const auto* closed = std::get_if<Frame::Closed>(&frames[0].value);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->reason.startsWith(q("lineTooLong("))) << closed->reason.toStdString();
}

TEST(CorrandelTerminalBridge, CloseKillsAProgramThatIgnoresTheTerminateSignal)
{
    // With TERM ignored, the loop can be ended only by a signal that the shell cannot trap.
    const TerminalProgram program("#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 0.1; done\n");
    auto attachment = CorrandelTerminalAttachment::attach(program.bridge(), q("p1"), Mode::control(), 80, 24);
    // Taken while the attachment exists, since the reset below destroys it and leaves no way to
    // ask for the ID.
    const std::optional<qint64> pid = attachment->processID();
    ASSERT_TRUE(pid);
    const QString proc = q("/proc/") + QString::number(*pid);
    // Read before the reset, so the measured time includes the whole grace period.
    const auto closedAt = std::chrono::steady_clock::now();
    attachment.reset();
    // Gone and reaped (a zombie would still have its /proc entry).
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(proc); }, 60s));
    // A lower bound: a kill sent at once would fail here, while one after 2.1 s passes.
    EXPECT_GE(std::chrono::steady_clock::now() - closedAt, 2s);
}

TEST(CorrandelTerminalBridge, AStalledConsumerHoldsTheProgramAndLosesNothing)
{
    // 1 280 frames of 16 KiB: 20 MiB.
    const TerminalProgram program(R"sh(#!/bin/sh
b=$(head -c 16384 /dev/zero | tr '\0' 'a' | base64 -w0)
i=0
while [ $i -lt 1280 ]; do
  printf '{"type":"terminal.frame","seq":%d,"bytes":"%s"}\n' $i "$b"
  i=$((i+1))
done
)sh");
    auto attachment = CorrandelTerminalAttachment::attach(program.bridge(), q("p1"), Mode::control(), 80, 24);
    // Nothing takes frames yet, so the backlog grows until it crosses the mark.
    ASSERT_TRUE(waitUntil([&] { return attachment->waitingBytes() > CorrandelTerminalAttachment::pauseAboveBytes; }, 60s));
    // Gives a reader that failed to pause the time to overshoot the bound checked next.
    std::this_thread::sleep_for(300ms);
    // Held: at most one read's frames past the mark, and the program blocked, not done.
    EXPECT_LE(attachment->waitingBytes(), CorrandelTerminalAttachment::pauseAboveBytes + 128 * 1024);
    EXPECT_TRUE(attachment->isRunning());

    const QList<Frame> frames = allFrames(*attachment);
    ASSERT_EQ(frames.size(), 1280);
    const QByteArray expected(16384, 'a');
    // Taking frames must let the program go on. The sequence number equals the index, so a lost,
    // doubled or swapped frame shows at its place.
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const auto* output = std::get_if<Frame::Output>(&frames[i].value);
        ASSERT_TRUE(output) << i;
        ASSERT_EQ(output->seq, quint64(i));
        ASSERT_EQ(output->bytes, expected) << i;
    }
    EXPECT_EQ(attachment->waitingBytes(), 0);
}

TEST(CorrandelTerminalBridge, ALaunchFailureLeavesNoAttachment)
{
    // A relative path and an absolute path to no file both throw out of attach(), so the caller
    // gets no object to close.
    EXPECT_THROW((void)CorrandelTerminalAttachment::attach({q("relative/corrandel"), q("s")}, q("p"), Mode::observe(), 1, 1),
                 CorrandelTerminalBridgeError);
    EXPECT_THROW((void)CorrandelTerminalAttachment::attach({q("/nonexistent/corrandel"), q("s")}, q("p"), Mode::observe(), 1, 1),
                 CorrandelTerminalBridgeError);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
