/*
 * Keeps the user's pinned vision model in the defaults store and supplies the choices and labels
 * for picking one. The pin is stored as the JSON of a RoutePick, and a loaded pin has the type
 * ModelRouteResolver::resolve takes as its pin argument. Unreadable data counts as no pin.
 */
#include "models/Catalog/VisionModelPin.h"

#include "models/Foundation/Logging.h"
#include "models/Foundation/UserDefaults.h"

#include <QSet>

QUILLMAR_LOGGING_CATEGORY(lcVisionPin, QUILLMAR_LOG_COMPANION, "vision-pin")

namespace quillmar {

const QList<std::pair<QString, QString>>& VisionModelPin::providers()
{
    static const QList<std::pair<QString, QString>> list{
        {QStringLiteral("anthropic"), QStringLiteral("Anthropic")},
        {QStringLiteral("openai"), QStringLiteral("OpenAI")},
        {QStringLiteral("gemini"), QStringLiteral("Gemini")},
        {QStringLiteral("custom"), QStringLiteral("Custom endpoint")},
    };
    return list;
}

std::optional<RoutePick> VisionModelPin::load(const UserDefaults& defaults)
{
    const QByteArray stored = defaults.data(kDefaultsKey.toString());
    // Having nothing stored is the normal unpinned state, so it returns before decoding and logs
    // no warning.
    if (stored.isEmpty())
        return std::nullopt;
    try {
        return decodeJson<RoutePick>(stored);
    } catch (const DecodingError& error) {
        qCWarning(lcVisionPin) << "load: the stored pin does not decode, treated as none:" << error.description();
        return std::nullopt;
    }
}

void VisionModelPin::save(const std::optional<RoutePick>& pin, UserDefaults& defaults)
{
    const QString key = kDefaultsKey.toString();
    if (!pin) {
        defaults.remove(key);
        return;
    }
    try {
        defaults.setData(key, encodeJson(*pin));
    } catch (const EncodingError& error) {
        qCWarning(lcVisionPin) << "save: the pin cannot be encoded, cleared:" << error.description();
        // Removing the key keeps an earlier pin from surviving a failed save.
        defaults.remove(key);
    }
}

QList<RoutePick> VisionModelPin::candidates(const QList<ModelRoute>& routes)
{
    QList<RoutePick> out;
    QSet<QString> offered;
    for (const ModelRoute& route : routes) {
        if (!route.capability.startsWith(u"vision."))
            continue;
        for (RoutePolicy policy : allCases<RoutePolicy>()) {
            const auto pick = route.picks.constFind(policy);
            if (pick == route.picks.constEnd())
                continue;
            // The same model often serves several routes. In the built-in list gemini-2.5-flash is
            // offered once, with the details of its vision.semantic pick, where it comes first.
            const QString key = pick->provider + u'/' + pick->model;
            if (offered.contains(key))
                continue;
            offered.insert(key);
            out.append(*pick);
        }
    }
    return out;
}

QString VisionModelPin::label(const RoutePick& pick)
{
    // The raw id stands in for providers without a label, giving "onDevice · apple-foundation".
    QString name = pick.provider;
    for (const auto& [id, providerLabel] : providers()) {
        if (id == pick.provider) {
            name = providerLabel;
            break;
        }
    }
    return name + u" \u00b7 " + pick.model;
}

} // namespace quillmar
