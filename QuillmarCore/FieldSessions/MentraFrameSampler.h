#pragma once
// The still frames of a field session's video for its vision guidance. The session's loopback
// HLS stream is played, muted, by an ffmpeg child that writes its decoded frames to its output
// as Motion JPEG; the sampler keeps the newest whole frame and, every 3.5 s on its clock, hands
// that frame, as a JPEG at most 1024 pixels on its longer side, numbered, to its callback.
// A tick without a new frame gives nothing. A child that ends (the stream ended, stalled away
// or is not there yet) is started again at the next tick, so sampling resumes by itself.
//
// Only a stream on this computer is read (ffmpeg would fetch from anywhere it is pointed): any
// other address is refused with a line, and the child may use plain HTTP, TCP and files only.
// The child is stopped in stages (its whole process group) at `stop` and when the sampler is
// destroyed. Numbers start at 1 and never repeat for one sampler, across restarts too.
//
// Thread: the one that made it; the callback is called there.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::async {
class ClockTimer;
}

namespace quillmar::field_sessions {

class FrameReaderChild;

class MentraFrameSampler {
public:
    using FrameCallback = std::function<void(quint64 seq, QByteArray jpeg)>;

    static constexpr std::chrono::milliseconds kInterval{3500};
    // The rate the child decodes at; the newest of its frames is taken at each tick.
    static constexpr int kDecodedFramesPerSecond = 2;

    // `clock` outlives the sampler. `program` is looked up on the PATH when it has no slash.
    MentraFrameSampler(const Clock& clock, FrameCallback onFrame, QString program = QStringLiteral("ffmpeg"));
    ~MentraFrameSampler();
    MentraFrameSampler(const MentraFrameSampler&) = delete;
    MentraFrameSampler& operator=(const MentraFrameSampler&) = delete;

    // Samples `streamURL` (an http address on this computer), after stopping what ran before.
    void start(const QString& streamURL);
    // Ends sampling and stops the child; nothing when nothing runs. The numbering goes on at
    // the next start.
    void stop();

    // The arguments the child is started with for `url`.
    [[nodiscard]] static QStringList childArguments(const QUrl& url);
    // Whether `streamURL` is an address the sampler reads.
    [[nodiscard]] static bool isReadable(const QUrl& streamURL);

private:
    void tick();
    void startChild();

    FrameCallback m_onFrame;
    QString m_program;
    std::unique_ptr<async::ClockTimer> m_timer;
    QUrl m_url;
    bool m_sampling = false;
    QPointer<FrameReaderChild> m_child;
    quint64 m_seq = 0;
};

} // namespace quillmar::field_sessions
