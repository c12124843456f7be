#pragma once
// Turns a recorded audio or video file into a `SpeechTranscript`: the engines of the speech
// ladder are tried one after the other, in the order the routing policy and the speaker wish
// give, until one returns a non-empty transcript. `transcribe` never fails; every engine that
// was skipped or failed leaves one line in `Outcome::tried`.
//
// - The media is decoded by ffmpeg (by absolute path, no shell, a time limit and the runner's
//   staged stop) into a 16 kHz mono 16-bit WAV "quillmar-stt-<UUID>.wav" made 0600 in the
//   private temporary folder; the file is removed on every road out of a call. The media is
//   opened once (a link at the path is never followed, nothing but a regular file is taken)
//   and that descriptor is what ffmpeg reads, as its standard input ("file:/proc/self/fd/0"):
//   no name is ever read as an option or a protocol, and a file swapped at the path after the
//   check changes nothing.
// - The on-device engine ("apple-speech") is a speech recognition server of the user's own,
//   speaking the OpenAI-compatible "/audio/transcriptions" with no key; the three cloud
//   engines are ElevenLabs, Gemini and an OpenAI-compatible endpoint. A cloud engine is
//   skipped for a WAV over 24 MiB.
// - Keys are read from the keychain when the engine runs and sent only over https or to this
//   computer; they never reach a log, a `tried` line or an error text.
// - Replies are read whole, at most `http::kMaxWholeBodyBytes`; each request has 300 seconds
//   as a whole. An error reply's body is cut to 200 characters.
//
// Thread: the main thread (or one thread running a Qt event loop); calls may interleave.

#include "models/Catalog/ModelRoute.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/RegularFile.h"
#include "models/Speech/SpeechAvailability.h"
#include "models/Speech/SpeechTranscript.h"

#include "QuillmarCore/Process/CommandRunner.h"

#include <qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::voice {

enum class SpeechServiceErrorCode { unavailable, http, badResponse, noAudioTrack };

// Why one engine, or the audio extraction, gave nothing. The message is the text shown in a
// `tried` line.
class SpeechServiceError : public ErrorWithCode<SpeechServiceErrorCode> {
public:
    // The text itself.
    [[nodiscard]] static SpeechServiceError unavailable(const QString& text);
    // "HTTP <status>: " and the first 200 characters of the body; status 0 is no HTTP reply.
    [[nodiscard]] static SpeechServiceError http(int status, const QString& body);
    // "unreadable reply: " and the text.
    [[nodiscard]] static SpeechServiceError badResponse(const QString& text);
    // "the file has no audio track".
    [[nodiscard]] static SpeechServiceError noAudioTrack();

    [[nodiscard]] int status() const noexcept { return m_status; }

private:
    SpeechServiceError(SpeechServiceErrorCode code, QString message, int status = 0);
    int m_status = 0;
};

// Where the engines are and where their keys are read, from the settings at the time of use.
struct SpeechServiceSettings {
    // The settings' keys.
    static constexpr QStringView kRecognitionURLKey = u"companion.speechRecognitionURL";
    static constexpr QStringView kRecognitionModelKey = u"companion.speechRecognitionModel";
    static constexpr QStringView kElevenLabsURLKey = u"companion.speechElevenLabsURL";
    static constexpr QStringView kGeminiURLKey = u"companion.speechGeminiURL";
    static constexpr QStringView kOpenAIURLKey = u"companion.speechOpenAIURL";

    // The recognition server's base URL; none unless the setting is an http or https URL
    // with a host.
    std::optional<QUrl> recognitionURL;
    // "whisper-1" unless set.
    QString recognitionModel;
    // The public API hosts unless set; the OpenAI base is that of the `openai` provider preset.
    QString elevenLabsBase;
    QString geminiBase;
    QString openAIBase;

    [[nodiscard]] static SpeechServiceSettings load(const UserDefaults& defaults);

    // What an empty setting reads as.
    static constexpr QStringView kDefaultRecognitionModel = u"whisper-1";
    [[nodiscard]] static QString defaultElevenLabsBase();
    [[nodiscard]] static QString defaultGeminiBase();
    [[nodiscard]] static QString defaultOpenAIBase();

    // The recognition server's base URL as the setting's text gives it (trimmed): none unless
    // an http or https URL with a host.
    [[nodiscard]] static std::optional<QUrl> recognitionURLOf(const QString& text);
    // Whether a request carrying a key may go to `url`: over https, or over http to this
    // computer.
    [[nodiscard]] static bool keyMayGoTo(const QUrl& url);
    // Whether the text of a cloud engine's host setting (trimmed) is a URL with a host that its
    // key may go to.
    [[nodiscard]] static bool isServiceBase(const QString& text);
};

