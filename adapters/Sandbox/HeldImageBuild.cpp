/*
 * Turns a Dockerfile's text into a plan of steps and commit settings, running nothing itself. The
 * text is cut into logical lines, which `planHeldBuild` walks once from top to bottom, carrying
 * the variables, folder and user that hold at that point. Arguments are split by `quotedWords` or
 * `jsonWords` and filled in by `expand`; splitting comes first, as it marks the dollar signs that
 * `expand` must leave alone. Input that can't be read becomes a refusal, which ends the walk.
 */
#include "adapters/Sandbox/HeldImageBuild.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <utility>

namespace quillmar::sandbox {

namespace {

using Variables = QMap<QString, QString>;

// The Dockerfile's instructions, each one logical line: comments and blank lines left out, a
// line ending in a backslash joined to the next (comment lines between them left out too).
QStringList logicalLines(const QString& text)
{
    QStringList lines;
    QString pending;
    bool continued = false;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        // A comment between continued lines leaves `pending` alone, so "RUN a \", "# note" and "b"
        // still give "RUN a b".
        if (trimmed.startsWith(u'#') || (trimmed.isEmpty() && !continued))
            continue;
        QString body = line;
        // Trailing blanks go first, so a backslash followed by spaces still joins the lines.
        // Leading blanks stay, as they may separate two words.
        while (!body.isEmpty() && (body.back() == u' ' || body.back() == u'\t'))
            body.chop(1);
        if (body.endsWith(u'\\')) {
            body.chop(1);
            pending += body;
            continued = true;
            continue;
        }
        pending += body;
        lines.append(pending.trimmed());
        pending.clear();
        continued = false;
    }
    // A text ending in a backslash has left its last line in `pending`.
    if (!pending.trimmed().isEmpty())
        lines.append(pending.trimmed());
    return lines;
}

bool isNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// `text` with its variables replaced: "\$" stays a dollar sign; an unknown variable is empty.
std::optional<QString> expand(const QString& text, const Variables& variables)
{
    QString out;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c == u'\\' && at + 1 < text.size() && text[at + 1] == u'$') {
            out += u'$';
            ++at;
            continue;
        }
        if (c != u'$' || at + 1 >= text.size()) {
            out += c;
            continue;
        }
        if (text[at + 1] == u'{') {
            const qsizetype close = text.indexOf(u'}', at + 2);
            if (close < 0)
                return std::nullopt;
            const QString inner = text.mid(at + 2, close - at - 2);
            at = close;
            const qsizetype colon = inner.indexOf(u':');
            const QString name = colon < 0 ? inner : inner.left(colon);
            if (name.isEmpty() || !std::all_of(name.cbegin(), name.cend(), isNameCharacter))
                return std::nullopt;
            // A variable set to the empty string counts as unset: with TAG empty, "${TAG:-dev}"
            // gives "dev" and "${TAG:+x}" gives nothing.
            const bool set = variables.contains(name) && !variables.value(name).isEmpty();
            if (colon < 0) {
                out += variables.value(name);
            } else if (inner.mid(colon, 2) == u":-") {
                out += set ? variables.value(name) : inner.mid(colon + 2);
            } else if (inner.mid(colon, 2) == u":+") {
                out += set ? inner.mid(colon + 2) : QString();
            } else {
                return std::nullopt;
            }
            continue;
        }
        qsizetype end = at + 1;
        while (end < text.size() && isNameCharacter(text[end]))
            ++end;
        if (end == at + 1) {
            out += c;
            continue;
        }
        out += variables.value(text.mid(at + 1, end - at - 1));
        // Stops on the name's last character, as the loop steps on by one. In "/srv/$NAME/x" the
        // dollar sign is at 5 and `end` is 10, so `at` becomes 9 and the slash at 10 is read next.
        at = end - 1;
    }
    return out;
}

