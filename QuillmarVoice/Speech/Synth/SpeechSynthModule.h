#pragma once
// What the speech synthesis module offers the program: espeak-ng in a shared library
// (libquillmar-espeak.so) loaded at the first system voice used, so that a start that never
// speaks never loads it nor its audio libraries. Qt types only; it throws nothing across.
// espeak-ng is process-wide state: every call comes from the one thread that owns it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillmar::voice {

struct SystemVoice {
    QString name;
    // Language tags, such as "en-us".
    QStringList languages;
};

class SpeechSynthModule {
public:
    static constexpr int interfaceVersion = 1;
    // Called with each block of samples (16-bit, mono); a non-zero return stops the synthesis.
    using SampleCallback = int (*)(short* samples, int count);

    virtual ~SpeechSynthModule() = default;
    // Sets espeak-ng up with its default data and `callback`; whether it could be.
    [[nodiscard]] virtual bool initialize(SampleCallback callback) const = 0;
    // Switches the output to playing (`playback`) or to handing samples back; whether it could.
    [[nodiscard]] virtual bool initializeOutput(bool playback) const = 0;
    [[nodiscard]] virtual int sampleRate() const = 0;
    [[nodiscard]] virtual QList<SystemVoice> voices() const = 0;
    virtual void setVoice(const QByteArray& name) const = 0;
    // Speaks `text` (UTF-8) synchronously; whether espeak-ng took it.
    [[nodiscard]] virtual bool synthesize(const QByteArray& text) const = 0;
    virtual void cancel() const = 0;
};

} // namespace quillmar::voice
