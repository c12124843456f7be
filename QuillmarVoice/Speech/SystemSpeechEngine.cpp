#include "QuillmarVoice/Speech/SystemSpeechEngine.h"

#include <QLocale>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace quillmar::voice {

namespace {

// One synthesis: its text and language, whether its consumer stopped, and where its results go.
struct Job {
    QByteArray text;
    // The system's language tag, such as en-US.
    QString language;
    bool toSink = false;
    std::atomic<bool> stopped{false};
    QPointer<QObject> home;
    std::function<void(QByteArray)> deliver;
    // Called once, with whether espeak-ng could be set up.
    std::function<void(bool)> done;
};

// The one owner of espeak-ng: its thread runs one job at a time.
class SpeechOwner {
public:
    static SpeechOwner& shared()
    {
        static SpeechOwner* owner = new SpeechOwner;
        return *owner;
    }

    void submit(std::shared_ptr<Job> job)
    {
        QMetaObject::invokeMethod(m_worker, [this, job] { run(job); }, Qt::QueuedConnection);
    }

    int sampleRate()
    {
        int rate = 0;
        QMetaObject::invokeMethod(
            m_worker,
            [this, &rate] {
                initialize(m_output.value_or(false));
                rate = m_usable ? espeak_ng_GetSampleRate() : 0;
            },
            Qt::BlockingQueuedConnection);
        return rate;
    }

    QList<SystemVoice> voices()
    {
        QList<SystemVoice> list;
        QMetaObject::invokeMethod(
            m_worker,
            [this, &list] {
                initialize(m_output.value_or(false));
                list = listVoices();
            },
            Qt::BlockingQueuedConnection);
        return list;
    }

private:
    SpeechOwner()
    {
        m_thread.setObjectName(QStringLiteral("espeak-ng"));
        m_thread.start();
        m_worker = new QObject;
        m_worker->moveToThread(&m_thread);
    }

    // Sets espeak-ng up once, then its output for playing or for handing samples back; the
    // sample rate, or 0 when espeak-ng or the audio output cannot be set up. The output is
    // switched in place: espeak_Terminate can hang after a failed audio output.
    int initialize(bool playback)
    {
        if (!m_initialized) {
            m_initialized = true;
            espeak_ng_InitializePath(nullptr);
            espeak_ng_ERROR_CONTEXT context = nullptr;
            m_usable = espeak_ng_Initialize(&context) == ENS_OK;
            espeak_ng_ClearErrorContext(&context);
            espeak_SetSynthCallback(&SpeechOwner::callback);
        }
        if (!m_usable) {
            return 0;
        }
        if (!m_output || *m_output != playback) {
            const int mode = ENOUTPUT_MODE_SYNCHRONOUS | (playback ? ENOUTPUT_MODE_SPEAK_AUDIO : 0);
            m_outputReady = espeak_ng_InitializeOutput(espeak_ng_OUTPUT_MODE(mode), 0, nullptr) == ENS_OK;
            m_output = playback;
        }
        return m_outputReady ? espeak_ng_GetSampleRate() : 0;
    }

    static QList<SystemVoice> listVoices()
    {
        QList<SystemVoice> list;
        for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
            SystemVoice voice{QString::fromUtf8((*v)->name), {}};
            // Each language: a priority byte, then the tag up to its terminator.
            for (const char* lang = (*v)->languages; lang && *lang; lang += std::strlen(lang + 1) + 2) {
                voice.languages.append(QString::fromUtf8(lang + 1));
            }
            list.append(voice);
        }
        return list;
    }

    static int callback(short* samples, int count, espeak_EVENT* /*events*/)
    {
        Job* job = s_current;
        if (!job || job->stopped.load()) {
            return 1;
        }
        if (job->toSink && samples && count > 0) {
            QByteArray block(reinterpret_cast<const char*>(samples), qsizetype(count) * 2);
            QMetaObject::invokeMethod(job->home.data(), [deliver = job->deliver, block] { deliver(block); },
                                      Qt::QueuedConnection);
        }
        return 0;
    }

