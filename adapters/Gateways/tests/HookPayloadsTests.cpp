/*
 * Pins how a hook's JSON payload becomes the risk level, title, detail text and policy input of an
 * approval, and how the last assistant text is read from a transcript. The payload tests build
 * small objects and compare exact results, so a change of wording or length limit shows up here.
 * The transcript tests write real files into a temporary folder, because their subject is how much
 * of a file's end is read and what happens when the path is no ordinary transcript.
 */
#include "adapters/Gateways/HookPayloads.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace quillmar;
using namespace quillmar::gateways::HookPayload;

namespace {

// Text that does not parse gives an empty object, so a typo in a literal behaves like "{}" and
// does not fail by itself.
QJsonObject payload(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject bashPayload(const QString& command)
{
    return QJsonObject{{QStringLiteral("tool_name"), QStringLiteral("Bash")},
                       {QStringLiteral("tool_input"), QJsonObject{{QStringLiteral("command"), command}}}};
}

// Builds one transcript line. The tool_use block is added after the texts even when there are
// none, so assistantLine({}) is an assistant message without any text. Compact output escapes a
// newline inside a text, which keeps the message on a single line of the file.
QByteArray assistantLine(const QStringList& texts)
{
    QJsonArray content;
    for (const QString& text : texts)
        content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}});
    content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_use")}, {QStringLiteral("name"), QStringLiteral("Bash")}});
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("assistant")},
                                     {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                             {QStringLiteral("content"), content}}}})
        .toJson(QJsonDocument::Compact);
}

// Holds no newline of its own; the tests append it, and the offset computed for fifty.jsonl counts
// it separately.
const QByteArray kUserLine = R"({"type":"user","message":{"role":"user","content":"go on"}})";

} // namespace

TEST(HookPayloads, RiskOfCommandsAndTools)
{
    struct Case {
        QString command;
        RiskLevel risk;
    };
    // Rows come in near pairs that fix what may not matter: letter case, doubled spaces, a tab or
    // newline as separator, and a pipe into a shell with or without spaces around it. An empty
    // command rates caution, not safe.
    const Case cases[] = {
        {QStringLiteral("ls -la"), RiskLevel::safe},
        {QStringLiteral("LS -LA"), RiskLevel::safe},
        {QStringLiteral("cat x | sh"), RiskLevel::critical},
        {QStringLiteral("cat x|bash"), RiskLevel::critical},
        {QStringLiteral("git status -s"), RiskLevel::safe},
        {QStringLiteral("git  log"), RiskLevel::safe},
        {QStringLiteral("git push"), RiskLevel::caution},
        {QStringLiteral("git push -f origin"), RiskLevel::critical},
        {QStringLiteral("sudo ls"), RiskLevel::critical},
        {QStringLiteral("rm -r dir"), RiskLevel::critical},
        {QStringLiteral("make clean && rm -r"), RiskLevel::caution},
        {QStringLiteral("echo done && rm -r"), RiskLevel::safe},
        {QStringLiteral("ls; rm file"), RiskLevel::caution},
        {QStringLiteral("ls && touch x"), RiskLevel::safe},
        {QStringLiteral("\tcat\nfile"), RiskLevel::safe},
        {QString(), RiskLevel::caution},
        {QStringLiteral("npm install"), RiskLevel::caution},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hookRiskLevel(bashPayload(c.command)), c.risk) << c.command.toStdString();

    // A tool without a command is judged on its input's preview.
    EXPECT_EQ(hookRiskLevel(payload(R"({"tool_name":"Edit","tool_input":{"file_path":"/w/a.txt","old_string":"a","new_string":"b"}})")),
              RiskLevel::caution);
    // The file path alone is harmless; the critical rating comes from the text in new_string, so
    // the other input fields count too.
    EXPECT_EQ(hookRiskLevel(payload(R"({"tool_name":"Edit","tool_input":{"file_path":"/w/run.sh","new_string":"rm -rf /"}})")),
              RiskLevel::critical);
    // With no input at all there is nothing to judge, and the result is caution as for an empty
    // command.
    EXPECT_EQ(hookRiskLevel(payload(R"({"tool_name":"Read"})")), RiskLevel::caution);
}

