// The engines' requests: the recognition server and the three cloud services.

#include "QuillmarVoice/Transcription/SpeechTranscriptionService.h"

#include "QuillmarLLM/KeychainService.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Http/HttpClient.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Speech/SpeechParsers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace quillmar::voice {

namespace {

// Each model name is used twice, in the request and as the model handed to the reply parser, so
// both change together. The Gemini name also becomes part of the endpoint path.
const QString kElevenLabsModel = QStringLiteral("scribe_v1");
const QString kGeminiModel = QStringLiteral("gemini-2.5-flash");
const QString kOpenAIModel = QStringLiteral("whisper-1");

// Recognises the headers that carry a service key, whatever their letter case. `send` relies on
// this list to decide whether the endpoint must pass `keyMayGoTo`, so a new engine that sends its
// key under another header name must add that name here, or its key would go out unchecked.
bool isKeyHeader(const QByteArray& name)
{
    return name.compare("authorization", Qt::CaseInsensitive) == 0
        || name.compare("xi-api-key", Qt::CaseInsensitive) == 0
        || name.compare("x-goog-api-key", Qt::CaseInsensitive) == 0;
}

QUrl endpointOf(const QString& base, QStringView path)
{
    QString text = base.trimmed();
    while (text.endsWith(u'/'))
        text.chop(1);
    return QUrl(text + path, QUrl::StrictMode);
}

// Loads the whole file into memory and throws `unavailable` with the system's reason when it
// can't.
QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SpeechServiceError::unavailable(u"cannot read the audio file: " + file.errorString());
    QByteArray bytes = file.readAll();
    // `readAll` has no failure result of its own: after a read error it returns what it got so
    // far. Without this check a cut-off recording would be sent as if it were complete.
    if (file.error() != QFileDevice::NoError)
        throw SpeechServiceError::unavailable(u"cannot read the audio file: " + file.errorString());
    return bytes;
}

// The reply body is kept in the error because services explain a refusal there;
// `SpeechServiceError::http` cuts it to a bounded length.
SpeechServiceError httpFailure(const SpeechReply& reply)
{
    return SpeechServiceError::http(reply.status, QString::fromUtf8(reply.body));
}

// Only 2xx counts, so a redirect status such as 302 that reaches this point is a failure too.
bool succeeded(const SpeechReply& reply)
{
    return reply.status >= 200 && reply.status <= 299;
}

// The first candidate's texts joined, or none when the reply has no usable candidate.
std::optional<QString> geminiReplyText(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Malformed JSON gives a null document, which is no object, so it ends here as well.
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue candidates = document.object().value(u"candidates");
    // The array must be known to be non-empty before `first()` is called on it.
    if (!candidates.isArray() || candidates.toArray().isEmpty() || !candidates.toArray().first().isObject())
        return std::nullopt;
    const QJsonValue content = candidates.toArray().first().toObject().value(u"content");
    if (!content.isObject())
        return std::nullopt;
    const QJsonValue parts = content.toObject().value(u"parts");
    if (!parts.isArray())
        return std::nullopt;
    // An empty `parts` array gives an empty string, not none; the caller then passes that text on
    // to the parser instead of reporting a missing candidate.
    QString text;
    for (const QJsonValue& part : parts.toArray()) {
        // A part that is no object spoils the whole reply, while an object without a text string
        // is merely skipped. Parts holding "ab" and "cd" give "abcd", with nothing put between
        // them.
        if (!part.isObject())
            return std::nullopt;
        if (const QJsonValue piece = part.toObject().value(u"text"); piece.isString())
            text += piece.toString();
    }
    return text;
}

// Holds only the path. The file is opened later, in `postMultipart`, so it must still exist then;
// it stays the caller's to remove.
MultipartFile wavPart(const QString& wav)
{
    return MultipartFile{QStringLiteral("file"), QStringLiteral("audio.wav"), QStringLiteral("audio/wav"), wav};
}

// Treats an empty hint like a missing one, so no request carries a blank language.
std::optional<QString> presentHint(const std::optional<QString>& language)
{
    return language && !language->isEmpty() ? language : std::nullopt;
}

