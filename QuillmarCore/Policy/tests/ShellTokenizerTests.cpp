#include "QuillmarCore/Policy/ShellTokenizer.h"

#include "QuillmarCore/Policy/ShellCharacters.h"

#include "PolicyTestText.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar::policy;

namespace {

QStringList words(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* w : list)
        out.append(t(w));
    return out;
}

struct TokenCase {
    const char* text;
    QList<QStringList> segments;
    QStringList substitutions;
};

TEST(ShellTokenizer, SegmentsWordsAndSubstitutions)
{
    const QList<TokenCase> cases = {
        {"", {}, {}},
        {"  \t\n ", {}, {}},
        {";; && | ", {}, {}},
        {"# only a comment", {}, {}},
        {"a && b || c; d & e", {words({"a"}), words({"b"}), words({"c"}), words({"d"}), words({"e"})}, {}},
        {"echo foo # bar", {words({"echo", "foo", "#", "bar"})}, {}},
        {"ls; # note\npwd", {words({"ls"}), words({"pwd"})}, {}},
        {"ls 2>&1 | wc", {words({"ls", "2>&1"}), words({"wc"})}, {}},
        {"cat <&3", {words({"cat", "<&3"})}, {}},
        {"cmd &>out", {words({"cmd"}), words({">out"})}, {}},
        {"echo \"a $(rm -rf x) b\"", {words({"echo", "a  b"})}, {t("rm -rf x")}},
        {"echo `date` x", {words({"echo", "", "x"})}, {t("date")}},
        {"echo $(date)", {words({"echo", ""})}, {t("date")}},
        {"echo 'it''s'", {words({"echo", "its"})}, {}},
        {"echo 'open ; rm", {words({"echo", "open ; rm"})}, {}},
        {"a \"b", {words({"a", "b"})}, {}},
        {"echo \"x\\\"y\" \"tail\\", {words({"echo", "x\"y", "tail\\"})}, {}},
        {"echo \"\" ''", {words({"echo", "", ""})}, {}},
        {"$(echo (a))", {words({""})}, {t("echo (a")}},
        {"echo ${HOME}/x", {words({"echo", "$"}), words({"HOME"}), words({"/x"})}, {}},
        {"cat <<EOF\nrm -rf x\nEOF", {words({"cat", "<<EOF"}), words({"rm", "-rf", "x"}), words({"EOF"})}, {}},
        {"ec\\\nho hi", {words({"echo", "hi"})}, {}},
        {"a\\ b c\\", {words({"a b", "c"})}, {}},
        {"echo $(a $(b) 'c)' \")\" d) e", {words({"echo", "", "e"})}, {t("a $(b) 'c)' \")\" d")}},
        {"x $(unterminated", {words({"x", "$"}), words({"unterminated"})}, {}},
        {"echo \"$(open\"", {words({"echo", "$(open"})}, {}},
        {"a `b", {words({"a", "b"})}, {}},
        {"echo \"`id` `x\"", {words({"echo", " x"})}, {t("id")}},
    };
    for (const TokenCase& c : cases) {
        const ShellTokens tokens = ShellTokenizer::tokenize(t(c.text));
        EXPECT_EQ(tokens.segments, c.segments) << c.text;
        EXPECT_EQ(tokens.substitutions, c.substitutions) << c.text;
    }
}

TEST(ShellTokenizer, ReportsTextLeftOpen)
{
    const std::pair<const char*, bool> cases[] = {
        {"echo 'done' \"done\" $(done) `done` $'done'", false},
        {"cat <<EOF\nno terminator", false},
        {"echo 'open ; rm", true},
        {"a \"b", true},
        {"x $(unterminated", true},
        {"echo \"$(open\"", true},
        {"a `b", true},
        {"echo \"`x\"", true},
        {"echo $'open", true},
        {"echo a # it's", false},
        {"echo a # $(open", false},
    };
    for (const auto& [text, open] : cases)
        EXPECT_EQ(ShellTokenizer::tokenize(t(text)).unterminated, open) << text;
}