TEST(HookPayloads, TitleDetailAndPolicyInput)
{
    EXPECT_EQ(hookDetailText(payload("{}")), kNoDetailText);
    EXPECT_EQ(hookTitle(payload("{}")), QStringLiteral("tool"));
    EXPECT_EQ(hookPolicyInput(payload("{}")), QString());
    EXPECT_EQ(hookDetailText(payload(R"({"cwd":"/w/app"})")), QStringLiteral("in /w/app"));
    // An empty tool name is still a string and is kept as the title; a missing name or a number
    // falls back to "tool".
    EXPECT_EQ(hookTitle(payload(R"({"tool_name":""})")), QString());
    EXPECT_EQ(hookTitle(payload(R"({"tool_name":7})")), QStringLiteral("tool"));

    const QJsonObject described = payload(
        R"({"tool_name":"Bash","cwd":"/w","tool_input":{"command":"make test","description":"Run the tests"}})");
    // The three texts part ways here: the description wins as title, the detail joins the command
    // and the folder, and the policy gets the bare command, so neither description nor folder can
    // sway a rule.
    EXPECT_EQ(hookTitle(described), QStringLiteral("Run the tests"));
    EXPECT_EQ(hookDetailText(described), QStringLiteral("make test \u2014 in /w"));
    EXPECT_EQ(hookPolicyInput(described), QStringLiteral("make test"));

    // 5 + 295 gives 300 characters: the title keeps 80, the detail 200, and the policy input all
    // 300, so a rule can still match text that the card cuts off.
    const QString longCommand = QStringLiteral("echo ") + QString(295, u'x');
    const QJsonObject longCall = bashPayload(longCommand);
    EXPECT_EQ(hookTitle(longCall), longCommand.left(80));
    EXPECT_EQ(hookDetailText(longCall), longCommand.left(200));
    EXPECT_EQ(hookPolicyInput(longCall), longCommand);

    // Without a command or description the title is the tool's name and the detail is the input as
    // compact JSON, in which each slash is written with a backslash before it. The policy input is
    // this same text.
    const QJsonObject edit = payload(R"({"tool_name":"Edit","tool_input":{"file_path":"/w/a/b.txt","new_string":"x"}})");
    EXPECT_EQ(hookTitle(edit), QStringLiteral("Edit"));
    EXPECT_EQ(hookDetailText(edit), QStringLiteral(R"({"file_path":"\/w\/a\/b.txt","new_string":"x"})"));
    EXPECT_EQ(hookPolicyInput(edit), hookDetailText(edit));

    // A card cannot be forged with line breaks or reordered with overrides; the policy reads
    // the bytes.
    const QJsonObject forged = bashPayload(QStringLiteral("ls\n\u202erm -rf ~"));
    // The newline and the U+202E override become one U+FFFD each, so the text keeps its length and
    // shows that something stood there.
    EXPECT_EQ(hookTitle(forged), QStringLiteral("ls\ufffd\ufffdrm -rf ~"));
    EXPECT_EQ(hookDetailText(forged), QStringLiteral("ls\ufffd\ufffdrm -rf ~"));
    EXPECT_EQ(hookPolicyInput(forged), QStringLiteral("ls\n\u202erm -rf ~"));
}

TEST(HookPayloads, ProjectNamesAndToolIDs)
{
    EXPECT_EQ(hookProjectName(QStringLiteral("/home/u/app/")), QStringLiteral("app"));
    EXPECT_EQ(hookProjectName(QStringLiteral("/home/u/my app")), QStringLiteral("my app"));
    // Outer spaces and repeated trailing slashes are dropped before the last path part is taken; a
    // root or an empty path leaves no part and gives the fallback name.
    EXPECT_EQ(hookProjectName(QStringLiteral(" /srv// ")), QStringLiteral("srv"));
    EXPECT_EQ(hookProjectName(QStringLiteral("/")), QStringLiteral("Claude"));
    EXPECT_EQ(hookProjectName(QString()), QStringLiteral("Claude"));

    EXPECT_EQ(hookToolID(payload(R"({"_quillmarTool":"Codex"})")), QStringLiteral("codex"));
    // The _quillmarTool field wins over "tool", and its value is lowercased. A value that is no
    // string counts as absent, so the next case falls through to "tool".
    EXPECT_EQ(hookToolID(payload(R"({"_quillmarTool":"cursor","tool":"codex"})")), QStringLiteral("cursor"));
    EXPECT_EQ(hookToolID(payload(R"({"_quillmarTool":7,"tool":"codex"})")), QStringLiteral("codex"));
    // This value of "tool" is not taken over, unlike "codex" above; the result is the default.
    EXPECT_EQ(hookToolID(payload(R"({"tool":"gemini"})")), QStringLiteral("claude"));
    EXPECT_EQ(hookToolID(payload("{}")), QStringLiteral("claude"));
}

