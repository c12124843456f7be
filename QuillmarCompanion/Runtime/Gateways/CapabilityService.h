#pragma once
// What a worker may ask this computer to do for it through the ingest gateway's capability
// route: transcribe one audio or video file ("speech.stt"), or put a question with images to a
// language model the user configured here. The routes are read once, when the gateway starts.
//
// A media path is read only when its real path (links resolved) lies inside the requesting
// worker's inbox, outbox or staging folder; anything else reads as not found, whether or not
// it exists, so a worker can neither read the user's files nor probe which exist. The file is
// then opened once, from that folder down with no link followed, checked as a regular file by
// its descriptor, and only that descriptor is read (the image decoded from its bytes, the
// speech decoder given the descriptor): a link the worker swaps in after the check changes
// nothing. Prompts, images and answers are never logged.
//
// Main thread; several requests may be in progress at once, each answered when its own model
// call or transcription finishes.

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

#include "QuillmarLLM/OpenAICompatibleClient.h"

#include "models/Catalog/ModelRoute.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

struct CapabilityRequest {
    QString capability;
    std::optional<QString> policy;
    QString prompt;
    QStringList mediaPaths;
    std::optional<QString> schemaHint;
    friend bool operator==(const CapabilityRequest&, const CapabilityRequest&) = default;
};

struct CapabilityResolvedPick {
    QString provider;
    QString model;
    std::optional<QString> why;
    friend bool operator==(const CapabilityResolvedPick&, const CapabilityResolvedPick&) = default;
};

struct CapabilityResponse {
    bool ok = false;
    std::optional<QString> text;
    std::optional<CapabilityResolvedPick> resolved;
    std::optional<QString> error;

    [[nodiscard]] static CapabilityResponse failure(QString error) { return {false, std::nullopt, std::nullopt, std::move(error)}; }
    // Decodes by the keys "ok", "text", "resolved", "error"; other keys are ignored. None when
    // the text is not a JSON object with a Boolean "ok".
    [[nodiscard]] static std::optional<CapabilityResponse> decode(const QByteArray& json);
    friend bool operator==(const CapabilityResponse&, const CapabilityResponse&) = default;
};

class CapabilityService {
public:
    static constexpr qsizetype kMaxMediaFiles = 20;
    static constexpr qint64 kMaxMediaBytes = 16'777'216;
    static constexpr qint64 kMaxOutputTokens = 16'384;
    static constexpr QStringView kSpeechToText = u"speech.stt";
    static inline const QString kAppTitle = QStringLiteral("Quillmar");
    // The referer the model clients send: this setting, else the product's web address.
    static constexpr QStringView kRefererKey = u"companion.productWebAddress";
    static inline const QString kDefaultReferer = QStringLiteral("https://quillmar.app");
    static inline const QString kEncodeFailure =
        QStringLiteral(R"({"error":"Failed to encode the capability response.","ok":false})");

    struct Deps {
        UserDefaults& defaults;
        QList<ModelRoute> routes;
        std::shared_ptr<ISpeech> speech;
    };

    explicit CapabilityService(Deps deps);

    [[nodiscard]] const QList<ModelRoute>& routes() const { return m_routes; }

    // The request body as text to the response JSON; never fails.
    [[nodiscard]] QCoro::Task<QString> handleJSON(QString body, CapabilityRequester requester);
    [[nodiscard]] QCoro::Task<CapabilityResponse> handle(CapabilityRequest request, CapabilityRequester requester);
    // "anthropic", "openai", "gemini" with a key in the keychain; "custom" when the assistant
    // settings choose it with a base URL. Nothing else.
    [[nodiscard]] QCoro::Task<QSet<QString>> configuredProviders();
    // The client that serves the pick; none for a provider without a client here, a missing key
    // (but for "custom"), no base URL or no model.
    [[nodiscard]] QCoro::Task<std::optional<llm::OpenAICompatibleClient>> makeClient(RoutePick pick);
    [[nodiscard]] static QString encodeResponse(const CapabilityResponse& response);

    // The host path the worker's media path stands for, once inside one of its folders; none
    // otherwise (a path that does not exist included).
    [[nodiscard]] static std::optional<QString> admittedMediaPath(const QString& path,
                                                                  const CapabilityRequester& requester);

    // The worker's media opened for reading: its real path admitted as above, then opened from
    // the folder it lies in with no link followed and checked as a regular file by its
    // descriptor. None otherwise.
    struct OpenedMedia {
        std::shared_ptr<const paths::Descriptor> file;
        QString realPath;
    };
    [[nodiscard]] static std::optional<OpenedMedia> openAdmittedMedia(const QString& path,
                                                                      const CapabilityRequester& requester);
    // Tests: called with the real path once a media file is opened and checked, before it is read.
    static void setMediaOpenedHook(std::function<void(const QString&)> hook);

private:
    [[nodiscard]] QCoro::Task<CapabilityResponse> transcribe(CapabilityRequest request, CapabilityRequester requester);

    UserDefaults& m_defaults;
    QList<ModelRoute> m_routes;
    std::shared_ptr<ISpeech> m_speech;
};

} // namespace quillmar::runtime
