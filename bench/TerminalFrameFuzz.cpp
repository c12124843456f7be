// Bad input for the terminal frame decoder, for a bounded time: valid frames, closing
// frames, bad and padded base64, cut objects, capital types, huge and negative numbers and
// 5 MiB lines, mutated (bytes flipped, inserted, removed, cut; a quoted value swapped for
// another), into `CorrandelTerminalStream::decode` (adapters/Corrandel/fuzz/
// CorrandelTerminalFrameReader.h, which the libFuzzer target of -DQUILLMAR_FUZZ=ON runs too),
// and now and then the same lines printed by a stand-in terminal program into a live
// attachment: never a throw, and the attachment's stream is exactly the lines' frames up to
// the first bad line, then one synthesized closing frame, then its end, once. Clean under
// -DQUILLMAR_SANITIZE=ON. Not a test: run by hand.
//
//   quillmar_terminalframefuzz [--seconds N] [--seed S]
//
// Prints the number of inputs read; aborts with the broken rule otherwise.

#include "ByteMutator.h"
#include "FuzzOptions.h"
#include "TaskWait.h"

#include "adapters/Corrandel/CorrandelTerminalBridge.h"
#include "adapters/Corrandel/fuzz/CorrandelTerminalFrameReader.h"
#include "models/Coding/NDJSONLineBuffer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <utility>

using namespace quillmar;
using namespace quillmar::corrandel;

namespace {

const QList<QByteArray> kSeeds{
    R"({"type":"terminal.frame","seq":7,"bytes":"aGkNCg==","width":80,"height":24,"full":true})",
    R"({"type":"terminal.frame","bytes":""})",
    "{ \"type\": \"terminal.frame\", \"seq\": 12, \"bytes\": \"G1sxbWhpG1swbQ==\", \"width\": -80, \"height\": 0, \"full\": false }",
    R"({"type":"terminal.closed","reason":"pane exited"})",
    R"({"type":"terminal.closed"})",
    R"({"type":"terminal.frame","seq":3,"bytes":"aGk"})",
    R"({"type":"terminal.frame","seq":4,"bytes":"aG=k"})",
    R"({"type":"terminal.frame","seq":5,"bytes":" aGk= "})",
    R"({"type":"terminal.frame","seq":6,"bytes":"aGk=\naGk="})",
    R"({"type":"terminal.fr)",
    R"({"type":"Terminal.Frame","bytes":""})",
    R"({"type":"terminal.frame","seq":-1,"bytes":"","width":1e300,"height":-9223372036854775809})",
    R"({"type":"terminal.frame","seq":18446744073709551616,"bytes":"","width":"80"})",
    R"(["terminal.frame"])",
    "attached to pane p1",
    "   \t\xe2\x80\x83",
};

const QList<QByteArray> kValues{"\"terminal.frame\"", "\"terminal.closed\"", "\"\"", "\"====\"", "\"AA==\"",
                                "7", "-7", "1e308", "-0.5", "[]", "{}", "null", "true",
                                "18446744073709551615", "\"\xff\xfe\""};

class Mutator : public bench::ByteMutator<QRandomGenerator> {
public:
    using ByteMutator::ByteMutator;

    QByteArray mutate(QByteArray text)
    {
        return ByteMutator::mutate(std::move(text), 1 + pick(6), 6, [this](QByteArray& text, int at, int choice) {
            if (choice == 4) {
                const int quote = int(text.indexOf('"', at));
                const int end = quote >= 0 ? int(text.indexOf('"', quote + 1)) : -1;
                if (quote >= 0 && end > quote)
                    text.replace(quote, end - quote + 1, kValues[pick(int(kValues.size()))]);
            } else {
                static const QList<QByteArray> pads{" ", "\t", "\xc2\xa0", "\xe2\x80\x83", "\r", "="};
                text.insert(at, pads[pick(int(pads.size()))]);
            }
        });
    }
};

