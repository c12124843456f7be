/*
 * Turns a media file into a transcript by trying speech engines in order until one returns text.
 * `transcribe` opens the file and passes the descriptor to `transcribeOpened`, which asks for the
 * available engines, has ffmpeg extract a temporary WAV and hands that same WAV to each engine in
 * turn through `run`. An engine's failure is recorded as a line of text and the next engine is
 * tried, so the outcome holds a transcript, the reasons for failed attempts, or both. Settings are
 * reloaded whenever they are needed, and the temporary WAV is removed when the call ends.
 */
#include "QuillmarVoice/Transcription/SpeechTranscriptionService.h"

#include "QuillmarLLM/KeychainService.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Http/HttpClient.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Speech/SpeechLadder.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#include <sys/stat.h>

namespace quillmar::voice {

namespace {

const QString kNoTranscriber = QStringLiteral(
    "No transcriber is available. A speech recognition server set in the Companion's settings works with no key; "
    "otherwise add an OpenAI or Gemini key in the Companion's AI settings, or an ElevenLabs key in Chat & voice.");

// Removes the call's WAV file when the call leaves, whichever way; a failure is ignored.
class TemporaryWav {
public:
    // An empty path means there is nothing to remove. Clearing `path` is also how an owner gives
    // the file up without deleting it.
    TemporaryWav() = default;
    // A copy would delete the file while the other object's owner still needs it.
    TemporaryWav(const TemporaryWav&) = delete;
    TemporaryWav& operator=(const TemporaryWav&) = delete;
    ~TemporaryWav()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
    QString path;
};

// Asks the open descriptor, not a path, so the answer holds for the very file that will be read
// even if its name is later given to another one.
bool isRegularDescriptor(const paths::Descriptor& media)
{
    struct stat info {};
    return media.valid() && ::fstat(media.fd(), &info) == 0 && S_ISREG(info.st_mode);
}

// Finds the last line with visible text, trimmed, or an empty string. For "first\nlast error \n
// \n" it gives "last error": trimming also passes over lines of blanks, which `SkipEmptyParts`
// keeps.
QString lastLine(const QString& text)
{
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (const QString trimmed = line->trimmed(); !trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

} // namespace

SpeechServiceError::SpeechServiceError(SpeechServiceErrorCode code, QString message, int status)
    : ErrorWithCode(code, std::move(message)), m_status(status)
{
}

SpeechServiceError SpeechServiceError::unavailable(const QString& text)
{
    return {SpeechServiceErrorCode::unavailable, text};
}

// The status is stored as a number besides being part of the text. The body is cut because it
// comes from a server and may be a whole web page.
SpeechServiceError SpeechServiceError::http(int status, const QString& body)
{
    return {SpeechServiceErrorCode::http,
            u"HTTP " + QString::number(status) + u": "
                + body.left(SpeechTranscriptionService::kErrorBodyCharacters),
            status};
}

SpeechServiceError SpeechServiceError::badResponse(const QString& text)
{
    return {SpeechServiceErrorCode::badResponse, u"unreadable reply: " + text};
}

SpeechServiceError SpeechServiceError::noAudioTrack()
{
    return {SpeechServiceErrorCode::noAudioTrack, QStringLiteral("the file has no audio track")};
}

SpeechServiceSettings SpeechServiceSettings::load(const UserDefaults& defaults)
{
    // A missing, empty or blank setting falls back to the default, so clearing a field in the
    // settings restores it.
    const auto setting = [&](QStringView key, const QString& fallback) {
        const QString value = defaults.stringValue(key.toString()).trimmed();
        return value.isEmpty() ? fallback : value;
    };
    SpeechServiceSettings settings;
    // There is no default server: without a usable address this stays empty, and `availability`
    // then leaves the on-device engine out.
    settings.recognitionURL = recognitionURLOf(defaults.stringValue(kRecognitionURLKey.toString()));
    // The bases are taken as typed, without a check. Whether a key may go to them is decided in
    // `send`, for each request.
    settings.recognitionModel = setting(kRecognitionModelKey, kDefaultRecognitionModel.toString());
    settings.elevenLabsBase = setting(kElevenLabsURLKey, defaultElevenLabsBase());
    settings.geminiBase = setting(kGeminiURLKey, defaultGeminiBase());
    settings.openAIBase = setting(kOpenAIURLKey, defaultOpenAIBase());
    return settings;
}

QString SpeechServiceSettings::defaultElevenLabsBase() { return QStringLiteral("https://api.elevenlabs.io"); }

QString SpeechServiceSettings::defaultGeminiBase() { return QStringLiteral("https://generativelanguage.googleapis.com"); }

QString SpeechServiceSettings::defaultOpenAIBase()
{
    return llm::llm_provider_preset::defaultBaseURL(llm::LLMProviderPreset::openai)
        .value_or(QStringLiteral("https://api.openai.com/v1"));
}

std::optional<QUrl> SpeechServiceSettings::recognitionURLOf(const QString& text)
{
    const QUrl recognition(text.trimmed(), QUrl::StrictMode);
    const QString scheme = recognition.scheme().toLower();
    if (recognition.isValid() && (scheme == u"http" || scheme == u"https") && !recognition.host().isEmpty())
        return recognition;
    return std::nullopt;
}

// An invalid URL has no scheme and is therefore refused.
bool SpeechServiceSettings::keyMayGoTo(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || (scheme == u"http" && http::isLoopbackHost(url.host()));
}

// The host is tested separately because `keyMayGoTo` accepts an https URL by its scheme alone,
// even one with no host.
bool SpeechServiceSettings::isServiceBase(const QString& text)
{
    const QUrl base(text.trimmed(), QUrl::StrictMode);
    return base.isValid() && !base.host().isEmpty() && keyMayGoTo(base);
}

SpeechKeys SpeechKeys::keychain()
{
    return SpeechKeys{
        .has = [](QString account) { return llm::KeychainService::contains(std::move(account)); },
        .read = [](QString account) { return llm::KeychainService::read(std::move(account)); },
    };
}

SpeechTranscriptionService::SpeechTranscriptionService(Deps deps) : m_deps(std::move(deps)) {}

QCoro::Task<SpeechTranscriptionService::Outcome> SpeechTranscriptionService::transcribe(
    QString path, QString prompt, RoutePolicy policy, std::optional<QString> language) const
{
    // Only a regular file is media; a link is not followed, a folder is not decoded. The file is
    // opened here once, and only that descriptor is read.
    auto media = std::make_shared<const paths::Descriptor>(paths::openRegularFile(path));
    // Failures found before an engine runs are returned as an outcome with a reason, not thrown.
    if (!media->valid())
        co_return Outcome{std::nullopt, {u"input: media not found at " + path}};
    co_return co_await transcribeOpened(std::move(media), QFileInfo(path).fileName(), std::move(prompt), policy,
                                        std::move(language));
}

// Works on an already open descriptor; `name` serves only for messages. Sharing ownership of the
// descriptor keeps it open across the suspensions below.
QCoro::Task<SpeechTranscriptionService::Outcome> SpeechTranscriptionService::transcribeOpened(
    std::shared_ptr<const paths::Descriptor> media, QString name, QString prompt, RoutePolicy policy,
    std::optional<QString> language) const
{
    if (!media || !isRegularDescriptor(*media))
        co_return Outcome{std::nullopt, {u"input: media not found at " + name}};

    const bool speakers = SpeechLadder::wantsSpeakers(prompt);
    const SpeechAvailability available = co_await availability();
    const QList<SpeechProvider> order = SpeechLadder::ladder(policy, speakers, available);
    // Checked before the extraction, so ffmpeg is not started when no engine could use its result.
    if (order.isEmpty())
        co_return Outcome{std::nullopt, {kNoTranscriber}};

    // Declared outside the `try` so that the file outlives the extraction and stays until the last
    // engine is done, whichever return is taken.
    TemporaryWav wav;
    QString extractionFailure;
    try {
        wav.path = co_await extractAudio(media);
    } catch (const std::exception& error) {
        extractionFailure = messageOf(error);
    }
    // `extractAudio` either returns a path or throws, so an empty path means that it failed and
    // `extractionFailure` holds the reason.
    if (wav.path.isEmpty())
        co_return Outcome{std::nullopt,
                          {u"audio: could not extract an audio track from " + name + u": "
                           + extractionFailure}};

    const qint64 size = QFileInfo(wav.path).size();
    Outcome outcome;
    for (const SpeechProvider engine : order) {
        const QString name = rawValue(engine);
        // The cap applies to engines that are not on device. One channel at 16 kHz with 2-byte
        // samples is 32,000 bytes a second, so 30 minutes make about 57,600,000 bytes, reported as
        // 54 MB because the division rounds down.
        if (!isOnDevice(engine) && size > kCloudRequestCapBytes) {
            outcome.tried.append(name + u": clip is " + QString::number(size / (1024 * 1024))
                                 + u" MB of audio, over the 24 MB one-request cap; split the clip");
            continue;
        }
        std::optional<SpeechTranscript> transcript;
        try {
            // Path and language are passed as copies, since a later engine may need them again.
            transcript = co_await run(engine, wav.path, speakers, language);
        } catch (const std::exception& error) {
            outcome.tried.append(name + u": " + messageOf(error));
            continue;
        }
        // Blank text counts as a failure, so the next engine gets its chance.
        if (transcript->text.trimmed().isEmpty()) {
            outcome.tried.append(name + u": returned an empty transcript");
            continue;
        }
        // `tried` keeps the failures of earlier engines even when a later one succeeds.
        outcome.transcript = std::move(transcript);
        co_return outcome;
    }
    // No engine delivered: the transcript is empty and `tried` holds one line for each engine in
    // the order.
    co_return outcome;
}

// Only ElevenLabs and Gemini are told whether speakers are wanted; the other two engines have no
// such parameter.
QCoro::Task<SpeechTranscript> SpeechTranscriptionService::run(SpeechProvider engine, QString wav, bool speakers,
                                                              std::optional<QString> language) const
{
    switch (engine) {
    case SpeechProvider::apple:
        co_return co_await transcribeOnDevice(std::move(wav), std::move(language));
    case SpeechProvider::elevenlabs:
        co_return co_await transcribeElevenLabs(std::move(wav), speakers, std::move(language));
    case SpeechProvider::gemini:
        co_return co_await transcribeGemini(std::move(wav), speakers, std::move(language));
    case SpeechProvider::openai:
        // OpenAI leaves the switch for the shared return below, so the coroutine has a result on
        // every path.
        break;
    }
    co_return co_await transcribeOpenAI(std::move(wav), std::move(language));
}

// Decides from settings and stored keys alone; no service is contacted, so an engine listed here
// can still fail when it runs.
QCoro::Task<SpeechAvailability> SpeechTranscriptionService::availability() const
{
    SpeechAvailability available;
    if (SpeechServiceSettings::load(*m_deps.defaults).recognitionURL)
        available.providers.insert(SpeechProvider::apple);
    for (const auto& [preset, engine] : {std::pair{llm::LLMProviderPreset::openai, SpeechProvider::openai},
                                         std::pair{llm::LLMProviderPreset::gemini, SpeechProvider::gemini}}) {
        const bool stored = co_await m_deps.keys.has(*llm::KeychainService::llmAccount(preset));
        if (stored)
            available.providers.insert(engine);
    }
    // The key itself is read, not just looked up, so that an empty one does not count.
    const std::optional<QString> elevenLabs = co_await m_deps.keys.read(llm::KeychainService::Account::elevenLabs);
    if (elevenLabs && !elevenLabs->isEmpty())
        available.providers.insert(SpeechProvider::elevenlabs);
    co_return available;
}

// Runs ffmpeg on the descriptor and returns the path of a WAV that the caller must delete.
// `-nostdin` keeps ffmpeg from taking its standard input, which is the media here, for keyboard
// commands.
QCoro::Task<QString> SpeechTranscriptionService::extractAudio(std::shared_ptr<const paths::Descriptor> media) const
{
    if (!media || !isRegularDescriptor(*media))
        throw SpeechServiceError::unavailable(QStringLiteral("the media is no regular file"));
    const QString folder = m_deps.temporaryFolder ? m_deps.temporaryFolder() : paths::privateTemporaryFolder();
    // Until the path is handed over at the end, this guard deletes the file on every exception,
    // including a timeout or an ffmpeg error.
    auto wav = std::make_unique<TemporaryWav>();
    // The random name keeps simultaneous calls apart. As the file already exists when ffmpeg
    // starts, the arguments need `-y` to let it write there.
    wav->path = folder + u"/quillmar-stt-" + uuidText(randomUuid()) + u".wav";
    // Made here, 0600 and exclusively; ffmpeg then writes into it.
    paths::createExclusiveFile(wav->path)->close();

    // The media is ffmpeg's standard input, the descriptor opened and checked: ffmpeg opens it
    // again through its own descriptor table (seekable, as some containers need), never by a
    // name in a folder a worker writes.
    // The first audio track, one channel at 16 kHz, signed 16-bit samples, as a plain WAV.
    const QStringList arguments{
        QStringLiteral("-nostdin"),  QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
        QStringLiteral("error"),     QStringLiteral("-i"),           QStringLiteral("file:/proc/self/fd/0"),
        QStringLiteral("-map"),      QStringLiteral("0:a:0"),        QStringLiteral("-vn"),
        QStringLiteral("-ac"),       QStringLiteral("1"),            QStringLiteral("-ar"),
        QStringLiteral("16000"),     QStringLiteral("-c:a"),         QStringLiteral("pcm_s16le"),
        QStringLiteral("-map_metadata"), QStringLiteral("-1"),       QStringLiteral("-bitexact"),
        QStringLiteral("-f"),        QStringLiteral("wav"),          QStringLiteral("-y"),
        u"file:" + wav->path,
    };
    const async::CancellationSource deadline;
    const auto timedOut = std::make_shared<bool>(false);
    async::ClockTimer timer(*m_deps.clock);
    timer.start(m_deps.decodeLimit, [deadline, timedOut] {
        *timedOut = true;
        deadline.cancel();
    });
    process::CommandResult result;
    bool cancelled = false;
    try {
        // The runner's own limit is a backstop behind the clock's.
        process::CommandOptions options;
        options.standardInputDescriptor = media->fd();
        // A decode limit of 600 seconds gives the runner 660, so the clock's deadline normally
        // comes first and yields the clearer message below.
        result = co_await m_deps.runner.run(m_deps.ffmpeg, arguments, double(m_deps.decodeLimit.count()) + 60.0,
                                            options, deadline.token());
    } catch (const async::AsyncError& error) {
        if (!*timedOut)
            throw;
        cancelled = true;
    }
    if (cancelled)
        throw SpeechServiceError::unavailable(u"ffmpeg did not finish within " + QString::number(m_deps.decodeLimit.count())
                                              + u" seconds");
    if (result.exitCode != 0) {
        // `-map 0:a:0` makes ffmpeg fail with this phrase when the input has no audio stream. It
        // gets an error code of its own, apart from broken or unreadable media.
        if (result.stderr.contains(u"matches no streams"))
            throw SpeechServiceError::noAudioTrack();
        // With `-loglevel error` the output holds only errors, and the last line is used as the
        // message; the exit code stands in when ffmpeg printed nothing.
        const QString line = lastLine(result.stderr);
        throw SpeechServiceError::unavailable(
            line.isEmpty() ? u"ffmpeg stopped with exit code " + QString::number(result.exitCode) : line);
    }
    QString made = std::move(wav->path);
    // A moved-from string has no guaranteed content, so the path is cleared explicitly. Otherwise
    // the guard could delete the file that is being returned.
    wav->path.clear();
    co_return made;
}

} // namespace quillmar::voice
