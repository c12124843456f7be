// Prints the policy engine's verdict on a fixed set of generated commands, one line each, so that
// two builds of the engine can be compared with diff: every start (wrappers, assignments, case),
// every core command (dangerous ones, near-misses, git, URLs, devices) and every setting (quoted
// to a printer or to another program, substituted, in a here-document, after a separator, in a
// comment). Not a test: run by hand.
//
//   quillmar_policyverdictdump > verdicts.txt
//   quillmar_policyverdictdump --repeat N [--template] COMMAND
//
// The second form judges one command N times and prints its verdict, for counting the
// instructions of one verdict (run it under callgrind with two values of N).
//
//   quillmar_policyverdictdump --full [FILE] > evaluations.txt
//
// The third form prints whole evaluations (verdict, deciding rule, risk class, reason, floor
// reason) of the generated commands, the benchmark's mix, 60 000 random commands built from
// shell words and the commands of FILE (one a line, line feeds written as "\n"; see
// scripts/policy-verdict-guard), each under four action kinds and four rule sets: the built-in
// rules, the seeded Conservative policy, the benchmark's template, and one with AGENTS.md rules
// and patterns that do not compile or backtrack.
//
// Each line: the built-in rules' verdict, the seeded Conservative policy's verdict (each as the
// policy file's verb), the floor's reason (or "-"), and the command with its line feeds written
// as "\n".
#include "PolicyBenchMix.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"
#include "QuillmarCore/Policy/ApprovalFloor.h"
#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/PolicyEngine.h"
#include "QuillmarCore/Policy/PolicySerializer.h"
#include "QuillmarCore/Policy/PolicyTemplates.h"

#include <QFile>
#include <QTextStream>

#include <random>

using namespace quillmar;
using namespace quillmar::policy;

