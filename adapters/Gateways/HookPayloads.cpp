/*
 * Derives from an agent's hook payload what an approval needs: title, detail, risk, policy text,
 * project name, tool id and the assistant's last words. The functions keep no state and read the
 * payload afresh, so their order does not matter. A command in the tool input is preferred to a
 * compact preview of the whole input. Titles, details and project names pass through cardText,
 * while risk and policy judge uncleaned text. The transcript search reads only the end of the file
 * and walks its lines from newest to oldest.
 */
#include "adapters/Gateways/HookPayloads.h"

#include "adapters/Framework/CompactPreview.h"
#include "adapters/Gateways/HookGateway.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quillmar::gateways::HookPayload {

namespace {

// Searched as substrings of lower-cased text, so entries must be lower case: "chmod -R 777 x" is
// found by "chmod -r". The array size must equal the number of entries, as a spare slot would be
// an empty marker, which every text contains, and everything would turn critical.
constexpr std::array<QStringView, 25> kCriticalCommandMarkers = {
    u"rm -rf",  u"rm -fr",    u"rm -r ",       u"sudo ",          u"mkfs",         u"dd if=",
    u":(){",    u"| sh",      u"|sh",          u"| bash",         u"|bash",        u"chmod -r",
    u"chown -r", u"--force",  u"force-push",   u"push -f",        u"reset --hard", u"git clean -f",
    u"drop table", u"drop database", u"truncate table", u"kubectl delete", u"terraform destroy", u"> /dev/sd",
    u"of=/dev/",
};

// Compared with the whole first word. A spare slot from too large a size would equal the empty
// first word of an empty input and rate it safe instead of caution.
constexpr std::array<QStringView, 31> kReadOnlyCommands = {
    u"ls",   u"cat",   u"pwd",    u"echo",     u"head", u"tail", u"grep",  u"rg",   u"find",     u"which", u"whoami",
    u"date", u"env",   u"printenv", u"ps",     u"df",   u"du",   u"wc",    u"tree", u"stat",     u"file",  u"less",
    u"more", u"cd",    u"true",   u"test",     u"type", u"id",   u"uname", u"hostname", u"sw_vers",
};

// Compared with the second word of a git command. Here too a spare slot would match a missing
// subcommand, so a bare "git" would change from caution to safe.
constexpr std::array<QStringView, 12> kReadOnlyGitSubcommands = {
    u"status", u"diff", u"log", u"show", u"branch", u"remote", u"fetch", u"rev-parse", u"describe", u"blame",
    u"ls-files", u"shortlog",
};

template <size_t N>
bool contains(const std::array<QStringView, N>& table, QStringView word)
{
    for (const QStringView entry : table) {
        if (entry == word)
            return true;
    }
    return false;
}

// Treats missing, non-string and empty members alike, so callers can move on to their next source
// with one test.
std::optional<QString> nonEmptyString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QJsonValue toolInput(const QJsonObject& payload)
{
    return payload.value(QStringLiteral("tool_input"));
}

QJsonObject toolInputObject(const QJsonObject& payload)
{
    // A tool input that is not an object becomes an empty one, so member lookups find nothing and
    // the callers' fallbacks apply.
    return toolInput(payload).toObject();
}

// The last 64 KiB of the file (all of a smaller one); none when nothing could be read.
std::optional<QByteArray> readTail(int fd, qint64 size)
{
    // For a file of 100000 bytes the offset is 100000 - 65536 = 34464, so the first line read is
    // usually cut; a file of 500 bytes is read from 0.
    const qint64 offset = size > kTranscriptTailBytes ? size - kTranscriptTailBytes : 0;
    // Left uninitialized, so only the first "got" bytes mean anything until the truncate below.
    QByteArray bytes(static_cast<qsizetype>(std::min(size, kTranscriptTailBytes)), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        // May return fewer bytes than asked, so the loop advances both the buffer and the explicit
        // file offset by what has arrived.
        const ssize_t read = ::pread(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got), offset + got);
        if (read < 0 && errno == EINTR)
            continue;
        // Zero means the file became shorter after its size was taken. In that case, and on an
        // error, the bytes already read are still used.
        if (read <= 0)
            break;
        got += read;
    }
    if (got == 0)
        return std::nullopt;
    bytes.truncate(got);
    return bytes;
}

