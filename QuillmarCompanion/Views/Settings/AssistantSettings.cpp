/*
 * Holds the widget-free logic behind the assistant cards: keyring access, shared services, caption
 * texts, the connection test and the rows of the model browser. Most functions are pure and build
 * a list or a sentence from their arguments. The coroutines suspend on the keyring or on the
 * provider, so what they use must outlive those waits. runConnectionTest() settles account, key,
 * address and model in that order, then sends one prompt and turns the result into a sentence. The
 * instance returned by programWide() is shared state: its callers see the same catalog, notifier
 * and key store.
 */
#include "QuillmarCompanion/Views/Settings/AssistantSettings.h"

#include "QuillmarCompanion/Views/Settings/SettingsTexts.h"

#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/LLMMessage.h"
#include "QuillmarLLM/LLMModelCatalog.h"
#include "QuillmarLLM/OpenAICompatibleClient.h"

#include "models/Catalog/VisionModelPin.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace quillmar::settingsviews {

using llm::LLMProviderPreset;
namespace preset_info = llm::llm_provider_preset;

// The account is taken by value, as in the other methods of this class, so the coroutine frame
// owns the string while it is suspended and the caller's copy may go away.
QCoro::Task<std::optional<QString>> AssistantKeyStore::read(QString account)
{
    co_return co_await llm::KeychainService::read(std::move(account));
}

QCoro::Task<bool> AssistantKeyStore::contains(QString account)
{
    co_return co_await llm::KeychainService::contains(std::move(account));
}

QCoro::Task<llm::KeychainService::KeychainStatus> AssistantKeyStore::save(QString key, QString account)
{
    co_return co_await llm::KeychainService::save(std::move(key), std::move(account));
}

QCoro::Task<llm::KeychainService::KeychainStatus> AssistantKeyStore::deleteItem(QString account)
{
    co_return co_await llm::KeychainService::deleteItem(std::move(account));
}

// An override wins whenever one is set, even if it returns an empty address; runConnectionTest()
// then stops at its base URL check.
QString AssistantServices::baseURLFor(const llm::LLMProviderSettings& settings) const
{
    return baseURL ? baseURL(settings) : settings.resolvedBaseURL();
}

std::shared_ptr<AssistantServices> AssistantServices::programWide()
{
    // A function-local static is initialised once, on the first call, even if threads race for it.
    // The baseURL hook is left unset here, so baseURLFor() uses the settings' resolved address.
    static const std::shared_ptr<AssistantServices> services = [] {
        auto made = std::make_shared<AssistantServices>();
        made->catalog = std::make_shared<llm::LLMModelCatalog>();
        made->notifier = std::make_shared<llm::LLMProviderSettingsNotifier>();
        made->keys = std::make_shared<AssistantKeyStore>();
        return made;
    }();
    return services;
}

QString AssistantTexts::providerLabel(LLMProviderPreset preset)
{
    // Only the two local presets are worded here. The others take the label of the shared provider
    // table, so a preset added there needs no new case.
    switch (preset) {
    case LLMProviderPreset::onDevice:
        return QStringLiteral("On-device (local model server)");
    case LLMProviderPreset::thisMac:
        return QStringLiteral("This computer (local)");
    default:
        return preset_info::label(preset);
    }
}

QString AssistantTexts::keyPlaceholder(LLMProviderPreset preset)
{
    return preset_info::apiKeyPlaceholder(preset);
}

const QList<VoiceChoice>& voiceResolverLevels()
{
    // The order is one of escalation: each level adds a fallback to the one before it, so
    // inserting or swapping entries changes what the "+" titles mean.
    static const QList<VoiceChoice> levels = {
        {QStringLiteral("ruleOnly"), QStringLiteral("Rule only"),
         QStringLiteral("Match a fixed phrase table only \u2014 no model runs. Fastest, fully offline.")},
        {QStringLiteral("onDevice"), QStringLiteral("+ On-device"),
         QStringLiteral("Fall back to the on-device model for off-script phrasing. Free and private.")},
        {QStringLiteral("cloud"), QStringLiteral("+ Cloud"),
         QStringLiteral("Also fall back to your BYOK cloud provider when on-device can't commit.")},
    };
    return levels;
}