    void run(const std::shared_ptr<Job>& job)
    {
        bool available = job->stopped.load() || initialize(!job->toSink) > 0;
        if (!job->stopped.load() && available) {
            // No voice for the language: espeak-ng's default voice speaks.
            if (const auto voice = chooseSystemVoice(job->language, listVoices())) {
                espeak_SetVoiceByName(voice->toUtf8().constData());
            }
            s_current = job.get();
            const espeak_ERROR spoken = espeak_Synth(job->text.constData(), job->text.size() + 1, 0, POS_CHARACTER, 0,
                                                     espeakCHARS_UTF8, nullptr, nullptr);
            // Playing fails this way when there is no audio output.
            available = spoken == EE_OK || job->stopped.load();
            if (job->stopped.load()) {
                espeak_Cancel();
            }
            s_current = nullptr;
        }
        if (job->home) {
            QMetaObject::invokeMethod(job->home.data(), [done = job->done, available] { done(available); },
                                      Qt::QueuedConnection);
        }
    }

    QThread m_thread;
    QObject* m_worker = nullptr;
    bool m_initialized = false;
    bool m_usable = false;
    std::optional<bool> m_output;
    bool m_outputReady = false;
    static inline Job* s_current = nullptr;
};

} // namespace

std::optional<QString> chooseSystemVoice(const QString& languageCode, const QList<SystemVoice>& voices)
{
    const auto first = [&voices](const auto& matches) -> std::optional<QString> {
        for (const SystemVoice& voice : voices) {
            for (const QString& language : voice.languages) {
                if (matches(language)) {
                    return voice.name;
                }
            }
        }
        return std::nullopt;
    };
    if (auto exact = first([&](const QString& l) { return l.compare(languageCode, Qt::CaseInsensitive) == 0; })) {
        return exact;
    }
    const QString prefix = languageCode.left(2);
    return first([&](const QString& l) { return l.startsWith(prefix, Qt::CaseInsensitive); });
}

QList<SystemVoice> SystemSpeechEngine::installedVoices()
{
    return SpeechOwner::shared().voices();
}

int SystemSpeechEngine::sampleRate()
{
    return SpeechOwner::shared().sampleRate();
}

async::Stream<QByteArray> SystemSpeechEngine::speak(const QString& text)
{
    auto [stream, writer] = async::Stream<QByteArray>::make();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        writer.fail(VoiceEngineFailure(VoiceEngineError::emptyText()));
        return std::move(stream);
    }
    auto job = std::make_shared<Job>();
    job->text = trimmed.toUtf8();
    job->language = QLocale::system().bcp47Name();
    job->toSink = bool(m_sink);
    // The results come back to this thread, through an object that lives as long as the job.
    auto* home = new QObject;
    job->home = home;
    auto shared = std::make_shared<async::StreamWriter<QByteArray>>(std::move(writer));
    job->deliver = [sink = m_sink, shared](const QByteArray& block) {
        if (!shared->isCancelled()) {
            sink(block);
        }
    };
    // The consumer stopping stops the synthesis once; a stop after the end changes nothing.
    std::weak_ptr<Job> weak = job;
    auto registration = std::make_shared<async::CancellationRegistration>(shared->token().onCancelled([weak] {
        if (auto alive = weak.lock()) {
            alive->stopped.store(true);
        }
    }));
    job->done = [shared, home, registration](bool available) {
        if (available) {
            shared->finish();
        } else {
            // No audio output, or no espeak-ng data.
            shared->fail(VoiceEngineFailure(VoiceEngineError::unavailableOnPlatform()));
        }
        home->deleteLater();
    };
    SpeechOwner::shared().submit(std::move(job));
    return std::move(stream);
}

} // namespace quillmar::voice
