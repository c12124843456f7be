/*
 * Runs commands through the approval floor and compares the refusal reason, if there is one, with
 * the expected text, then exercises the regex cache directly. The command tests are tables of text
 * and reason put through ApprovalFloor::blockReason, so a new case is one more row. Other checks
 * pin the rule table, the normalising and quote-masking steps and the search for a shell among a
 * text's commands, so that a broken step shows up on its own and not just as a wrong verdict. One
 * test calls the floor from several threads at once, and the last covers how the cache reports
 * matches, misses and failures.
 */
#include "QuillmarCore/Policy/ApprovalFloor.h"
#include "QuillmarCore/Policy/RegexCache.h"

#include "PolicyTestText.h"
#include "QtPrinters.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace quillmar::policy;

namespace {


// Reasons are compared as whole strings, so rewording one in the rule table means changing it here
// too.
const char* const kRoot = "recursive delete of root filesystem";
const char* const kSystem = "recursive delete of system directory";
const char* const kHome = "recursive delete of home directory";

// One row of a table: reason is the text the floor must give, and nullopt means the command must
// pass.
struct FloorCase {
    QString command;
    std::optional<QString> reason;
};

FloorCase blocked(const char* command, const char* reason) { return {t(command), t(reason)}; }
FloorCase allowed(const char* command) { return {t(command), std::nullopt}; }

// Pins the table itself. Verdicts alone would not show a reordered table or an edited pattern that
// still handles the sample commands.
TEST(ApprovalFloor, RulesInTableOrder)
{
    const QList<ApprovalFloor::Rule>& rules = ApprovalFloor::rules();
    // Stops the test on a wrong count, because the loops below index rules[0] to rules[11] without
    // another check.
    ASSERT_EQ(rules.size(), 12);
    // Pattern sizes in table order. An edit that changes a pattern's length fails here, so update
    // the entry together with the rule; a new rule also needs the count and both loop bounds
    // raised.
    const qsizetype lengths[] = {234, 412, 222, 129, 164, 46, 40, 133, 142, 122, 151, 125};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rules[i].pattern.size(), lengths[i]) << rules[i].reason.toStdString();
    EXPECT_EQ(rules[0].reason, t(kRoot));
    EXPECT_EQ(rules[11].reason, t("telinit 0/6 (shutdown/reboot)"));
    // Rules 5 and 6 are the two with quoteMasked set. Moving a rule across these positions breaks
    // this check even when every pattern is unchanged.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rules[i].quoteMasked, i == 5 || i == 6) << i;
}

TEST(ApprovalFloor, RecursiveDeletes)
{
    const QList<FloorCase> cases = {
        blocked("rm -rf /", kRoot),
        blocked("rm -rf /*", kRoot),
        blocked("rm -rf / *", kRoot),
        blocked("rm -rf //", kRoot),
        blocked("rm -rf /..", kRoot),
        blocked("sudo rm -r -f /", kRoot),
        blocked("env A=1 nohup rm -rf /", kRoot),
        blocked("rm -rf '/'", kRoot),
        blocked("x=$(rm -rf /)", kRoot),
        blocked("echo `rm -rf /`", kRoot),
        blocked("rm /", kRoot),
        blocked("true\nrm -rf /", kRoot),
        blocked("RM -RF /", kRoot),
        allowed("rm -rf /tmp/build"),
        allowed("rm -rf ./"),
        allowed("echo rm -rf /"),
        // Every simple command is read at its start, past any wrapper, whatever its case.
        blocked("cd /; rm -rf /", kRoot),
        blocked("sudo -u root rm -rf /", kRoot),
        blocked("SUDO RM -RF /", kRoot),
        blocked("ionice -c 3 /bin/rm -rf /", kRoot),
        blocked("bash -c 'rm -rf /'", kRoot),
        blocked("rm -rf /usr", kSystem),
        blocked("rm -rf /home/*", kSystem),
        blocked("rm -rf '/etc/*'", kSystem),
        allowed("rm -rf /home/user"),
        blocked("rm -rf ~", kHome),
        blocked("rm -rf ~/", kHome),
        blocked("rm -rf $HOME", kHome),
        blocked("rm -rf ${HOME}", kHome),
        allowed("rm -rf ~/project"),
    };
    // The checks share one source line, so the streamed command is what tells a failing row apart.
    // EXPECT lets the remaining rows run after a failure.
    for (const FloorCase& c : cases)
        EXPECT_EQ(ApprovalFloor::blockReason(c.command), c.reason) << c.command.toStdString();
}

