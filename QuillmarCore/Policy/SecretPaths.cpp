#include "QuillmarCore/Policy/SecretPaths.h"

#include "QuillmarCore/Policy/ShellTokenizer.h"

#include <QDir>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace quillmar::policy {

namespace {

// Paths as components: "~" stands for a home folder, "" first for the root.
struct SecretPath {
    std::array<QStringView, 5> parts;
    int count;
    bool directory;
};

constexpr SecretPath kSecretPaths[] = {
    {{u"~", u".ssh"}, 2, true},
    {{u"~", u".aws"}, 2, true},
    {{u"~", u".gnupg"}, 2, true},
    {{u"~", u".config", u"gh"}, 3, true},
    {{u"~", u".local", u"share", u"keyrings"}, 4, true},
    {{u"~", u".docker", u"config.json"}, 3, false},
    {{u"~", u".kube", u"config"}, 3, false},
    {{u"~", u".netrc"}, 2, false},
    {{u"~", u".pgpass"}, 2, false},
    {{u"~", u".npmrc"}, 2, false},
    {{u"~", u".pypirc"}, 2, false},
    {{u"", u"proc", u"*", u"environ"}, 4, false},
    {{u"", u"etc", u"shadow"}, 3, false},
};

// File names that hold secrets wherever they are (the rule's pattern finds them written out;
// these catch them behind a wildcard).
constexpr QStringView kSecretNames[] = {u".env",   u".env.local", u"id_rsa",      u"id_ed25519",
                                        u".netrc", u".pgpass",    u".npmrc",      u".pypirc",
                                        u"secret", u"secrets",    u"credentials", u"credentials.json"};

// A name every secret path holds one of (its parts but "~", "" and "*").
// Those without a leading dot come last.
constexpr QStringView kSecretMarks[] = {u".ssh",   u".aws",   u".gnupg", u".config", u".local",  u".docker",
                                        u".kube",  u".netrc", u".pgpass", u".npmrc", u".pypirc", u"environ",
                                        u"shadow"};

constexpr QStringView kSecretVariableEndings[] = {u"TOKEN", u"KEY", u"SECRET", u"PASSWORD"};

bool isGlob(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c == u'*' || c == u'?' || c == u'['; });
}

// The word holds one of the secret paths' names; `dot` when it holds a ".", which all but the
// last two begin with (those are looked for only where a dot stands).
bool holdsSecretMark(QStringView word, bool dot)
{
    constexpr qsizetype undotted = 2;
    if (dot) {
        for (qsizetype i = word.indexOf(u'.'); i >= 0; i = word.indexOf(u'.', i + 1)) {
            const QStringView from = word.sliced(i);
            // (The letter after the dot tells most marks apart before they are compared.)
            if (from.size() >= 4
                && std::any_of(std::begin(kSecretMarks), std::end(kSecretMarks) - undotted, [&](QStringView mark) {
                       return from[1] == mark[1] && from.startsWith(mark);
                   }))
                return true;
        }
    }
    return std::any_of(std::end(kSecretMarks) - undotted, std::end(kSecretMarks),
                       [&](QStringView mark) { return word.contains(mark); });
}

// The end of the bracket expression opening at `open`, or -1 when it does not close.
qsizetype bracketEnd(QStringView pattern, qsizetype open)
{
    qsizetype i = open + 1;
    if (i < pattern.size() && (pattern[i] == u'!' || pattern[i] == u'^'))
        ++i;
    if (i < pattern.size() && pattern[i] == u']')
        ++i;
    while (i < pattern.size() && pattern[i] != u']')
        ++i;
    return i < pattern.size() ? i : -1;
}

bool bracketMatches(QStringView set, QChar c)
{
    bool negate = false;
    qsizetype i = 0;
    if (!set.isEmpty() && (set[0] == u'!' || set[0] == u'^')) {
        negate = true;
        i = 1;
    }
    bool found = false;
    for (; i < set.size(); ++i) {
        if (i + 2 < set.size() && set[i + 1] == u'-') {
            found = found || (c >= set[i] && c <= set[i + 2]);
            i += 2;
        } else {
            found = found || c == set[i];
        }
    }
    return found != negate;
}