const QList<VoiceChoice>& voiceTTSEngines()
{
    static const QList<VoiceChoice> engines = {
        {kSystemVoiceEngine, QStringLiteral("System voice (offline)"), QString()},
        {kElevenLabsEngine, QStringLiteral("ElevenLabs"), QString()},
    };
    return engines;
}

namespace {

// Texts of the connection test, kept out of the coroutine's body (GCC 12 rejects some literal
// temporaries there).
const QString kNeedsNoKey = QStringLiteral("This provider needs no key.");
const QString kAddKey = QStringLiteral("Add an API key first.");
const QString kSetBaseURL = QStringLiteral("Set a base URL first.");
const QString kChooseModel = QStringLiteral("Choose a model ID first.");
const QString kTestPrompt = QStringLiteral("Reply with the single word: ok");
const QString kAppTitle = QStringLiteral("Quillmar");

ConnectionTestOutcome failedWith(const QString& text) { return ConnectionTestOutcome{text, true}; }

// A missing reply means that the request failed, while an empty one means that it completed
// without text and still counts as a connection. For a model "m" the three results are "m:
// <failure>", "Connected (m)." and "Connected — m replied."
ConnectionTestOutcome testOutcome(const QString& model, const std::optional<QString>& reply, const QString& failure)
{
    if (!reply)
        // The provider's words are shown as one plain line.
        return failedWith(model + u": " + plainPeerText(failure));
    if (reply->isEmpty())
        return ConnectionTestOutcome{u"Connected (" + model + u").", false};
    return ConnectionTestOutcome{u"Connected \u2014 " + model + u" replied.", false};
}

} // namespace

