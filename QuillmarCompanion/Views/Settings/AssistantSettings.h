#pragma once
// What the two cards of this computer's assistant share: the services the program hands the
// settings panel (one model catalog, one notice of provider-settings writes, the keyring of
// provider keys), the words of the provider table and of the voice settings, the connection
// test, the usable vision providers, the vision pin's selection and caption, the catalogue
// browser's ordering and price texts, and the hand-off of the catalogue's model lists.
//
// Keys: the key store only stores, removes and reports presence; the one read (a stored key
// for a request) never reaches a field, a log or a setting. Main thread only, except the
// pure functions.

#include "QuillmarLLM/KeychainService.h"
#include "QuillmarLLM/LLMModelOption.h"
#include "QuillmarLLM/LLMProviderPreset.h"
#include "QuillmarLLM/LLMProviderSettings.h"

#include "QuillmarVoice/Speech/SpeechEngine.h"

#include "models/Catalog/ModelInfo.h"
#include "models/Catalog/ModelRoute.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::llm {
class LLMModelCatalog;
} // namespace quillmar::llm

namespace quillmar::settingsviews {

// The provider keys and the ElevenLabs key in the keyring; a test's own stands in for it.
class AssistantKeyStore {
public:
    virtual ~AssistantKeyStore() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read(QString account);
    [[nodiscard]] virtual QCoro::Task<bool> contains(QString account);
    [[nodiscard]] virtual QCoro::Task<llm::KeychainService::KeychainStatus> save(QString key, QString account);
    [[nodiscard]] virtual QCoro::Task<llm::KeychainService::KeychainStatus> deleteItem(QString account);
};

struct AssistantServices {
    // The program's one catalog of model lists, which the catalogue's suggestions fill.
    std::shared_ptr<llm::LLMModelCatalog> catalog;
    std::shared_ptr<llm::LLMProviderSettingsNotifier> notifier;
    std::shared_ptr<AssistantKeyStore> keys;
    // The address a request of the connection test or of Load models goes to; the settings'
    // resolved base URL unless a test points it elsewhere.
    std::function<QString(const llm::LLMProviderSettings&)> baseURL;
    // The referer sent with the connection test.
    QString referer = QStringLiteral("https://quillmar.app");

    [[nodiscard]] QString baseURLFor(const llm::LLMProviderSettings& settings) const;

    // The services of this program, made once with the first panel that asks.
    [[nodiscard]] static std::shared_ptr<AssistantServices> programWide();
};

namespace AssistantTexts {
// The provider table's label of a preset, in this desktop's words.
[[nodiscard]] QString providerLabel(llm::LLMProviderPreset preset);
// The key field's placeholder when no key is stored.
[[nodiscard]] QString keyPlaceholder(llm::LLMProviderPreset preset);
} // namespace AssistantTexts

// The stored voice settings and their raw values live beside the voice module's engine choice.
namespace VoiceKeys = voice::VoiceKeys;

struct VoiceChoice {
    QString raw;
    QString title;
    QString description;
};
// Rule only, + On-device, + Cloud, in that order.
[[nodiscard]] const QList<VoiceChoice>& voiceResolverLevels();
// The system voice, then ElevenLabs.
[[nodiscard]] const QList<VoiceChoice>& voiceTTSEngines();
using voice::isElevenLabsEngine;
using voice::kElevenLabsEngine;
using voice::kSystemVoiceEngine;

// The connection test of the chat and voice card: its sentence and whether it failed.
struct ConnectionTestOutcome {
    QString text;
    bool failed = false;

    friend bool operator==(const ConnectionTestOutcome&, const ConnectionTestOutcome&) = default;
};
[[nodiscard]] QCoro::Task<ConnectionTestOutcome> runConnectionTest(llm::LLMProviderSettings settings, QString draft,
                                                                 std::shared_ptr<AssistantServices> services);

// The providers a vision job can use here: "anthropic", "openai", "gemini" with a stored key,
// and "custom" when the stored settings use the custom preset with a base URL.
[[nodiscard]] QCoro::Task<QSet<QString>> availableVisionProviders(std::shared_ptr<AssistantKeyStore> keys,
                                                                  const UserDefaults& defaults);

namespace VisionPinText {
inline const QString autoTag = QStringLiteral("auto");
inline const QString customTag = QStringLiteral("custom");
// "<provider>/<model>".
[[nodiscard]] QString key(const RoutePick& pick);
[[nodiscard]] QString selection(const std::optional<RoutePick>& pin, const QList<RoutePick>& candidates);
[[nodiscard]] QString explanation(const std::optional<RoutePick>& pin, const QSet<QString>& usable);
} // namespace VisionPinText

namespace ModelBrowser {
inline constexpr int kShownRows = 18;
// The display order of the categories (not their declaration order).
[[nodiscard]] const QList<ModelCategory>& categoryOrder();
// "Auto routing" for routers, else the category's title.
[[nodiscard]] QString categoryLabel(ModelCategory category);
[[nodiscard]] QList<ModelCategory> presentCategories(const QList<ModelInfo>& models);
[[nodiscard]] QList<ModelInfo> visibleModels(const QList<ModelInfo>& models, ModelCategory category);
[[nodiscard]] QString dollarText(std::optional<double> amount);
[[nodiscard]] QString priceText(const ModelInfo& model);
[[nodiscard]] QString contextText(qint64 tokens);
// "+<n> more <title lower-cased> models"; none when all rows are shown.
[[nodiscard]] std::optional<QString> overflowText(qsizetype count, ModelCategory category);
} // namespace ModelBrowser

// The catalogue's per-provider model lists merged into the catalog's cache (an empty map
// changes nothing, an empty list keeps the provider's cached one).
void applyCatalogModelSuggestions(const QMap<QString, QList<ProviderModelSeed>>& providerModels,
                                  llm::LLMModelCatalog& catalog);

} // namespace quillmar::settingsviews