// Shell pattern matching of one path component ("*", "?" and "[...]").
bool globMatches(QStringView pattern, QStringView text)
{
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype starP = -1;
    qsizetype starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starT = t;
            continue;
        }
        if (p < pattern.size() && pattern[p] == u'[') {
            const qsizetype end = bracketEnd(pattern, p);
            if (end > 0 && bracketMatches(pattern.sliced(p + 1, end - p - 1), text[t])) {
                p = end + 1;
                ++t;
                continue;
            }
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
            continue;
        }
        if (starP < 0)
            return false;
        p = starP + 1;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool componentMatches(QStringView word, QStringView secret)
{
    if (secret == u"*")
        return !word.isEmpty();
    if (isGlob(word))
        // A leading dot is matched only by a dot, as the shell matches file names.
        return !(secret.startsWith(u'.') && !word.startsWith(u'.')) && globMatches(word, secret);
    return word == secret;
}

// "~", "~user", $HOME, ${HOME}, the home folder and any user's folder under /home, /Users or
// /root all become "~".
QString withHomeExpanded(QStringView word)
{
    static const QString home = QDir::homePath();
    for (QStringView prefix : {QStringView(u"${HOME}"), QStringView(u"$HOME")}) {
        if (word.startsWith(prefix))
            return u'~' + word.sliced(prefix.size()).toString();
    }
    if (word.startsWith(u'~')) {
        const qsizetype slash = word.indexOf(u'/');
        return slash < 0 ? QStringLiteral("~") : u'~' + word.sliced(slash).toString();
    }
    if (home.size() > 1 && word.startsWith(home) && (word.size() == home.size() || word[home.size()] == u'/'))
        return u'~' + word.sliced(home.size()).toString();
    for (QStringView root : {QStringView(u"/home/"), QStringView(u"/Users/")}) {
        if (!word.startsWith(root))
            continue;
        const qsizetype slash = word.indexOf(u'/', root.size());
        return slash < 0 ? QStringLiteral("~") : u'~' + word.sliced(slash).toString();
    }
    if (word == u"/root" || word.startsWith(u"/root/"))
        return u'~' + word.sliced(5).toString();
    return word.toString();
}

bool pathNamesSecret(QStringView word)
{
    const QString path = withHomeExpanded(word);
    QList<QStringView> parts;
    for (QStringView part : QStringView(path).tokenize(u'/')) {
        if (part.isEmpty() || part == u".")
            continue;
        parts.append(part);
    }
    if (path.startsWith(u'/'))
        parts.prepend(u"");
    if (parts.isEmpty())
        return false;
    for (const SecretPath& secret : kSecretPaths) {
        if (parts.size() < secret.count || (parts.size() > secret.count && !secret.directory))
            continue;
        bool all = true;
        for (int i = 0; i < secret.count && all; ++i)
            all = componentMatches(parts[i], secret.parts[size_t(i)]);
        if (all)
            return true;
    }
    // A wildcard naming a secret file wherever it is; one without a letter of its own ("*")
    // names everything and so nothing in particular.
    const QStringView last = parts.last();
    if (!isGlob(last) || !std::any_of(last.begin(), last.end(), [](QChar c) { return c.isLetterOrNumber(); }))
        return false;
    for (QStringView name : kSecretNames)
        if (componentMatches(last, name))
            return true;
    return false;
}

// The members of a tool's input that hold a file or folder path.
constexpr QStringView kToolPathMembers[] = {u"file_path", u"path", u"notebook_path"};

// A JSON string opening at `at` (its quote): the decoded text and the index past its closing
// quote, or none when it does not close (a preview cut inside it) or holds a bad escape.
std::optional<std::pair<QString, qsizetype>> jsonString(QStringView text, qsizetype at)
{
    QString out;
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"')
            return std::pair{out, i + 1};
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i].unicode()) {
        case u'"': out += u'"'; break;
        case u'\\': out += u'\\'; break;
        case u'/': out += u'/'; break;
        case u'b': out += u'\b'; break;
        case u'f': out += u'\f'; break;
        case u'n': out += u'\n'; break;
        case u'r': out += u'\r'; break;
        case u't': out += u'\t'; break;
        case u'u': {
            bool ok = false;
            const ushort code = i + 4 < text.size() ? text.sliced(i + 1, 4).toUShort(&ok, 16) : 0;
            if (!ok)
                return std::nullopt;
            out += QChar(code);
            i += 4;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The string values of the object's own path members, read member by member so that a
// preview cut short still gives the members before the cut.
QStringList toolPathValues(QStringView input)
{
    QStringList out;
    int depth = 0;
    bool expectKey = false;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input[i];
        if (c == u'{' || c == u'[') {
            ++depth;
            expectKey = depth == 1 && c == u'{';
        } else if (c == u'}' || c == u']') {
            --depth;
        } else if (c == u',') {
            expectKey = depth == 1;
        } else if (c == u'"') {
            const auto string = jsonString(input, i);
            if (!string)
                return out;
            i = string->second - 1;
            if (!expectKey)
                continue;
            expectKey = false;
            const bool pathMember = std::find(std::begin(kToolPathMembers), std::end(kToolPathMembers),
                                              QStringView(string->first)) != std::end(kToolPathMembers);
            qsizetype v = string->second;
            while (v < input.size() && (input[v] == u' ' || input[v] == u':'))
                ++v;
            if (!pathMember || v >= input.size() || input[v] != u'"')
                continue;
            const auto value = jsonString(input, v);
            if (!value)
                return out;
            out.append(value->first);
            i = value->second - 1;
        }
    }
    return out;
}

} // namespace