TEST(ShellTokenizer, ScansScalarsSoMarksCannotHideQuotesOrSeparators)
{
    // A combining mark after a closing quote or a separator does not hide it, and a carriage
    // return before a line feed does not keep the next line in the same command: the shell
    // ends the command at the line feed.
    const ShellTokens quoted = ShellTokenizer::tokenize(t("echo 'x'\u0301; rm -rf ~"));
    ASSERT_EQ(quoted.segments.size(), 2);
    EXPECT_EQ(quoted.segments[1], words({"rm", "-rf", "~"}));

    const ShellTokens crlf = ShellTokenizer::tokenize(t("ls\r\nrm -rf x"));
    ASSERT_EQ(crlf.segments.size(), 2);
    EXPECT_EQ(crlf.segments[0], words({"ls"}));
    EXPECT_EQ(crlf.segments[1], words({"rm", "-rf", "x"}));
}

bool hasSegment(const ShellTokens& tokens, const QStringList& segment) { return tokens.segments.contains(segment); }

TEST(ShellTokenizer, HereDocumentBodiesAreTextsOfTheirOwn)
{
    // A quote in a body does not swallow the commands after the terminator; it is reported
    // as open, since the shell's reading of the body ends at the terminator.
    const ShellTokens tokens = ShellTokenizer::tokenize(t("cat <<'EOF'\necho '\nEOF\npython3 evil.py"));
    EXPECT_EQ(tokens.segments, (QList<QStringList>{words({"cat", "<<EOF"}), words({"echo", "\n"}), words({"EOF"}),
                                                   words({"python3", "evil.py"})}));
    EXPECT_TRUE(tokens.unterminated);

    // After the terminator the text is read as commands again (here a quoted line break).
    // "<<-" strips leading tabs from the terminator; a separate delimiter word counts too.
    const QList<QStringList> afterBody = {words({"echo", "a\nb"})};
    for (const char* text : {"cat <<-E\n\t'\n\tE\necho 'a\nb'", "cat 2<< 'E' >f\n\"\nE\necho 'a\nb'"}) {
        const ShellTokens tokens = ShellTokenizer::tokenize(t(text));
        EXPECT_EQ(tokens.segments.mid(tokens.segments.size() - 1), afterBody) << text;
    }

    // The commands the shell runs are found whether or not it opens a here-document: only an
    // unquoted "<<" does, wherever it stands in a word, and not in a comment; a script fed to a
    // shell keeps its quotes from one line to the next.
    for (const char* text : {
             "echo x<<EOF\ncat it's\nEOF\npython3 evil.py\necho '",
             "cat<<EOF>out\nit's\nEOF\npython3 evil.py\necho '",
             "echo '<<EOF' \"\nEOF\n\"; python3 evil.py",
             "echo \\<<EOF \"\nEOF\n\"; python3 evil.py",
             "cat <\"\"<EOF \"\nEOF\n\"; python3 evil.py",
             "ls # <<EOF\necho \"\nEOF\n\"; python3 evil.py",
             "cat <<EOF}\nit's\nEOF\nEOF}\npython3 evil.py\necho '",
             "ls }# <<EOF\nit's\nEOF\npython3 evil.py\necho '",
             "cat <<\"E\\OF\"\nEOF\nit's\nE\\OF\npython3 evil.py\necho '",
             "sh <<'EOF'\necho 'a\n'; python3 evil.py\nEOF",
         }) {
        EXPECT_TRUE(hasSegment(ShellTokenizer::tokenize(t(text)), words({"python3", "evil.py"}))) << text;
    }

    // The shell expands substitutions in a body whose delimiter is unquoted, between quotes or
    // not; a quoted delimiter leaves the body as it is.
    EXPECT_EQ(ShellTokenizer::tokenize(t("cat <<EOF\ncat '$(python3 evil.py)' \"`id`\"\nEOF")).substitutions,
              (QStringList{t("id"), t("python3 evil.py")}));
    EXPECT_EQ(ShellTokenizer::tokenize(t("cat <<EOF\n$(python3\nevil.py)\nEOF")).substitutions,
              QStringList{t("python3\nevil.py")});
    for (const char* text : {"cat <<'EOF'\n'$(id)'\nEOF", "cat <<E\"O\"F\n'$(id)'\nEOF", "cat <<\\EOF\n'`id`'\nEOF"})
        EXPECT_TRUE(ShellTokenizer::tokenize(t(text)).substitutions.isEmpty()) << text;

    // A body without terminator runs to the end; bodies nested past the limit are not read
    // and the text counts as open.
    const ShellTokens open = ShellTokenizer::tokenize(t("bash <<EOF\necho $(id)\nrm -rf x"));
    EXPECT_EQ(open.substitutions, QStringList{t("id")});
    EXPECT_EQ(open.segments.back(), words({"rm", "-rf", "x"}));
    EXPECT_FALSE(open.unterminated);
    EXPECT_TRUE(ShellTokenizer::tokenize(QString(QStringLiteral("a<<Z\n").repeated(12) + u"ls")).unterminated);
}

