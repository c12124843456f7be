/*
 * Builds the failures of the remote image work, each from one factory that fixes the code and
 * composes the user's sentence. The private constructor is reached only through these factories,
 * so a code and its wording stay paired. The detail goes in twice, inside the sentence and on its
 * own, because equality compares code, detail and minutes but not the text. `sanitizedFileName` is
 * separate and gives an image reference a form fit for a single path component.
 */
#include "adapters/Remote/RemoteImageError.h"

#include "models/Coding/Text.h"

namespace quillmar::remote {

namespace {

// The first character (a whole code point) in its upper-case form, the rest unchanged.
QString withUpperFirstCharacter(const QString& text)
{
    if (text.isEmpty())
        return text;
    // A character beyond the basic plane takes two UTF-16 units, so both are upper-cased together;
    // splitting the pair would leave two halves that are no character.
    const qsizetype first = text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate() ? 2 : 1;
    return text.left(first).toUpper() + text.mid(first);
}

} // namespace

RemoteImageError::RemoteImageError(RemoteImageErrorCode code, QString message, QString detail, int minutes)
    : ErrorWithCode(code, std::move(message)), m_detail(std::move(detail)), m_minutes(minutes)
{
}

RemoteImageError RemoteImageError::invalidHost(const QString& detail)
{
    // The detail lands mid-sentence and has to be a noun phrase: "port" reads "That host's port
    // isn't usable, ...".
    return RemoteImageError(RemoteImageErrorCode::invalidHost,
                            QStringLiteral("That host's ") + detail
                                + QStringLiteral(" isn't usable, so Quillmar wouldn't connect to it."),
                            detail);
}

RemoteImageError RemoteImageError::unreachable(const QString& detail)
{
    return RemoteImageError(RemoteImageErrorCode::unreachable,
                            QStringLiteral("The host stopped answering while Quillmar was checking its worker image: ")
                                + detail,
                            detail);
}

RemoteImageError RemoteImageError::contextUnavailable(const QString& detail)
{
    // Here the detail opens the sentence, so it comes without a full stop: "this app carries no
    // build context for X" becomes "This app carries no build context for X, so it can't be built
    // there — ...".
    return RemoteImageError(RemoteImageErrorCode::contextUnavailable,
                            withUpperFirstCharacter(detail) + QStringLiteral(", so it can't be built there — ")
                                + QStringLiteral("reinstall the app."),
                            detail);
}

RemoteImageError RemoteImageError::shipFailed(const QString& detail)
{
    return RemoteImageError(RemoteImageErrorCode::shipFailed,
                            QStringLiteral("Couldn't send the worker image's build context to that host: ") + detail,
                            detail);
}

RemoteImageError RemoteImageError::buildFailed(const QString& detail)
{
    return RemoteImageError(RemoteImageErrorCode::buildFailed,
                            QStringLiteral("The worker image failed to build on that host: ") + detail, detail);
}

RemoteImageError RemoteImageError::buildTimedOut(int minutes)
{
    return RemoteImageError(
        RemoteImageErrorCode::buildTimedOut,
        QStringLiteral("The worker image was still building on that host after ") + QString::number(minutes)
            + QStringLiteral(" minutes, so ")
            + QStringLiteral("Quillmar stopped waiting. The build's layers are cached there, so trying again ")
            + QStringLiteral("resumes rather than starts over."),
        QString(), minutes);
}

RemoteImageError RemoteImageError::verifyFailed(const QString& detail)
{
    return RemoteImageError(RemoteImageErrorCode::verifyFailed, withUpperFirstCharacter(detail) + u'.', detail);
}

QString sanitizedFileName(const QString& image)
{
    QString name;
    // The reserved size is enough: a character is copied at its own length or replaced by a single
    // "-".
    name.reserve(image.size());
    for (qsizetype i = 0; i < image.size();) {
        char32_t codePoint = image.at(i).unicode();
        qsizetype units = 1;
        if (image.at(i).isHighSurrogate() && i + 1 < image.size() && image.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(image.at(i), image.at(i + 1));
            units = 2;
        }
        if (text::isLetter(codePoint) || text::isNumber(codePoint) || codePoint == U'.' || codePoint == U'_'
            || codePoint == U'-')
            name += image.mid(i, units);
        else
            name += u'-';
        // Steps over a whole surrogate pair, so a replaced pair gives one "-" and not two.
        i += units;
    }
    return name;
}

} // namespace quillmar::remote
