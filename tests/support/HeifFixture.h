#pragma once
// HEIC files for image tests, made by libheif's own encoder (heif-enc, Debian's
// libheif-examples) from a PNG of the test's picture. Header-only; the test links Qt Gui.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <optional>

namespace quillmar::tests {

// The encoder's path; empty when it is not installed.
inline QString heifEncoder()
{
    return QStandardPaths::findExecutable(QStringLiteral("heif-enc"));
}

inline constexpr const char* kNoHeifEncoder = "heif-enc is not installed (Debian's libheif-examples)";

// `image` encoded as HEIC (quality 90, its alpha kept), read back as bytes; none, with `why`
// set, when the encoder is missing or fails. `scratch` is a folder the PNG and the HEIC are
// written to on the way.
inline std::optional<QByteArray> heicOf(const QImage& image, const QString& scratch, QString& why)
{
    const QString encoder = heifEncoder();
    if (encoder.isEmpty()) {
        why = QString::fromLatin1(kNoHeifEncoder);
        return std::nullopt;
    }
    const QString png = scratch + QStringLiteral("/heif-source.png");
    const QString heic = scratch + QStringLiteral("/heif-made.heic");
    if (!image.save(png, "PNG")) {
        why = QStringLiteral("the PNG could not be written to ") + png;
        return std::nullopt;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(encoder, {QStringLiteral("-q"), QStringLiteral("90"), QStringLiteral("-o"), heic, png});
    // A ceiling that only ends a hung encoder.
    const bool finished = process.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(process.readAll());
    QFile::remove(png);
    QFile made(heic);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || !made.open(QIODevice::ReadOnly)) {
        if (!finished)
            process.kill();
        why = QStringLiteral("heif-enc failed: ") + output;
        return std::nullopt;
    }
    const QByteArray bytes = made.readAll();
    made.close();
    made.remove();
    return bytes;
}

} // namespace quillmar::tests