// The keychain reads the engines make; tests give their own.
struct SpeechKeys {
    std::function<QCoro::Task<bool>(QString account)> has;
    std::function<QCoro::Task<std::optional<QString>>(QString account)> read;

    // The user's keychain (`llm::KeychainService`).
    [[nodiscard]] static SpeechKeys keychain();
};

// One multipart text field, sent in the order given.
struct MultipartField {
    QString name;
    QString value;
};

// The file part of a multipart upload.
struct MultipartFile {
    QString fieldName;
    QString fileName;
    QString contentType;
    QString path;
};

// A reply read whole: its status (0 when it was not an HTTP reply) and body.
struct SpeechReply {
    int status = 0;
    QByteArray body;
};

class SpeechTranscriptionService {
public:
    struct Outcome {
        std::optional<SpeechTranscript> transcript;
        QStringList tried;
    };

    struct Deps {
        const UserDefaults* defaults = nullptr;
        const Clock* clock = nullptr;
        process::CommandRunner runner = process::CommandRunner::live();
        SpeechKeys keys = SpeechKeys::keychain();
        // The ffmpeg program, by absolute path.
        QString ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
        // Where the WAV files are made (none: `paths::privateTemporaryFolder()`).
        std::function<QString()> temporaryFolder = {};
        // How long one decoding may take.
        std::chrono::seconds decodeLimit{600};
    };

    // A WAV of this many bytes still goes to a cloud engine; one more does not.
    static constexpr qint64 kCloudRequestCapBytes = qint64(24) * 1024 * 1024;
    static constexpr std::chrono::seconds kRequestLimit{300};
    static constexpr qsizetype kErrorBodyCharacters = 200;

    // `defaults` and `clock` outlive the service.
    explicit SpeechTranscriptionService(Deps deps);

    [[nodiscard]] QCoro::Task<Outcome> transcribe(QString path, QString prompt, RoutePolicy policy,
                                                  std::optional<QString> language = std::nullopt) const;
    // The same for a media file the caller opened and checked; `name` is what the lines call it.
    // Only what the descriptor reads is decoded.
    [[nodiscard]] QCoro::Task<Outcome> transcribeOpened(std::shared_ptr<const paths::Descriptor> media, QString name,
                                                        QString prompt, RoutePolicy policy,
                                                        std::optional<QString> language = std::nullopt) const;

    // The engines that can run now.
    [[nodiscard]] QCoro::Task<SpeechAvailability> availability() const;
    // The first audio track of the open media file as a new WAV file; its path. Throws
    // `SpeechServiceError` (`noAudioTrack`, or `unavailable` with ffmpeg's last error line) or a
    // `PathError`.
    [[nodiscard]] QCoro::Task<QString> extractAudio(std::shared_ptr<const paths::Descriptor> media) const;

    [[nodiscard]] QCoro::Task<SpeechTranscript> transcribeOnDevice(QString wav, std::optional<QString> language) const;
    [[nodiscard]] QCoro::Task<SpeechTranscript> transcribeElevenLabs(QString wav, bool speakers,
                                                                     std::optional<QString> language) const;
    [[nodiscard]] QCoro::Task<SpeechTranscript> transcribeGemini(QString wav, bool speakers,
                                                                 std::optional<QString> language) const;
    [[nodiscard]] QCoro::Task<SpeechTranscript> transcribeOpenAI(QString wav, std::optional<QString> language) const;

    // One multipart/form-data POST with a fresh "quillmar-<UUID>" boundary; an extra header
    // replaces one of the same name. Throws when the file cannot be read, the transport fails,
    // the reply is over the cap or the request outlasts `kRequestLimit`.
    [[nodiscard]] QCoro::Task<SpeechReply> postMultipart(QUrl endpoint, QList<std::pair<QByteArray, QByteArray>> headers,
                                                         QList<MultipartField> fields, MultipartFile file) const;

private:
    [[nodiscard]] QCoro::Task<SpeechReply> send(QUrl endpoint, QList<std::pair<QByteArray, QByteArray>> headers,
                                                QByteArray body) const;
    [[nodiscard]] QCoro::Task<SpeechTranscript> run(SpeechProvider engine, QString wav, bool speakers,
                                                    std::optional<QString> language) const;
    [[nodiscard]] QCoro::Task<QString> requiredKey(QString account, QString missingText) const;

    Deps m_deps;
};

} // namespace quillmar::voice