// Each spelling must come out as the plain root delete: a backslash or empty quotes inside a word,
// IFS in place of blanks, a line continuation with LF or CR LF, terminal colour codes, fullwidth
// letters and a NUL in the middle of a word. The NUL is joined in as a QChar, since a C string
// ends at its first NUL.
TEST(ApprovalFloor, HiddenFormsAreNormalisedAway)
{
    const QList<QString> hidden = {
        t("r\\m -rf /"),
        t("r''m -rf /"),
        t("rm${IFS}-rf${IFS}/"),
        t("rm$IFS-rf$IFS/"),
        t("rm -rf \\\n/"),
        t("rm -rf \\\r\n/"),
        t("\u001B[31mrm\u001B[0m -rf /"),
        t("\uFF52\uFF4D -rf /"),
        t("r") + QChar(u'\0') + t("m -rf /"),
        t("rm -rf \"\"/"),
    };
    for (const QString& command : hidden)
        EXPECT_EQ(ApprovalFloor::blockReason(command), std::optional<QString>(t(kRoot))) << command.toStdString();
    // The escaped space becomes a plain one, backslash and line feed vanish so that b meets c, the
    // empty quotes vanish between c and d, and the whole "${IFS:-x}" turns into one space.
    EXPECT_EQ(ApprovalFloor::normalized(t("a\\ b\\\nc''d${IFS:-x}e")), t("a bcd e"));
}

// Refusals stand beside near misses: "kill -9 -1" addresses every process while "kill -9 1234"
// names one, and dd is refused for a device but not for "of=b.img". "sudo -s" gets the same answer
// as "sudo -S", so letter case does not separate the two.
TEST(ApprovalFloor, OtherRules)
{
    const QList<FloorCase> cases = {
        blocked("sudo -S true", "sudo password guessing via stdin (sudo -S)"),
        blocked("ls && sudo -S rm x", "sudo password guessing via stdin (sudo -S)"),
        blocked("sudo -s", "sudo password guessing via stdin (sudo -S)"),
        blocked("mkfs.ext4 /dev/sdb1", "format filesystem (mkfs)"),
        blocked("dd if=img of=/dev/nvme0n1", "dd to raw block device"),
        blocked("cat x > /dev/sda", "redirect to raw block device"),
        blocked("kill -9 -1", "kill all processes"),
        blocked("shutdown -h now", "system shutdown/reboot"),
        blocked("reboot", "system shutdown/reboot"),
        blocked("init 0", "init 0/6 (shutdown/reboot)"),
        blocked("systemctl reboot", "systemctl poweroff/reboot"),
        blocked("telinit 6", "telinit 0/6 (shutdown/reboot)"),
        allowed("kill -9 1234"),
        allowed("echo reboot"),
        allowed("dd if=a of=b.img"),
    };
    for (const FloorCase& c : cases)
        EXPECT_EQ(ApprovalFloor::blockReason(c.command), c.reason) << c.command.toStdString();
}

