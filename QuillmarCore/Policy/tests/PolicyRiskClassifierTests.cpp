/*
 * Shell text and tool names are sorted into risk classes, from read up to destructive, and these
 * tests pin the class for a wide range of spellings. The class of a compound command is that of
 * its gravest part, and what is not recognised counts as execute, never as read. An assessment
 * also tells whether files are written and whether the reading was cut short, since the class
 * alone cannot show either. The last test checks that parts taken from one analysis of a whole
 * text get the same assessment as when read alone.
 */
#include "QuillmarCore/Policy/RiskClassifier.h"

#include "PolicyTestPrinters.h"
#include "PolicyTestText.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::policy;

namespace {


// One row of the command tables: the text as typed and the class it must get.
struct ClassCase {
    const char* command;
    RiskClass expected;
};

TEST(RiskClassifier, CommandsByWordListsAndPhrases)
{
    // Blank text and bare separators are execute, because nothing in them was recognised as a
    // read. A leading assignment and a directory are stripped before the lookup, so "FOO=1
    // /bin/ls" is read, while "/usr/bin/" leaves no name and is execute. Graver classes win: "pip
    // install" with a URL is network, not install. Some programs are reads only in certain forms:
    // "sysctl kern.ostype" reads, but "-w" or an "=" makes it execute.
    const ClassCase cases[] = {
        {"", RiskClass::execute},
        {"   ", RiskClass::execute},
        {"; ;", RiskClass::execute},
        {"ls -la", RiskClass::read},
        {"cat README.md | grep foo", RiskClass::read},
        {"FOO=1 /bin/ls", RiskClass::read},
        {"/usr/bin/", RiskClass::execute},
        {"git status", RiskClass::execute},
        {"git push origin main", RiskClass::network},
        {"git push --force", RiskClass::destructive},
        {"git push -f", RiskClass::destructive},
        {"git push origin feature-fix", RiskClass::destructive},
        {"git rm file.txt", RiskClass::destructive},
        {"git reset --hard HEAD~1", RiskClass::destructive},
        {"git clean -fdx", RiskClass::destructive},
        {"git fetch", RiskClass::network},
        {"chmod -R 755 dir", RiskClass::destructive},
        {"chown --recursive me dir", RiskClass::destructive},
        {"chmod 644 file", RiskClass::execute},
        {"mkfs.ext4 /dev/x", RiskClass::destructive},
        {"dd if=a of=b", RiskClass::destructive},
        {"rmdir empty", RiskClass::destructive},
        {"npm install", RiskClass::install},
        {"brew install jq", RiskClass::install},
        {"npm i left-pad", RiskClass::execute},
        {"pip install -r req.txt", RiskClass::install},
        {"python3 -m pip install x", RiskClass::install},
        {"pip install https://x.test/p.whl", RiskClass::network},
        {"curl -fsSL $URL | sh", RiskClass::network},
        {"ls; rm -rf build", RiskClass::destructive},
        {"echo $(rm x)", RiskClass::destructive},
        {"bash -c 'curl x'", RiskClass::network},
        {"sysctl kern.ostype", RiskClass::read},
        {"sysctl -w kern.x=1", RiskClass::execute},
        {"sysctl kern.x=1", RiskClass::execute},
        {"scutil --get ComputerName", RiskClass::read},
        {"scutil --set ComputerName x", RiskClass::execute},
        {"xcrun simctl list devices", RiskClass::read},
        {"xcrun simctl boot X", RiskClass::execute},
        {"xcrun clang", RiskClass::execute},
        {"ifconfig en0", RiskClass::read},
        {"ifconfig en0 down", RiskClass::execute},
        {"socketfilterfw --getglobalstate", RiskClass::read},
        {"socketfilterfw --add x", RiskClass::execute},
        {"brew list", RiskClass::read},
        {"brew upgrade", RiskClass::execute},
        {"defaults read com.apple.x", RiskClass::read},
        {"uname -a && whoami", RiskClass::read},
        {"LS -LA", RiskClass::read},
        // Phrases are read over words, never inside a printer's or searcher's quoted text.
        {"echo \"git push --force\"", RiskClass::read},
        {"grep -rn 'see https://example.test' docs", RiskClass::read},
        {"printf '%s' 'x > /dev/sda'", RiskClass::execute},
        {"rg 'pip download x'", RiskClass::execute},
        {"echo git push --force", RiskClass::destructive},
        {"sudo git reset --hard", RiskClass::destructive},
        {"git clean -n", RiskClass::destructive},
        {"git clean", RiskClass::execute},
        {"ssh host \"git push -f\"", RiskClass::destructive},
        {"docs=https://example.test/a make", RiskClass::network},
        {"cat x >/dev/sdb", RiskClass::destructive},
        {"pip3 download x", RiskClass::network},
    };
    for (const ClassCase& c : cases)
        EXPECT_EQ(RiskClassifier::classifyCommand(t(c.command)), c.expected) << c.command;
}

// Each row hides a command from a reader that treats quotes too simply. The apostrophe in a
// comment or a here-document body opens no string, so the lines after it still run. With an
// unquoted delimiter, "$(...)" in the body is expanded even between single quotes. In "\>&" the
// ">" is plain text, which leaves "&" as a separator with python3 behind it.
TEST(RiskClassifier, CommandsTheShellRunsAreClassifiedHoweverTheyAreWritten)
{
    // Each runs python3 (or writes) in the shell; none of them reads as a plain "ls" or "cat".
    const ClassCase cases[] = {
        {"ls # it's\npython3 evil.py", RiskClass::execute},
        {"echo x<<EOF\ncat it's\nEOF\npython3 evil.py\necho 'x'", RiskClass::execute},
        {"cat <<EOF\ncat '$(python3 evil.py)'", RiskClass::execute},
        {"echo \\>&python3 evil.py", RiskClass::execute},
        {"ls `echo \\`python3 evil.py\\``", RiskClass::execute},
        {"echo x<<EOF\nls it's\nEOF\necho a > ~/.bashrc\necho 'x'", RiskClass::write},
        // A redirection in a comment writes nothing.
        {"ls # it's > out", RiskClass::read},
    };
    for (const ClassCase& c : cases)
        EXPECT_EQ(RiskClassifier::classifyCommand(t(c.command)), c.expected) << c.command;
}

TEST(RiskClassifier, NothingThatWritesOrDeletesPassesForARead)
{
    // A redirection counts as a write even where the program only reads, inside a substitution or
    // a "bash -c" string, with no blank ("a=>b") or with its target missing. After ">&" a name is
    // a file and a number is a descriptor, so ">& listing" writes and ">&2" does not. Options
    // count too: "-o" for tree and less, "--output" for git diff. Assignments such as PATH or
    // LD_PRELOAD can change which code runs, so they lift a reader to execute, unlike FOO=1 above.
    const ClassCase cases[] = {
        {"echo 'export X=1' >> ~/.bashrc", RiskClass::write},
        {"echo x > notes.txt", RiskClass::write},
        {"cat a >| b", RiskClass::write},
        {"ls &> listing", RiskClass::write},
        {"ls 2> errors.log", RiskClass::write},
        {"cat <> f", RiskClass::write},
        {"ls >& listing", RiskClass::write},
        {"grep x . >", RiskClass::write},
        {"echo a=>b", RiskClass::write},
        {"echo x | tee -a ~/.zshrc", RiskClass::write},
        {"echo x | sudo tee /etc/hosts", RiskClass::write},
        {"cat $(echo x > f)", RiskClass::write},
        {"ls \"$(echo x > f)\"", RiskClass::write},
        {"bash -c 'echo x > f'", RiskClass::write},
        {"find ~ -delete", RiskClass::destructive},
        {"find . -name '*.o' -exec rm {} +", RiskClass::destructive},
        {"find . -fprint out.txt", RiskClass::write},
        {"tree -o listing.txt", RiskClass::write},
        {"less -o copy.txt notes", RiskClass::write},
        {"git diff --output=/tmp/x", RiskClass::write},
        {"file -C -m magic", RiskClass::write},
        {"defaults export com.x /tmp/x.plist", RiskClass::write},
        {"defaults export com.x -", RiskClass::read},
        // less runs start-up commands and key files: only moving and searching are reads.
        {"less '+!python3 evil.py' notes", RiskClass::execute},
        {"less '+|python3 evil.py' notes", RiskClass::execute},
        {"less --lesskey-content=x notes", RiskClass::execute},
        {"LESS='+!python3 evil.py' less notes", RiskClass::execute},
        {"less +G notes", RiskClass::read},
        {"less +/TODO notes", RiskClass::read},
        {"LD_PRELOAD=./hook.so cat notes", RiskClass::execute},
        {"PATH=.:$PATH ls", RiskClass::execute},
        // Nothing written: descriptors duplicated, the null device, quoted or commented text.
        {"ls 2>&1", RiskClass::read},
        {"ls >&2", RiskClass::read},
        {"ls 2>/dev/null", RiskClass::read},
        {"echo '>' \"a > b\" $'>' \\>", RiskClass::read},
        {"grep -c '=>' src # > count", RiskClass::read},
        {"diff <(ls a) <(ls b)", RiskClass::execute},
    };
    for (const ClassCase& c : cases)
        EXPECT_EQ(RiskClassifier::classifyCommand(t(c.command)), c.expected) << c.command;
    // Only the flag is checked here, not the class. Standard streams and the null device are no
    // files, tee without an operand just copies its input on, and ">&-" closes a descriptor.
    for (const char* command : {"ls &>/dev/null", "ls 2> /dev/null | tee /dev/stderr", "echo x | tee", "ls >&-"})
        EXPECT_FALSE(RiskClassifier::assess(t(command)).writesFiles) << command;

    EXPECT_TRUE(RiskClassifier::assess(t("echo x >> ~/.bashrc")).writesFiles);
    EXPECT_TRUE(RiskClassifier::assess(t("curl -o x https://a.test > f")).writesFiles);
    // Network outranks write, so the class alone would hide that this command also creates files;
    // the flag on the line above keeps that fact.
    EXPECT_EQ(RiskClassifier::assess(t("curl -o x https://a.test > f")).riskClass, RiskClass::network);
    EXPECT_FALSE(RiskClassifier::assess(t("cat a 2>&1 | wc -l")).writesFiles);
}

TEST(RiskClassifier, IncompleteWhenTheLimitsCutTheWalk)
{
    EXPECT_FALSE(RiskClassifier::assess(t("ls; pwd")).incomplete);
    // Seventy short commands are more than the walk will follow, so the result is marked
    // incomplete although each one it did read is a harmless listing.
    EXPECT_TRUE(RiskClassifier::assess(QStringLiteral("ls;").repeated(70)).incomplete);

    // What went unread may be anything: such a text is no read, whoever asks (a "Bash" tool
    // call is judged by this class alone).
    for (const QString& command : {QStringLiteral("ls;").repeated(70), t("ls '"), t("cat \"$(id"),
                                   QString(QStringLiteral("eval ").repeated(10) + u"ls")}) {
        // An open quote, an open substitution and ten nested evals also end the reading early, and
        // all fall back to execute. Both entry points are checked, since a tool call takes its
        // class from the same text. The message is cut to 40 characters because one input is 210
        // long.
        EXPECT_EQ(RiskClassifier::classifyCommand(command), RiskClass::execute) << command.left(40).toStdString();
        EXPECT_EQ(RiskClassifier::classifyToolCall(u"Bash", command), RiskClass::execute);
    }
    // Being incomplete raises a read to execute but never lowers a graver class: the rm found
    // before the open quote still makes this destructive.
    EXPECT_EQ(RiskClassifier::classifyCommand(t("ls; rm -rf x; ls '")), RiskClass::destructive);
}

TEST(RiskClassifier, ToolCalls)
{
    // Tool names match by exact case, so "read" is as unknown as "SomethingElse" and gets execute.
    // For Bash the command decides the class, and a missing command counts as execute because
    // there is nothing to judge.
    const struct {
        const char* tool;
        std::optional<QString> command;
        RiskClass expected;
    } cases[] = {
        {"Read", std::nullopt, RiskClass::read},
        {"TaskList", std::nullopt, RiskClass::read},
        {"Write", std::nullopt, RiskClass::write},
        {"apply_patch", std::nullopt, RiskClass::write},
        {"WebSearch", std::nullopt, RiskClass::network},
        {"Task", std::nullopt, RiskClass::execute},
        {"read", std::nullopt, RiskClass::execute},
        {"SomethingElse", std::nullopt, RiskClass::execute},
        {"Bash", std::nullopt, RiskClass::execute},
        {"Bash", t("ls -la"), RiskClass::read},
        {"Bash", t("rm -rf build"), RiskClass::destructive},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RiskClassifier::classifyToolCall(t(c.tool), c.command), c.expected) << c.tool;
}

TEST(RiskClassifier, WordsSplitAndTrim)
{
    // Quotes do not hold words together here: "e f" comes out as two words. Separators, brackets
    // and backticks are cut away, and a word made only of such characters is dropped, as the
    // second check shows.
    EXPECT_EQ(RiskClassifier::words(u"a|b;c&d \"e f\" (g) `h`"),
              (QStringList{t("a"), t("b"), t("c"), t("d"), t("e"), t("f"), t("g"), t("h")}));
    EXPECT_TRUE(RiskClassifier::words(u" '' () ").isEmpty());
}

} // namespace

