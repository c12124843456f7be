#include "QuillmarCore/Bots/HermesHome.h"

#include "QuillmarCore/Bots/BotSoul.h"
#include "models/Coding/Text.h"

namespace quillmar::bots::HermesHome {

namespace {

bool keptInProfileName(QStringView character)
{
    if (character.size() != 1)
        return false;
    const char16_t c = character.front().unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_'
           || c == u'-';
}

// The value as a double-quoted YAML scalar; none when it holds a line break.
std::optional<QString> yamlQuoted(const QString& value)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : value) {
        if (text::isLineBreak(c))
            return std::nullopt;
        if (c == u'"' || c == u'\\') {
            quoted += u'\\';
            quoted += c;
        } else if (c == u'\t') {
            quoted += u"\\t";
        } else if (text::isControl(c)) {
            quoted += u"\\x" + QString::number(c.unicode(), 16).rightJustified(2, u'0');
        } else {
            quoted += c;
        }
    }
    quoted += u'"';
    return quoted;
}

// "model:" and the given "  key: value" lines, values quoted; none, naming the key, when a
// value has no quoted form.
ConfigText modelSection(const QString& header, const QList<std::pair<QString, QString>>& entries)
{
    QString text = header;
    text += u"model:\n";
    for (const auto& [key, value] : entries) {
        const std::optional<QString> quoted = yamlQuoted(value);
        if (!quoted)
            return {.text = std::nullopt, .refusedKey = key};
        text += u"  " + key + u": " + *quoted + u'\n';
    }
    return {.text = text, .refusedKey = {}};
}

} // namespace

const QList<DefaultModelRow>& defaultModels()
{
    static const QList<DefaultModelRow> rows{
        {QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("openrouter"), QStringLiteral("anthropic/claude-haiku-4-5")},
        {QStringLiteral("NOUS_API_KEY"), QStringLiteral("nous"), QString()},
        {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("anthropic"), QStringLiteral("claude-haiku-4-5")},
        {QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-5")},
        {QStringLiteral("OPENAI_API_KEY"), QStringLiteral("openai"), QStringLiteral("gpt-5.4-mini")},
        {QStringLiteral("GEMINI_API_KEY"), QStringLiteral("gemini"), QStringLiteral("gemini-3.5-flash")},
        {QStringLiteral("XAI_API_KEY"), QStringLiteral("xai"), QStringLiteral("grok-4-fast")},
        {QStringLiteral("DEEPSEEK_API_KEY"), QStringLiteral("deepseek"), QStringLiteral("deepseek-chat")},
    };
    return rows;
}

std::optional<QString> profileName(const QString& bot)
{
    const QString key = text::trimmed(bot);
    QString name;
    bool inRun = false;
    for (const QStringView character : text::characters(key)) {
        if (!keptInProfileName(character)) {
            inRun = true;
            continue;
        }
        if (inRun)
            name += u'-';
        inRun = false;
        name += character;
    }
    if (inRun)
        name += u'-';
    qsizetype dots = 0;
    while (dots < name.size() && name[dots] == u'.')
        ++dots;
    name.remove(0, dots);
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> containerProfilePath(const QString& bot)
{
    const std::optional<QString> name = profileName(bot);
    if (!name)
        return std::nullopt;
    return kContainerHome + u'/' + kProfilesFolder + u'/' + *name;
}

bool isStockSoul(const QString& text)
{
    return text::trimmed(text).startsWith(kStockSoulPrefix);
}

std::optional<ModelChoice> defaultModel(const QMap<QString, QString>& environment)
{
    for (const DefaultModelRow& row : defaultModels()) {
        if (!environment.value(row.variable).isEmpty())
            return ModelChoice{.provider = row.provider, .model = row.model};
    }
    return std::nullopt;
}

ConfigText configText(const QString& provider, const QString& model)
{
    QList<std::pair<QString, QString>> entries{{QStringLiteral("provider"), provider}};
    if (const QString trimmed = text::trimmed(model); !trimmed.isEmpty())
        entries.append({QStringLiteral("default"), trimmed});
    return modelSection(kConfigHeader + u'\n', entries);
}

ConfigText customConfigText(const std::optional<QString>& baseURL, const std::optional<QString>& model)
{
    const std::optional<QString> url = text::trimmedUnlessBlank(baseURL);
    if (!url)
        return {};
    QList<std::pair<QString, QString>> entries{{QStringLiteral("provider"), QStringLiteral("custom")},
                                               {QStringLiteral("base_url"), *url}};
    if (const std::optional<QString> trimmed = text::trimmedUnlessBlank(model))
        entries.append({QStringLiteral("default"), *trimmed});
    return modelSection(QString(), entries);
}

std::optional<QString> soulText(const QString& name, const QString& purpose, const QMap<QString, QString>& environment)
{
    if (const QString given = text::trimmed(environment.value(kSoulEnvironmentKey.toString())); !given.isEmpty())
        return given;
    return BotSoul::render(name, purpose, {});
}

} // namespace quillmar::bots::HermesHome
