// Differential check of the shell tokenizer against real bash: generates random command lines
// (plain words, single and double quotes, ANSI-C quotes, backslash escapes, brace lists, command
// substitutions and backquotes, joined by ";", "&&" and line feeds), has bash run each with
// every command replaced by a function that prints the words it received, and compares those
// words with the tokenizer's reading of the same line (brace lists expanded first, as the policy
// engine does). Not a test: run by hand, bounded in time.
//
//   quillmar_shelldifferentialfuzz [--seconds N] [--seed S] [--bash PATH] [--show N]
//
// Prints the number of lines checked and every line where the two readings differ (up to
// --show of them); exits 1 when any differ.
#include "QuillmarCore/Policy/ShellTokenizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>

using namespace quillmar::policy;

namespace {

// The command every generated segment runs (its words go to standard output) and the one every
// substitution runs (its words go to standard error, so the substitution itself expands to
// nothing, as the tokenizer leaves it out of the word).
const char* const kPrelude =
    "set -f\n"
    "exec 3>&2 2>/dev/null\n"
    "a() { [ $# -eq 0 ] || printf '%s\\037' \"$@\"; printf '\\036'; }\n"
    "b() { { [ $# -eq 0 ] || printf '%s\\037' \"$@\"; printf '\\036'; } >&3; }\n";

class Generator {
public:
    explicit Generator(quint64 seed) : m_random(seed) {}

    QString line()
    {
        QString out;
        const int segments = 1 + pick(3);
        for (int i = 0; i < segments; ++i) {
            if (i > 0) {
                static const char* const joins[] = {"; ", " && ", "\n", " ;", "&&"};
                out += QString::fromLatin1(joins[pick(5)]);
            }
            out += segment(u"a");
        }
        return out;
    }

private:
    int pick(int bound) { return int(m_random.bounded(bound)); }

    QString segment(QStringView command, bool allowSubstitution = true)
    {
        QString out = command.toString();
        const int words = pick(5);
        for (int i = 0; i < words; ++i) {
            out += pick(4) == 0 ? QStringLiteral("  ") : QStringLiteral(" ");
            out += word(allowSubstitution);
        }
        return out;
    }

    QString plain(int maxLength = 6)
    {
        static const QString chars = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCXYZ0123456789_./-=+,:@%");
        QString out;
        const int length = 1 + pick(maxLength);
        for (int i = 0; i < length; ++i)
            out += chars[pick(int(chars.size()))];
        return out;
    }

    // Any text but the single quote.
    QString singleQuoted()
    {
        static const QString chars = QStringLiteral("ab $;|&<>(){}\"\\`#*?~!\t\nz");
        QString out = QStringLiteral("'");
        const int length = pick(6);
        for (int i = 0; i < length; ++i)
            out += chars[pick(int(chars.size()))];
        return out + u'\'';
    }

    QString doubleQuoted(bool allowSubstitution)
    {
        QString out = QStringLiteral("\"");
        const int parts = pick(4);
        for (int i = 0; i < parts; ++i) {
            switch (pick(allowSubstitution ? 5 : 4)) {
            case 0:
                out += plain();
                break;
            case 1: {
                static const char* const escapes[] = {"\\\"", "\\\\", "\\$", "\\`", "\\a", "\\n", "\\'"};
                out += QString::fromLatin1(escapes[pick(7)]);
                break;
            }
            case 2: {
                static const QString chars = QStringLiteral(" ;|&<>(){}'#*?~\t");
                out += chars[pick(int(chars.size()))];
                break;
            }
            case 3:
                out += u' ';
                break;
            default:
                out += substitution();
                break;
            }
        }
        return out + u'"';
    }

    QString ansiQuoted()
    {
        static const char* const parts[] = {"x", "a b", "\\n", "\\t", "\\\\", "\\'", "\\\"", "\\x41", "\\101",
                                            "\\u00e9", "\\e", "\\?", "$", ";"};
        QString out = QStringLiteral("$'");
        const int length = pick(4);
        for (int i = 0; i < length; ++i)
            out += QString::fromUtf8(parts[pick(int(std::size(parts)))]);
        return out + u'\'';
    }

    QString escaped()
    {
        static const QString chars = QStringLiteral(" ;|&<>(){}'\"$`#*?~\\a");
        return u'\\' + QString(chars[pick(int(chars.size()))]);
    }

    QString substitution()
    {
        if (pick(2) == 0)
            return u"$(" + segment(u"b", false) + u')';
        // Inside backquotes a backslash and a backquote change meaning: the body keeps to plain
        // words and plain single quotes.
        QString body = QStringLiteral("b");
        const int words = pick(4);
        for (int i = 0; i < words; ++i)
            body += pick(3) == 0 ? QString(u" '" + plain() + u' ' + plain() + u'\'') : QString(u' ' + plain());
        return u'`' + body + u'`';
    }

    QString braceList()
    {
        QString out = QStringLiteral("{");
        const int items = 2 + pick(3);
        for (int i = 0; i < items; ++i) {
            if (i > 0)
                out += u',';
            out += plain(3);
        }
        return out + u'}';
    }

