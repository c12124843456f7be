/*
 * Checks how shell text is taken apart into the commands it would run, including those hidden
 * behind wrappers, in strings, pipes, here-strings and variables. The tokenizer first cuts a text
 * into segments of unquoted words; the wrapper and feed checks mostly work on the words of one
 * segment, while the pipeline, here-string and variable checks take raw text. The segmenter tests
 * then cover the whole walk, in which each text found inside a command is read as shell text
 * again, up to fixed limits. Most tests are tables that print the failing text, and no state is
 * shared between them.
 */
#include "QuillmarCore/Policy/CommandWrappers.h"
#include "QuillmarCore/Policy/ShellFeeds.h"
#include "QuillmarCore/Policy/ShellSegmenter.h"

#include "PolicyTestText.h"
#include "QtPrinters.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace quillmar::policy;

namespace {

QStringList list(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out.append(t(item));
    return out;
}
// The words of the text's first segment.
QStringList firstSegment(const char* text)
{
    // A blank text or a lone comment has no segments, and first() may not be called on an empty
    // list, hence the check before it.
    const ShellTokens tokens = ShellTokenizer::tokenize(t(text));
    return tokens.segments.isEmpty() ? QStringList() : tokens.segments.first();
}

TEST(CommandWrappers, WordKinds)
{
    // A name starts with a letter or an underscore, letters past ASCII included, and the value may
    // be empty. The words refused below have no name, start with a digit, hold a hyphen in the
    // name, or lack the "=".
    for (const char* word : {"A=1", "_x2=", "PATH=/bin:/usr/bin", "\u00e9t\u00e9=x"})
        EXPECT_TRUE(CommandWrappers::isAssignment(t(word))) << word;
    for (const char* word : {"=x", "1A=x", "A-B=x", "A"})
        EXPECT_FALSE(CommandWrappers::isAssignment(t(word))) << word;

    // The kind tells a caller how many words to skip: one when the target is attached, as in
    // "2>&1", and two when it is the next word, as after a bare ">". Digits alone are an ordinary
    // word.
    EXPECT_EQ(CommandWrappers::redirectionKind(u"2>/dev/null"), RedirectionKind::attachedTarget);
    EXPECT_EQ(CommandWrappers::redirectionKind(u"<<EOF"), RedirectionKind::attachedTarget);
    EXPECT_EQ(CommandWrappers::redirectionKind(u"2>&1"), RedirectionKind::attachedTarget);
    EXPECT_EQ(CommandWrappers::redirectionKind(u">"), RedirectionKind::separateTarget);
    EXPECT_EQ(CommandWrappers::redirectionKind(u">>"), RedirectionKind::separateTarget);
    EXPECT_EQ(CommandWrappers::redirectionKind(u"123"), RedirectionKind::none);

    EXPECT_EQ(CommandWrappers::baseName(t("/usr/local/bin/bash")), t("bash"));
    EXPECT_EQ(CommandWrappers::baseName(t("dir/")), QString());
}

TEST(CommandWrappers, CommandWordPastPrefixesAndWrappers)
{
    // Counted from 0, the assignment, "if", "!", the attached redirection, ">" and its target
    // "log" fill positions 0 to 5, so "cmd" is at 6.
    const QStringList prefixed = firstSegment("FOO=1 if ! 2>/dev/null > log cmd x");
    EXPECT_EQ(CommandWrappers::commandWordIndex(shellWords(prefixed)), 6);
    // The index can lie past the end. The assignment takes one word and ">" counts as two although
    // its target is absent, giving 3 for a list of 2 words, so a caller must compare the result
    // with the size before using it.
    EXPECT_EQ(CommandWrappers::commandWordIndex(shellWords(list({"A=1", ">"}))), 3);

    // Options that take a value consume it: in "sudo -u admin nice -n 5 $TOOL x" both wrappers and
    // their options cover positions 0 to 5. Nothing is returned when a wrapper or an assignment
    // has no command after it. "builtin" is not passed over here, so its own position 0 is the
    // answer.
    const struct {
        const char* text;
        std::optional<qsizetype> index;
    } cases[] = {
        {"sudo -u admin nice -n 5 $TOOL x", 6},
        {"env A=1 $TOOL", 2},
        {"timeout 10 $TOOL", 2},
        {"timeout -s KILL 10 $TOOL", 4},
        {"command -p $TOOL", 2},
        {"stdbuf -oL $TOOL", 2},
        {"exec -a name $TOOL", 3},
        {"sudo", std::nullopt},
        {"A=1", std::nullopt},
        {"builtin $TOOL", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandWrappers::effectiveCommandIndex(shellWords(firstSegment(c.text)), 0), c.index) << c.text;
    // The second argument is an offset added to the result, not a place to start reading: position
    // 2 in these three words becomes 12.
    EXPECT_EQ(CommandWrappers::effectiveCommandIndex(shellWords(firstSegment("env A=1 $TOOL")), 10), 12);
}

TEST(CommandWrappers, CarriedCommands)
{
    // Each row lists the texts that a command hands on to be run. After "--" a shell takes "-c" as
    // a script name, and "command -v" only looks a name up, so neither carries anything. Words are
    // joined with spaces after their quotes are gone, which is why xargs yields "sh -c echo X".
    // For find, each -exec, -execdir or -ok starts a new entry, the terminator and "{}" are left
    // out, and an entry without terminator runs to the end of the words. For env, "-Something" is
    // read as -S with the string "omething", followed by the remaining words.
    const struct {
        const char* text;
        QStringList carried;
    } cases[] = {
        {"bash -c \"rm -rf /tmp/x\"", list({"rm -rf /tmp/x"})},
        {"sh -ec make", list({"make"})},
        {"zsh -o pipefail -c x", list({"x"})},
        {"bash --login -c x", list({"x"})},
        {"bash -c", {}},
        {"bash script.sh", {}},
        {"bash -- -c x", {}},
        {"/usr/local/bin/bash -c x", list({"x"})},
        {"sudo -u admin bash -c x", list({"x"})},
        {"timeout 5 sh -c x", list({"x"})},
        {"stdbuf -oL bash -c x", list({"x"})},
        {"builtin eval echo hi", list({"echo hi"})},
        {"builtin -- exec bash -c x", list({"x"})},
        {"command -v bash", {}},
        {"command -p -- bash -c x", list({"x"})},
        {"nohup nice -n 1 time bash -c x", list({"x"})},
        {"coproc bash -c x", list({"x"})},
        {"env -S \"bash -c x\"", list({"bash -c x"})},
        {"env -S", {}},
        {"env A=1 sh -c x", list({"x"})},
        {"env -u HOME sh -c x", list({"x"})},
        {"env grep -Something file", list({"omething file"})},
        {"env --split-string=sh -c", list({"sh -c"})},
        {"xargs -n 1 rm -f", list({"rm -f"})},
        {"xargs -I X -P 4 sh -c 'echo X'", list({"sh -c echo X"})},
        {"xargs", {}},
        {"find . -name x -exec rm '{}' ';'", list({"rm"})},
        {"find . -exec chmod 600 '{}' + -exec ls '{}' ';'", list({"chmod 600", "ls"})},
        {"find . -execdir python3 x.py '{}' '+' -ok rm", list({"python3 x.py", "rm"})},
        {"find . -exec rm {} \\;", list({"rm"})},
        {"eval", {}},
        {"eval echo hi", list({"echo hi"})},
        {"rg --pre ./unzip.sh -n x --hostname-bin=hn", list({"./unzip.sh", "hn"})},
        {"rg -- --pre x", {}},
        {"ls -la", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandWrappers::innerCommands(shellWords(firstSegment(c.text))), c.carried) << c.text;

    // However many wrappers stand in front, the carried command is found.
    const QString wrapped = QString(QStringLiteral("sudo nice time command ").repeated(200) + u"bash -c 'python3 x'");
    // Four wrappers repeated 200 times put 800 words in front of bash, so a small fixed depth
    // would miss the -c string.
    EXPECT_EQ(CommandWrappers::innerCommands(shellWords(ShellTokenizer::tokenize(wrapped).segments.first())),
              list({"python3 x"}));
}

TEST(CommandWrappers, EffectiveCommand)
{
    // The result is the command and its arguments alone. Redirections are dropped wherever they
    // stand, so "2>&1" after the arguments goes as well as "2> err" in front. An empty list means
    // that no command is run: only assignments and redirections, a bare wrapper, or a form that
    // merely looks up or lists, such as "command -v" and "sudo -l".
    const struct {
        const char* text;
        QStringList command;
    } cases[] = {
        {"A=1 >/dev/null sudo -u root nice -n 5 rm -rf / 2>&1", list({"rm", "-rf", "/"})},
        {"2> err timeout 5 reboot < in", list({"reboot"})},
        {"ls -la", list({"ls", "-la"})},
        {"A=1 > out", {}},
        {"sudo", {}},
        {"command -v reboot", {}},
        {"sudo -l -U me reboot", {}},
        {"command -p reboot", list({"reboot"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandWrappers::effectiveCommand(shellWords(firstSegment(c.text))), c.command) << c.text;
}

TEST(CommandWrappers, SplitStringReadsEverythingAfterTheOption)
{
    // env takes all of "-S..." as the string, an "=" in it included, and runs it.
    const QStringList words = firstSegment("env -S'sh -c \"python3 evil.py\" a=b'");
    // The carried text stays one string with its inner quotes, because it must be read as shell
    // text once more.
    EXPECT_EQ(CommandWrappers::innerCommands(shellWords(words)), list({"sh -c \"python3 evil.py\" a=b"}));
    // Here the string is split into words with its quotes removed, so "python3 evil.py" becomes a
    // single word. The span starts after "env" itself.
    EXPECT_EQ(CommandWrappers::splitStringWords(shellWords(words).subspan(1)),
              std::optional<QStringList>(list({"sh", "-c", "python3 evil.py", "a=b"})));
    // No value means that there is no split-string option; an option with nothing after it gives
    // an empty list instead. Callers can tell the two apart.
    EXPECT_EQ(CommandWrappers::splitStringWords(shellWords(list({"A=1", "ls"}))), std::nullopt);
    EXPECT_EQ(CommandWrappers::splitStringWords(shellWords(list({"-S"}))), std::optional<QStringList>(QStringList()));
}

TEST(ShellFeeds, ShellsReadingTheirScriptFromStandardInput)
{
    // These shells have neither a -c string nor a script file, so their input is the script.
    // "posix" is the value of -o and not a file name, and /dev/stdin and /proc/self/fd/0 are names
    // for standard input.
    for (const char* text : {"sudo bash", "bash -s", "bash -x", "bash -", "bash -o posix", "bash -- /dev/stdin",
                             "env -S bash", "env A=1 sh", "command sh", "timeout 5 dash", "bash /proc/self/fd/0",
                             "bash --"})
        EXPECT_TRUE(ShellFeeds::readsScriptFromStdin(shellWords(firstSegment(text)))) << text;
    // A "c" inside an option cluster such as "-ic" counts as -c. python3 is not treated as a
    // shell, and bash after "builtin" is not a shell being started.
    for (const char* text : {"bash -c x", "bash -ic x", "bash script.sh", "bash -- script.sh", "cat", "python3",
                             "builtin bash"})
        EXPECT_FALSE(ShellFeeds::readsScriptFromStdin(shellWords(firstSegment(text)))) << text;

    // However many wrappers stand in front.
    const QString wrapped = QString(QStringLiteral("nice env A=1 sudo ").repeated(100) + u"bash");
    EXPECT_TRUE(ShellFeeds::readsScriptFromStdin(shellWords(ShellTokenizer::tokenize(wrapped).segments.first())));
    EXPECT_EQ(ShellFeeds::pipedIntoShell(QString(u"echo 'python3 x' | " + QStringLiteral("nohup ").repeated(300) + u"sh")),
              list({"python3 x"}));
}

TEST(ShellFeeds, PrintedText)
{
    // No value means that the command prints nothing that can be told from its words; a bare
    // "echo" does have a value, the empty text. For printf the formatted output comes first, then
    // a line with the raw format and arguments. With '%%d %s' a b c that is "%d a", then "b" and
    // "c" on lines of their own, then "%%d %s a b c". For echo, the later of -e and -E wins, and a
    // cluster with an unknown letter, such as "-nx", is printed as text.
    const struct {
        const char* text;
        std::optional<QString> printed;
    } cases[] = {
        {"echo hi there", t("hi there")},
        {"echo -e 'rm\\x20-rf\\x20/tmp/x'", t("rm -rf /tmp/x")},
        {"echo -eE 'a\\tb'", t("a\\tb")},
        {"echo -n -- x", t("-- x")},
        {"echo -- x", t("x")},
        {"echo -nx y", t("-nx y")},
        {"echo", QString()},
        {"printf '%s' 'rm -rf /tmp/x'", t("rm -rf /tmp/x\n%s rm -rf /tmp/x")},
        {"printf '%%d %s' a b c", t("%d a\nb\nc\n%%d %s a b c")},
        {"printf '%b%d%' 'x\\ty'", t("x\ty%d%\n%b%d% x\\ty")},
        {"printf", std::nullopt},
        {"command -v echo", std::nullopt},
        {"command echo a", t("a")},
        {"builtin echo a", t("a")},
        {"builtin -p echo a", std::nullopt},
        {"sudo -u me echo a", t("a")},
        {"env -S 'echo a'", t("a")},
        {"cat install.sh", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellFeeds::printedText(shellWords(firstSegment(c.text))), c.printed) << c.text;
    // The cluster is passed without its hyphen, and one letter outside n, e and E makes it
    // ordinary text.
    EXPECT_TRUE(ShellFeeds::isEchoFlagCluster(u"neE"));
    EXPECT_FALSE(ShellFeeds::isEchoFlagCluster(u"nx"));
}

TEST(ShellFeeds, PipelinesHereStringsAndVariables)
{
    // "||" parts pipelines while "|" and "|&" join stages. A command that stands alone, like "a"
    // here, is not listed. Stages keep their quotes, so a "|" inside them does not split.
    EXPECT_EQ(ShellFeeds::pipelines(u"a || b | sh"), (QList<QStringList>{list({"b", "sh"})}));
    EXPECT_EQ(ShellFeeds::pipelines(u"a |& sh; c | 'd|e' | f"),
              (QList<QStringList>{list({"a", "sh"}), list({"c", "'d|e'", "f"})}));

    // Only the stage directly before the shell counts, so "echo x | tee f | sh" gives nothing. A
    // shell with its own -c string does not take its script from the pipe.
    const struct {
        const char* text;
        QStringList piped;
    } piped[] = {
        {"echo 'rm -rf /tmp/x' | sh", list({"rm -rf /tmp/x"})},
        {"cat install.sh | bash", {}},
        {"echo x | tee f | sh", {}},
        {"printf '%s' 'rm -rf /tmp/x' | sudo bash -s", list({"rm -rf /tmp/x\n%s rm -rf /tmp/x"})},
        {"echo -e 'rm\\x20-rf\\x20/tmp/x' | bash", list({"rm -rf /tmp/x"})},
        {"echo a | bash -c x", {}},
    };
    for (const auto& c : piped)
        EXPECT_EQ(ShellFeeds::pipedIntoShell(t(c.text)), c.piped) << c.text;

    // The string must reach descriptor 0, given or implied: "0<<<" counts and "3<<<" does not. A
    // quoted "<<<" is a plain argument.
    const struct {
        const char* text;
        QStringList fed;
    } hereStrings[] = {
        {"bash <<< \"rm -rf /tmp/x\"", list({"rm -rf /tmp/x"})},
        {"bash<<<'rm -rf /tmp/x'", list({"rm -rf /tmp/x"})},
        {"cat <<< x", {}},
        {"bash -c y <<< x", {}},
        {"bash '<<<x'", {}},
        {"bash 0<<<'rm -rf /tmp/x'", list({"rm -rf /tmp/x"})},
        {"bash 3<<< x", {}},
        {"<<< x", {}},
    };
    for (const auto& c : hereStrings)
        EXPECT_EQ(ShellFeeds::hereStringsIntoShell(t(c.text)), c.fed) << c.text;

    // Only a variable in command position is replaced, and wrappers before it are kept. The
    // assignment must be an earlier command, since the shell expands "$X" in "X=rm $X" before that
    // assignment takes effect. The last value wins, and a value of two words gives nothing.
    const struct {
        const char* text;
        QStringList commands;
    } indirect[] = {
        {"X=rm; $X -rf /tmp/x", list({"rm -rf /tmp/x"})},
        {"X=rm; sudo \"${X}\" -rf /tmp/x", list({"sudo rm -rf /tmp/x"})},
        {"X=rm $X -rf /tmp/x", {}},
        {"X=\"rm -rf\"; $X /tmp/x", {}},
        {"D=/tmp; rm -rf $D", {}},
        {"X=a; X=b; $X", list({"b"})},
    };
    for (const auto& c : indirect)
        EXPECT_EQ(ShellFeeds::indirectCommands(t(c.text)), c.commands) << c.text;

    EXPECT_EQ(ShellFeeds::variableReference(u"${X_1}"), std::optional<QString>(t("X_1")));
    EXPECT_EQ(ShellFeeds::variableReference(u"$1"), std::nullopt);
    EXPECT_EQ(ShellFeeds::variableReference(u"${}"), std::nullopt);
    EXPECT_EQ(ShellFeeds::variableReference(u"X"), std::nullopt);
}

TEST(ShellSegmenter, ListsEveryCommandNestedOnesIncluded)
{
    // Segments of the given text come before those of the texts they carry. A substitution leaves
    // an empty word in its place, hence "echo " with a trailing blank and the empty first entry
    // for "$(rm x)". Unquoted braces part commands, so "+" stands alone after "rm {}".
    const struct {
        const char* text;
        QStringList segments;
    } cases[] = {
        {"git status && rm -rf build; ls | wc -l", list({"git status", "rm -rf build", "ls", "wc -l"})},
        {"echo $(cat script | sh)", list({"echo ", "cat script", "sh"})},
        {"bash -c \"sudo rm -rf /tmp/x\"", list({"bash -c sudo rm -rf /tmp/x", "sudo rm -rf /tmp/x"})},
        {"X=rm; $X -rf /tmp/x", list({"X=rm", "$X -rf /tmp/x", "rm -rf /tmp/x"})},
        {"echo 'rm -rf ~' | sh", list({"echo rm -rf ~", "sh", "rm -rf ~"})},
        {"bash <<< 'id; rm -rf /tmp/x'", list({"bash <<< id; rm -rf /tmp/x", "id", "rm -rf /tmp/x"})},
        {"find ~ -exec rm {} +", list({"find ~ -exec rm", "+", "rm"})},
        {"cat $(python3 -c 'print(1)')", list({"cat ", "python3 -c print(1)"})},
        {"ls `bash -c 'id'`", list({"ls ", "bash -c id", "id"})},
        {"", {}},
        {"   ", {}},
        {"; # comment", {}},
        {"$(rm x)", list({"", "rm x"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellSegmenter::segments(t(c.text)), c.segments) << c.text;
}

TEST(ShellSegmenter, OtherReadingsOfEachCommand)
{
    // The command alone, past what stands around it; with its variables empty, as an unset
    // one leaves it; both at once.
    const struct {
        // In "nice $x reboot$1", emptying the variables gives "nice reboot", passing the wrapper
        // gives "$x reboot$1", and both together give "reboot". A reading equal to the command
        // itself is not listed, so "ls -la" has none.
        const char* text;
        QStringList variants;
    } cases[] = {
        {"A=1 sudo -u me rm -rf / >/dev/null", list({"rm -rf /"})},
        {"find . -delete$x", list({"find . -delete"})},
        {"find . -delete${x}", list({"find . -delete"})},
        {"$cmd rm -rf $dir/", list({"rm -rf /"})},
        {"nice $x reboot$1", list({"nice reboot", "$x reboot$1", "reboot"})},
        {"ls -la", {}},
        {"echo $x", list({"echo"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellSegmenter::analyse(t(c.text)).commandVariants, c.variants) << c.text;
}

TEST(ShellSegmenter, LimitsAreReportedAsTruncation)
{
    QStringList seventy;
    for (int i = 0; i < 70; ++i)
        seventy.append(QStringLiteral("c%1 $(n%1)").arg(i));
    const ShellAnalysis many = ShellSegmenter::analyse(seventy.join(u';'));
    // The 70 outer commands alone exceed the limit of 64, so no substitution is walked and
    // nestedTexts stays empty.
    ASSERT_EQ(many.segments.size(), 64);
    EXPECT_EQ(many.segments.first(), t("c0 "));
    EXPECT_EQ(many.segments.last(), t("c63 "));
    EXPECT_TRUE(many.nestedTexts.isEmpty());
    EXPECT_TRUE(many.truncated);

    // Ten levels, each in the -c string of the one before: the given text and eight nested
    // levels are listed, the ninth is not visited.
    QString nested = QStringLiteral("echo deepest");
    // A single-quoted string cannot hold a quote, so each inner one is written as a closing quote,
    // an escaped quote and a reopening one.
    for (int level = 9; level >= 1; --level)
        nested = QStringLiteral("sh -c '%1'").arg(QString(nested).replace(QStringLiteral("'"), QStringLiteral("'\\''")));
    const ShellAnalysis deep = ShellSegmenter::analyse(nested);
    EXPECT_EQ(deep.segments.size(), 9);
    EXPECT_EQ(deep.nestedTexts.size(), 8);
    EXPECT_FALSE(deep.segments.contains(t("echo deepest")));
    EXPECT_TRUE(deep.truncated);

    const ShellAnalysis plain = ShellSegmenter::analyse(t("ls -la | wc -l"));
    EXPECT_FALSE(plain.truncated);
    EXPECT_TRUE(plain.nestedTexts.isEmpty());
}

TEST(ShellSegmenter, PathologicalInputStaysBounded)
{
    // Deep nesting, long runs of quotes and separators: the walk ends and stays within its limits.
    const QList<QString> inputs = {
        QString(5000, u'(') + QStringLiteral("x") + QString(5000, u')'),
        QStringLiteral("$(").repeated(3000) + QStringLiteral("x") + QString(3000, u')'),
        QStringLiteral("eval ").repeated(2000) + QStringLiteral("x"),
        QStringLiteral("sudo ").repeated(2000) + QStringLiteral("bash -c x"),
        QStringLiteral("'\"`").repeated(3000),
        QStringLiteral("echo a | sh\n").repeated(500),
    };
    for (const QString& input : inputs) {
        const ShellAnalysis analysis = ShellSegmenter::analyse(input);
        // Only the upper bound is checked, since the listing for such texts is not fixed here. The
        // last input, for example, holds 500 lines of two commands, 1000 before anything nested is
        // read.
        EXPECT_LE(analysis.segments.size(), ShellSegmenter::kMaxTexts);
    }
}

TEST(ShellSegmenter, ConcurrentCallsAgree)
{
    const QString text = t("sudo -u admin bash -c 'X=rm; $X -rf /tmp/x' | xargs -n1 sh -c 'echo $(id)'");
    // A run made before the threads start serves as the reference. All eight runs are started
    // before the first result is awaited, which lets them overlap.
    const QStringList expected = ShellSegmenter::segments(text);
    QList<QFuture<QStringList>> runs;
    for (int i = 0; i < 8; ++i)
        runs.append(QtConcurrent::run([text] { return ShellSegmenter::segments(text); }));
    for (auto& run : runs)
        EXPECT_EQ(run.result(), expected);
}

TEST(ShellSegmenter, NestedWalksAreTheWalksOfTheNestedTexts)
{
    for (const char* text : {"bash -c 'echo $(cat x | sh) > out; ls' && sudo sh -c \"find . -exec rm {} +\"",
                             "echo 'rm -rf /tmp/x' | sh; X=ls; $X `id`", "xargs bash -c 'a; b >f' <<< \"$(c)\""}) {
        const ShellAnalysis whole = ShellSegmenter::analyse(t(text));
        // Without nested texts the loop below would compare nothing and still pass.
        ASSERT_FALSE(whole.nestedTexts.isEmpty()) << text;
        for (qsizetype k = 0; k < whole.nestedTexts.size(); ++k) {
            const ShellAnalysis alone = ShellSegmenter::analyse(whole.nestedTexts[k]);
            // The walk of nested text k, taken out of the whole analysis, must equal a fresh
            // analysis of that text alone. This lets a caller reuse the first walk instead of
            // reading the text again, but the optional has to be checked before use.
            const std::optional<ShellAnalysis> walked = ShellSegmenter::nestedAnalysis(whole, k);
            ASSERT_TRUE(walked) << text;
            EXPECT_EQ(walked->segments, alone.segments) << whole.nestedTexts[k].toStdString();
            EXPECT_EQ(walked->outputTargets, alone.outputTargets) << whole.nestedTexts[k].toStdString();
            EXPECT_EQ(walked->computedCommandWords, alone.computedCommandWords) << whole.nestedTexts[k].toStdString();
            EXPECT_EQ(walked->computedArguments, alone.computedArguments) << whole.nestedTexts[k].toStdString();
        }
    }
    // A walk cut short gives none.
    EXPECT_FALSE(ShellSegmenter::nestedAnalysis(ShellSegmenter::analyse(t("bash -c 'ls' '")), 0));
}

} // namespace
