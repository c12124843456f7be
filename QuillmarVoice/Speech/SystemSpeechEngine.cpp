#include "QuillmarVoice/Speech/SystemSpeechEngine.h"

#include <QLocale>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include "models/Foundation/LoadedModule.h"

#include <atomic>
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
                rate = m_usable ? m_module->sampleRate() : 0;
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
            m_module = modules::loadModule<SpeechSynthModule>(QStringLiteral("libquillmar-espeak.so"),
                                                              "quillmar_speech_synth_module", "the system voice",
                                                              nullptr);
            m_usable = m_module && m_module->initialize(&SpeechOwner::callback);
        }
        if (!m_usable) {
            return 0;
        }
        if (!m_output || *m_output != playback) {
            m_outputReady = m_module->initializeOutput(playback);
            m_output = playback;
        }
        return m_outputReady ? m_module->sampleRate() : 0;
    }

    QList<SystemVoice> listVoices() const { return m_usable ? m_module->voices() : QList<SystemVoice>{}; }

    static int callback(short* samples, int count)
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
                m_module->setVoice(voice->toUtf8());
            }
            s_current = job.get();
            const bool spoken = m_module->synthesize(job->text);
            // Playing fails this way when there is no audio output.
            available = spoken || job->stopped.load();
            if (job->stopped.load()) {
                m_module->cancel();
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
    const SpeechSynthModule* m_module = nullptr;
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