// Words split at blanks outside quotes, the quotes taken away: within double quotes a
// backslash keeps the next character, within single quotes nothing is special. A dollar sign
// that must stay one ("\$", or any within single quotes) is kept as "\$" for `expand`.
std::optional<QStringList> quotedWords(const QString& text)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c == u' ' || c == u'\t') {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
            continue;
        }
        // Set for a quote as well, so an empty pair of quotes still makes a word. Pieces that
        // touch form one word: a"b c"d gives "ab cd".
        inWord = true;
        if (c == u'\\' && at + 1 < text.size()) {
            word += text[at + 1] == u'$' ? QStringLiteral("\\$") : QString(text[at + 1]);
            ++at;
        } else if (c == u'"' || c == u'\'') {
            const qsizetype close = text.indexOf(c, at + 1);
            if (close < 0)
                return std::nullopt;
            QString inner = text.mid(at + 1, close - at - 1);
            if (c == u'\'') {
                // '$HOME' becomes \$HOME here, and `expand` turns it back into a plain $HOME
                // instead of replacing it.
                inner.replace(u'$', QStringLiteral("\\$"));
            } else {
                QString unescaped;
                for (qsizetype i = 0; i < inner.size(); ++i) {
                    // The backslash before a dollar sign stays; dropped here, it would let
                    // `expand` replace the name that follows.
                    if (inner[i] == u'\\' && i + 1 < inner.size() && inner[i + 1] != u'$') {
                        unescaped += inner[++i];
                        continue;
                    }
                    unescaped += inner[i];
                }
                inner = unescaped;
            }
            word += inner;
            at = close;
        } else {
            word += c;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

// A JSON array of strings ("exec form"); none when the text is not one.
std::optional<QStringList> jsonWords(const QString& text)
{
    // A shell line can start with a bracket too: "[ -f x ] && y" is no JSON, gives none, and so is
    // run by the shell. "[]" gives an empty list, which is not none.
    if (!text.startsWith(u'['))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isArray())
        return std::nullopt;
    QStringList words;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        words.append(value.toString());
    }
    return words;
}

// "name=value" pairs (or the older "name value…"), their values expanded.
std::optional<QList<std::pair<QString, QString>>> assignments(const QString& rest, const Variables& variables)
{
    const std::optional<QStringList> words = quotedWords(rest);
    if (!words || words->isEmpty())
        return std::nullopt;
    QList<std::pair<QString, QString>> pairs;
    // The first word picks the form for the whole line: "A=1 B=2" is two pairs, while "A b=2"
    // gives A the value "b=2".
    if (!words->first().contains(u'=')) {
        // The older form: one name, then the rest of the line as its value.
        const QString name = words->first();
        const std::optional<QString> value = expand(words->mid(1).join(u' '), variables);
        if (!value || words->size() < 2)
            return std::nullopt;
        pairs.append({name, *value});
        return pairs;
    }
    for (const QString& word : *words) {
        const qsizetype equals = word.indexOf(u'=');
        if (equals <= 0)
            return std::nullopt;
        // Values see the variables as they stood before this line: in "ENV A=1 B=$A", B gets A's
        // earlier value, not 1.
        const std::optional<QString> value = expand(word.mid(equals + 1), variables);
        if (!value)
            return std::nullopt;
        pairs.append({word.left(equals), *value});
    }
    return pairs;
}

// A value written into a commit's change line: double-quoted, with what the line's reader
// would take otherwise escaped.
QString quotedValue(const QString& value)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        // The value is already expanded, so a bare dollar sign would be expanded again at the
        // commit. The value a"b$c is written as "a\"b\$c".
        if (c == u'"' || c == u'\\' || c == u'$')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

bool isValidName(const QString& name)
{
    return !name.isEmpty() && !name[0].isDigit() && std::all_of(name.cbegin(), name.cend(), isNameCharacter);
}

// A source of a COPY: a path inside the build folder, with no wildcard.
bool isContainedSource(const QString& source)
{
    if (source.isEmpty() || QDir::isAbsolutePath(source) || source.contains(u'*') || source.contains(u'?')
        || source.contains(u'['))
        return false;
    // Cleaned first, since a climb can sit in the middle: "a/../../b" becomes "../b" and fails,
    // while "a/../b" becomes "b" and passes. The slash in the prefix test lets a name such as
    // "..data" through.
    const QString clean = QDir::cleanPath(source);
    return clean != u".." && !clean.startsWith(u"../");
}

} // namespace

