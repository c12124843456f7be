// The capability service: the request's parsing and refusals, the worker's media admitted
// only inside its own folders, the images re-encoded in order, the providers and clients
// drawn from the keychain and the assistant settings, and a model answer through the real
// OpenAI-compatible client against the scripted model server.

#include "QuillmarCompanion/Runtime/Gateways/CapabilityImage.h"
#include "QuillmarCompanion/Runtime/Gateways/CapabilityService.h"

#include "QuillmarLLM/KeychainService.h"
#include "QuillmarLLM/LLMProviderSettings.h"

#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "models/Foundation/LoadedModule.h"
#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace Qt::StringLiterals;

namespace {

using llm::LLMProviderPreset;

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A 1 × 1 GIF (Qt reads GIF but does not write it).
const QByteArray kGif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");

quint32 crc32Of(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header declares 30000 × 30000 pixels, its checksum mended so a reader
// believes it.
QByteArray pngBomb()
{
    QByteArray png = encoded(filled(1, 1, qRgb(0, 0, 0)), "PNG");
    const qsizetype ihdr = png.indexOf("IHDR");
    auto put32 = [&](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((value >> (24 - 8 * i)) & 0xff);
    };
    put32(ihdr + 4, 30000);
    put32(ihdr + 8, 30000);
    put32(ihdr + 17, crc32Of(png.mid(ihdr, 17)));
    return png;
}

// Records the name it is given and what the descriptor it is handed reads.
class FakeSpeech final : public ISpeech {
public:
    Outcome outcome;
    QStringList paths;
    QList<QByteArray> contents;
    QList<RoutePolicy> policies;
    QCoro::Task<Outcome> transcribe(std::shared_ptr<const paths::Descriptor> media, QString mediaName, QString prompt,
                                    RoutePolicy policy) override
    {
        Q_UNUSED(prompt);
        paths.append(mediaName);
        QByteArray bytes(4096, '\0');
        const ssize_t count = ::pread(media->fd(), bytes.data(), size_t(bytes.size()), 0);
        contents.append(bytes.left(std::max<qsizetype>(0, count)));
        policies.append(policy);
        // A copy: QCoro's co_return moves from any lvalue it is given.
        co_return Outcome(outcome);
    }
};

class CapabilityServiceTest : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        for (const LLMProviderPreset preset : llm::llm_provider_preset::allCases()) {
            if (const auto account = llm::KeychainService::llmAccount(preset))
                (void)QCoro::waitFor(llm::KeychainService::deleteItem(*account));
        }
        for (const char* name : {"inbox", "outbox", "staging", "outside"})
            QDir(home.path()).mkpath(QString::fromLatin1(name));
        requester = {u"iris"_s, folder(u"inbox"_s), folder(u"outbox"_s), folder(u"staging"_s)};
        server.start();
        routes = {route(u"vision.caption"_s, {{RoutePolicy::balanced, u"scripted-balanced"_s},
                                              {RoutePolicy::cost, u"scripted-cost"_s}})};
    }

    static ModelRoute route(const QString& capability, const QList<std::pair<RoutePolicy, QString>>& customModels)
    {
        ModelRoute made;
        made.capability = capability;
        for (const auto& [policy, model] : customModels)
            made.picks.insert(policy, RoutePick{u"custom"_s, model, u"scripted"_s, {}, {}, {}});
        return made;
    }

    [[nodiscard]] QString folder(const QString& name) const { return home.filePath(name); }

