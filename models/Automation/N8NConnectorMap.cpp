/*
 * Answers two questions about n8n node types from fixed tables: what a node asks of the user, and
 * which credentials can be filled from available variables. Both reduce the type to its bare name
 * with nodeName and look that up, so table keys are bare names, matched case-sensitively. The list
 * functions apply the single-node lookups in order and drop repeats. The tables are constant once
 * built, so results depend only on the arguments.
 */
#include "models/Automation/N8NConnectorMap.h"

#include <QHash>

#include <initializer_list>
#include <utility>

namespace quillmar::N8NConnectorMap {

namespace {

// The first three tables decide the requirement and share no name; credentials is consulted
// separately. Each name in credentials also appears in keyIntegration, but not the reverse:
// "resend" needs a key yet has no binding.
struct Tables {
    QSet<QString> needNothing;
    QHash<QString, QString> keyIntegration;
    QHash<QString, QString> oauthService;
    QHash<QString, CredentialBinding> credentials;
};

// If a name is repeated, the later row wins.
QHash<QString, QString> pairs(std::initializer_list<std::pair<const char16_t*, const char16_t*>> rows)
{
    QHash<QString, QString> map;
    for (const auto& [name, value] : rows)
        map.insert(QString::fromUtf16(name), QString::fromUtf16(value));
    return map;
}

Tables makeTables()
{
    Tables t;
    for (const char16_t* name :
         {u"agent", u"chainLlm", u"chainSummarization", u"chainRetrievalQa", u"memoryBufferWindow", u"memoryVectorStore",
          u"outputParserStructured", u"outputParserItemList", u"toolWorkflow", u"toolCode", u"toolThink",
          u"toolVectorStore", u"documentDefaultDataLoader", u"textSplitterRecursiveCharacterTextSplitter",
          u"textSplitterTokenSplitter", u"httpRequest", u"webhook", u"respondToWebhook", u"form", u"formTrigger",
          u"errorTrigger", u"executeWorkflow", u"executeWorkflowTrigger", u"stopAndError", u"wait",
          u"n8nTrainingCustomerDatastore", u"n8nTrainingCustomerMessenger"})
        t.needNothing.insert(QString::fromUtf16(name));

    // The value is the id of the integration supplying the key, which need not resemble the node:
    // "toolSerpApi" maps to "tavily". Nodes sharing an id collapse into one requirement.
    t.keyIntegration = pairs({
        {u"openAi", u"openai"},
        {u"lmChatOpenAi", u"openai"},
        {u"embeddingsOpenAi", u"openai"},
        {u"openAiAssistant", u"openai"},
        {u"lmChatAnthropic", u"anthropic"},
        {u"lmChatGoogleGemini", u"google-ai"},
        {u"googleGemini", u"google-ai"},
        {u"lmChatGroq", u"groq"},
        {u"lmChatMistralCloud", u"mistral"},
        {u"lmChatOpenRouter", u"openrouter"},
        {u"embeddingsCohere", u"openrouter"},
        {u"vectorStorePinecone", u"pinecone"},
        {u"vectorStoreQdrant", u"qdrant"},
        {u"toolSerpApi", u"tavily"},
        {u"firecrawl", u"firecrawl"},
        {u"apify", u"apify"},
        {u"twilio", u"twilio"},
        {u"resend", u"resend"},
        {u"sendGrid", u"sendgrid"},
        {u"postmark", u"postmark"},
        {u"airtable", u"airtable"},
        {u"postgres", u"postgres"},
        {u"supabase", u"supabase"},
        {u"stripe", u"stripe"},
        {u"posthog", u"posthog"},
    });

    // Requirements are compared by this text, so rows for one sign-in must spell it identically.
    // "gmail" and "googleDrive" together ask for Google once, while "youTube" asks separately.
    t.oauthService = pairs({
        {u"gmail", u"Google"},
        {u"gmailTrigger", u"Google"},
        {u"googleSheets", u"Google"},
        {u"googleSheetsTrigger", u"Google"},
        {u"googleDrive", u"Google"},
        {u"googleDriveTrigger", u"Google"},
        {u"googleCalendar", u"Google"},
        {u"googleDocs", u"Google"},
        {u"googleTasks", u"Google"},
        {u"microsoftOutlook", u"Microsoft"},
        {u"microsoftExcel", u"Microsoft"},
        {u"microsoftOneDrive", u"Microsoft"},
        {u"microsoftTeams", u"Microsoft"},
        {u"slack", u"Slack"},
        {u"slackTrigger", u"Slack"},
        {u"notion", u"Notion"},
        {u"notionTrigger", u"Notion"},
        {u"hubspot", u"HubSpot"},
        {u"salesforce", u"Salesforce"},
        {u"dropbox", u"Dropbox"},
        {u"youTube", u"YouTube"},
        {u"linkedIn", u"LinkedIn"},
    });

    // Stores a copy of one binding under each node name, so nodes using the same credential type
    // agree on its fields.
    const auto bind = [&t](std::initializer_list<const char16_t*> names, const char16_t* type,
                           std::initializer_list<std::pair<const char16_t*, const char16_t*>> fields) {
        CredentialBinding binding{QString::fromUtf16(type), {}};
        for (const auto& [field, variable] : fields)
            binding.fields.insert(QString::fromUtf16(field), QString::fromUtf16(variable));
        for (const char16_t* name : names)
            t.credentials.insert(QString::fromUtf16(name), binding);
    };
    bind({u"openAi", u"lmChatOpenAi", u"embeddingsOpenAi", u"openAiAssistant"}, u"openAiApi",
         {{u"apiKey", u"OPENAI_API_KEY"}});
    bind({u"lmChatAnthropic"}, u"anthropicApi", {{u"apiKey", u"ANTHROPIC_API_KEY"}});
    bind({u"lmChatGoogleGemini", u"googleGemini"}, u"googlePalmApi", {{u"apiKey", u"GOOGLE_AI_API_KEY"}});
    bind({u"lmChatGroq"}, u"groqApi", {{u"apiKey", u"GROQ_API_KEY"}});
    bind({u"lmChatMistralCloud"}, u"mistralCloudApi", {{u"apiKey", u"MISTRAL_API_KEY"}});
    bind({u"lmChatOpenRouter"}, u"openRouterApi", {{u"apiKey", u"OPENROUTER_API_KEY"}});
    bind({u"twilio"}, u"twilioApi", {{u"accountSid", u"TWILIO_ACCOUNT_SID"}, {u"authToken", u"TWILIO_AUTH_TOKEN"}});
    bind({u"airtable"}, u"airtableTokenApi", {{u"accessToken", u"AIRTABLE_API_KEY"}});
    bind({u"vectorStorePinecone"}, u"pineconeApi", {{u"apiKey", u"PINECONE_API_KEY"}});
    bind({u"vectorStoreQdrant"}, u"qdrantApi", {{u"apiKey", u"QDRANT_API_KEY"}});
    bind({u"stripe"}, u"stripeApi", {{u"secretKey", u"STRIPE_SECRET_KEY"}});
    // All four variables must be available before credentials() will bind this one.
    bind({u"postgres"}, u"postgres",
         {{u"host", u"POSTGRES_HOST"}, {u"database", u"POSTGRES_DB"}, {u"user", u"POSTGRES_USER"},
          {u"password", u"POSTGRES_PASSWORD"}});
    return t;
}

// Built once, on first use; a function-local static is safe under concurrent first calls.
const Tables& tables()
{
    static const Tables t = makeTables();
    return t;
}

} // namespace

// "n8n-nodes-base.gmail" gives "gmail", and a trailing dot is ignored. An empty type, or one made
// only of dots, has no pieces and is returned unchanged.
QString nodeName(const QString& nodeType)
{
    const QStringList pieces = nodeType.split(u'.', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? nodeType : pieces.last();
}

Requirement requirement(const QString& nodeType)
{
    const Tables& t = tables();
    const QString name = nodeName(nodeType);
    if (t.needNothing.contains(name))
        return {Requirement::None{}};
    if (const auto key = t.keyIntegration.constFind(name); key != t.keyIntegration.cend())
        return {Requirement::Key{*key}};
    if (const auto service = t.oauthService.constFind(name); service != t.oauthService.cend())
        return {Requirement::OAuth{*service}};
    // Any name found in no table ends here, so a new node counts as unsupported until it is added
    // to one.
    return {Requirement::Unsupported{serviceName(name)}};
}

// For gmail, agent, googleDrive and openAi, the result is OAuth "Google" and then Key "openai":
// agent needs nothing and googleDrive repeats the first.
QList<Requirement> requirements(const QStringList& nodeTypes)
{
    QList<Requirement> distinct;
    for (const QString& type : nodeTypes) {
        Requirement r = requirement(type);
        if (std::holds_alternative<Requirement::None>(r.value) || distinct.contains(r))
            continue;
        distinct.append(std::move(r));
    }
    return distinct;
}

// A None in the list makes this false, so pass it the output of requirements(), which leaves None
// out.
bool needsOnlyKeys(const QList<Requirement>& requirements)
{
    return std::all_of(requirements.cbegin(), requirements.cend(),
                       [](const Requirement& r) { return std::holds_alternative<Requirement::Key>(r.value); });
}

QString serviceName(const QString& nodeName)
{
    // Words by code point, so a character beyond the BMP is judged whole.
    QStringList words;
    QString word;
    const QList<uint> codePoints = nodeName.toUcs4();
    for (const uint c : codePoints) {
        const auto codePoint = static_cast<char32_t>(c);
        // A capital closes the current word. The emptiness test keeps a leading capital from
        // producing an empty word: "HTTPTool" becomes "H T T P Tool".
        if (QChar::isUpper(codePoint) && !word.isEmpty()) {
            words.append(word);
            word.clear();
        }
        word.append(QString::fromUcs4(&codePoint, 1));
    }
    if (!word.isEmpty())
        words.append(word);
    // Only non-empty words were collected, so at(0) is valid.
    for (QString& w : words) {
        const char32_t first = w.at(0).isHighSurrogate() && w.size() > 1
            ? QChar::surrogateToUcs4(w.at(0), w.at(1))
            : w.at(0).unicode();
        // Counts UTF-16 units, so that mid() skips both halves of a surrogate pair.
        const qsizetype firstLength = QChar::requiresSurrogates(first) ? 2 : 1;
        // QString::toUpper applies the full mappings ("ß" → "SS").
        w = QString::fromUcs4(&first, 1).toUpper() + w.mid(firstLength);
    }
    return words.join(u' ');
}

// Says only which variables would be needed; whether they exist is checked in credentials().
std::optional<CredentialBinding> credential(const QString& nodeType)
{
    const Tables& t = tables();
    const auto found = t.credentials.constFind(nodeName(nodeType));
    if (found == t.credentials.cend())
        return std::nullopt;
    return *found;
}

// A binding is taken whole or not at all. With both Twilio variables but only three of the
// Postgres ones, a workflow using both nodes gets just the Twilio credential.
QList<CredentialBinding> credentials(const QStringList& nodeTypes, const QSet<QString>& available)
{
    QList<CredentialBinding> bound;
    QSet<QString> taken;
    for (const QString& type : nodeTypes) {
        std::optional<CredentialBinding> binding = credential(type);
        if (!binding || taken.contains(binding->type))
            continue;
        const bool complete = std::all_of(binding->fields.cbegin(), binding->fields.cend(),
                                          [&](const QString& variable) { return available.contains(variable); });
        if (!complete)
            continue;
        // Must come before the append, which moves the binding and its type away.
        taken.insert(binding->type);
        bound.append(std::move(*binding));
    }
    return bound;
}

} // namespace quillmar::N8NConnectorMap
