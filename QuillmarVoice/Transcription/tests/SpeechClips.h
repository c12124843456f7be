#pragma once
// The media the transcription tests feed the service, made once per run: two spoken clips
// (espeak-ng, two voices), a video with and one without sound (ffmpeg from a lavfi picture),
// a file that is no media, and a 31 MiB clip when asked for; and `sox` to read back what was uploaded.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quillmar::tests {

using namespace Qt::StringLiterals;

class SpeechClips {
public:
    SpeechClips()
    {
        const QString dir = m_dir.path();
        run(u"/usr/bin/espeak-ng"_s, {u"-v"_s, u"en-gb"_s, u"-w"_s, dir + u"/first.wav"_s, u"The ferry leaves at nine."_s});
        run(u"/usr/bin/espeak-ng"_s,
            {u"-v"_s, u"en-us+f3"_s, u"-w"_s, dir + u"/second.wav"_s, u"Bring the blue folder."_s});
        const QStringList picture{u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=black:s=64x64:d=2"_s};
        run(u"/usr/bin/ffmpeg"_s, QStringList{u"-nostdin"_s, u"-loglevel"_s, u"error"_s} + picture
                                      + QStringList{u"-c:v"_s, u"mpeg4"_s, u"-y"_s, dir + u"/silent.mp4"_s});
        run(u"/usr/bin/ffmpeg"_s, QStringList{u"-nostdin"_s, u"-loglevel"_s, u"error"_s} + picture
                                      + QStringList{u"-i"_s, dir + u"/first.wav"_s, u"-c:v"_s, u"mpeg4"_s,
                                                    u"-c:a"_s, u"aac"_s, u"-shortest"_s, u"-y"_s,
                                                    dir + u"/spoken.mp4"_s});
        QFile corrupt(dir + u"/corrupt.mp3"_s);
        if (corrupt.open(QIODevice::WriteOnly))
            corrupt.write(QByteArray(4096, 'x'));
    }

    [[nodiscard]] QString path(const QString& name) const { return m_dir.filePath(name); }

    // "long.wav", 17 minutes of tone (31 MiB), made at the first call.
    [[nodiscard]] QString longClip() const
    {
        const QString clip = m_dir.filePath(u"long.wav"_s);
        if (!QFile::exists(clip)) {
            run(u"/usr/bin/ffmpeg"_s,
                {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                 u"sine=frequency=440:duration=1020:sample_rate=16000"_s, u"-ac"_s, u"1"_s, u"-c:a"_s,
                 u"pcm_s16le"_s, u"-y"_s, clip});
        }
        return clip;
    }

    // "Channels", "Sample Rate" and "Precision" as `sox --i` reads them from `bytes`.
    [[nodiscard]] QStringList soxFormat(const QByteArray& bytes) const
    {
        const QString file = m_dir.filePath(u"uploaded.wav"_s);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        out.write(bytes);
        out.close();
        QStringList format;
        for (const QString& option : {u"-c"_s, u"-r"_s, u"-b"_s}) {
            QProcess sox;
            sox.start(u"/usr/bin/sox"_s, {u"--i"_s, option, file});
            sox.waitForFinished(30000);
            format.append(QString::fromUtf8(sox.readAllStandardOutput()).trimmed());
        }
        return format;
    }

private:

    static void run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(120000);
    }

    QTemporaryDir m_dir;
};

} // namespace quillmar::tests