// A line of about 5 MiB: a frame whose bytes run on, sometimes cut before its end.
QByteArray hugeLine(Mutator& mutator)
{
    QByteArray line = R"({"type":"terminal.frame","seq":1,"bytes":")" + QByteArray(5 * 1024 * 1024, 'A') + "\"}";
    if (mutator.pick(2) == 0)
        line.truncate(mutator.pick(int(line.size())));
    return line;
}

// The frames the lines must give: those of the lines up to the first bad one, then a
// closing frame naming its failure; nothing after a closing frame.
QList<CorrandelTerminalFrame> expectedFrames(const QByteArray& printed)
{
    QList<CorrandelTerminalFrame> frames;
    NDJSONLineBuffer buffer;
    for (const QString& line : buffer.append(printed)) {
        QString failure;
        const std::optional<CorrandelTerminalFrame> frame = fuzz::readFrameLine(line.toUtf8(), &failure);
        if (!failure.isEmpty()) {
            frames.append(CorrandelTerminalFrame::closed(failure));
            break;
        }
        if (!frame)
            continue;
        frames.append(*frame);
        if (frame->isClosed())
            break;
    }
    return frames;
}

// The lines printed by a stand-in program into a live attachment.
void readLive(const QTemporaryDir& folder, const QList<QByteArray>& lines)
{
    QByteArray printed;
    for (QByteArray line : lines) {
        // One line each: a line feed inside a mutation would cut it in two.
        line.replace('\n', ' ');
        printed += line + '\n';
    }
    const QString program = folder.filePath(QStringLiteral("corrandel"));
    QFile linesFile(program + QStringLiteral(".lines"));
    if (!linesFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fuzz::frameRuleBroken("cannot write the program's lines");
    linesFile.write(printed);
    linesFile.close();

    const QList<CorrandelTerminalFrame> expected = expectedFrames(printed);
    auto attachment = CorrandelTerminalAttachment::attach({program, QStringLiteral("fuzz")}, QStringLiteral("p1"),
                                                          CorrandelTerminalBridge::Mode::observe(), 80, 24);
    QList<CorrandelTerminalFrame> frames;
    try {
        while (std::optional<CorrandelTerminalFrame> frame =
                   quillmar::tests::runWithin(attachment->next(), std::chrono::seconds(20)))
            frames.append(std::move(*frame));
        if (quillmar::tests::runWithin(attachment->next(), std::chrono::seconds(20)))
            fuzz::frameRuleBroken("a frame came after the stream's end");
    } catch (const std::exception&) {
        fuzz::frameRuleBroken("reading the attachment threw or never ended");
    }
    if (frames != expected)
        fuzz::frameRuleBroken("the live stream differs from the lines' frames");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::FuzzOptions options = bench::readFuzzOptions(app.arguments());
    Mutator mutator(options.seed);

    QTemporaryDir folder;
    {
        QFile program(folder.filePath(QStringLiteral("corrandel")));
        if (!program.open(QIODevice::WriteOnly))
            fuzz::frameRuleBroken("cannot write the stand-in program");
        program.write("#!/bin/sh\nexec cat \"$0.lines\"\n");
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QElapsedTimer timer;
    timer.start();
    quint64 read = 0;
    quint64 live = 0;
    QList<QByteArray> round;
    while (timer.elapsed() < options.seconds * 1000LL) {
        QByteArray line = mutator.pick(500) == 0 ? hugeLine(mutator)
                                                 : mutator.mutate(kSeeds[mutator.pick(int(kSeeds.size()))]);
        (void)fuzz::readFrameLine(line);
        ++read;
        // Lines past the buffer's limit end a live stream at a point that depends on how
        // the pipe cut them: they are read alone above.
        if (line.size() < 1024 * 1024)
            round.append(std::move(line));
        if (round.size() >= 16) {
            readLive(folder, round);
            round.clear();
            ++live;
        }
    }
    std::printf("terminal frame fuzz: %llu lines in %d s (%llu live attachments), seed %llu, nothing thrown\n",
                static_cast<unsigned long long>(read), options.seconds, static_cast<unsigned long long>(live),
                static_cast<unsigned long long>(options.seed));
    return 0;
}