namespace {

bool toolPathNamesSecret(QStringView path)
{
    // A path is no shell word: it has no redirection or option around it.
    return (isGlob(path) || std::any_of(std::begin(kSecretMarks), std::end(kSecretMarks),
                                        [&](QStringView mark) { return path.contains(mark); }))
        && pathNamesSecret(path);
}

} // namespace

bool SecretPaths::toolInputNamesSecret(QStringView input)
{
    if (!input.startsWith(u'{') || !input.contains(u"path\""))
        return false;
    const QStringList paths = toolPathValues(input);
    return std::any_of(paths.begin(), paths.end(), [](const QString& path) { return toolPathNamesSecret(path); });
}

bool SecretPaths::toolInputValueNamesSecret(const QJsonValue& input)
{
    // A plain string is the path itself, or words naming one.
    if (input.isString()) {
        const QString text = input.toString().trimmed();
        return toolPathNamesSecret(text) || textNamesSecret(text);
    }
    if (!input.isObject())
        return false;
    const QJsonObject object = input.toObject();
    return std::any_of(std::begin(kToolPathMembers), std::end(kToolPathMembers), [&](QStringView member) {
        const QJsonValue value = object.value(member);
        return value.isString() && toolPathNamesSecret(value.toString());
    });
}

bool SecretPaths::namesSecret(QStringView word)
{
    // A redirection's target, an option's value ("--file=~/.aws/x", "of=/etc/shadow").
    while (!word.isEmpty() && (word[0] == u'<' || word[0] == u'>' || word[0] == u'&' || word[0].isDigit()))
        word = word.sliced(1);
    bool slash = false;
    bool glob = false;
    bool dot = false;
    for (QChar c : word) {
        slash = slash || c == u'/';
        glob = glob || c == u'*' || c == u'?' || c == u'[';
        dot = dot || c == u'.';
    }
    if (!slash && !glob)
        return false;
    // Without a wildcard a word names a secret path only by its names.
    if (!glob && !holdsSecretMark(word, dot))
        return false;
    if (pathNamesSecret(word))
        return true;
    const qsizetype eq = word.indexOf(u'=');
    return eq >= 0 && pathNamesSecret(word.sliced(eq + 1));
}

bool SecretPaths::textNamesSecret(QStringView text)
{
    // Every secret path has a slash; a wildcard or a brace list may stand for one.
    const auto mayName = [](QChar c) { return c == u'/' || c == u'*' || c == u'?' || c == u'[' || c == u'{'; };
    if (std::none_of(text.begin(), text.end(), mayName))
        return false;
    // The words as the shell reads them, brace lists expanded; "${HOME}" is read as "$HOME"
    // (the tokenizer parts words at braces).
    QString plain = text.toString();
    plain.replace(QStringLiteral("${HOME}"), QStringLiteral("$HOME"));
    const ShellTokens tokens = ShellTokenizer::tokenize(ShellTokenizer::expandBraces(plain).value_or(plain));
    for (const QStringList& segment : tokens.segments)
        for (const QString& word : segment)
            if (namesSecret(word))
                return true;
    for (const QString& body : tokens.substitutions)
        if (textNamesSecret(body))
            return true;
    return false;
}

bool SecretPaths::expandsSecretVariable(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = text.indexOf(u'$'); i >= 0 && i < n; i = text.indexOf(u'$', i + 1)) {
        qsizetype start = i + 1;
        if (start < n && text[start] == u'{')
            ++start;
        qsizetype end = start;
        while (end < n && (text[end] == u'_' || (text[end].unicode() < 0x80 && text[end].isLetterOrNumber())))
            ++end;
        if (end == start)
            continue;
        const QString name = text.sliced(start, end - start).toString().toUpper();
        for (QStringView ending : kSecretVariableEndings)
            if (name.endsWith(ending))
                return true;
    }
    return false;
}

} // namespace quillmar::policy