QCoro::Task<ConnectionTestOutcome> runConnectionTest(llm::LLMProviderSettings settings, QString draft,
                                                     std::shared_ptr<AssistantServices> services)
{
    // A preset without a keyring account ends the test here, before any key is read or request
    // sent.
    const std::optional<QString> account = llm::KeychainService::llmAccount(settings.preset);
    if (!account)
        co_return failedWith(kNeedsNoKey);
    // A key typed but not yet saved takes precedence, so it can be tried before it is stored. The
    // keyring is read only when the draft is empty, and a missing entry becomes an empty string
    // for the check below.
    QString key = draft;
    if (key.isEmpty())
        key = (co_await services->keys->read(*account)).value_or(QString());
    if (key.isEmpty())
        co_return failedWith(kAddKey);
    const QString baseURL = services->baseURLFor(settings);
    if (baseURL.isEmpty())
        co_return failedWith(kSetBaseURL);
    // The chosen model wins over the preset's default. Both can be empty, for which the next check
    // has its own message.
    const QString model = settings.modelId.isEmpty() ? preset_info::defaultModelID(settings.preset) : settings.modelId;
    if (model.isEmpty())
        co_return failedWith(kChooseModel);

    const llm::OpenAICompatibleClient client(baseURL, key, services->referer, kAppTitle,
                                             preset_info::defaultReasoningEffort(settings.preset), 16384, {});
    llm::LLMMessage message;
    message.role = llm::LLMRole::user;
    message.content = kTestPrompt;
    QList<llm::LLMMessage> messages;
    messages.append(message);
    // Stays empty unless the request returns normally, which is how testOutcome() tells a failure
    // from an empty answer.
    std::optional<QString> reply;
    QString failure;
    // Both handlers only record a text, so provider errors and other standard exceptions end in
    // the same outcome instead of leaving the coroutine. LLMError comes first to supply its own
    // description.
    try {
        reply = co_await client.completeByStreaming(messages, model);
    } catch (const llm::LLMError& error) {
        failure = error.errorDescription();
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    co_return testOutcome(model, reply, failure);
}

// The key store is held by the coroutine frame, but defaults is a reference that is read after the
// keyring waits, so the caller must keep it alive until the task finishes.
QCoro::Task<QSet<QString>> availableVisionProviders(std::shared_ptr<AssistantKeyStore> keys,
                                                    const UserDefaults& defaults)
{
    QSet<QString> usable;
    // Asks only whether a key is present, so no key value is loaded. The providers are checked one
    // after another.
    for (const LLMProviderPreset preset : {LLMProviderPreset::anthropic, LLMProviderPreset::openai,
                                           LLMProviderPreset::gemini}) {
        const std::optional<QString> account = llm::KeychainService::llmAccount(preset);
        if (account && co_await keys->contains(*account))
            usable.insert(preset_info::id(preset));
    }
    const llm::LLMProviderSettings stored = llm::LLMProviderSettings::load(defaults);
    // A custom endpoint counts by its address, not by a key. This looks at the stored preset, so a
    // custom address has no effect while another preset is selected.
    if (stored.preset == LLMProviderPreset::custom && !stored.resolvedBaseURL().isEmpty())
        usable.insert(QStringLiteral("custom"));
    co_return usable;
}

QString VisionPinText::key(const RoutePick& pick)
{
    return pick.provider + u'/' + pick.model;
}

// Returns the tag to select in a list of candidates. A pin that is not among them gives "custom"
// instead of a tag without a row: with only "gemini/b" offered, a pin on "openai/a" gives
// "custom".
QString VisionPinText::selection(const std::optional<RoutePick>& pin, const QList<RoutePick>& candidates)
{
    if (!pin)
        return autoTag;
    const QString wanted = key(*pin);
    for (const RoutePick& candidate : candidates)
        if (key(candidate) == wanted)
            return wanted;
    return customTag;
}

QString VisionPinText::explanation(const std::optional<RoutePick>& pin, const QSet<QString>& usable)
{
    if (!pin) {
        if (usable.isEmpty())
            return QStringLiteral("Auto. Add an Anthropic, OpenAI or Gemini key (or a custom endpoint) before any job "
                                  "can look at pixels.");
        // A QSet has no defined order, so the ids are sorted to keep the caption the same from one
        // call to the next.
        QStringList ids(usable.begin(), usable.end());
        std::sort(ids.begin(), ids.end());
        return u"Auto: the catalog route picks among the providers with a key here (" + ids.join(u", ") + u").";
    }
    const QString label = VisionModelPin::label(*pin);
    if (usable.contains(pin->provider))
        return u"Every job that looks at pixels (invoice capture, panel review, imagery to assets) uses " + label +
               u". Set here or on your phone.";
    // The raw id stays as the name when the provider table has no entry for it, so the sentence is
    // never left with a gap.
    QString name = pin->provider;
    for (const auto& [id, shown] : VisionModelPin::providers())
        if (id == pin->provider) {
            name = shown;
            break;
        }
    return u"Pinned to " + label + u", but this computer has no " + name +
           u" key, so the route decides until one is added.";
}

const QList<ModelCategory>& ModelBrowser::categoryOrder()
{
    // presentCategories() walks this list, so a category left out of it gets no place in the
    // browser even when models of that category exist.
    static const QList<ModelCategory> order = {
        ModelCategory::router, ModelCategory::text,          ModelCategory::image,
        ModelCategory::audio,  ModelCategory::speech,        ModelCategory::transcription,
        ModelCategory::video,  ModelCategory::embedding,     ModelCategory::rerank,
    };
    return order;
}

QString ModelBrowser::categoryLabel(ModelCategory category)
{
    return category == ModelCategory::router ? QStringLiteral("Auto routing") : displayName(category);
}

// The set removes duplicates, and walking the fixed order makes the result independent of how the
// models are sorted. No models give an empty list.
QList<ModelCategory> ModelBrowser::presentCategories(const QList<ModelInfo>& models)
{
    QSet<ModelCategory> present;
    for (const ModelInfo& model : models)
        present.insert(model.category);
    QList<ModelCategory> shown;
    for (const ModelCategory category : categoryOrder())
        if (present.contains(category))
            shown.append(category);
    return shown;
}

QList<ModelInfo> ModelBrowser::visibleModels(const QList<ModelInfo>& models, ModelCategory category)
{
    QList<ModelInfo> shown;
    for (const ModelInfo& model : models)
        if (model.category == category)
            shown.append(model);
    // A model without a percentile counts as 2 and so follows those with a lower value: 0.7, none,
    // 0.1 becomes 0.1, 0.7, none. The stable sort keeps the incoming order among equals.
    std::stable_sort(shown.begin(), shown.end(), [](const ModelInfo& left, const ModelInfo& right) {
        return left.pricePercentile.value_or(2) < right.pricePercentile.value_or(2);
    });
    return shown;
}

QString ModelBrowser::dollarText(std::optional<double> amount)
{
    if (!amount)
        return QStringLiteral("\u2014");
    // The C library's formatting takes an exact half to the even neighbour, as the price
    // labels are meant to.
    char buffer[64];
    // The format is picked before rounding, so 0.15 gives "$0.15", 0.999 gives "$1.00" and 1 gives
    // "$1". Exact halves such as 2.5 give "$2".
    std::snprintf(buffer, sizeof buffer, *amount < 1 ? "$%.2f" : "$%.0f", *amount);
    return QString::fromLatin1(buffer);
}

// Prices are held per token and shown per million: 0.000003 in and 0.000015 out read "$3 in · $15
// out / 1M". If only one side is known, the other shows a dash; if neither is, a single dash
// stands for both.
QString ModelBrowser::priceText(const ModelInfo& model)
{
    const ModelPricing& pricing = model.pricing;
    if (pricing.isFree())
        return QStringLiteral("Free");
    if (!pricing.prompt && !pricing.completion)
        return QStringLiteral("\u2014");
    const auto perMillion = [](std::optional<double> amount) {
        return amount ? std::optional(*amount * 1'000'000) : std::nullopt;
    };
    return dollarText(perMillion(pricing.prompt)) + u" in \u00b7 " + dollarText(perMillion(pricing.completion)) +
           u" out / 1M";
}

// Integer division cuts off and does not round: 999 stays "999", 131072 gives "131K" and 1999999
// gives "1M".
QString ModelBrowser::contextText(qint64 tokens)
{
    if (tokens >= 1'000'000)
        return QString::number(tokens / 1'000'000) + u'M';
    if (tokens >= 1'000)
        return QString::number(tokens / 1'000) + u'K';
    return QString::number(tokens);
}

std::optional<QString> ModelBrowser::overflowText(qsizetype count, ModelCategory category)
{
    // The count is the full number of rows before any cut: 18 gives no text, 25 gives "+7 more".
    if (count <= kShownRows)
        return std::nullopt;
    return u'+' + QString::number(count - kShownRows) + u" more " + displayName(category).toLower() + u" models";
}

void applyCatalogModelSuggestions(const QMap<QString, QList<ProviderModelSeed>>& providerModels,
                                  llm::LLMModelCatalog& catalog)
{
    if (providerModels.isEmpty())
        return;
    // The lists are converted in full first and handed over in a single call, keyed by the same
    // provider ids as the input.
    QHash<QString, QList<llm::LLMModelOption>> lists;
    for (auto entry = providerModels.cbegin(); entry != providerModels.cend(); ++entry) {
        QList<llm::LLMModelOption> options;
        options.reserve(entry.value().size());
        for (const ProviderModelSeed& seed : entry.value())
            options.append(llm::LLMModelOption{seed.id, seed.label});
        lists.insert(entry.key(), options);
    }
    catalog.remember(lists);
}

} // namespace quillmar::settingsviews