// Quoted text counts as data for a command like echo, but as code once a shell or "." appears
// among the commands. That is why the same quoted fork bomb passes after echo and is refused after
// "bash -c". Inside double quotes a command substitution is still read as a command, while a plain
// "$HOME" leaves the text around it as data.
TEST(ApprovalFloor, QuotedMentionsAndReinterpreters)
{
    const QList<FloorCase> cases = {
        allowed("echo ':(){ :|:& };:'"),
        blocked("bash -c ':(){ :|:& };:'", "fork bomb"),
        blocked(":(){ :|:& };:", "fork bomb"),
        // An assignment or a wrapper in front hides no shell from the floor.
        blocked("FOO=1 bash -c ':(){ :|:& };:'", "fork bomb"),
        blocked("sudo -u me bash -c ':(){ :|:& };:'", "fork bomb"),
        allowed("FOO=1 echo ':(){ :|:& };:'"),
        blocked("echo \"$(cat x > /dev/sda)\"", "redirect to raw block device"),
        blocked("echo \"`cat x > /dev/sda`\"", "redirect to raw block device"),
        allowed("echo 'x > /dev/sda'"),
        allowed("echo \"$HOME > /dev/sda\""),
        blocked(". ./x; echo \"a > /dev/sda\"", "redirect to raw block device"),
        // A quote in a here-document's body is the body's own: it neither hides what follows
        // the body nor makes what follows a quotation.
        blocked("cat <<E\nit's\nE\necho x > /dev/sda", "redirect to raw block device"),
        allowed("cat <<E\nit's\nE\necho '> /dev/sda'"),
        allowed("echo x # it's > /dev/sda"),
        allowed(""),
    };
    for (const FloorCase& c : cases)
        EXPECT_EQ(ApprovalFloor::blockReason(c.command), c.reason) << c.command.toStdString();
    EXPECT_EQ(ApprovalFloor::blockReason(QString(3, QChar(u'\0'))), std::nullopt);
    // check gives the same verdict as blockReason, with the reason wrapped in a Block.
    EXPECT_EQ(ApprovalFloor::check(t("reboot")), std::optional(ApprovalFloor::Block{t("system shutdown/reboot")}));
    EXPECT_EQ(ApprovalFloor::check(t("ls")), std::nullopt);

    // The shell is found by base name, in any letter case and after a separator. As an argument,
    // quoted or not, it does not count.
    EXPECT_TRUE(ApprovalFloor::invokesReinterpreter(u"ls; /bin/BASH x"));
    EXPECT_TRUE(ApprovalFloor::invokesReinterpreter(u"  source ./env"));
    EXPECT_FALSE(ApprovalFloor::invokesReinterpreter(u"echo bash"));
    EXPECT_FALSE(ApprovalFloor::invokesReinterpreter(u"ls 'bash' \"eval\""));
    // Read as the shell reads the command: past wrappers, quotes removed, in substitutions.
    EXPECT_TRUE(ApprovalFloor::invokesReinterpreter(u"sudo bash"));
    EXPECT_TRUE(ApprovalFloor::invokesReinterpreter(u"'bash' x"));
    EXPECT_TRUE(ApprovalFloor::invokesReinterpreter(u"echo \"$(nice -n 5 eval x)\""));
    // Quoted characters become spaces one for one, so the length and the quote marks stay: 'b c'
    // turns into three spaces. The two substitutions inside the double quotes are kept whole, with
    // the quotes inside the first one untouched.
    EXPECT_EQ(ApprovalFloor::maskQuotedText(u"a 'b c' \"d $(e 'f') `g` h\""), t("a '   ' \"  $(e 'f') `g`  \""));
    // With the substitution still open at the end, the text comes back unchanged, not masked.
    EXPECT_EQ(ApprovalFloor::maskQuotedText(u"\"$(open"), t("\"$(open"));
}

// Position decides most rows. In the git messages a second line starting with "if poweroff" is
// refused, while "reboot the box" on a single line passes. In "nohup sudo id -S" the option comes
// after id and so belongs to id, not to sudo.
TEST(ApprovalFloor, RulesMeetEachCommandTheTextRuns)
{
    const QList<FloorCase> cases = {
        // A command word by its base name, past keywords and wrappers the table knows.
        blocked("/sbin/reboot", "system shutdown/reboot"),
        blocked("if busybox reboot; then :; fi", "system shutdown/reboot"),
        blocked("ls | env -S 'kill -9 -1'", "kill all processes"),
        blocked("find . -exec mkfs.ext4 {} \\;", "format filesystem (mkfs)"),
        // Lines and substitutions in the quoted text of a command that may run it.
        blocked("ssh host 'cd x\nreboot'", "system shutdown/reboot"),
        blocked("git commit -m 'fix\nif poweroff'", "system shutdown/reboot"),
        // Named, not run; quoted for a printer or searcher; a target that is no root.
        allowed("sudo -l reboot"),
        allowed("command -v reboot"),
        allowed("echo \"a\nreboot\""),
        allowed("grep -r '$(reboot)' ."),
        allowed("echo '`rm -rf /`'"),
        allowed("git commit -m 'reboot the box'"),
        allowed("rm -rf '/ x'"),
        allowed("rm -rf \"/;\""),
        // sudo reading its password from standard input, as the command, past the wrappers in
        // front of it, among its other options and in the commands a text carries; not when it
        // is only named, printed, or given "-s" as an option's value.
        blocked("A=1 sudo -S -k true", "sudo password guessing via stdin (sudo -S)"),
        blocked("x=$(echo pw | sudo -S id)", "sudo password guessing via stdin (sudo -S)"),
        blocked("nohup sudo -S id", "sudo password guessing via stdin (sudo -S)"),
        blocked("timeout 5 env A=1 sudo -S id", "sudo password guessing via stdin (sudo -S)"),
        blocked("sudo -u root sudo -S id", "sudo password guessing via stdin (sudo -S)"),
        blocked("Doas SUDO -s id", "sudo password guessing via stdin (sudo -S)"),
        blocked("sudo -u root -S id", "sudo password guessing via stdin (sudo -S)"),
        blocked("sudo --stdin id", "sudo password guessing via stdin (sudo -S)"),
        blocked("sh -c 'nice sudo -S id'", "sudo password guessing via stdin (sudo -S)"),
        blocked("find . -exec busybox sudo -S id \\;", "sudo password guessing via stdin (sudo -S)"),
        allowed("echo 'ls; sudo -S id'"),
        allowed("sudo -Sx"),
        allowed("nohup sudo -u root id"),
        allowed("sudo -l sudo -S id"),
        allowed("command -v sudo -S id"),
        allowed("sudo -p -s id"),
        allowed("nohup sudo id -S"),
        // dd writes a device only by its own of=; a later command's argument is no such thing.
        allowed("dd if=x | tee of=/dev/sda"),
        blocked("dd if=x bs=1M of=/dev/sda", "dd to raw block device"),
    };
    for (const FloorCase& c : cases)
        EXPECT_EQ(ApprovalFloor::blockReason(c.command), c.reason) << c.command.toStdString();
}