// None means the line is not a usable assistant entry; an empty string means it is one without
// text. The caller skips both.
std::optional<QString> assistantText(const QByteArray& line)
{
    QJsonValue parsed;
    try {
        // A first line cut by the tail read normally fails here and is dropped like any other line
        // that is not JSON.
        parsed = parseJson(line);
    } catch (...) {
        return std::nullopt;
    }
    const QJsonObject entry = parsed.toObject();
    if (entry.value(QStringLiteral("type")) != QStringLiteral("assistant"))
        return std::nullopt;
    const QJsonValue content = entry.value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    if (!entry.value(QStringLiteral("message")).isObject() || !content.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue& item : content.toArray()) {
        // One item that is not an object rejects the whole entry, texts already collected
        // included.
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject part = item.toObject();
        const QJsonValue text = part.value(QStringLiteral("text"));
        // Parts of other types are passed over: the texts "Done." and "Next?" around a tool call
        // give "Done. Next?".
        if (part.value(QStringLiteral("type")) == QStringLiteral("text") && text.isString())
            texts.append(text.toString());
    }
    return texts.join(QLatin1Char(' ')).trimmed();
}

} // namespace

QString hookTitle(const QJsonObject& payload)
{
    const QJsonObject input = toolInputObject(payload);
    // The agent's description comes before the command, and the tool name is the last resort.
    // Cleaning after the cut keeps the length within the limit.
    if (const auto description = nonEmptyString(input, QStringLiteral("description")))
        return HookGateway::cardText(adapters::cutRedacted(*description, kTitleCharacters));
    if (const auto command = nonEmptyString(input, QStringLiteral("command")))
        return HookGateway::cardText(adapters::cutRedacted(*command, kTitleCharacters));
    const QJsonValue name = payload.value(QStringLiteral("tool_name"));
    return HookGateway::cardText(name.isString() ? name.toString() : QStringLiteral("tool"));
}

QString hookDetailText(const QJsonObject& payload)
{
    QStringList parts;
    if (const auto command = nonEmptyString(toolInputObject(payload), QStringLiteral("command")))
        parts.append(adapters::cutRedacted(*command, kDetailCommandCharacters));
    else if (const auto preview = adapters::compactPreview(toolInput(payload)))
        parts.append(*preview);
    if (const auto cwd = nonEmptyString(payload, QStringLiteral("cwd")))
        parts.append(QStringLiteral("in ") + *cwd);
    // Cleans the joined text once, which covers command, preview and directory together. The
    // command "ls" with the cwd "/w/app" gives "ls — in /w/app".
    return parts.isEmpty() ? kNoDetailText : HookGateway::cardText(parts.join(QStringLiteral(" \u2014 ")));
}

RiskLevel hookRiskLevel(const QJsonObject& payload)
{
    const QJsonValue command = toolInputObject(payload).value(QStringLiteral("command"));
    QString text;
    // A command that is a string is used even when empty, with no fall back to the preview; it
    // then has no first word and is rated caution.
    if (command.isString())
        text = command.toString();
    else if (const auto preview = adapters::compactPreview(toolInput(payload)))
        text = *preview;
    text = text.toLower();

    // Must come before the read-only test: "cat x | sh" starts with a listed command but is
    // critical because of "| sh".
    for (const QStringView marker : kCriticalCommandMarkers) {
        if (text.contains(marker))
            return RiskLevel::critical;
    }
    static const QRegularExpression blanks(QStringLiteral("[ \n\t]"));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    const QString first = words.isEmpty() ? QString() : words.first();
    // An exact match of the word, so "/bin/ls" is not recognized and stays at caution.
    if (contains(kReadOnlyCommands, first))
        return RiskLevel::safe;
    if (first != QStringLiteral("git"))
        return RiskLevel::caution;
    const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "git status" gives "status" and is safe; "git push" gives "push" and is caution. An option
    // in second place, as in "git -C dir status", is taken for the subcommand and gives caution.
    const QString subcommand = pieces.size() > 1 ? pieces[1] : QString();
    return contains(kReadOnlyGitSubcommands, subcommand) ? RiskLevel::safe : RiskLevel::caution;
}

