/*
 * Converts model entries, their prices and pick-list seeds to and from JSON, and gives categories
 * and router kinds their display texts. ModelInfo::decode() reads each member on its own, so one
 * malformed optional member does not spoil the rest; modalities() and priceAmount() apply the
 * fallbacks for lists and amounts. ModelPricing keeps amounts as the catalog gave them and scales
 * them only when asked for a price per million. The member names written by each encode() are the
 * ones its decode() reads, so both must change together.
 */
#include "models/Catalog/ModelInfo.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quillmar {

namespace {

constexpr double kTokensPerMillion = 1'000'000.0;

// An absent price stays absent instead of becoming 0, which a view could mistake for free. A
// per-token price of 0.000003 becomes about 3 per million.
std::optional<double> perMillion(const std::optional<double>& amount)
{
    if (!amount)
        return std::nullopt;
    return *amount * kTokensPerMillion;
}

// The known modalities of a list of texts, in order; [text] when the member is no list of
// texts or names none.
QList<ModelModality> modalities(const JsonObjectReader& in, QStringView key)
{
    // Collects only what is recognised: ["text", "hologram", "image"] gives text and image.
    // Repeated names are kept as they come.
    QList<ModelModality> kept;
    if (const auto texts = in.tolerant<QStringList>(key)) {
        for (const QString& text : *texts) {
            if (const auto modality = enumFromRawValue<ModelModality>(text))
                kept.append(*modality);
        }
    }
    // Guarantees that a decoded model has at least one modality on each side, matching the field
    // defaults of ModelInfo.
    if (kept.isEmpty())
        kept.append(ModelModality::text);
    return kept;
}

// Takes both forms in which a price may arrive, 0.5 and "0.5". A missing member reaches this
// function as an undefined value, which is neither number nor text, and so gives no price.
// Negative amounts are passed through unchanged.
std::optional<double> priceAmount(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    if (!value.isString())
        return std::nullopt;
    // from_chars takes no locale, no leading blank and no "+"; the whole text must be used.
    // "inf" and "nan" parse but have no JSON form, so they count as no price.
    const QByteArray text = value.toString().toUtf8();
    // Both pointers look into the buffer of `text`, which must stay alive and unmodified until
    // parsing is done.
    const char* const first = text.constData();
    const char* const last = first + text.size();
    double parsed = 0.0;
    // Parsing stops at the first character that does not fit and reports where. For "0.5 USD" it
    // yields 0.5 with `end` at the blank, so the comparison with `last` is what rejects the text.
    // The general format also accepts an exponent, as in "3e-6", and a number too large for a
    // double comes back as an error.
    const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
    if (text.isEmpty() || error != std::errc() || end != last || !std::isfinite(parsed))
        return std::nullopt;
    return parsed;
}

} // namespace

// The return after the switch covers a value outside the enumerators and reads as text, the same
// category decode() falls back to.
QString displayName(ModelCategory category)
{
    switch (category) {
    case ModelCategory::text:
        return QStringLiteral("Text");
    case ModelCategory::image:
        return QStringLiteral("Image");
    case ModelCategory::embedding:
        return QStringLiteral("Embeddings");
    case ModelCategory::audio:
        return QStringLiteral("Audio");
    case ModelCategory::video:
        return QStringLiteral("Video");
    case ModelCategory::rerank:
        return QStringLiteral("Rerank");
    case ModelCategory::speech:
        return QStringLiteral("Speech");
    case ModelCategory::transcription:
        return QStringLiteral("Transcription");
    case ModelCategory::router:
        return QStringLiteral("Auto");
    }
    return QStringLiteral("Text");
}

// Falls back to the symbol of the text category, in step with displayName().
QString symbolName(ModelCategory category)
{
    switch (category) {
    case ModelCategory::text:
        return QStringLiteral("text.bubble");
    case ModelCategory::image:
        return QStringLiteral("photo");
    case ModelCategory::embedding:
        return QStringLiteral("point.3.connected.trianglepath.dotted");
    case ModelCategory::audio:
        return QStringLiteral("waveform");
    case ModelCategory::video:
        return QStringLiteral("video");
    case ModelCategory::rerank:
        return QStringLiteral("arrow.up.arrow.down");
    case ModelCategory::speech:
        return QStringLiteral("speaker.wave.2");
    case ModelCategory::transcription:
        return QStringLiteral("text.viewfinder");
    case ModelCategory::router:
        return QStringLiteral("sparkles");
    }
    return QStringLiteral("text.bubble");
}