TEST(ApprovalFloor, ConcurrentFirstUseAgrees)
{
    // The order matters: the checks below find each answer by its place in a round of four.
    const QList<QString> commands = {t("rm -rf /"), t("ls -la"), t("reboot"), t("echo ':(){ :|:& };:'")};
    QList<QFuture<QList<std::optional<QString>>>> runs;
    for (int i = 0; i < 8; ++i) {
        // The list is captured by value, so no task depends on this function's locals.
        runs.append(QtConcurrent::run([commands] {
            QList<std::optional<QString>> out;
            for (int round = 0; round < 50; ++round)
                for (const QString& command : commands)
                    out.append(ApprovalFloor::blockReason(command));
            return out;
        }));
    }
    // result() waits for its task to finish. Each returns 50 rounds of 4 answers, 200 in all, and
    // the size is asserted before results[i + 1] is read.
    for (auto& run : runs) {
        const auto results = run.result();
        ASSERT_EQ(results.size(), 200);
        for (int i = 0; i < results.size(); i += 4) {
            EXPECT_EQ(results[i], std::optional<QString>(t(kRoot)));
            EXPECT_EQ(results[i + 1], std::nullopt);
        }
    }
    // Checked after the tasks are done: concurrent use must not push the shared cache past its
    // bound.
    EXPECT_LE(RegexCache::shared().size(), RegexCache::kMaxEntries);
}

TEST(RegexCache, BoundedSearchFailsInsteadOfStalling)
{
    // Forty "a" can be split among the repeats of "(a+)+" in 2^39 ways, and the final "b" makes
    // each of them fail, so a backtracking search has to give up at a limit.
    const QString subject = QString(40, u'a') + u'b';
    EXPECT_EQ(RegexCache::shared().search(QStringLiteral("^(a+)+$"), {}, subject), RegexSearch::failed);
    // A pattern that does not compile is also reported as failed. Callers must keep failed apart
    // from noMatch, because it says nothing about whether the text matches.
    EXPECT_EQ(RegexCache::shared().search(QStringLiteral("("), {}, subject), RegexSearch::failed);
    EXPECT_EQ(RegexCache::shared().search(QStringLiteral("a+b"), {}, subject), RegexSearch::match);
    EXPECT_EQ(RegexCache::shared().search(QStringLiteral("c"), {}, subject), RegexSearch::noMatch);

    bool failed = false;
    // "ab" and "ac" match with "b" and "c" captured, so "$1" yields "<b>" and "<c>" while x, y and
    // z are copied as they are.
    EXPECT_EQ(RegexCache::shared().replacingMatches(QStringLiteral("a(.)"), {}, t("xabyacz"), t("<$1>"), &failed),
              t("x<b>y<c>z"));
    EXPECT_FALSE(failed);
    // "x*" matches the empty text before a, before b and at the end, which gives three dashes. The
    // replacement has to step past an empty match or it would never finish.
    EXPECT_EQ(RegexCache::shared().replacingMatches(QStringLiteral("x*"), {}, t("ab"), t("-"), &failed), t("-a-b-"));

    // A long text with a match every two characters: all of them are replaced (the text is
    // checked once, not once per match).
    const QString escapes = QStringLiteral("\\x").repeated(50000);
    EXPECT_EQ(RegexCache::shared().replacingMatches(QStringLiteral("\\\\(.)"), {}, escapes, t("$1"), &failed),
              QString(50000, u'x'));
    EXPECT_FALSE(failed);
    // A text that is not well-formed UTF-16 cannot be searched, and the caller learns it.
    const QString broken = u"a\\b" + QString(QChar(0xD800)) + u"\\c";
    (void)RegexCache::shared().replacingMatches(QStringLiteral("\\\\(.)"), {}, broken, t("$1"), &failed);
    // The flag was false after the call before, so this call must have set it. The lone high
    // surrogate is what makes the text malformed.
    EXPECT_TRUE(failed);
}

} // namespace