// Returns a command uncut and uncleaned, unlike the card's texts, so that policy rules see all of
// it. The result is empty when there is neither a command nor a preview.
QString hookPolicyInput(const QJsonObject& payload)
{
    if (const auto command = nonEmptyString(toolInputObject(payload), QStringLiteral("command")))
        return *command;
    return adapters::compactPreview(toolInput(payload)).value_or(QString());
}

QString hookProjectName(const QString& workingDirectory)
{
    qsizetype start = 0;
    qsizetype end = workingDirectory.size();
    // Strips slashes and blanks in any mixture from both ends: "/work/app/ " becomes "work/app"
    // and yields "app". A bare "/" leaves nothing and yields the default name. Blanks inside a
    // name stay.
    const auto strip = [](QChar c) { return c == u'/' || c.isSpace(); };
    while (start < end && strip(workingDirectory[start]))
        ++start;
    while (end > start && strip(workingDirectory[end - 1]))
        --end;
    const QStringList pieces = workingDirectory.mid(start, end - start).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.last().isEmpty())
        return QStringLiteral("Claude");
    return HookGateway::cardText(pieces.last());
}

QString hookToolID(const QJsonObject& payload)
{
    QString id;
    // The first member that is a string decides, even if its value is unknown: "_quillmarTool":"x"
    // with "tool":"codex" gives "claude".
    if (const QJsonValue tagged = payload.value(QStringLiteral("_quillmarTool")); tagged.isString())
        id = tagged.toString();
    else if (const QJsonValue tool = payload.value(QStringLiteral("tool")); tool.isString())
        id = tool.toString();
    id = id.toLower();
    // Limits the result to three ids, so callers can compare it without handling case or free
    // text.
    if (id == QStringLiteral("codex") || id == QStringLiteral("cursor"))
        return id;
    return QStringLiteral("claude");
}

// The result is not cleaned for a card; a caller that shows it must pass it through cardText.
std::optional<QString> lastAssistantText(const QString& transcriptPath, qsizetype maxCharacters)
{
    if (transcriptPath.isEmpty())
        return std::nullopt;
    // Opened without waiting and judged on the open file itself: a FIFO put in its place
    // must not block the gateway's thread, and nothing can be swapped in between.
    const int fd = ::open(QFile::encodeName(transcriptPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    std::optional<QByteArray> bytes;
    // A directory or device can be opened too, so only a regular file with content is read. The
    // descriptor is closed below on either outcome.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 1)
        bytes = readTail(fd, status.st_size);
    ::close(fd);
    if (!bytes)
        return std::nullopt;

    // Decodes leniently because the tail can begin in the middle of a multi-byte character; a
    // strict decoder would reject the whole text for it.
    const QString decoded = text::fromUtf8Lossy(*bytes);
    const QStringList lines = decoded.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Limits the search to the newest kTranscriptLines lines; the lower bound of 0 serves
    // transcripts with fewer.
    const qsizetype oldest = std::max<qsizetype>(0, lines.size() - kTranscriptLines);
    for (qsizetype i = lines.size() - 1; i >= oldest; --i) {
        const auto text = assistantText(lines[i].toUtf8());
        // An entry that holds only tool calls gives an empty text, so the search goes on to an
        // older line.
        if (text && !text->isEmpty())
            return text::prefixCharacters(*text, maxCharacters);
    }
    return std::nullopt;
}

} // namespace quillmar::gateways::HookPayload
