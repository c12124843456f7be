#include "QuillmarCore/Policy/CredentialRedactor.h"

#include "QuillmarCore/Policy/RegexCache.h"

#include "models/Foundation/Logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

namespace quillmar::policy::CredentialRedactor {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcCredentialRedactor, QUILLMAR_LOG_CORE, "credential-redactor")

Rule marked(const char* label, const char* pattern)
{
    const QString name = QString::fromUtf8(label);
    return {name, QString::fromUtf8(pattern), u"\u2039redacted: " + name + u'\u203a'};
}

QList<Rule> makeRules()
{
    return {
        // A PEM block up to the nearest end marker, across lines. Written without a lazy
        // repeat, which would take one backtracking step per character of a long text after
        // a begin marker that has no end.
        marked("private key",
               "-----BEGIN[A-Z ]*PRIVATE KEY-----(?:[^-]++|-(?!----END[A-Z ]*PRIVATE KEY-----))*+"
               "-----END[A-Z ]*PRIVATE KEY-----"),
        // Long-term (AKIA) and temporary (ASIA) access key ids.
        marked("AWS key", "\\b(?:AKIA|ASIA)[A-Z0-9]{16}\\b"),
        // Personal, OAuth, user-to-server, server-to-server and refresh tokens.
        marked("GitHub token", "\\bgh[pousr]_[A-Za-z0-9]{20,}\\b"),
        marked("GitHub token", "\\bgithub_pat_[A-Za-z0-9_]{20,}\\b"),
        marked("Anthropic key", "\\bsk-ant-[A-Za-z0-9_-]{20,}\\b"),
        marked("OpenAI key", "\\bsk-(?:proj-)?[A-Za-z0-9]{20,}\\b"),
        marked("Google key", "\\bAIza[A-Za-z0-9_-]{35}\\b"),
        marked("Slack token", "\\bxox[baprs]-[A-Za-z0-9-]{10,}\\b"),
        marked("token", "\\beyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}"),
        marked("credential in URL", "\\b[a-z][a-z0-9+.-]*://[^\\s/:@]+:[^\\s/@]+@"),
        // A name made of letters, digits, "_" and "-" that ends in a word naming a secret. As
        // the name is followed by no such character, it is always a whole run of them, ending
        // in the word: the run is taken at once and the word looked for behind its end, rather
        // than trying every start inside the run and every end before it, which costs the square
        // of a long run's length (a hex dump, a row of hyphens) and gives up on it. The cheap
        // tests (the word's last letter, the "=" or ":" ahead) go before the long one.
        {QStringLiteral("secret"),
         QString::fromUtf8("(?i)(?<![A-Za-z0-9_-])([A-Za-z0-9_-]*+)(?<=[dnty])(?=\\s*[=:])"
                           "(?<=apikey|api_key|api-key|secret|token|password|passwd|accesskey|access_key|access-key)"
                           "\\s*[=:]\\s*[\"']?([^\\s\"',;\u2039\u203a]{8,})[\"']?"),
         QString::fromUtf8("$1=\u2039redacted: secret\u203a")},
        marked("bearer token", "(?i)\\bbearer\\s+[A-Za-z0-9._-]{20,}\\b"),
    };
}

// Lone surrogates make the text invalid UTF-16, which the matcher refuses outright; each
// becomes U+FFFD (one code unit for one), as it would on its way into any file.
QString withoutLoneSurrogates(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        bool lone = false;
        if (c.isHighSurrogate())
            lone = i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate();
        else if (c.isLowSurrogate())
            lone = i == 0 || !text.at(i - 1).isHighSurrogate();
        if (lone && out.isNull())
            out = text;
        if (lone)
            out[i] = QChar::ReplacementCharacter;
    }
    return out.isNull() ? text : out;
}

// The shortest text any rule takes ("a://b:c@"); a shorter string is left unread.
constexpr qsizetype kShortestSecret = 8;

// The value with its strings redacted; `changed` is set when one was.
QJsonValue redactedValue(const QJsonValue& value, bool& changed)
{
    if (value.isString()) {
        const QString text = value.toString();
        if (text.size() < kShortestSecret)
            return value;
        QString clean = redact(text);
        if (clean == text)
            return value;
        changed = true;
        return clean;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            bool inner = false;
            QJsonValue redacted = redactedValue(array.at(i), inner);
            if (inner) {
                array.replace(i, redacted);
                changed = true;
            }
        }
        return array;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool inner = false;
            QJsonValue redacted = redactedValue(it.value(), inner);
            if (inner) {
                it.value() = redacted;
                changed = true;
            }
        }
        return object;
    }
    return value;
}

} // namespace

QString uncheckedMarker()
{
    return QStringLiteral(u"\u2039redacted: unchecked text\u203a");
}

const QList<Rule>& rules()
{
    static const QList<Rule> table = makeRules();
    return table;
}

QString redact(const QString& text)
{
    return redact(text, rules());
}

QString redact(const QString& text, const QList<Rule>& table)
{
    QString running = withoutLoneSurrogates(text);
    for (const Rule& rule : table) {
        bool failed = false;
        running = RegexCache::shared().replacingMatches(rule.pattern, QRegularExpression::NoPatternOption,
                                                        running, rule.replacement, &failed);
        if (failed) {
            // The text itself is never logged: it is what may hold the secret.
            qCWarning(lcCredentialRedactor).noquote()
                << "redact: the rule" << rule.label
                << "could not be applied (pattern invalid or search limit reached); the whole text is withheld";
            return uncheckedMarker();
        }
    }
    return running;
}

QByteArray redactJsonStrings(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return json;
    bool changed = false;
    const QJsonValue redacted =
        redactedValue(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), changed);
    if (!changed)
        return json;
    return redacted.isArray() ? QJsonDocument(redacted.toArray()).toJson(QJsonDocument::Compact)
                              : QJsonDocument(redacted.toObject()).toJson(QJsonDocument::Compact);
}

bool containsSecret(const QString& text)
{
    return redact(text) != withoutLoneSurrogates(text);
}

bool isSecretVariable(const QString& name, const QString& value)
{
    static constexpr QStringView kSecretWords[] = {u"TOKEN", u"SECRET", u"KEY", u"PASSWORD", u"PASSWD"};
    for (const QStringView word : kSecretWords) {
        if (name.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return containsSecret(value) || containsSecret(name + u'=' + value);
}

} // namespace quillmar::policy::CredentialRedactor