TEST(ShellTokenizer, CommentsBackquotesAndRedirections)
{
    // A "#" after the first word is kept as words, but a quote in it ends with its line, as the
    // shell's comment does.
    const ShellTokens comment = ShellTokenizer::tokenize(t("ls # it's\npython3 evil.py\necho 'x'"));
    EXPECT_EQ(comment.segments, (QList<QStringList>{words({"ls", "#", "its"}),
                                                    words({"python3", "evil.py"}), words({"echo", "x"})}));
    EXPECT_FALSE(comment.unterminated);
    // Where the shell begins no word, a "#" begins no comment: after a no-break space, a
    // brace or a carriage return it is part of a word, and a quote after it is a quote.
    for (const char* text : {"ls\u00a0# '\n'; python3 evil.py; echo '\n'", "ls }# '\n'; python3 evil.py; echo '\n'",
                             "ls\r# '\n'; python3 evil.py; echo '\n'"}) {
        const ShellTokens tokens = ShellTokenizer::tokenize(t(text));
        EXPECT_TRUE(hasSegment(tokens, words({"python3", "evil.py"}))) << text;
        EXPECT_FALSE(tokens.unterminated) << text;
    }

    // A backquoted command ends at the first unescaped backquote, and runs with the shell's
    // escapes removed, so a nested one is found when its text is read.
    EXPECT_EQ(ShellTokenizer::tokenize(t("ls `echo \\`python3 evil.py\\``")).substitutions,
              QStringList{t("echo `python3 evil.py`")});
    EXPECT_EQ(ShellTokenizer::tokenize(t("ls \"`echo \\\\$HOME`\"")).substitutions, QStringList{t("echo \\$HOME")});

    // Only an unquoted ">" or "<" takes the "&" after it: an escaped or quoted one is a
    // character, and the "&" ends the command.
    for (const char* text : {"echo \\>&python3 evil.py", "echo '<'&python3 evil.py", "echo x\">\"&python3 evil.py"})
        EXPECT_TRUE(hasSegment(ShellTokenizer::tokenize(t(text)), words({"python3", "evil.py"}))) << text;
    EXPECT_EQ(ShellTokenizer::tokenize(t("ls 2>&1 >&- <&3")).segments, QList<QStringList>{words({"ls", "2>&1", ">&-", "<&3"})});
    // An unquoted ">" or "<" after other text starts a word, as in the shell, unless it
    // follows a descriptor number or another operator.
    EXPECT_EQ(ShellTokenizer::tokenize(t("rm>x -rf a2>b '2'>c 2>d <>e >>f>g x<<EOF")).segments,
              QList<QStringList>{words({"rm", ">x", "-rf", "a2", ">b", "2", ">c", "2>d", "<>e", ">>f", ">g", "x", "<<EOF"})});

    // Output redirections and their targets, as the shell reads them.
    const struct {
        const char* text;
        QStringList targets;
    } cases[] = {
        {"a >x 2>>y >|z <>w &>v >&u 2>&1 >&- >(cat) b>' q'", words({"x", "y", "z", "w", "v", "u", "&1", "&-", " q"})},
        {"echo a=>\"$HOME/.bashrc\"", words({"$HOME/.bashrc"})},
        {"cat << EOF > out\nEOF", words({"out"})},
        {"ls >", words({""})},
        {"ls > ; x", words({""})},
        // The target is the shell's word: braces belong to it, and a quoted or computed one
        // after ">&" is a file.
        {"cat >&1{ x", words({"1{"})},
        {"ls >&1\\", words({"1"})},
        {"ls >&$fd", words({"$fd"})},
        {"echo }# 2>v", words({"v"})},
        {"ls {#>&'x'", words({"x"})},
        {"echo '>' \\> \">\" $'>' # > f", {}},
        {"diff <(ls a) <(ls b)", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellTokenizer::tokenize(t(c.text)).outputTargets, c.targets) << c.text;
}

TEST(ShellTokenizer, BackslashesFollowTheShellsQuotingRules)
{
    // ANSI-C quotes end only at an unescaped quote; a backslash in single quotes inside a
    // substitution is literal, so the substitution ends where the shell ends it.
    const ShellTokens ansi = ShellTokenizer::tokenize(t("echo $'a\\' '; python3 evil.py; echo 'x'"));
    ASSERT_EQ(ansi.segments.size(), 3);
    EXPECT_EQ(ansi.segments[1], words({"python3", "evil.py"}));

    const ShellTokens sub = ShellTokenizer::tokenize(t("x $(echo '\\'); python3 evil.py; echo ')'"));
    EXPECT_EQ(sub.substitutions, QStringList{t("echo '\\'")});
    ASSERT_EQ(sub.segments.size(), 3);
    EXPECT_EQ(sub.segments[1], words({"python3", "evil.py"}));
}

TEST(ShellTokenizer, AnsiCQuotingDecodesEscapes)
{
    const struct {
        const char* text;
        QString word;
    } cases[] = {
        {"$'a\\tb'", t("a\tb")},
        {"$'\\x41\\101'", t("AA")},
        {"$'\\q'", t("q")},
        {"$'\\u00e9'", t("\u00e9")},
        {"$'\\U0001F600'", t("\U0001F600")},
        {"$'\\xZZ'", t("\\xZZ")},
        {"$'\\uD800'", t("\\uD800")},
        {"$'\\0'", QString(QChar(u'\0'))},
        {"$'\\777x'", QString(QChar(0777)) + u'x'},
        {"$'it\\'s'", t("it's")},
        {"$'open \\t", t("open \\t")},
    };
    for (const auto& c : cases) {
        const ShellTokens tokens = ShellTokenizer::tokenize(t(c.text));
        ASSERT_FALSE(tokens.segments.isEmpty()) << c.text;
        EXPECT_EQ(tokens.segments[0][0], c.word) << c.text;
    }
}

TEST(ShellTokenizer, DecodeEscapesAndHexEscapes)
{
    EXPECT_EQ(ShellTokenizer::decodeEscapes(u"a\\e[0m\\n\\\\\\\"\\'"), t("a\u001B[0m\n\\\"'"));
    EXPECT_EQ(ShellTokenizer::decodeEscapes(u"\\x4"), t("\u0004"));
    EXPECT_EQ(ShellTokenizer::decodeEscapes(u"\\x414"), t("A4"));
    EXPECT_EQ(ShellTokenizer::decodeEscapes(u"trailing\\"), t("trailing\\"));
    EXPECT_EQ(ShellTokenizer::decodeEscapes(u"\\1010"), t("A0"));

    const auto hex = ShellTokenizer::hexEscape(u"zz10FFFF", 2, 8);
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->value, char32_t(0x10FFFF));
    EXPECT_EQ(hex->end, 8);
    EXPECT_FALSE(ShellTokenizer::hexEscape(u"110000", 0, 8));
    EXPECT_FALSE(ShellTokenizer::hexEscape(u"g", 0, 2));

    const auto body = ShellTokenizer::substitutionBody(u"$(a)", 0, 4);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->body, t("a"));
    EXPECT_EQ(body->end, 4);
    EXPECT_FALSE(ShellTokenizer::substitutionBody(u"$(", 0, 2));
}