// The fields of an OpenAI-compatible transcription: the hint cut to its language.
QList<MultipartField> transcriptionFields(const QString& model, const std::optional<QString>& language)
{
    // `verbose_json` goes with `SpeechParsers::openAIVerbose`, which reads the replies of both
    // engines using these fields.
    QList<MultipartField> fields{{QStringLiteral("model"), model},
                                 {QStringLiteral("response_format"), QStringLiteral("verbose_json")}};
    // A hint of "fr-FR" is sent as "fr". With no hint the field is left out altogether.
    if (const auto hint = presentHint(language))
        fields.append({QStringLiteral("language"), hint->left(2)});
    return fields;
}

// Form fields are text, hence the flags written as "true" and "false". Unlike in
// `transcriptionFields`, the language hint is sent at full length.
QList<MultipartField> elevenLabsFields(bool speakers, const std::optional<QString>& language)
{
    QList<MultipartField> fields{{QStringLiteral("model_id"), kElevenLabsModel},
                                 {QStringLiteral("diarize"), speakers ? QStringLiteral("true") : QStringLiteral("false")},
                                 {QStringLiteral("timestamps_granularity"), QStringLiteral("word")},
                                 {QStringLiteral("tag_audio_events"), QStringLiteral("false")}};
    if (const auto hint = presentHint(language))
        fields.append({QStringLiteral("language_code"), *hint});
    return fields;
}

// Builds one user turn of two parts, the prompt and then the audio. The audio travels inside the
// JSON as base64, which turns every 3 bytes into 4 characters, so a 24 MB WAV makes a body of
// about 32 MB.
QJsonObject geminiRequest(bool speakers, const std::optional<QString>& language, const QByteArray& audio)
{
    return QJsonObject{
        {QStringLiteral("contents"),
         QJsonArray{QJsonObject{
             {QStringLiteral("role"), QStringLiteral("user")},
             {QStringLiteral("parts"),
              QJsonArray{QJsonObject{{QStringLiteral("text"),
                                      SpeechParsers::geminiPrompt(speakers, presentHint(language))}},
                         QJsonObject{{QStringLiteral("inline_data"),
                                      QJsonObject{{QStringLiteral("mime_type"), QStringLiteral("audio/wav")},
                                                  {QStringLiteral("data"), QString::fromLatin1(audio.toBase64())}}}}}},
         }}},
        {QStringLiteral("generationConfig"),
         QJsonObject{{QStringLiteral("temperature"), 0},
                     {QStringLiteral("responseMimeType"), QStringLiteral("application/json")}}},
    };
}

} // namespace

// Reads the key afresh for each request and treats an empty one as missing. `missingText` becomes
// the error's message, which `transcribeOpened` adds to the list of tried engines, so it should
// tell the user where the key is set.
QCoro::Task<QString> SpeechTranscriptionService::requiredKey(QString account, QString missingText) const
{
    const std::optional<QString> key = co_await m_deps.keys.read(std::move(account));
    if (!key || key->isEmpty())
        throw SpeechServiceError::unavailable(missingText);
    co_return *key;
}