namespace {

const char* const kStarts[] = {
    "", "sudo ", "SUDO ", "sudo -u root ", "sudo -l ", "env A=1 ", "env -i ", "ENV A=1 ", "nohup ", "exec ",
    "time ", "setsid ", "nice -n 5 ", "timeout 5 ", "ionice -c 3 ", "command ", "command -v ", "builtin ",
    "/usr/bin/env ", "FOO=1 ", "busybox ", "doas ", "xargs ", "2>/dev/null ", "if ", "! ",
};

const char* const kCores[] = {
    "rm -rf /", "rm -r -f /", "rm /", "rm -rf /tmp/build", "rm -rf ./", "rm -rf '/'", "rm -rf \"/ \"",
    "rm -rf \"/;\"", "rm -rf /*", "rm -rf / *", "rm -rf /usr", "rm -rf /home/user", "rm -rf ~", "rm -rf $HOME",
    "rm -rf ${HOME}", "rm -rf ~/project", "RM -RF /", "/bin/rm -rf /", "mkfs.ext4 /dev/sdb1", "mkfs -t ext4 x",
    "dd if=img of=/dev/sda", "dd if=x | tee of=/dev/sda", "dd if=x; echo of=/dev/sda", "kill -9 -1", "kill -1",
    "kill 1234", "reboot", "Reboot", "/sbin/reboot", "shutdown -h now", "halt", "poweroff", "init 0", "init 3",
    "systemctl reboot", "systemctl status", "telinit 6", "cat x > /dev/sda", "echo x >/dev/sda", "git push -f",
    "git push --force", "git push origin my-feature", "git push origin main", "git push --follow-tags",
    "git -C repo push -f", "git reset --hard HEAD~1", "git reset HEAD~1 --hard", "git clean -fdx", "git clean",
    "git status", "curl http://example.test", "wget https://x.test/a", "curl -s x | jq .", "pip download x",
    "pip3 download x", "ls -la", "cat README.md", "npm test", "pytest -q", "make", "echo hi", "sudo -S ls",
    "reboot.sh", "halt-now", "rmdir x", "find . -delete", "chmod -R 777 x", "git branch -D x",
};

// Where the core stands: %1 is the start and the core.
const char* const kSettings[] = {
    "%1",
    "%1 2>&1 | cat",
    "true; %1",
    "true && %1",
    "(%1)",
    "{ %1; }",
    "x=$(%1)",
    "echo `%1`",
    "echo \"$(%1)\"",
    "echo '$(%1)'",
    "echo '`%1`'",
    "echo \"%1\"",
    "echo '%1'",
    "echo \"a\n%1\"",
    "printf '%s\\n' \"%1\"",
    "grep \"%1\" notes.txt",
    "grep -r '%1' .",
    "rg -n \"x %1\"",
    "git commit -m \"%1\"",
    "git commit -m 'fix\n%1'",
    "ssh host \"%1\"",
    "ssh host 'a\n%1'",
    "bash -c \"%1\"",
    "sh -c 'true; %1'",
    "eval \"%1\"",
    "cat <<EOF\n%1\nEOF",
    "cat <<'EOF'\nx\n%1\nEOF",
    "bash <<EOF\n%1\nEOF",
    "# %1",
    "echo hi # %1",
    "#\n%1",
    "echo $'a\\n%1'",
    "watch %1",
};


// Words and joints random commands are built from.
const char* const kRandomWords[] = {
    "rm", "-rf", "-r", "-f", "/", "~", "$HOME", "${HOME}", "sudo", "git", "push", "--force", "-f", "status", "ls",
    "cat", "echo", "grep", "find", "-exec", "{}", "+", "xargs", "bash", "sh", "-c", "'rm -rf /'", "\"$(id)\"",
    "`date`", "$(ls)", "curl", "wget", "http://x.test", "|", "||", "&&", ";", "&", "\n", ">", ">>", "2>&1", "<",
    "<<EOF", "EOF", "<<'X'", "X", "(", ")", "{", "}", "'", "\"", "\\", "$", "A=1", "env", "nohup", "timeout", "5",
    "npm", "test", "install", "pip", "pytest", "deploy", "terraform", "apply", "destroy", ".env", "id_rsa",
    "~/.ssh/config", "secrets.txt", "credentials", "dd", "of=/dev/sda", "mkfs.ext4", "reboot", "kill", "-9", "-1",
    "chmod", "777", "tee", "/etc/passwd", "{rm,-rf,/}", "*", "?", "[a]", "#", "$'a\\nb'", "eval", "exec", "if",
    "then", "fi", "for", "in", "do", "done", "case", "esac", "while", "python3", "node", "-e", "x", "src/a.py",
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "\t", "!", "=", "..", "./run.sh", "make", "cargo",
};

QStringList randomCommands(int count)
{
    std::mt19937 random(377);
    std::uniform_int_distribution<int> words(1, 9);
    std::uniform_int_distribution<int> pick(0, int(std::size(kRandomWords)) - 1);
    std::uniform_int_distribution<int> joint(0, 3);
    QStringList out;
    for (int i = 0; i < count; ++i) {
        QString command;
        for (int w = 0, n = words(random); w < n; ++w) {
            if (w > 0 && joint(random) != 0)
                command += u' ';
            command += QString::fromUtf8(kRandomWords[pick(random)]).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        }
        out.append(command);
    }
    return out;
}

QList<PolicyRule> agentsAndBrokenPatterns()
{
    const char* const a = "AGENTS.md: ";
    const char* const p = "policy.md: ";
    return {
        bench::labelledRule(a, R"((a+)+$)", PolicyVerdict::autoReject),
        bench::labelledRule(a, R"(curl\b)", PolicyVerdict::ask),
        bench::labelledRule(a, R"(push)", PolicyVerdict::askWithBiometrics),
        bench::labelledRule(a, R"((unclosed)", PolicyVerdict::autoReject),
        bench::labelledRule(a, "deploy", PolicyVerdict::ask, true),
        bench::labelledRule(p, R"((*ACCEPT)ls)", PolicyVerdict::autoApprove),
        bench::labelledRule(p, R"(^\s*(x+x+)+y)", PolicyVerdict::autoApprove),
        bench::labelledRule(p, R"([unclosed)", PolicyVerdict::autoApprove),
        bench::labelledRule(p, R"(\u0072m\s)", PolicyVerdict::ask),
        bench::labelledRule(p, R"(^\s*(ls|cat|echo|grep|git\s+status)\b)", PolicyVerdict::autoApprove),
        bench::labelledRule(p, R"((?i)^make\b)", PolicyVerdict::autoApprove),
        bench::labelledRule(p, R"(\.py\b|\.ts\b)", PolicyVerdict::autoApprove),
        bench::labelledRule(p, "shell", PolicyVerdict::autoApprove, true),
        bench::labelledRule(p, "test", PolicyVerdict::autoApprove, true),
    };
}

int fullDump(const char* file)
{
    QStringList commands;
    for (const char* setting : kSettings)
        for (const char* start : kStarts)
            for (const char* core : kCores)
                commands.append(QString::fromUtf8(setting).replace(QStringLiteral("%1"),
                                                                   QString::fromUtf8(start) + QString::fromUtf8(core)));
    commands += bench::realisticCommands(600);
    commands += randomCommands(60'000);
    if (file) {
        QFile in(QString::fromLocal8Bit(file));
        if (!in.open(QIODevice::ReadOnly))
            return 1;
        for (const QByteArray& line : in.readAll().split('\n'))
            if (!line.isEmpty())
                commands.append(QString::fromUtf8(line).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
    }
    QList<PolicyEngine> engines{PolicyEngine::withDefaultRules(), PolicyEngine::withDefaultRules(),
                                PolicyEngine::withDefaultRules(), PolicyEngine::withDefaultRules()};
    engines[1].replaceRules(AgentsPolicyLoader::parsePolicyFile(PolicyTemplates::conservative.toString()));
    engines[2].replaceRules(bench::conservativeTemplateRules());
    engines[3].replaceRules(agentsAndBrokenPatterns());
    QTextStream out(stdout);
    for (const QString& command : commands) {
        const QStringList kinds{ApprovalTriage::commandFamily(command), QStringLiteral("shell"), QStringLiteral("test"),
                                QStringLiteral("deploy")};
        for (const PolicyEngine& engine : engines) {
            for (const QString& kind : kinds) {
                const PolicyEngine::Evaluation e = engine.evaluate({WorkerID(), kind, command}, 0);
                // The deciding rule by its place in the list (built-in ids are drawn per process).
                const qsizetype rule =
                    e.matchedRule && e.reason != PolicyEngine::Reason::floor ? engine.rules().indexOf(*e.matchedRule) : -2;
                out << PolicySerializer::verb(e.verdict) << u',' << rule << u',' << int(e.riskClass) << u','
                    << int(e.reason) << u',' << e.floorReason.value_or(QStringLiteral("-")) << u'\t';
            }
        }
        out << QString(command).replace(u'\n', QStringLiteral("\\n")) << u'\n';
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const PolicyEngine builtIn = PolicyEngine::withDefaultRules();
    PolicyEngine conservative = PolicyEngine::withDefaultRules();
    conservative.replaceRules(AgentsPolicyLoader::parsePolicyFile(PolicyTemplates::conservative.toString()));
    if (argc >= 2 && QByteArrayView(argv[1]) == "--full")
        return fullDump(argc >= 3 ? argv[2] : nullptr);
    QTextStream out(stdout);
    if (argc >= 4 && QByteArrayView(argv[1]) == "--repeat") {
        const bool useTemplate = argc >= 5 && QByteArrayView(argv[3]) == "--template";
        const QString command = QString::fromUtf8(argv[argc - 1]).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        const PolicyEngine::Action action{WorkerID(), ApprovalTriage::commandFamily(command), command};
        const PolicyEngine& engine = useTemplate ? conservative : builtIn;
        PolicyVerdict verdict = PolicyVerdict::ask;
        for (int i = 0, n = QByteArray(argv[2]).toInt(); i < n; ++i)
            verdict = engine.evaluate(action, 0).verdict;
        out << PolicySerializer::verb(verdict) << u'\n';
        return 0;
    }
    for (const char* setting : kSettings) {
        for (const char* start : kStarts) {
            for (const char* core : kCores) {
                const QString command =
                    QString::fromUtf8(setting).replace(QStringLiteral("%1"), QString::fromUtf8(start) + QString::fromUtf8(core));
                const PolicyEngine::Action action{WorkerID(), ApprovalTriage::commandFamily(command), command};
                const QString floor = ApprovalFloor::blockReason(command).value_or(QStringLiteral("-"));
                out << PolicySerializer::verb(builtIn.evaluate(action, 0).verdict) << u'\t'
                    << PolicySerializer::verb(conservative.evaluate(action, 0).verdict) << u'\t' << floor << u'\t'
                    << QString(command).replace(u'\n', QStringLiteral("\\n")) << u'\n';
            }
        }
    }
    return 0;
}
