// Seeded mutations of frames of every variant and kind: the decoding gives a frame or its
// own error and nothing else, and whatever it reads is written and read back the same.

#include "protocol/IngestFrames/IngestClientFrame.h"

#include "IngestFrameSamples.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <exception>
#include <iostream>

namespace quillmar::tests {
namespace {

QByteArray mutated(QByteArray text, QRandomGenerator& random)
{
    static const QList<QByteArray> fragments = {
        "\"", "\\", "\\u", "\\ud800", "\\udc00", "\\ud83d\\ude00", "{", "}", "[", "]", ",", ":", "null", "{}", "1e308",
        "-1", "0.5", "\"type\":\"event\",", "\"type\":\"ping\",", "\"kind\":{\"idle\":{}},", "\"thinking\":{},",
        "\"workerID\":\"5f0c2e3a-9b1d-4c6e-8a7f-0123456789ab\",", "\"2025-03-01T09:15:00Z\"", "\xff", "\xc3", "\xe2\x80\xae"};
    // Whole members put at the head of an object, so that many frames stay frames and the
    // reading of what they carry is what gets tried.
    static const QList<QByteArray> members = {
        "\"x\":1,", "\"risk\":\"safe\",", "\"risk\":\"high\",", "\"timestamp\":\"2025-03-01T09:15:00.999Z\",",
        "\"output\":\"a\\ud800\",", "\"expiresInSeconds\":1e308,", "\"reference\":\"r\",", "\"label\":null,",
        "\"percent\":-0,", "\"mood\":{},", "\"paused\":{},", "\"title\":\"\\udc00\\ud83d\\ude00\","};
    const int mutations = 1 + random.bounded(3);
    for (int m = 0; m < mutations; ++m) {
        const int position = random.bounded(static_cast<int>(text.size()) + 1);
        switch (random.bounded(8)) {
        case 6:
        case 7: {
            const qsizetype brace = text.indexOf('{', position);
            if (brace >= 0)
                text.insert(brace + 1, members[random.bounded(members.size())]);
            break;
        }
        case 0:
            if (!text.isEmpty())
                text[std::min<int>(position, static_cast<int>(text.size()) - 1)] = static_cast<char>(random.bounded(256));
            break;
        case 1:
            text.truncate(position);
            break;
        case 2:
        case 3:
            text.insert(position, fragments[random.bounded(fragments.size())]);
            break;
        case 4:
            // A stretch of the frame again elsewhere: repeated members, nested copies.
            text.insert(position, text.mid(random.bounded(static_cast<int>(text.size()) + 1), random.bounded(80)));
            break;
        default:
            text.remove(position, 1 + random.bounded(8));
            break;
        }
    }
    return text;
}

TEST(IngestFrameFuzz, MutatedFramesDecodeToAFrameOrItsErrorAndReadBackEqual)
{
    QList<QByteArray> corpus;
    for (const IngestClientFrame& frame : everyClientFrame())
        corpus.append(encodeJson(frame));
    corpus.append(R"({"type":"event","workerID":"5F0C2E3A-9B1D-4C6E-8A7F-0123456789AB","event":{"kind":{"thinking":{}}}})");

    constexpr int kMutations = 20'000;
    QRandomGenerator random(20261228);
    QElapsedTimer elapsed;
    elapsed.start();
    int frames = 0;
    int errors = 0;
    qint64 slowest = 0;
    QByteArray slowestInput;
    for (int i = 0; i < kMutations; ++i) {
        ASSERT_LT(elapsed.elapsed(), 60'000) << "stopped after " << i << " mutations";
        const QByteArray input = mutated(corpus[random.bounded(corpus.size())], random);
        QElapsedTimer one;
        one.start();
        try {
            const IngestClientFrame frame = IngestClientFrame::decode(input);
            ++frames;
            const QByteArray again = encodeJson(frame);
            const IngestClientFrame reread = IngestClientFrame::decode(again);
            ASSERT_TRUE(reread == frame) << "input: " << input.toStdString() << "\nwritten: " << again.toStdString();
            ASSERT_EQ(encodeJson(reread), again);
        } catch (const IngestDecodeError&) {
            ++errors;
        } catch (const std::exception& other) {
            FAIL() << "input: " << input.toStdString() << "\nthrew: " << other.what();
        }
        if (const qint64 took = one.nsecsElapsed(); took > slowest) {
            slowest = took;
            slowestInput = input;
        }
    }
    std::cout << "[ fuzz ] " << kMutations << " mutations in " << elapsed.elapsed() << " ms: " << frames << " frames, "
              << errors << " refused; slowest " << slowest / 1000 << " us (" << slowestInput.size() << " bytes)\n";
    // Both outcomes were reached, so the mutations neither all break nor all spare the frames.
    EXPECT_GT(frames, 0);
    EXPECT_GT(errors, 0);
}

} // namespace
} // namespace quillmar::tests
