#include "QuillmarCore/FieldSessions/MentraFrameSampler.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/FieldSessions/FieldFrameImages.h"
#include "QuillmarCore/FieldSessions/MjpegFrameReader.h"
#include "QuillmarCore/Http/HttpClient.h"
#include "QuillmarCore/Process/ProcessGroup.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"

#include <QProcess>
#include <QStandardPaths>

#include <optional>

namespace quillmar::field_sessions {

using namespace Qt::StringLiterals;

namespace {

QUILLMAR_LOGGING_CATEGORY(lcMentraSampler, QUILLMAR_LOG_CORE, "mentra-sampler")

constexpr qint64 kReadChunkBytes = 64 * 1024;

} // namespace

// One run of the decoder child: it reads the child's output into the frame reader and, once
// ended by its owner, stops the child in stages and lets itself go when the child is gone.
class FrameReaderChild final : public QObject {
public:
    FrameReaderChild(const QString& program, const QStringList& arguments) : m_stop(m_process)
    {
        process::startInOwnGroup(m_process);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { read(); });
        QObject::connect(&m_process, &QProcess::finished, this,
                         [this](int exitCode, QProcess::ExitStatus) { ended(exitCode); });
        QObject::connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                ended(-1);
        });
        m_process.start(program, arguments, QIODevice::ReadOnly);
    }

    [[nodiscard]] bool isRunning() const { return !m_ended; }
    [[nodiscard]] std::optional<QByteArray> takeNewest() { return m_frames.takeNewest(); }

    void end()
    {
        m_ending = true;
        m_stop.begin();
        if (m_ended)
            deleteLater();
    }

private:
    void read()
    {
        // Read whole even when ending, so a child blocked on a full pipe gets to its end.
        while (m_process.bytesAvailable() > 0) {
            const QByteArray chunk = m_process.read(kReadChunkBytes);
            if (chunk.isEmpty())
                break;
            if (m_ending)
                continue;
            if (const int dropped = m_frames.append(chunk); dropped > 0)
                qCWarning(lcMentraSampler).noquote()
                    << u"frames: dropped %1 frame(s) over %2 bytes or without an end"_s.arg(dropped).arg(
                           MjpegFrameReader::kMaxFrameBytes);
        }
    }

    void ended(int exitCode)
    {
        if (m_ended)
            return;
        read();
        m_ended = true;
        if (m_ending) {
            deleteLater();
            return;
        }
        qCDebug(lcMentraSampler).noquote() << u"frames: the reader ended (exit code %1)"_s.arg(exitCode);
    }

    QProcess m_process;
    process::StagedStop m_stop;
    MjpegFrameReader m_frames;
    bool m_ended = false;
    bool m_ending = false;
};

MentraFrameSampler::MentraFrameSampler(const Clock& clock, FrameCallback onFrame, QString program)
    : m_onFrame(std::move(onFrame)), m_program(std::move(program)),
      m_timer(std::make_unique<async::ClockTimer>(clock))
{
}

MentraFrameSampler::~MentraFrameSampler() { stop(); }

bool MentraFrameSampler::isReadable(const QUrl& streamURL)
{
    // A credential comes whole, as a user and a password, or not at all.
    const bool credential = streamURL.userInfo().isEmpty() || (!streamURL.userName().isEmpty() && !streamURL.password().isEmpty());
    return streamURL.isValid() && streamURL.scheme() == u"http" && credential && !streamURL.host().isEmpty()
        && http::isLoopbackHost(streamURL.host());
}

QStringList MentraFrameSampler::childArguments(const QUrl& url)
{
    return {
        u"-nostdin"_s, u"-hide_banner"_s, u"-loglevel"_s, u"error"_s,
        // Every address the stream names is read over these only.
        u"-protocol_whitelist"_s, u"http,tcp,file"_s,
        // Played as a player would: at its own pace, from the newest segment of a live stream.
        u"-re"_s, u"-f"_s, u"hls"_s, u"-live_start_index"_s, u"-1"_s, u"-i"_s, url.toString(QUrl::FullyEncoded),
        // Muted: the first video only, decoded at a few frames a second, as Motion JPEG.
        u"-map"_s, u"0:v:0"_s, u"-an"_s, u"-sn"_s, u"-dn"_s, u"-vf"_s,
        u"fps="_s + QString::number(kDecodedFramesPerSecond), u"-c:v"_s, u"mjpeg"_s, u"-q:v"_s, u"3"_s,
        u"-f"_s, u"mjpeg"_s, u"pipe:1"_s};
}

void MentraFrameSampler::start(const QString& streamURL)
{
    stop();
    const QUrl url(streamURL, QUrl::StrictMode);
    // The stream's read credential is never logged.
    const QString shown = text::loggable(url.isValid() ? url.toString(QUrl::RemoveUserInfo) : u"an address"_s);
    if (!isReadable(url)) {
        qCWarning(lcMentraSampler).noquote() << u"sampling: refused %1, not an http address on this computer"_s.arg(shown);
        return;
    }
    m_url = url;
    m_sampling = true;
    startChild();
    m_timer->start(kInterval, [this] { tick(); });
    qCInfo(lcMentraSampler).noquote() << u"sampling %1 every %2s"_s.arg(shown).arg(3.5);
}

void MentraFrameSampler::stop()
{
    m_sampling = false;
    m_timer->stop();
    if (m_child)
        m_child->end();
    m_child = nullptr;
}

void MentraFrameSampler::startChild()
{
    const QString program = m_program.contains(u'/') ? m_program : QStandardPaths::findExecutable(m_program);
    if (program.isEmpty()) {
        qCWarning(lcMentraSampler).noquote() << u"sampling: %1 is not on the PATH"_s.arg(m_program);
        return;
    }
    m_child = new FrameReaderChild(program, childArguments(m_url));
}

void MentraFrameSampler::tick()
{
    if (!m_sampling)
        return;
    m_timer->start(kInterval, [this] { tick(); });
    std::optional<QByteArray> newest;
    if (m_child)
        newest = m_child->takeNewest();
    if (!m_child || !m_child->isRunning()) {
        if (m_child)
            m_child->end();
        startChild();
    }
    if (!newest)
        return;
    std::optional<QByteArray> jpeg = FieldFrameImages::sampledJPEG(*newest);
    if (!jpeg)
        return;
    ++m_seq;
    m_onFrame(m_seq, std::move(*jpeg));
}

} // namespace quillmar::field_sessions