    QString write(const QString& relative, const QByteArray& bytes) const
    {
        const QString path = home.filePath(relative);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    void useCustomServer()
    {
        llm::LLMProviderSettings settings;
        settings.preset = LLMProviderPreset::custom;
        settings.baseURL = server.url(u"/v1"_s).toString();
        settings.save(defaults, notifier);
    }

    static void storeKey(LLMProviderPreset preset, const QString& key)
    {
        ASSERT_TRUE(QCoro::waitFor(llm::KeychainService::save(key, *llm::KeychainService::llmAccount(preset))).isSuccess());
    }

    CapabilityService service() { return CapabilityService({.defaults = defaults, .routes = routes, .speech = speech}); }

    CapabilityResponse ask(const QJsonObject& request)
    {
        CapabilityService made = service();
        const QString body = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
        const QString reply = QCoro::waitFor(made.handleJSON(body, requester));
        const auto decoded = CapabilityResponse::decode(reply.toUtf8());
        EXPECT_TRUE(decoded) << reply.toStdString();
        return decoded.value_or(CapabilityResponse{});
    }

    static QJsonObject vision(const QStringList& paths, const QString& prompt = u"What is shown?"_s)
    {
        return {{u"capability"_s, u"vision.caption"_s}, {u"prompt"_s, prompt}, {u"mediaPaths"_s, QJsonArray::fromStringList(paths)}};
    }

    QTemporaryDir home;
    UserDefaults defaults{home.filePath(u"defaults.ini"_s)};
    llm::LLMProviderSettingsNotifier notifier;
    quillmar::testing::ScriptedModelServer server;
    QList<ModelRoute> routes;
    std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();
    CapabilityRequester requester;
};

TEST_F(CapabilityServiceTest, RequestsRefusedBeforeAnyFileOrProviderIsLookedAt)
{
    CapabilityService made = service();
    const QStringList many = [] {
        QStringList paths;
        for (int i = 0; i < 21; ++i)
            paths.append(u"/nowhere/"_s + QString::number(i) + u".png"_s);
        return paths;
    }();
    const struct Case {
        QString body;
        QString error;
    } cases[] = {
        {u"[1, 2]"_s, u"Could not parse the capability request as a JSON object."_s},
        {u"not json"_s, u"Could not parse the capability request as a JSON object."_s},
        {uR"({"prompt":"x"})"_s, u"Missing required 'capability'."_s},
        {uR"({"capability":"","prompt":"x"})"_s, u"Missing required 'capability'."_s},
        {uR"({"capability":"vision.caption","prompt":7})"_s, u"Missing required 'prompt'."_s},
        {uR"({"capability":"vision.caption","prompt":" \n\t "})"_s,
         u"Empty prompt; a capability request must ask for something."_s},
        {uR"({"capability":"speech.tts","prompt":"say it","mediaPaths":["/a.wav"]})"_s,
         u"Unknown speech capability 'speech.tts'; this host offers 'speech.stt'."_s},
        {uR"({"capability":"speech.stt","prompt":"transcribe"})"_s,
         u"'speech.stt' takes exactly one media path (an audio or video file)."_s},
        {QString::fromUtf8(QJsonDocument(vision(many)).toJson()),
         u"Too many media files (21); the host caps a request at 20."_s},
    };
    for (const Case& test : cases) {
        const QString reply = QCoro::waitFor(made.handleJSON(test.body, requester));
        EXPECT_EQ(CapabilityResponse::decode(reply.toUtf8()), CapabilityResponse::failure(test.error)) << test.body.toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(speech->paths.isEmpty());
}

TEST_F(CapabilityServiceTest, MediaOutsideTheWorkersFoldersReadsAsNotFound)
{
    const QByteArray png = encoded(filled(4, 3, qRgb(200, 10, 10)), "PNG");
    const QString secret = write(u"outside/id_ed25519"_s, "-----BEGIN OPENSSH PRIVATE KEY-----");
    const QString picture = write(u"outside/picture.png"_s, png);
    ASSERT_TRUE(QFile::link(picture, folder(u"inbox"_s) + u"/linked.png"_s));
    ASSERT_TRUE(QFile::link(folder(u"outside"_s), folder(u"inbox"_s) + u"/escape"_s));
    const QString home_ssh = QDir::homePath() + u"/.ssh/id_ed25519"_s;
    for (const QString& path : QStringList{secret, folder(u"outside/missing.png"_s), home_ssh, folder(u"inbox"_s) + u"/linked.png"_s,
                                folder(u"inbox"_s) + u"/escape/picture.png"_s, folder(u"inbox"_s) + u"/../outside/picture.png"_s,
                                u"/app/inbox/../../outside/picture.png"_s, folder(u"inbox"_s)}) {
        EXPECT_EQ(ask(vision({path})), CapabilityResponse::failure(u"Media not found: "_s + path)) << path.toStdString();
    }
    // The same refusal for a transcription: nothing reaches the engine.
    const QJsonObject speechRequest{
        {u"capability"_s, u"speech.stt"_s}, {u"prompt"_s, u"t"_s}, {u"mediaPaths"_s, QJsonArray{secret}}};
    EXPECT_EQ(ask(speechRequest), CapabilityResponse::failure(u"Media not found: "_s + secret));
    EXPECT_TRUE(speech->paths.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(CapabilityServiceTest, ImagesAdmittedBySizeAndDecodability)
{
    useCustomServer();
    const QByteArray png = encoded(filled(4, 3, qRgb(10, 200, 10)), "PNG");
    QByteArray atCap = png;
    atCap.append(QByteArray(CapabilityService::kMaxMediaBytes - png.size(), '\0'));
    const QString exact = write(u"inbox/exact.png"_s, atCap);
    const QString over = write(u"outbox/over.png"_s, atCap + "x");
    const QString bomb = write(u"staging/bomb.png"_s, pngBomb());
    const QString heic = write(u"inbox/photo.heic"_s, QByteArray::fromHex("0000001c667479706865696300000000") + QByteArray(64, 'h'));
    write(u"outbox/boxed.png"_s, png);

    const struct Case {
        QString path;
        std::optional<QString> error;
    } cases[] = {
        {exact, std::nullopt},
        {u"/app/outbox/boxed.png"_s, std::nullopt},
        {over, u"Media too large (16777217 bytes): "_s + over + u". Hand the host a downscaled frame."_s},
        {bomb, u"Unsupported or corrupt image: "_s + bomb},
        {heic, u"Unsupported or corrupt image: "_s + heic},
    };
    for (const Case& test : cases) {
        const CapabilityResponse response = ask(vision({test.path}));
        if (test.error)
            EXPECT_EQ(response, CapabilityResponse::failure(*test.error)) << test.path.toStdString();
        else
            EXPECT_TRUE(response.ok) << test.path.toStdString() << " " << response.error.value_or(QString()).toStdString();
    }

    // Without the images module a good image is refused with the module's reason, not as corrupt.
    const QTemporaryDir noModules;
    modules::setModuleFoldersForTesting({noModules.path()});
    const CapabilityResponse unavailable = ask(vision({exact}));
    modules::setModuleFoldersForTesting({});
    ASSERT_FALSE(unavailable.ok);
    const QString error = unavailable.error.value_or(QString());
    EXPECT_TRUE(error.startsWith(u"Images cannot be decoded here: The module libquillmar-images.so was not found in "_s))
        << error.toStdString();
}

TEST_F(CapabilityServiceTest, AnswerFromTheModelWithTheImagesInOrderAndTheHint)
{
    useCustomServer();
    quillmar::testing::ModelRule answer;
    answer.userTextHolds = u"Return your answer"_s;
    answer.text = u"a red square, then a green one"_s;
    server.addRule(answer);
    const QString first = write(u"inbox/first.png"_s, encoded(filled(3, 1, qRgb(255, 0, 0)), "PNG"));
    const QString second = write(u"outbox/second.jpg"_s, encoded(filled(5, 2, qRgb(0, 255, 0)), "JPEG"));
    const QString third = write(u"staging/third.gif"_s, kGif);

    QJsonObject request = vision({first, second, third}, u"Describe these, left/right."_s);
    request.insert(u"schemaHint"_s, u"  {\"items\": [string]}\n"_s);
    request.insert(u"policy"_s, u"fastest"_s);
    CapabilityService made = service();
    const QString reply = QCoro::waitFor(
        made.handleJSON(QString::fromUtf8(QJsonDocument(request).toJson()), requester));
    EXPECT_EQ(reply, uR"({"ok":true,"resolved":{"model":"scripted-balanced","provider":"custom","why":"scripted"},)"
                     uR"("text":"a red square, then a green one"})"_s);

    const auto sent = server.requests("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
    EXPECT_EQ(body.value(u"model"_s).toString(), u"scripted-balanced"_s);
    const QJsonArray messages = body.value(u"messages"_s).toArray();
    ASSERT_EQ(messages.size(), 1);
    QString text;
    QList<QSize> sizes;
    for (const QJsonValue part : messages[0].toObject().value(u"content"_s).toArray()) {
        const QJsonObject object = part.toObject();
        if (object.value(u"type"_s) == u"text"_s)
            text += object.value(u"text"_s).toString();
        if (object.value(u"type"_s) != u"image_url"_s)
            continue;
        const QString url = object.value(u"image_url"_s).toObject().value(u"url"_s).toString();
        ASSERT_TRUE(url.startsWith(u"data:image/png;base64,"_s));
        const QByteArray bytes = QByteArray::fromBase64(url.mid(22).toLatin1());
        EXPECT_TRUE(bytes.startsWith("\x89PNG"));
        sizes.append(QImage::fromData(bytes, "PNG").size());
    }
    EXPECT_EQ(sizes, (QList<QSize>{{3, 1}, {5, 2}, {1, 1}}));
    EXPECT_EQ(text, u"Describe these, left/right.\n\nReturn your answer conforming to this shape: {\"items\": [string]}"_s);

    // A blank hint adds nothing; a named policy takes its own pick.
    request.insert(u"schemaHint"_s, u" \n "_s);
    request.insert(u"policy"_s, u"cost"_s);
    const CapabilityResponse plain = ask(request);
    EXPECT_EQ(plain.resolved, (CapabilityResolvedPick{u"custom"_s, u"scripted-cost"_s, u"scripted"_s}));
    const QJsonObject second_body = QJsonDocument::fromJson(server.requests("/v1/chat/completions").value(1).body).object();
    const QJsonArray parts = second_body.value(u"messages"_s).toArray()[0].toObject().value(u"content"_s).toArray();
    EXPECT_EQ(parts[0].toObject().value(u"text"_s).toString(), u"Describe these, left/right."_s);
}

TEST_F(CapabilityServiceTest, ProvidersAndFailuresOfTheModelCall)
{
    // No provider at all; a media list that is a single text counts as none.
    QJsonObject request{{u"capability"_s, u"vision.caption"_s}, {u"prompt"_s, u"hi"_s}, {u"mediaPaths"_s, u"/etc/passwd"_s}};
    const QString noProvider = u" Add an AI provider key (Anthropic, OpenAI, or Gemini) or a custom OpenAI-compatible "
                               u"endpoint in the Companion's AI settings."_s;
    EXPECT_EQ(ask(request), CapabilityResponse::failure(u"No AI provider is configured."_s + noProvider));
    // OpenRouter never counts; with an image the text names vision.
    storeKey(LLMProviderPreset::openrouter, u"or-key"_s);
    const QString image = write(u"inbox/a.png"_s, encoded(filled(1, 1, qRgb(1, 2, 3)), "PNG"));
    EXPECT_EQ(ask(vision({image})), CapabilityResponse::failure(u"No vision-capable provider is configured."_s + noProvider));
    EXPECT_TRUE(QCoro::waitFor(service().configuredProviders()).isEmpty());

    // A configured provider without a route for the capability.
    storeKey(LLMProviderPreset::openai, u"sk-test"_s);
    useCustomServer();
    EXPECT_EQ(QCoro::waitFor(service().configuredProviders()), (QSet<QString>{u"openai"_s, u"custom"_s}));
    request.insert(u"capability"_s, u"translation"_s);
    EXPECT_EQ(ask(request), CapabilityResponse::failure(u"No model route resolves capability 'translation' to an "
                                                        u"available provider. Configured providers: custom, openai."_s));

    // The model fails: the provider's own sentence.
    quillmar::testing::ModelRule exploding;
    exploding.fault = quillmar::testing::ModelFault::httpStatus(
        500, QJsonObject{{u"error"_s, QJsonObject{{u"message"_s, u"model exploded"_s}}}});
    server.addRule(exploding);
    const CapabilityResponse failed = ask(vision({image}));
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.error.value_or(QString()).startsWith(u"The capability model call failed (custom/scripted-balanced): "_s))
        << failed.error.value_or(QString()).toStdString();
}

TEST_F(CapabilityServiceTest, ClientsOnlyWhereAKeyAndABaseURLAreKnown)
{
    CapabilityService made = service();
    const auto client = [&](const QString& provider, const QString& model = u"m"_s) {
        return QCoro::waitFor(made.makeClient(RoutePick{provider, model, {}, {}, {}, {}}));
    };
    for (const QString& provider : QStringList{u"onDevice"_s, u"thisMac"_s, u"mystery"_s, u"openai"_s, u"custom"_s})
        EXPECT_FALSE(client(provider)) << provider.toStdString();
    storeKey(LLMProviderPreset::gemini, u"g-key"_s);
    const auto gemini = client(u"gemini"_s);
    ASSERT_TRUE(gemini);
    EXPECT_EQ(gemini->apiKey(), u"g-key"_s);
    EXPECT_EQ(gemini->baseURL(), llm::llm_provider_preset::defaultBaseURL(LLMProviderPreset::gemini));
    EXPECT_EQ(gemini->reasoningEffort, u"low"_s);
    EXPECT_EQ(gemini->maxTokens, 16384);
    EXPECT_EQ(gemini->appTitle, u"Quillmar"_s);
    EXPECT_FALSE(client(u"gemini"_s, QString()));
    // A custom endpoint goes without a key.
    useCustomServer();
    const auto custom = client(u"custom"_s);
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->apiKey(), std::nullopt);
    EXPECT_EQ(custom->reasoningEffort, std::nullopt);
}

TEST_F(CapabilityServiceTest, TranscriptionThroughTheSpeechEngines)
{
    const QString clip = write(u"inbox/clip.wav"_s, "RIFF");
    const QJsonObject request{
        {u"capability"_s, u"speech.stt"_s}, {u"prompt"_s, u"names"_s}, {u"mediaPaths"_s, QJsonArray{u"/app/inbox/clip.wav"_s}}};
    speech->outcome.tried = {u"local: no model"_s, u"openai: 401"_s};
    EXPECT_EQ(ask(request), CapabilityResponse::failure(u"No transcriber succeeded. local: no model \u00b7 openai: 401"_s));
    EXPECT_EQ(speech->paths, QStringList{u"clip.wav"_s});
    EXPECT_EQ(speech->contents, QList<QByteArray>{QByteArray("RIFF")});
    Q_UNUSED(clip);

    speech->outcome.transcript = SpeechTranscript{.text = u"hello"_s, .language = u"en"_s, .segments = {}, .diarized = false,
                                                  .provider = u"openai"_s, .model = u"whisper-1"_s, .durationSeconds = {}};
    const CapabilityResponse heard = ask(request);
    EXPECT_TRUE(heard.ok);
    EXPECT_EQ(heard.text, uR"({"diarized":false,"language":"en","model":"whisper-1","provider":"openai","segments":[],"text":"hello"})"_s);
    EXPECT_EQ(heard.resolved, (CapabilityResolvedPick{u"openai"_s, u"whisper-1"_s, u"after: local: no model \u00b7 openai: 401"_s}));
}

// A file swapped for a link to one outside the worker's folders once it has been checked:
// what is read (the image decoded, the speech engine's descriptor) is the file that was
// checked, never the link's target.
TEST_F(CapabilityServiceTest, MediaSwappedForALinkAfterTheCheckIsNotRead)
{
    useCustomServer();
    quillmar::testing::ModelRule answer;
    answer.text = u"a green picture"_s;
    server.addRule(answer);
    const QByteArray green = encoded(filled(4, 3, qRgb(10, 200, 10)), "PNG");
    const QByteArray red = encoded(filled(9, 9, qRgb(200, 10, 10)), "PNG");
    const QString picture = write(u"inbox/picture.png"_s, green);
    const QString clip = write(u"inbox/clip.wav"_s, "RIFF-inside");
    const QString outsidePicture = write(u"outside/picture.png"_s, red);
    const QString outsideClip = write(u"outside/secret.wav"_s, "RIFF-outside");
    QStringList swapped;
    CapabilityService::setMediaOpenedHook([&](const QString& real) {
        const QString target = real.endsWith(u".png"_s) ? outsidePicture : outsideClip;
        ASSERT_TRUE(QFile::remove(real));
        ASSERT_TRUE(QFile::link(target, real));
        swapped.append(QFileInfo(real).fileName());
    });
    const CapabilityResponse seen = ask(vision({picture}));
    const QJsonObject speechRequest{
        {u"capability"_s, u"speech.stt"_s}, {u"prompt"_s, u"t"_s}, {u"mediaPaths"_s, QJsonArray{clip}}};
    (void)ask(speechRequest);
    CapabilityService::setMediaOpenedHook({});

    EXPECT_EQ(swapped, (QStringList{u"picture.png"_s, u"clip.wav"_s}));
    EXPECT_TRUE(seen.ok) << seen.error.value_or(QString()).toStdString();
    const auto sent = server.requests("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject image = QJsonDocument::fromJson(sent[0].body)
                                  .object()
                                  .value(u"messages"_s)
                                  .toArray()[0]
                                  .toObject()
                                  .value(u"content"_s)
                                  .toArray()
                                  .last()
                                  .toObject();
    const QString url = image.value(u"image_url"_s).toObject().value(u"url"_s).toString();
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(url.mid(22).toLatin1()), "PNG").size(), QSize(4, 3));
    EXPECT_EQ(speech->contents, QList<QByteArray>{QByteArray("RIFF-inside")});

    // Now that the links stand there, they are refused before anything is opened.
    EXPECT_EQ(ask(speechRequest), CapabilityResponse::failure(u"Media not found: "_s + clip));
    EXPECT_EQ(speech->contents.size(), 1);
}

// The request's policy text picks the ladder's policy; an unknown or absent one is balanced.
TEST_F(CapabilityServiceTest, TranscriptionPolicyFromTheRequestText)
{
    write(u"inbox/clip.wav"_s, "RIFF");
    const struct {
        std::optional<QString> text;
        RoutePolicy policy;
    } rows[] = {
        {u"cost"_s, RoutePolicy::cost},         {u"quality"_s, RoutePolicy::quality},
        {u"latency"_s, RoutePolicy::latency},   {u"Quality"_s, RoutePolicy::balanced},
        {std::nullopt, RoutePolicy::balanced},
    };
    for (const auto& row : rows) {
        QJsonObject request{{u"capability"_s, u"speech.stt"_s},
                            {u"prompt"_s, u"t"_s},
                            {u"mediaPaths"_s, QJsonArray{u"/app/inbox/clip.wav"_s}}};
        if (row.text)
            request.insert(u"policy"_s, *row.text);
        (void)ask(request);
        ASSERT_FALSE(speech->policies.isEmpty());
        EXPECT_EQ(speech->policies.constLast(), row.policy) << row.text.value_or(u"absent"_s).toStdString();
    }
}

} // namespace
