/*
 * Turns a tool's JSON input or output into short display text, and looks for destructive commands
 * in text. A value first becomes one whole string, which is then cut for a preview, or stripped of
 * credentials and then cut for a summary. Policy checks need the uncut string, since a marker may
 * stand past the cut.
 */
#include "adapters/Framework/CompactPreview.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

namespace quillmar::adapters {

std::optional<QString> compactText(const QJsonValue& value)
{
    if (value.isString()) {
        QString trimmed = text::trimmed(value.toString());
        if (trimmed.isEmpty())
            return std::nullopt;
        return trimmed;
    }
    if (!value.isObject() && !value.isArray())
        return std::nullopt;
    QByteArray json = canonicalJson(value);
    if (json == "{}" || json == "[]")
        return std::nullopt;
    // The canonical form writes "/" bare; a "/" can only stand inside a string, so this
    // escapes every one of them and nothing else.
    json.replace('/', "\\/");
    return QString::fromUtf8(json);
}

QString cutToPreview(const QString& text)
{
    // Character boundaries inside a leading window are those of the whole text, so a long
    // input is cut without walking all of it.
    constexpr qsizetype kWindow = 16 * kPreviewCharacters;
    if (text.size() > kWindow) {
        const QString head = text.left(kWindow);
        QString cut = text::prefixCharacters(head, kPreviewCharacters);
        // The window is 2560 UTF-16 units. A cut shorter than it means 160 characters ended
        // inside, so the result holds for the whole text. An equal length means the window may
        // have ended in the middle of a long character, so the full text is walked below.
        if (cut.size() < head.size())
            return cut;
    }
    return text::prefixCharacters(text, kPreviewCharacters);
}

std::optional<QString> compactPreview(const QJsonValue& value)
{
    auto text = compactText(value);
    if (!text)
        return std::nullopt;
    return cutToPreview(*text);
}

QString cutToSummary(const QString& text)
{
    return cutToPreview(policy::CredentialRedactor::redact(text));
}

QString cutRedacted(const QString& text, qsizetype characters)
{
    return text::prefixCharacters(policy::CredentialRedactor::redact(text), characters);
}

std::optional<QString> compactSummary(const QJsonValue& value)
{
    auto text = compactText(value);
    if (!text)
        return std::nullopt;
    // Starts from the uncut text, not from compactPreview, whose cut could leave half a credential
    // that redaction no longer recognises.
    return cutToSummary(*text);
}

const QStringList& destructiveMarkers()
{
    static const QStringList markers = {
        QStringLiteral("rm -rf"),       QStringLiteral("rm -fr"),        QStringLiteral("sudo"),
        QStringLiteral("mkfs"),         QStringLiteral("dd if="),        QStringLiteral("push --force"),
        QStringLiteral("force-push"),   QStringLiteral("drop table"),    QStringLiteral("drop database"),
        QStringLiteral("deploy"),       QStringLiteral("kubectl delete"), QStringLiteral("terraform apply"),
        QStringLiteral(":(){"),
    };
    return markers;
}

bool containsDestructiveMarker(QStringView haystack)
{
    for (const QString& marker : destructiveMarkers()) {
        // A plain, case-sensitive substring test: "deploy" also matches "deployment", while "DROP
        // TABLE" matches nothing unless lower-cased first.
        if (haystack.contains(marker))
            return true;
    }
    return false;
}

} // namespace quillmar::adapters