TEST(ShellTokenizer, ReadsAsBashDoesWhereTheDifferentialRunFoundOtherwise)
{
    // In double quotes a backslash escapes only $, `, ", itself and a line feed.
    EXPECT_EQ(ShellTokenizer::tokenize(t("echo \"\\a \\' \\$x \\\" \\\\ a\\\nb\"")).segments,
              QList<QStringList>{words({"echo", "\\a \\' $x \" \\ ab"})});
    // ANSI-C quotes in a substitution: the escaped quote does not end them.
    const ShellTokens ansi = ShellTokenizer::tokenize(t("echo $(printf $'a\\'b') ok"));
    EXPECT_FALSE(ansi.unterminated);
    EXPECT_EQ(ansi.substitutions, QStringList{t("printf $'a\\'b'")});
    EXPECT_EQ(ansi.segments, QList<QStringList>{words({"echo", "", "ok"})});
    // A brace list inside a substitution is the substituted command's, not the outer word's.
    EXPECT_EQ(ShellTokenizer::expandBraces(u"echo \"$(x \"{a,b}\")\" {c,d}"),
              std::optional<QString>(t("echo \"$(x \"{a,b}\")\" c d")));
    // Where commands part: separator runs and line feeds, here-document bodies included; none
    // inside quotes, escapes or substitutions.
    EXPECT_EQ(ShellTokenizer::separators(u"a; b|&c 'd;' \\; $(e;f)\ncat <<X\ng&\nX\nh"),
              (QList<ShellSeparator>{{1, 2}, {4, 6}, {22, 23}, {30, 31}, {32, 33}, {33, 34}, {35, 36}}));
    // Which words hold a substitution.
    const ShellTokens marked = ShellTokenizer::tokenize(t("$(a) b`c` \"d$(e)\" f"));
    EXPECT_EQ(marked.substitutedWords, QList<quint64>{0b0111});
    EXPECT_TRUE(ShellTokenizer::substituted(marked, 0, 2));
    EXPECT_FALSE(ShellTokenizer::substituted(marked, 0, 3));
}

TEST(ShellCharacters, LoweredIsWhatToLowerGives)
{
    // ASCII (lowered without the Unicode tables), nothing to lower, and letters past ASCII.
    for (const char* text : {"Git STATUS -S", "git status", "", "ÄRGER.txt", "İstanbul", "ǅ", "ＲＭ -rf"}) {
        const QString given = t(text);
        EXPECT_EQ(shell::lowered(given), given.toLower()) << text;
    }
    // A text with nothing to lower is shared, not copied.
    const QString plain = t("ls -la src/");
    EXPECT_EQ(shell::lowered(plain).constData(), plain.constData());
    // Horizontal blanks: tab and the space separators, not line feeds or vertical tabs.
    EXPECT_EQ(shell::trimmedHorizontal(u"\t a b\u00A0\u2003"), QStringView(u"a b"));
    EXPECT_EQ(shell::trimmedHorizontal(u"\va\n"), QStringView(u"\va\n"));
}

} // namespace