// Posts one request and returns status and body. An HTTP error status is no exception here: the
// engine methods judge the reply with `succeeded`. Exceptions stand for a refused endpoint, a
// timeout or a failed transfer.
QCoro::Task<SpeechReply> SpeechTranscriptionService::send(QUrl endpoint,
                                                          QList<std::pair<QByteArray, QByteArray>> headers,
                                                          QByteArray body) const
{
    http::HttpClientRequest request;
    request.method = "POST";
    request.url = std::move(endpoint);
    request.body = std::move(body);
    request.transferTimeout = kRequestLimit;
    bool carriesKey = false;
    for (auto& [name, value] : headers) {
        // The name has to be looked at before the next line moves it away.
        carriesKey = carriesKey || isKeyHeader(name);
        request.headers.append(http::HttpHeader{std::move(name), std::move(value)});
    }
    // A key goes only over https or to this computer.
    if (carriesKey && !SpeechServiceSettings::keyMayGoTo(request.url))
        throw http::HttpClientError::insecureCredential();

    // The whole request, reply included, has `kRequestLimit`.
    const async::CancellationSource deadline;
    // The timer's callback and this coroutine share the flag. It tells a cancellation caused by
    // the deadline from one with another cause.
    const auto timedOut = std::make_shared<bool>(false);
    async::ClockTimer timer(*m_deps.clock);
    timer.start(kRequestLimit, [deadline, timedOut] {
        *timedOut = true;
        deadline.cancel();
    });
    SpeechReply reply;
    bool cancelled = false;
    try {
        // `open` returns once there is a response; the body is read separately under the same
        // deadline and with a size cap, so a slow or endless reply is bounded as well.
        http::HttpResponse response = co_await http::HttpClient::open(std::move(request), deadline.token(), *m_deps.clock);
        reply.status = response.status();
        reply.body = co_await response.readAll(http::kMaxWholeBodyBytes);
    } catch (const async::AsyncError&) {
        // Only the deadline's own cancellation becomes a timeout error; other async errors pass
        // through unchanged.
        if (!*timedOut)
            throw;
        cancelled = true;
    }
    if (cancelled)
        throw http::HttpClientError::timedOut();
    co_return reply;
}