// The first four texts repeat the names of the built-in entries in ModelCatalog::routers(). They
// are separate literals, so a renamed router has to be changed in both places.
QString displayName(RouterKind kind)
{
    switch (kind) {
    case RouterKind::automatic:
        return QStringLiteral("Auto");
    case RouterKind::pareto:
        return QStringLiteral("Auto (Coding)");
    case RouterKind::free:
        return QStringLiteral("Free");
    case RouterKind::fusion:
        return QStringLiteral("Fusion");
    case RouterKind::latest:
        return QStringLiteral("Latest");
    case RouterKind::custom:
        return QStringLiteral("Router");
    }
    return QStringLiteral("Router");
}

// ---------------------------------------------------------------------------------------
// ModelPricing

std::optional<double> ModelPricing::promptPerMillion() const
{
    return perMillion(prompt);
}

std::optional<double> ModelPricing::completionPerMillion() const
{
    return perMillion(completion);
}

bool ModelPricing::isFree() const
{
    // Tells "all given prices are 0" from "no price given". Without it an entry with unknown
    // prices would count as free.
    bool anyGiven = false;
    // The list holds pointers to avoid copying the optionals, hence the double dereference below.
    // A prompt price of 0 with nothing else given is free; adding a request price of 0.01 makes it
    // not free.
    for (const std::optional<double>* amount : {&prompt, &completion, &image, &audio, &request}) {
        if (!*amount)
            continue;
        anyGiven = true;
        // The exact comparison is intended for a stated zero, which both 0 and "0.0" decode to.
        // Even a tiny or negative amount counts as not free.
        if (**amount != 0.0)
            return false;
    }
    return anyGiven;
}

void ModelPricing::encode(JsonObjectWriter& out) const
{
    out.write(u"prompt", prompt);
    out.write(u"completion", completion);
    out.write(u"image", image);
    out.write(u"audio", audio);
    out.write(u"request", request);
    out.write(u"cacheRead", cacheRead);
    out.write(u"cacheWrite", cacheWrite);
}

ModelPricing ModelPricing::decode(const JsonObjectReader& in)
{
    // Works on the raw JSON values because an amount may be a number or text, and priceAmount()
    // has to see which. A bad amount leaves only its own field absent.
    const QJsonObject& object = in.json();
    ModelPricing pricing;
    pricing.prompt = priceAmount(object.value(u"prompt"));
    pricing.completion = priceAmount(object.value(u"completion"));
    pricing.image = priceAmount(object.value(u"image"));
    pricing.audio = priceAmount(object.value(u"audio"));
    pricing.request = priceAmount(object.value(u"request"));
    pricing.cacheRead = priceAmount(object.value(u"cacheRead"));
    pricing.cacheWrite = priceAmount(object.value(u"cacheWrite"));
    return pricing;
}

// ---------------------------------------------------------------------------------------
// ModelInfo

ModelInfo::ModelInfo(QString id, QString name, QString provider, ModelCategory category,
                     std::optional<RouterKind> routerKind, QList<ModelModality> inputs, QList<ModelModality> outputs,
                     std::optional<qint64> contextLength, std::optional<qint64> maxOutputTokens, ModelPricing pricing,
                     std::optional<double> throughputTokensPerSec, std::optional<bool> supportsTools,
                     std::optional<bool> supportsReasoning, QStringList tags, bool cheapToday,
                     std::optional<double> pricePercentile, std::optional<QString> blurb,
                     std::optional<QString> updatedAt, std::optional<QString> credentialEnvVar,
                     std::optional<QString> getKeyURL)
    : id(std::move(id)),
      name(std::move(name)),
      provider(std::move(provider)),
      category(category),
      routerKind(routerKind),
      inputs(std::move(inputs)),
      outputs(std::move(outputs)),
      contextLength(contextLength),
      maxOutputTokens(maxOutputTokens),
      pricing(std::move(pricing)),
      throughputTokensPerSec(throughputTokensPerSec),
      supportsTools(supportsTools),
      supportsReasoning(supportsReasoning),
      tags(std::move(tags)),
      cheapToday(cheapToday),
      pricePercentile(pricePercentile),
      blurb(std::move(blurb)),
      updatedAt(std::move(updatedAt)),
      credentialEnvVar(std::move(credentialEnvVar)),
      getKeyURL(std::move(getKeyURL))
{
    // The parameters have the same names as the members and have already been moved from, so
    // `this->` is needed to reach the stored values. Without it the test would look at the emptied
    // parameter.
    if (this->name.isEmpty())
        this->name = this->id;
}