// Stops at the first thing it can't accept, so look at `refusal` before using the rest: `steps` is
// then empty, but `baseImage`, `changes` and the others keep what was read so far.
HeldBuildPlan planHeldBuild(const QString& dockerfile)
{
    HeldBuildPlan plan;
    const auto refuse = [&plan](const QString& why) {
        plan.refusal = why;
        plan.steps.clear();
        return plan;
    };
    // Arguments declared before FROM are kept apart: they serve FROM itself and reach the steps
    // only when a later ARG names them again.
    Variables globalArguments;
    Variables arguments;
    Variables environment;
    QString workdir = QStringLiteral("/");
    QString user;
    bool fromSeen = false;
    // ENV values go in last, so they win over an ARG of the same name.
    const auto variables = [&] {
        Variables all = arguments;
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            all.insert(it.key(), it.value());
        return all;
    };
    for (const QString& line : logicalLines(dockerfile)) {
        const qsizetype space = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString instruction = (space < 0 ? line : line.left(space)).toUpper();
        const QString rest = space < 0 ? QString() : line.mid(space).trimmed();
        const QString shown = instruction.left(24);
        if (rest.startsWith(u"--"))
            return refuse(u"its " + shown + u" takes a flag (" + rest.section(u' ', 0, 0).left(40)
                          + u"), which this program's held builds don't read");
        if (rest.startsWith(u"<<"))
            return refuse(u"its " + shown + u" takes a here-document, which this program's held builds don't read");
        if (instruction == u"ARG") {
            const std::optional<QStringList> words = quotedWords(rest);
            if (!words || words->size() != 1)
                return refuse(QStringLiteral("an ARG of it could not be read"));
            const QString word = words->first();
            const qsizetype equals = word.indexOf(u'=');
            const QString name = equals < 0 ? word : word.left(equals);
            if (!isValidName(name))
                return refuse(QStringLiteral("an ARG of it could not be read"));
            Variables& into = fromSeen ? arguments : globalArguments;
            // After "ARG TAG=3.2" and the FROM, a plain "ARG TAG" takes 3.2 and "ARG TAG=4" takes
            // 4. With neither a default nor a value from before FROM, the argument is empty.
            std::optional<QString> value;
            if (equals >= 0)
                value = expand(word.mid(equals + 1), fromSeen ? variables() : globalArguments);
            else if (fromSeen && globalArguments.contains(name))
                value = globalArguments.value(name);
            else
                value = QString();
            if (!value)
                return refuse(QStringLiteral("an ARG of it could not be read"));
            into.insert(name, *value);
            continue;
        }
        if (instruction == u"FROM") {
            if (fromSeen)
                return refuse(QStringLiteral("it has more than one stage, which this program's held builds don't read"));
            const std::optional<QStringList> words = quotedWords(rest);
            // Either an image alone or "image AS name". The stage's name is dropped, since with a
            // single stage no COPY can refer to it.
            if (!words || words->isEmpty() || (words->size() != 1 && words->size() != 3)
                || (words->size() == 3 && words->at(1).compare(u"AS", Qt::CaseInsensitive) != 0))
                return refuse(QStringLiteral("its FROM could not be read"));
            const std::optional<QString> image = expand(words->first(), globalArguments);
            // A leading dash could pass for an option on a command line, and "scratch" is Docker's
            // empty base, with no shell to run a step.
            if (!image || image->isEmpty() || image->startsWith(u'-') || *image == u"scratch")
                return refuse(QStringLiteral("its FROM names no image this program can hold a build in"));
            plan.baseImage = *image;
            fromSeen = true;
            continue;
        }
        if (!fromSeen)
            return refuse(u"its " + shown + u" comes before its FROM");
        if (instruction == u"ENV") {
            const std::optional<QList<std::pair<QString, QString>>> pairs = assignments(rest, variables());
            if (!pairs)
                return refuse(QStringLiteral("an ENV of it could not be read"));
            // Each pair is kept twice: in `environment` for the lines and steps that follow, and
            // as a change so that the image carries it.
            for (const auto& [name, value] : *pairs) {
                if (!isValidName(name))
                    return refuse(QStringLiteral("an ENV of it could not be read"));
                environment.insert(name, value);
                plan.changes.append(u"ENV " + name + u'=' + quotedValue(value));
            }
        } else if (instruction == u"RUN") {
            HeldBuildStep step;
            // Neither form is expanded here: the shell finds the variables in the step's
            // environment, and JSON words are passed as they stand.
            if (const std::optional<QStringList> words = jsonWords(rest))
                step.arguments = *words;
            else
                step.arguments = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), rest};
            // Two cases: "RUN []" leaves no arguments, while a bare "RUN" has given the shell an
            // empty script.
            if (step.arguments.isEmpty() || rest.isEmpty())
                return refuse(QStringLiteral("a RUN of it runs nothing"));
            // Copies taken at this point, so a later ENV, WORKDIR or USER doesn't reach back to
            // this step.
            step.environment = variables();
            step.workdir = workdir;
            step.user = user;
            plan.steps.append(std::move(step));
        } else if (instruction == u"COPY") {
            std::optional<QStringList> words = jsonWords(rest);
            if (!words)
                words = quotedWords(rest);
            if (!words || words->size() < 2)
                return refuse(QStringLiteral("a COPY of it could not be read"));
            HeldBuildStep step;
            step.kind = HeldBuildStep::Kind::copy;
            // Expanded before the check below, so that a source held in a variable is judged by
            // the path it stands for.
            for (const QString& word : *words) {
                const std::optional<QString> expanded = expand(word, variables());
                if (!expanded || expanded->isEmpty())
                    return refuse(QStringLiteral("a COPY of it could not be read"));
                step.arguments.append(*expanded);
            }
            for (qsizetype i = 0; i + 1 < step.arguments.size(); ++i) {
                if (!isContainedSource(step.arguments[i]))
                    return refuse(u"a COPY of it names \"" + step.arguments[i].left(80)
                                  + u"\", which is not a path inside its build folder");
            }
            QString& destination = step.arguments.last();
            // Read before the cleaning, which drops a trailing slash. In /app, "COPY a b conf" has
            // three arguments, so its target is a folder, "/app/conf/"; "COPY a conf" gives
            // "/app/conf".
            const bool folder = destination.endsWith(u'/') || step.arguments.size() > 2;
            destination = QDir::cleanPath(QDir::isAbsolutePath(destination) ? destination : workdir + u'/' + destination);
            if (folder && destination != u"/")
                destination += u'/';
            step.workdir = workdir;
            plan.steps.append(std::move(step));
        } else if (instruction == u"WORKDIR") {
            const std::optional<QString> path = expand(rest, variables());
            if (!path || path->isEmpty())
                return refuse(QStringLiteral("its WORKDIR could not be read"));
            // A relative path builds on the one before: "WORKDIR /srv" then "WORKDIR app" gives
            // /srv/app. The step makes the folder before later steps use it; the change records it
            // in the image.
            workdir = QDir::cleanPath(QDir::isAbsolutePath(*path) ? *path : workdir + u'/' + *path);
            HeldBuildStep step;
            step.kind = HeldBuildStep::Kind::makeFolder;
            step.arguments = {workdir};
            plan.steps.append(std::move(step));
            plan.changes.append(u"WORKDIR " + workdir);
        } else if (instruction == u"USER") {
            const std::optional<QString> named = expand(rest, variables());
            if (!named || named->isEmpty() || named->contains(u' ') || named->startsWith(u'-'))
                return refuse(QStringLiteral("its USER could not be read"));
            user = *named;
            plan.changes.append(u"USER " + user);
        } else if (instruction == u"ENTRYPOINT") {
            // Passed on as written: no variable in an ENTRYPOINT or CMD is replaced here.
            plan.entrypoint = u"ENTRYPOINT " + rest;
            plan.command = QStringLiteral("CMD []");
        } else if (instruction == u"CMD") {
            plan.command = u"CMD " + rest;
        } else if (instruction == u"LABEL" || instruction == u"EXPOSE" || instruction == u"VOLUME"
                   || instruction == u"STOPSIGNAL") {
            // Variables are replaced but words are not split, so quotes and JSON brackets stay for
            // the reader of the change line.
            const std::optional<QString> expanded = expand(rest, variables());
            if (!expanded || expanded->isEmpty())
                return refuse(u"its " + shown + u" could not be read");
            plan.changes.append(instruction + u' ' + *expanded);
        } else if (instruction == u"MAINTAINER") {
            continue;
        } else {
            // Instructions are accepted by name only, so a mistyped one is refused here too.
            return refuse(u"it uses " + shown + u", which this program's held builds don't read");
        }
    }
    if (!fromSeen)
        return refuse(QStringLiteral("it has no FROM"));
    return plan;
}

} // namespace quillmar::sandbox