    QString word(bool allowSubstitution)
    {
        QString out;
        const int parts = 1 + pick(3);
        bool literal = false;
        for (int i = 0; i < parts; ++i) {
            switch (pick(allowSubstitution ? 7 : 6)) {
            case 0:
                out += plain();
                literal = true;
                break;
            case 1:
                out += singleQuoted();
                literal = true;
                break;
            case 2:
                out += doubleQuoted(allowSubstitution);
                literal = true;
                break;
            case 3:
                out += ansiQuoted();
                literal = true;
                break;
            case 4:
                out += escaped();
                literal = true;
                break;
            case 5:
                // A brace list in a word that has no quotes is expanded as the shell does.
                if (!out.isEmpty() || i + 1 < parts)
                    out += plain();
                else
                    out += braceList();
                literal = true;
                break;
            default:
                out += substitution();
                break;
            }
        }
        // An unquoted substitution alone would expand to no word at all.
        if (!literal)
            out += plain(2);
        return out;
    }

    QRandomGenerator m_random;
};

// Records of fields, as the functions print them.
QList<QStringList> records(const QByteArray& output)
{
    QList<QByteArray> chunks = output.split('\x1e');
    chunks.removeLast(); // after the last record's end
    QList<QStringList> out;
    for (const QByteArray& record : std::as_const(chunks)) {
        QList<QByteArray> parts = record.split('\x1f');
        parts.removeLast(); // after the last field's end
        QStringList fields;
        for (const QByteArray& part : std::as_const(parts))
            fields.append(QString::fromUtf8(part));
        out.append(fields);
    }
    return out;
}

struct Reading {
    QList<QStringList> commands;
    QList<QStringList> substitutions;
    bool ok = true;
};

Reading bashReading(const QString& bash, const QString& line)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(bash, {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                         QString::fromLatin1(kPrelude) + line});
    Reading out;
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        out.ok = false;
        return out;
    }
    // A line bash could not read (an error inside a substitution) is no comparison.
    out.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    out.commands = records(process.readAllStandardOutput());
    out.substitutions = records(process.readAllStandardError());
    return out;
}

// The words after the command name of each segment.
QList<QStringList> arguments(const QList<QStringList>& segments)
{
    QList<QStringList> out;
    for (const QStringList& segment : segments)
        out.append(segment.mid(1));
    return out;
}

Reading tokenizerReading(const QString& line)
{
    const QString text = ShellTokenizer::expandBraces(line).value_or(line);
    const ShellTokens tokens = ShellTokenizer::tokenize(text);
    Reading out;
    out.ok = !tokens.unterminated;
    out.commands = arguments(tokens.segments);
    for (const QString& body : tokens.substitutions)
        out.substitutions += arguments(ShellTokenizer::tokenize(ShellTokenizer::expandBraces(body).value_or(body)).segments);
    return out;
}

QString shown(const QList<QStringList>& list)
{
    QStringList parts;
    for (const QStringList& words : list) {
        QStringList quoted;
        for (const QString& w : words)
            quoted.append(u'[' + QString(w).replace(u'\n', QStringLiteral("\\n")) + u']');
        parts.append(quoted.join(u' '));
    }
    return parts.join(QStringLiteral(" | "));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 20;
    quint64 seed = 1;
    int show = 20;
    QString bash = QStringLiteral("/bin/bash");
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--seconds")
            seconds = args[i + 1].toDouble();
        else if (args[i] == u"--seed")
            seed = args[i + 1].toULongLong();
        else if (args[i] == u"--bash")
            bash = args[i + 1];
        else if (args[i] == u"--show")
            show = args[i + 1].toInt();
    }

    Generator generator(seed);
    QElapsedTimer timer;
    timer.start();
    qint64 lines = 0;
    qint64 differences = 0;
    qint64 bashFailures = 0;
    while (timer.elapsed() < qint64(seconds * 1000)) {
        const QString line = generator.line();
        const Reading expected = bashReading(bash, line);
        ++lines;
        if (!expected.ok) {
            ++bashFailures;
            continue;
        }
        const Reading actual = tokenizerReading(line);
        if (actual.ok && actual.commands == expected.commands && actual.substitutions == expected.substitutions)
            continue;
        ++differences;
        if (differences <= show) {
            std::printf("line:      %s\n", qPrintable(QString(line).replace(u'\n', QStringLiteral("\\n"))));
            std::printf("  bash:      %s  /  %s\n", qPrintable(shown(expected.commands)),
                        qPrintable(shown(expected.substitutions)));
            std::printf("  tokenizer: %s  /  %s%s\n", qPrintable(shown(actual.commands)),
                        qPrintable(shown(actual.substitutions)), actual.ok ? "" : "  (left open)");
        }
    }
    std::printf("seed %llu: %lld lines in %.1f s, %lld differ, %lld not run by bash\n",
                static_cast<unsigned long long>(seed), static_cast<long long>(lines), double(timer.elapsed()) / 1000,
                static_cast<long long>(differences), static_cast<long long>(bashFailures));
    return differences == 0 ? 0 : 1;
}