// Builds the form body in memory, fields first and the file last, and leaves the sending, with its
// key check and deadline, to `send`.
QCoro::Task<SpeechReply> SpeechTranscriptionService::postMultipart(QUrl endpoint,
                                                                   QList<std::pair<QByteArray, QByteArray>> headers,
                                                                   QList<MultipartField> fields,
                                                                   MultipartFile file) const
{
    // A fresh random boundary for each request makes it practically impossible for the audio bytes
    // to contain the separator.
    const QByteArray boundary = (u"quillmar-" + uuidText(randomUuid())).toUtf8();
    QByteArray body;
    for (const MultipartField& field : std::as_const(fields)) {
        // The blank line ends a part's headers and the final line break belongs to the next
        // separator. Names are placed between the quotes unescaped, so they must hold no quote or
        // line break; the callers here pass fixed names.
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field.name.toUtf8() + "\"\r\n\r\n"
              + field.value.toUtf8() + "\r\n";
    }
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + file.fieldName.toUtf8()
          + "\"; filename=\"" + file.fileName.toUtf8() + "\"\r\nContent-Type: " + file.contentType.toUtf8()
          + "\r\n\r\n";
    body += readWhole(file.path);
    // The line break before the closing separator is not part of the audio; the two dashes after
    // the boundary mark the end of the form.
    body += "\r\n--" + boundary + "--\r\n";

    QList<std::pair<QByteArray, QByteArray>> all{
        {QByteArrayLiteral("Content-Type"), QByteArray("multipart/form-data; boundary=" + boundary)}};
    // A caller's header replaces one of the same name instead of being sent twice. A caller must
    // therefore not pass its own Content-Type: it would displace the boundary, and the server
    // could not split the body.
    for (auto& [name, value] : headers) {
        const auto same = std::find_if(all.begin(), all.end(), [&](const auto& header) {
            return header.first.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (same != all.end())
            same->second = std::move(value);
        else
            all.append({std::move(name), std::move(value)});
    }
    co_return co_await send(std::move(endpoint), std::move(all), std::move(body));
}

QCoro::Task<SpeechTranscript> SpeechTranscriptionService::transcribeOnDevice(QString wav,
                                                                             std::optional<QString> language) const
{
    // The settings are loaded again here, so the server may have been cleared since `availability`
    // looked.
    const SpeechServiceSettings settings = SpeechServiceSettings::load(*m_deps.defaults);
    if (!settings.recognitionURL)
        throw SpeechServiceError::unavailable(QStringLiteral("no speech recognition server is set"));
    QList<MultipartField> fields = transcriptionFields(settings.recognitionModel, language);
    // No headers are passed, so no key goes to this server.
    const SpeechReply reply = co_await postMultipart(endpointOf(settings.recognitionURL->toString(), u"/audio/transcriptions"),
                                                     {}, std::move(fields), wavPart(wav));
    if (!succeeded(reply))
        throw httpFailure(reply);
    SpeechTranscript transcript = SpeechParsers::openAIVerbose(reply.body, settings.recognitionModel);
    // Request and parser are shared with the OpenAI engine, so the provider is set here to name
    // the engine that really ran. No speaker separation was asked for, hence `diarized` is false.
    transcript.provider = rawValue(SpeechProvider::apple);
    transcript.diarized = false;
    co_return transcript;
}

QCoro::Task<SpeechTranscript> SpeechTranscriptionService::transcribeElevenLabs(QString wav, bool speakers,
                                                                               std::optional<QString> language) const
{
    QString key = co_await requiredKey(llm::KeychainService::Account::elevenLabs,
                                       QStringLiteral("no ElevenLabs key in the Companion's Chat & voice settings"));
    QList<MultipartField> fields = elevenLabsFields(speakers, language);
    // The base holds no version; the path below adds "/v1".
    const QString base = SpeechServiceSettings::load(*m_deps.defaults).elevenLabsBase;
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.append({QByteArrayLiteral("xi-api-key"), key.toUtf8()});
    const SpeechReply reply = co_await postMultipart(endpointOf(base, u"/v1/speech-to-text"), std::move(headers),
                                                     std::move(fields), wavPart(wav));
    if (!succeeded(reply))
        throw httpFailure(reply);
    co_return SpeechParsers::elevenlabs(reply.body, kElevenLabsModel, 1.5);
}

QCoro::Task<SpeechTranscript> SpeechTranscriptionService::transcribeGemini(QString wav, bool speakers,
                                                                           std::optional<QString> language) const
{
    // The key is fetched before the file is read, so a missing key costs no file access. The
    // dereference relies on the Gemini preset having a keychain account.
    QString key = co_await requiredKey(*llm::KeychainService::llmAccount(llm::LLMProviderPreset::gemini),
                                       QStringLiteral("no Gemini key in the Companion's AI settings"));
    const QByteArray audio = readWhole(wav);
    const QJsonObject request = geminiRequest(speakers, language, audio);
    const QString base = SpeechServiceSettings::load(*m_deps.defaults).geminiBase;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // `send` adds no content type of its own; only `postMultipart` does, and this JSON request
    // does not go through it.
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    headers.append({QByteArrayLiteral("x-goog-api-key"), key.toUtf8()});
    const QUrl endpoint = endpointOf(base, QString(u"/v1beta/models/" + kGeminiModel + u":generateContent"));
    const SpeechReply reply =
        co_await send(endpoint, std::move(headers), QJsonDocument(request).toJson(QJsonDocument::Compact));
    if (!succeeded(reply))
        throw httpFailure(reply);
    const std::optional<QString> text = geminiReplyText(reply.body);
    if (!text)
        throw SpeechServiceError::badResponse(QStringLiteral("no candidates"));
    // The model's text is itself JSON, as `responseMimeType` asked, so a second parse follows the
    // one that unwrapped the reply.
    co_return SpeechParsers::promptedJSON(*text, SpeechProvider::gemini, kGeminiModel);
}

QCoro::Task<SpeechTranscript> SpeechTranscriptionService::transcribeOpenAI(QString wav,
                                                                           std::optional<QString> language) const
{
    QString key = co_await requiredKey(*llm::KeychainService::llmAccount(llm::LLMProviderPreset::openai),
                                       QStringLiteral("no OpenAI key in the Companion's AI settings"));
    QList<MultipartField> fields = transcriptionFields(kOpenAIModel, language);
    const QString base = SpeechServiceSettings::load(*m_deps.defaults).openAIBase;
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.append({QByteArrayLiteral("Authorization"), QByteArray("Bearer " + key.toUtf8())});
    const SpeechReply reply = co_await postMultipart(endpointOf(base, u"/audio/transcriptions"), std::move(headers),
                                                     std::move(fields), wavPart(wav));
    if (!succeeded(reply))
        throw httpFailure(reply);
    co_return SpeechParsers::openAIVerbose(reply.body, kOpenAIModel);
}

} // namespace quillmar::voice