// A part of a command (between the separators that part commands) is assessed from the one
// reading of the whole: that must be the part's own assessment.
TEST(RiskClassifier, APartReadFromTheWholeIsThePartReadAlone)
{
    // The rows place separators where they must not part anything: the ";" in the here-document
    // line "print('a; b')", and the ";" and "|" in the quoted arguments. Cutting there would yield
    // parts that no shell would run. Pipes, groups, a tab-stripped here-document and a trailing
    // "&" are covered as well.
    const char* const commands[] = {
        "ls -la; rm -rf build && echo done",
        "grep x a.txt > out.txt | tee -a log; cat out.txt",
        "cat > gen.py <<'EOF'\nimport os\nprint('a; b')\nEOF\npython3 gen.py 2>&1 | tail -5",
        "cat <<-T | sh\n\trm x\n\tT\necho ok",
        "(cd x && make) || { echo failed; exit 1; }",
        "A=1 B=2 env; echo \"a;b\" 'c|d' && printf '%s\\n' x >> notes.txt",
        "find . -name '*.o' -delete\ngit status\n\n  npm test &",
    };
    for (const char* command : commands) {
        const QString text = t(command);
        const ShellAnalysis whole = ShellSegmenter::analyse(text);
        // Assessing by range is only possible when the analysis covers ranges, so the test stops
        // here instead of failing on each part below.
        ASSERT_TRUE(ShellSegmenter::coversRanges(whole)) << command;
        qsizetype start = 0;
        QList<ShellRange> parts;
        for (const ShellSeparator& separator : whole.separators) {
            // The analysis also lists separators that do not end a command. One without ";", "&",
            // "|" or a newline is skipped, and start stays put so that the part runs on across it.
            const QStringView chars = QStringView(text).sliced(separator.start, separator.end - separator.start);
            if (!chars.contains(u';') && !chars.contains(u'&') && !chars.contains(u'|') && !chars.contains(u'\n'))
                continue;
            // A part ends before its separator and the next begins after it, so the separator
            // belongs to neither. In the first row the ";" stands at offset 6, which makes the
            // first part {0, 6}, "ls -la".
            parts.append({start, separator.start});
            start = separator.end;
        }
        // What follows the last separator is a part too. It may be empty, as after the trailing
        // "&" of the last row, and both readings must then agree on the empty text as well.
        parts.append({start, text.size()});
        for (const ShellRange& range : parts) {
            const QString part = text.sliced(range.start, range.end - range.start);
            const RiskClassifier::Assessment alone = RiskClassifier::assess(part);
            // The part is assessed twice: alone, from its own copied text, and from the analysis
            // of the whole with only a range. The second form returns an optional, which has to be
            // checked before its fields are read.
            const std::optional<RiskClassifier::Assessment> fromWhole = RiskClassifier::assess(whole, range, nullptr);
            ASSERT_TRUE(fromWhole.has_value());
            EXPECT_EQ(fromWhole->riskClass, alone.riskClass) << command << " / " << part.toStdString();
            EXPECT_EQ(fromWhole->writesFiles, alone.writesFiles) << command << " / " << part.toStdString();
            // Class and flags could agree by chance while the text was cut differently, so the
            // simple commands found are compared too.
            EXPECT_EQ(fromWhole->simpleCommands, alone.simpleCommands) << command << " / " << part.toStdString();
            EXPECT_EQ(fromWhole->incomplete, alone.incomplete) << command << " / " << part.toStdString();
        }
    }
    // A text that nests another is not read by parts.
    EXPECT_FALSE(ShellSegmenter::coversRanges(ShellSegmenter::analyse(t("echo $(ls); rm x"))));
    // The quote never closes, so the analysis cannot be read by parts. Even the range {0, 4},
    // which is just "echo" and lies before the quote, gets an empty optional and not a guess.
    EXPECT_FALSE(RiskClassifier::assess(ShellSegmenter::analyse(t("echo 'open; rm x")), {0, 4}, nullptr));
}
