// The tap over real pane output and single sequences: what each sequence gives, that a
// sequence cut anywhere is found once, and that an endless sequence cannot hold the tap.

#include "adapters/Terminal/TerminalSignalTap.h"

#include "adapters/Terminal/TerminalSignalSanitizer.h"

#include "EventWait.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include <chrono>
#include <future>
#include <mutex>
#include <random>

namespace quillmar::terminal::tests {
namespace {

using Kind = TerminalSignal::Kind;
using State = TerminalSignal::ProgressState;

Kind notification(const QString& title, const QString& body)
{
    return TerminalSignal::Notification{title, body};
}

Kind progress(State state, std::optional<quint8> percent)
{
    return TerminalSignal::Progress{state, percent};
}

Kind directory(const QString& path)
{
    return TerminalSignal::WorkingDirectory{path};
}

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(QUILLMAR_TERMINAL_TEST_DATA "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll();
}

// What a tap emits, kept from its thread.
class Recorder {
public:
    TerminalSignalTap::Emit emit()
    {
        return [this](Kind kind) {
            const std::lock_guard lock(m_mutex);
            m_kinds.push_back(std::move(kind));
        };
    }
    std::vector<Kind> kinds() const
    {
        const std::lock_guard lock(m_mutex);
        return m_kinds;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Kind> m_kinds;
};

const QByteArray kMarker = "\x1b]9;end of the chunks\x07";
const Kind kMarkerKind = notification({}, u"end of the chunks"_qs);

// Feeds the chunks and a closing marker to one tap and gives what came before the marker:
// chunks are read in order, so once the marker is seen every chunk has been read.
std::vector<Kind> tapped(const QList<QByteArray>& chunks)
{
    Recorder recorder;
    TerminalSignalTap tap(recorder.emit());
    for (const QByteArray& chunk : chunks)
        tap.feed(chunk);
    tap.feed(kMarker);
    const bool ended = quillmar::tests::waitUntil([&] {
        const auto kinds = recorder.kinds();
        return !kinds.empty() && kinds.back() == kMarkerKind;
    });
    EXPECT_TRUE(ended) << "the tap did not read its chunks in time";
    auto kinds = recorder.kinds();
    if (ended)
        kinds.pop_back();
    return kinds;
}

std::vector<Kind> scanned(const QList<QByteArray>& chunks)
{
    std::vector<Kind> kinds;
    TerminalSignalScanner scanner([&kinds](Kind kind) { kinds.push_back(std::move(kind)); });
    for (const QByteArray& chunk : chunks)
        scanner.feed(chunk);
    return kinds;
}

TEST(TerminalSignalTapTest, EachSequenceGivesItsKind)
{
    const struct {
        QByteArray output;
        std::vector<Kind> kinds;
    } cases[] = {
        {"\x1b]9;4;1;42\x07", {progress(State::normal, 42)}},
        {"\x1b]9;4;3;42\x07", {progress(State::indeterminate, std::nullopt)}},
        {"\x1b]9;4;0\x07", {progress(State::clear, std::nullopt)}},
        {"\x1b]9;4;1\x07", {progress(State::normal, 0)}},
        {"\x1b]9;4;2\x1b\\", {progress(State::error, std::nullopt)}},
        {"\x1b]9;Tests passed\x07", {notification({}, u"Tests passed"_qs)}},
        {"\x1b]9;4;7\x07", {notification({}, u"4;7"_qs)}},
        {"\x1b]9;4;1;abc\x07", {notification({}, u"4;1;abc"_qs)}},
        {"\x1b]777;notify;Build;done;ok\x1b\\", {notification(u"Build"_qs, u"done;ok"_qs)}},
        {"\x1b]777;notify;Build\x07", {}},
        {"\x1b]7;file://devbox/home/me/My%20Project\x07", {directory(u"/home/me/My Project"_qs)}},
        {"\x1b]7;projects/app\x07", {}},
        {"\x07\x1b]0;vim: notes.txt\x07\x1b]2;make\x1b\\ring\x07", {}},
        {"\x1b]9;Caf\xc3\xa9 pr\xc3\xaat\x07", {notification({}, u"Caf\u00e9 pr\u00eat"_qs)}},
        // Not UTF-8, from the first byte or after plain text.
        {"\x1b]9;\xff\xfe\x07", {}},
        {"\x1b]9;done \xc3\x07", {}},
        // Cancel ends a sequence without carrying it out.
        {"\x1b]9;half\x18 then text\x07", {}},
        // A bracket after a finished control sequence is plain text.
        {"\x1b[0;31m]9;not a sequence\x07", {}},
        // A string of another kind holds no command.
        {"\x1bP1$r]9;inside\x07\x1b\\", {}},
        {"plain \x1b[1mtext\x1b[0m and colours\r\n", {}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.output.toPercentEncoding().toStdString());
        EXPECT_EQ(tapped({example.output}), example.kinds);
    }
}

TEST(TerminalSignalTapTest, ZshPromptsAndProgramsInRealOutput)
{
    const QByteArray output = fixture("zsh-prompt-signals.bin");
    const QString project = u"/tmp/x/My Project"_qs;
    const std::vector<Kind> expected{
        directory(u"/tmp/x"_qs),
        directory(project),
        notification({}, u"Build finished"_qs),
        directory(project),
        progress(State::normal, 42),
        directory(project),
        notification(u"Build"_qs, u"done;ok"_qs),
        directory(project),
    };
    EXPECT_EQ(tapped({output}), expected);

    // Cut in two anywhere, and in random small pieces: the same kinds in the same order.
    for (qsizetype cut = 0; cut <= output.size(); ++cut)
        ASSERT_EQ(scanned({output.first(cut), output.sliced(cut)}), expected) << "cut at " << cut;
    std::mt19937 random(20261228);
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < output.size();) {
        const qsizetype size = std::uniform_int_distribution<qsizetype>(0, 9)(random);
        pieces.append(output.mid(at, size));
        at += size;
    }
    EXPECT_EQ(tapped(pieces), expected);
}

TEST(TerminalSignalTapTest, ASequenceAcrossFeedsIsFoundOnceAndEmptyFeedsChangeNothing)
{
    EXPECT_EQ(tapped({"\x1b]9;Bui", "", "ld done\x1b", "\\"}), std::vector<Kind>{notification({}, u"Build done"_qs)});
    EXPECT_EQ(tapped({"\x1b", "]", "777;notify;", "Deploy;ok\x07"}),
              std::vector<Kind>{notification(u"Deploy"_qs, u"ok"_qs)});
}

TEST(TerminalSignalTapTest, AnOverlongSequenceIsDroppedUpToItsEnd)
{
    const QByteArray longPayload(1024 * 1024, 'x');
    // Never ended: the escape of the next sequence ends it.
    EXPECT_EQ(tapped({"\x1b]9;" + longPayload.first(600 * 1024), longPayload.sliced(600 * 1024),
                      "\x1b]9;after\x07"}),
              std::vector<Kind>{notification({}, u"after"_qs)});
    // "9;" and the text past the limit by one byte, then within it by one.
    const QByteArray justOver(TerminalSignalTap::maxPayloadBytes - 1, 'y');
    EXPECT_EQ(tapped({"\x1b]9;" + justOver + "\x07" + "\x1b]9;" + justOver.first(justOver.size() - 2) + "\x07"}),
              std::vector<Kind>{notification({}, TerminalSignalSanitizer::clean(QString::fromLatin1(justOver.first(justOver.size() - 2)), TerminalSignalSanitizer::maxBodyLength))});
}

TEST(TerminalSignalTapTest, EveryTapReadsOnTheOneSharedThreadAndAReleasedTapEmitsNothingMore)
{
    std::mutex mutex;
    QList<QThread*> threads;
    QStringList names;
    int released = 0;
    auto onThread = [&] {
        return [&](Kind) {
            const std::lock_guard lock(mutex);
            threads.append(QThread::currentThread());
            names.append(QThread::currentThread()->objectName());
        };
    };
    {
        TerminalSignalTap first(onThread());
        TerminalSignalTap second(onThread());
        first.feed("\x1b]9;one\x07");
        second.feed("\x1b]9;two\x07");
        ASSERT_TRUE(quillmar::tests::waitUntil([&] {
            const std::lock_guard lock(mutex);
            return threads.size() == 2;
        }));
    }
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_NE(threads[0], QThread::currentThread());
    EXPECT_EQ(names, QStringList({u"quillmar.terminal-signal-tap"_qs, u"quillmar.terminal-signal-tap"_qs}));

    // Chunks queued behind one still being read find their tap gone: the first signal holds
    // the reader until the tap has been released.
    std::promise<void> gone;
    const std::shared_future<void> goneSeen = gone.get_future().share();
    auto doomed = std::make_unique<TerminalSignalTap>([&, goneSeen](Kind) {
        {
            const std::lock_guard lock(mutex);
            ++released;
        }
        (void)goneSeen.wait_for(std::chrono::seconds(30));
    });
    doomed->feed("\x1b]9;first\x07");
    ASSERT_TRUE(quillmar::tests::waitUntil([&] {
        const std::lock_guard lock(mutex);
        return released == 1;
    }));
    for (int i = 0; i < 100; ++i)
        doomed->feed("\x1b]9;late\x07");
    doomed.reset();
    gone.set_value();
    EXPECT_EQ(tapped({"\x1b]9;after\x07"}), std::vector<Kind>{notification({}, u"after"_qs)});
    const std::lock_guard lock(mutex);
    EXPECT_EQ(released, 1);
}

} // namespace
} // namespace quillmar::terminal::tests