void ModelInfo::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"provider", provider);
    out.write(u"category", category);
    out.write(u"routerKind", routerKind);
    out.write(u"inputs", inputs);
    out.write(u"outputs", outputs);
    out.write(u"contextLength", contextLength);
    out.write(u"maxOutputTokens", maxOutputTokens);
    out.write(u"pricing", pricing);
    out.write(u"throughputTokensPerSec", throughputTokensPerSec);
    out.write(u"supportsTools", supportsTools);
    out.write(u"supportsReasoning", supportsReasoning);
    out.write(u"tags", tags);
    out.write(u"cheapToday", cheapToday);
    out.write(u"pricePercentile", pricePercentile);
    out.write(u"blurb", blurb);
    out.write(u"updatedAt", updatedAt);
    out.write(u"credentialEnvVar", credentialEnvVar);
    out.write(u"getKeyURL", getKeyURL);
}

ModelInfo ModelInfo::decode(const JsonObjectReader& in)
{
    ModelInfo model;
    model.id = in.required<QString>(u"id");
    // Decoding starts from the default constructor, which does not apply the empty-name rule, so
    // the rule is repeated here. A missing, malformed or empty name ends up as the id.
    model.name = in.tolerant<QString>(u"name", {});
    if (model.name.isEmpty())
        model.name = model.id;
    model.provider = in.tolerant<QString>(u"provider", {});
    // Reads the category as text first and maps it afterwards, because decoding the enumeration
    // directly fails on an unknown value. An unknown or missing category becomes text, so the
    // entry stays usable.
    if (const auto category = in.tolerant<QString>(u"category"))
        model.category = enumFromRawValue<ModelCategory>(*category).value_or(ModelCategory::text);
    // An unknown kind leaves the field unset. Category and kind are read independently, so a
    // decoded router can lack a kind; check before using it.
    if (const auto kind = in.tolerant<QString>(u"routerKind"))
        model.routerKind = enumFromRawValue<RouterKind>(*kind);
    model.inputs = modalities(in, u"inputs");
    model.outputs = modalities(in, u"outputs");
    model.contextLength = in.tolerant<qint64>(u"contextLength");
    model.maxOutputTokens = in.tolerant<qint64>(u"maxOutputTokens");
    const QJsonValue pricing = in.json().value(u"pricing");
    // Anything but an object leaves every price absent, and isFree() is then false. The nested
    // reader is given the context of the outer one.
    if (pricing.isObject())
        model.pricing = ModelPricing::decode(JsonObjectReader(pricing.toObject(), in.context()));
    model.throughputTokensPerSec = in.tolerant<double>(u"throughputTokensPerSec");
    // Absent means the catalog does not say, which is different from false; these fields get no
    // default for that reason. Compare `cheapToday` below, where a missing value does mean false.
    model.supportsTools = in.tolerant<bool>(u"supportsTools");
    model.supportsReasoning = in.tolerant<bool>(u"supportsReasoning");
    model.tags = in.tolerant<QStringList>(u"tags", {});
    model.cheapToday = in.tolerant<bool>(u"cheapToday", false);
    model.pricePercentile = in.tolerant<double>(u"pricePercentile");
    model.blurb = in.tolerant<QString>(u"blurb");
    model.updatedAt = in.tolerant<QString>(u"updatedAt");
    model.credentialEnvVar = in.tolerant<QString>(u"credentialEnvVar");
    model.getKeyURL = in.tolerant<QString>(u"getKeyURL");
    return model;
}

// ---------------------------------------------------------------------------------------
// ProviderModelSeed

void ProviderModelSeed::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"label", label);
}

ProviderModelSeed ProviderModelSeed::decode(const JsonObjectReader& in)
{
    ProviderModelSeed seed;
    seed.id = in.required<QString>(u"id");
    // The label is required here, unlike a model's name, which can fall back to the id. A seed
    // without a text label fails to decode.
    seed.label = in.required<QString>(u"label");
    return seed;
}

// These work member by member and do not run the empty-name rule again. A new field needs no
// change here, but it does need one in encode(), decode() and the record field list of the header.
ModelInfo::ModelInfo(const ModelInfo& other) = default;
// The noexcept promise lets containers that check for it move entries instead of copying them when
// they grow.
ModelInfo::ModelInfo(ModelInfo&& other) noexcept = default;
ModelInfo& ModelInfo::operator=(const ModelInfo& other) = default;
ModelInfo& ModelInfo::operator=(ModelInfo&& other) noexcept = default;
ModelInfo::~ModelInfo() = default;

} // namespace quillmar