TEST(HookPayloads, TranscriptTails)
{
    QTemporaryDir folder;
    // The file closes when the lambda returns, so its bytes are on disk before the reader opens
    // the returned path.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };

    // The newest assistant line holds just a tool call and is passed over. The one before it has
    // two text blocks with stray blanks and a newline, which come out as one trimmed sentence;
    // "First part." is older and must not appear.
    const QString twoParts = write(QStringLiteral("two.jsonl"),
                                   assistantLine({QStringLiteral("First part.")}) + "\n" + kUserLine + "\n"
                                       + assistantLine({QStringLiteral("  Done with"), QStringLiteral("the tests.\n")}) + "\n"
                                       + assistantLine({}) + "\n" + kUserLine + "\n\n");
    EXPECT_EQ(lastAssistantText(twoParts, 200), QStringLiteral("Done with the tests."));
    EXPECT_EQ(lastAssistantText(twoParts, 4), QStringLiteral("Done"));

    const QString crlf = write(QStringLiteral("crlf.jsonl"), assistantLine({QStringLiteral("Windows lines")}) + "\r\n" + kUserLine + "\r\n");
    EXPECT_EQ(lastAssistantText(crlf, 200), QStringLiteral("Windows lines"));

    // 51 lines after the last assistant text: beyond the 50 read.
    QByteArray buried = assistantLine({QStringLiteral("too old")}) + "\n";
    // One assistant line and 50 user lines put the text 51st from the end.
    for (int i = 0; i < 50; ++i)
        buried += kUserLine + "\n";
    EXPECT_FALSE(lastAssistantText(write(QStringLiteral("buried.jsonl"), buried), 200));
    // The offset drops the old assistant line and one user line. 49 user lines remain, so the new
    // assistant line in front is the 50th from the end and is still found.
    EXPECT_EQ(lastAssistantText(write(QStringLiteral("fifty.jsonl"), buried.mid(buried.indexOf('\n') + 1 + kUserLine.size() + 1)
                                                                            .prepend(assistantLine({QStringLiteral("just in")}) + "\n")),
                                200),
              QStringLiteral("just in"));

    // Over 64 KiB: only the tail is read, and its first line, cut mid-character, is skipped.
    const QString long1200 = QString(1300, u'\u00e9');
    // The 71,680 blanks exceed 65,536 bytes, so the first assistant line lies outside the tail
    // while the last one fits whole.
    QByteArray large = assistantLine({QStringLiteral("beyond the tail")}) + "\n" + QByteArray(70 * 1024, ' ') + "\n";
    large += assistantLine({long1200}) + "\n";
    const QString largePath = write(QStringLiteral("large.jsonl"), large);
    // The 1300 characters take 2600 bytes in UTF-8; the limit of 1200 counts characters, so no
    // letter is split.
    EXPECT_EQ(lastAssistantText(largePath, 1200), long1200.left(1200));
    // The last line alone is longer than 64 KiB: read from its cut (mid-character) start, it
    // is no JSON, and the older lines are not read at all.
    const QByteArray cut = assistantLine({QStringLiteral("older")}) + "\n" + assistantLine({QString(33000, u'\u00e9')}) + "\n";
    // 33,000 two-byte characters make 66,000 bytes, already more than the tail.
    EXPECT_FALSE(lastAssistantText(write(QStringLiteral("cut.jsonl"), cut), 200));

    EXPECT_FALSE(lastAssistantText(write(QStringLiteral("empty.jsonl"), {}), 200));
    // The second line is valid JSON from an assistant, but its content is a string and not a list
    // of blocks, which yields no text.
    EXPECT_FALSE(lastAssistantText(write(QStringLiteral("notes.txt"), "not json\n{\"type\":\"assistant\",\"message\":{\"content\":\"text\"}}\n"), 200));
    EXPECT_FALSE(lastAssistantText(folder.path(), 200));
    EXPECT_FALSE(lastAssistantText(folder.filePath(QStringLiteral("missing.jsonl")), 200));
    EXPECT_FALSE(lastAssistantText(QString(), 200));

    // A FIFO nobody writes to: none, at once.
    const QString fifo = folder.filePath(QStringLiteral("fifo.jsonl"));
    // Asserted, because without the FIFO the next check would pass merely for a missing file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer elapsed;
    elapsed.start();
    // A plain blocking open for reading would wait here until some writer came, and the test would
    // hang.
    EXPECT_FALSE(lastAssistantText(fifo, 200));
    EXPECT_LT(elapsed.elapsed(), 2000);
}
