/*
 * Reads each Dockerfile in one pass from top to bottom, carrying the ARG defaults and stage names
 * met so far, so a FROM line is resolved only against what stands above it. `bases` reads the
 * files and merges the lists `parse` gives, and `parse` calls `substituteArgs` on an image name
 * before deciding whether to keep it. Input that can't be used adds nothing to the result instead
 * of raising an error.
 */
#include "adapters/Cloud/DockerfileBaseImages.h"

#include "adapters/Remote/RemoteCommand.h"
#include "models/Coding/Text.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace quillmar::cloud::DockerfileBaseImages {

namespace {

QString dockerfileLineTrimmed(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// Each end is stripped on its own, without checking that the quotes pair up: "node:20" in double
// or single quotes gives node:20, and a value made only of quotes gives an empty text.
QString argValueUnquoted(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
    while (start < end && isQuote(text[start]))
        ++start;
    while (end > start && isQuote(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// `parse` has already dropped repeats within one file; this drops those between files and keeps
// the order of first appearance.
void appendNewImages(QStringList& into, const QStringList& images)
{
    for (const QString& image : images) {
        if (!into.contains(image))
            into << image;
    }
}

// The file's text, or none when it cannot be read or is not UTF-8.
std::optional<QString> dockerfileText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Naming the type QString makes the conversion happen here. Bad bytes are replaced rather than
    // stopping it, so the error flag means something only afterwards.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QString substituteArgs(const QString& text, const QList<std::pair<QString, QString>>& defaults)
{
    QList<std::pair<QString, QString>> ordered = defaults;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return text::characterCount(a.first) > text::characterCount(b.first);
    });
    QString result = text;
    // Replacements run one after another on the same text, so a value put in for a longer name is
    // itself searched for the shorter ones: with BASE=node:$V and V=20, "$BASE" becomes "node:$V"
    // and then "node:20".
    for (const auto& [name, value] : ordered) {
        result.replace(QStringLiteral("${") + name + u'}', value);
        result.replace(u'$' + name, value);
    }
    return result;
}

// For example, "ARG TAG=20", "FROM --platform=linux/amd64 node:${TAG} AS build" and "FROM build"
// give just node:20: the flag is passed over, TAG is filled in, and the last line names a stage.
QStringList parse(const QString& dockerfile)
{
    // In first-definition order; a later ARG replaces the value in place.
    QList<std::pair<QString, QString>> defaults;
    QStringList stages;
    QStringList images;
    for (const QString& line : remote::nonEmptyLines(dockerfile)) {
        const QStringList tokens = dockerfileLineTrimmed(line).split(u' ', Qt::SkipEmptyParts);
        if (tokens.isEmpty())
            continue;
        const QString keyword = tokens.first().toUpper();
        if (keyword == QStringLiteral("ARG")) {
            // An ARG without a default stores nothing, so a name that never had one keeps its "$"
            // and the image using it is left out below.
            if (tokens.size() < 2 || !tokens[1].contains(u'='))
                continue;
            // Cut at the first "=", so a value may hold more of them: OPTS=a=b is the name OPTS
            // with the value a=b.
            const qsizetype equals = tokens[1].indexOf(u'=');
            const QString name = tokens[1].left(equals);
            const QString value = argValueUnquoted(tokens[1].mid(equals + 1));
            const auto known = std::find_if(defaults.begin(), defaults.end(),
                                            [&name](const auto& entry) { return entry.first == name; });
            if (known != defaults.end())
                known->second = value;
            else
                defaults.append({name, value});
            continue;
        }
        if (keyword != QStringLiteral("FROM") || tokens.size() < 2)
            continue;
        const auto imageToken = std::find_if(tokens.cbegin() + 1, tokens.cend(),
                                             [](const QString& token) { return !token.startsWith(QStringLiteral("--")); });
        if (imageToken == tokens.cend())
            continue;
        // Stops one token early, so that an AS at the very end of the line has no name to read
        // past the list.
        for (qsizetype i = 1; i + 1 < tokens.size(); ++i) {
            if (tokens[i].compare(QStringLiteral("AS"), Qt::CaseInsensitive) == 0) {
                // Recorded before the image is judged, so a stage whose own image is left out is
                // still known as a stage to later FROM lines.
                stages << tokens[i + 1];
                break;
            }
        }
        const QString image = substituteArgs(*imageToken, defaults);
        if (image.contains(u'$') || image == QStringLiteral("scratch") || stages.contains(image) || images.contains(image))
            continue;
        images << image;
    }
    return images;
}

QStringList bases(const std::optional<QString>& agentDockerfile, const std::optional<QString>& supervisorDockerfile)
{
    QStringList images;
    for (const std::optional<QString>& path : {agentDockerfile, supervisorDockerfile}) {
        if (!path)
            continue;
        if (const std::optional<QString> text = dockerfileText(*path))
            appendNewImages(images, parse(*text));
    }
    return images;
}

} // namespace quillmar::cloud::DockerfileBaseImages
