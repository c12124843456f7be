/*
 * Fixes the exact behaviour of the MCPWire helpers: id keys, definition hashes, risk floors, image
 * lookup, reply texts and the strict reading of client lines. Expected values are mostly literal
 * texts or tables of cases. The definition hashes are also computed by a Python child process, so
 * two separate implementations have to agree; that test needs a python3 that can be started by
 * name.
 */
#include "bridge/MCPWire.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <limits>

using namespace quillmar::bridge;
using namespace quillmar::bridge::MCPWire;

namespace {

// The pins as Python computes them from the same definitions (one per line), independently of
// the coding layer.
QStringList pythonPinHashes(const QList<QByteArray>& definitions)
{
    // Keeps just the five pinned members that are present, sorts the keys at every depth, drops
    // optional spaces and writes each slash as "\/" before hashing the UTF-8 bytes. For
    // {"title":"x","name":"a/b"} the hashed text is {"name":"a\/b"}.
    static const QString script = QStringLiteral(R"(
import hashlib, json, sys
for line in sys.stdin.read().splitlines():
    d = json.loads(line)
    pinned = {k: d[k] for k in ("name", "description", "inputSchema", "outputSchema", "annotations") if k in d}
    text = json.dumps(pinned, sort_keys=True, separators=(",", ":"), ensure_ascii=False).replace("/", "\\/")
    print(hashlib.sha256(text.encode("utf-8")).hexdigest())
)");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    // One definition per line, so a definition must not hold a raw line feed. The hashes come back
    // in the same order, which lets the caller index them.
    for (const QByteArray& definition : definitions)
        python.write(definition + '\n');
    // The script reads its input to the end; without this close it would keep waiting and the 30
    // seconds below would run out.
    python.closeWriteChannel();
    // Non-fatal checks, because a fatal gtest assertion needs a function returning void. The
    // caller checks the number of hashes instead.
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    // The output ends in a line feed; skipping empty parts keeps that from adding an empty last
    // entry.
    return QString::fromLatin1(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

QJsonObject object(const QByteArray& json)
{
    // Text that does not parse gives an empty object rather than an error, so a typo in a test's
    // JSON behaves like "{}".
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(MCPWire, IdKeysKeepStringsAndNumbersApart)
{
    // The prefix carries the type: without it the string "12" and the number 12 would share a key.
    EXPECT_EQ(idKey(QJsonValue(QStringLiteral("abc"))), QStringLiteral("s:abc"));
    EXPECT_EQ(idKey(QJsonValue(12)), QStringLiteral("n:12"));
    // A whole number has one key however it was written: 12 and 12.0 both give "n:12".
    EXPECT_EQ(idKey(QJsonValue(12.0)), QStringLiteral("n:12"));
    EXPECT_EQ(idKey(QJsonValue(-3)), QStringLiteral("n:-3"));
    EXPECT_EQ(idKey(QJsonValue(2.5)), QStringLiteral("n:2.5"));
    EXPECT_EQ(idKey(QJsonValue(QStringLiteral("12"))), QStringLiteral("s:12"));
    // A boolean is keyed as a number, so true and 1 count as the same id.
    EXPECT_EQ(idKey(QJsonValue(true)), QStringLiteral("n:1"));
    EXPECT_EQ(idKey(QJsonValue(true)), idKey(QJsonValue(1)));
    // Null, an object and an array yield no key at all, which callers have to tell apart from a
    // key.
    EXPECT_FALSE(idKey(QJsonValue(QJsonValue::Null)));
    EXPECT_FALSE(idKey(QJsonValue(QJsonObject{{QStringLiteral("a"), 1}})));
    EXPECT_FALSE(idKey(QJsonValue(QJsonArray{1})));
}

TEST(MCPWire, PinHashesMatchPythonAndDependOnlyOnThePinnedMembers)
{
    const QByteArray definition =
        R"({"name":"read_file","description":"Reads a/b files","inputSchema":{"type":"object","properties":{"path":{"type":"string","pattern":"^/"}}},"annotations":{"readOnlyHint":true},"title":"Read"})";
    // One letter differs, inside the pinned description, so the hash has to change.
    const QByteArray described = QByteArray(definition).replace("Reads a/b", "Reads a/c");
    const QStringList expected = pythonPinHashes({definition, described, "{}"});
    // Fatal, since the indexing below would run past the end of a shorter list if Python failed.
    ASSERT_EQ(expected.size(), 3);
    const QString hash = pinHash(object(definition));
    // SHA-256 gives 32 bytes, written as two hex digits each.
    EXPECT_EQ(hash.size(), 64);
    EXPECT_EQ(hash, expected[0]);

    // The same pinned members in another order, the nested ones included, with a different title
    // and an added _meta. Neither of those is pinned, so the hash must stay.
    const QByteArray reordered =
        R"({"title":"Another title","annotations":{"readOnlyHint":true},"inputSchema":{"properties":{"path":{"pattern":"^/","type":"string"}},"type":"object"},"description":"Reads a/b files","name":"read_file","_meta":{"x":1}})";
    EXPECT_EQ(pinHash(object(reordered)), hash);

    EXPECT_NE(pinHash(object(described)), hash);
    EXPECT_EQ(pinHash(object(described)), expected[1]);

    // Nothing pinned: the hash of "{}", not of the empty text.
    EXPECT_EQ(pinHash(object(R"({"title":"only"})")), expected[2]);
    EXPECT_EQ(pinHash(QJsonObject()), QStringLiteral("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
}

TEST(MCPWire, RiskFloorFromTheTwoHints)
{
    struct Case {
        // None means the tool has no annotations at all, which is a different case from an empty
        // object: the first floors at caution, the second at critical.
        std::optional<QByteArray> annotations;
        BridgeRisk floor;
    };
    // With annotations present, the floor is safe when readOnlyHint is true and destructiveHint is
    // false, caution when just one of these holds and critical when neither does. A missing hint
    // counts against the tool, so {"readOnlyHint":true} alone is caution. The numbers 1 and 0 pass
    // as true and false, but 2 and the string "true" do not.
    const Case cases[] = {
        {std::nullopt, BridgeRisk::caution},
        {"{}", BridgeRisk::critical},
        {R"({"title":"x"})", BridgeRisk::critical},
        {R"({"readOnlyHint":true})", BridgeRisk::caution},
        {R"({"readOnlyHint":true,"destructiveHint":false})", BridgeRisk::safe},
        {R"({"readOnlyHint":1,"destructiveHint":0})", BridgeRisk::safe},
        {R"({"readOnlyHint":true,"destructiveHint":true})", BridgeRisk::caution},
        {R"({"destructiveHint":false})", BridgeRisk::caution},
        {R"({"readOnlyHint":false,"destructiveHint":true})", BridgeRisk::critical},
        {R"({"readOnlyHint":"true","destructiveHint":false})", BridgeRisk::caution},
        {R"({"readOnlyHint":2,"destructiveHint":false})", BridgeRisk::caution},
    };
    for (const Case& c : cases) {
        const auto annotations = c.annotations ? std::optional(object(*c.annotations)) : std::nullopt;
        EXPECT_EQ(riskFloor(annotations), c.floor) << (c.annotations ? c.annotations->constData() : "none");
    }
}

TEST(MCPWire, FirstImageBlockOfAResult)
{
    // The text block is passed over and the first image wins; the second one is not reached.
    EXPECT_EQ(firstImageBlock(object(
                  R"({"content":[{"type":"text","text":"hi"},{"type":"image","data":"AAA/","mimeType":"image/jpeg"},{"type":"image","data":"BBB"}]})")),
              (ImageBlock{QStringLiteral("AAA/"), QStringLiteral("image/jpeg")}));
    // An image whose data is not a string is skipped without ending the search, and a missing
    // mimeType becomes image/png.
    EXPECT_EQ(firstImageBlock(object(R"({"content":[{"type":"image","data":7},{"type":"image","data":"BBB"}]})")),
              (ImageBlock{QStringLiteral("BBB"), QStringLiteral("image/png")}));
    // None of these yields an image: one entry that is not an object spoils the whole list even
    // with a good image after it, content must be an array, the type is compared with its case,
    // and content nested under another member is not searched.
    for (const QByteArray& result : {QByteArray(R"({"content":["x",{"type":"image","data":"AAA"}]})"),
                                    QByteArray(R"({"content":{"type":"image","data":"AAA"}})"),
                                    QByteArray(R"({"content":[{"type":"Image","data":"AAA"}]})"),
                                    QByteArray(R"({"structuredContent":{"content":[{"type":"image","data":"A"}]}})")}) {
        EXPECT_FALSE(firstImageBlock(object(result))) << result.constData();
    }
}

TEST(MCPWire, DenialsAndHeartbeatsKeepTheirIdsAndFallBackWhole)
{
    // Compared as whole text, so the order of the members counts too. The id "7" stays a string,
    // the number 7 below stays a number, and the slash is left unescaped here, unlike in the text
    // that is hashed for a pin.
    EXPECT_EQ(denyResult(QJsonValue(QStringLiteral("7")), QStringLiteral("no a/b")),
              R"({"id":"7","jsonrpc":"2.0","result":{"content":[{"text":"no a/b","type":"text"}],"isError":true}})");
    EXPECT_EQ(denyResult(QJsonValue(7), QStringLiteral("no")),
              R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"no","type":"text"}],"isError":true}})");
    EXPECT_EQ(progressNotification(QJsonValue(5), 3, QStringLiteral("Waiting")),
              R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"Waiting","progress":3,"progressToken":5}})");
    EXPECT_EQ(progressNotification(QJsonValue(QStringLiteral("t")), 1, QStringLiteral("w")),
              R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"w","progress":1,"progressToken":"t"}})");

    // The texts for a message that cannot be written: whole objects a client can still read.
    EXPECT_EQ(kDenyResultFallback, R"({"jsonrpc":"2.0","result":{"isError":true}})");
    EXPECT_EQ(kDenyResultFallback.size(), 43);
    EXPECT_EQ(kProgressFallback, R"({"jsonrpc":"2.0","method":"notifications/progress"})");
    EXPECT_EQ(kProgressFallback.size(), 51);
}

TEST(MCPWire, ClientLinesAreReadStrictly)
{
    using Kind = ClientLine::Kind;
    struct Case {
        const char* name;
        QByteArray line;
        Kind kind;
    };
    const Case cases[] = {
        {"a message", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"a","arguments":{"x":[1,2.5,-3e2]}}})", Kind::message},
        {"a batch", R"([{"method":"tools/call"}])", Kind::notMessage},
        {"a number", "42", Kind::notMessage},
        {"2^53 exactly", R"({"id":9007199254740992})", Kind::message},
        {"a surrogate pair", R"({"t":"\ud83d\ude00"})", Kind::message},
        {"the same key in two objects", R"({"a":{"name":1},"b":{"name":2}})", Kind::message},
        {"a duplicate key", R"({"name":"a","name":"b"})", Kind::malformed},
        {"a duplicate key written with an escape", R"({"name":"a","n\u0061me":"b"})", Kind::malformed},
        {"a nested duplicate key", R"({"params":{"arguments":[{"p":1,"p":2}]}})", Kind::malformed},
        {"NaN", R"({"id":NaN})", Kind::malformed},
        {"1e999", R"({"id":1e999})", Kind::malformed},
        {"a lone high surrogate", R"({"t":"\ud800"})", Kind::malformed},
        {"a lone low surrogate", R"({"t":"a\udc00"})", Kind::malformed},
        {"2^53 + 1", R"({"id":9007199254740993})", Kind::malformed},
        {"-(2^53 + 1)", R"({"id":-9007199254740993})", Kind::malformed},
        {"a long integer", R"({"id":12345678901234567891})", Kind::malformed},
        {"a large fraction", R"({"x":1.5e300})", Kind::malformed},
        {"invalid UTF-8", "{\"t\":\"\xff\"}", Kind::malformed},
        {"a trailing comma", R"({"a":1,})", Kind::malformed},
        {"text after the value", R"({"a":1} x)", Kind::malformed},
        {"empty", "", Kind::malformed},
        {"a carriage return before the line feed", "{\"id\":1,\"method\":\"ping\"}\r", Kind::message},
        {"a carriage return between members", "{\"id\":1,\r\"method\":\"ping\"}", Kind::malformed},
        {"a carriage return first", "\r{\"id\":1,\"method\":\"ping\"}", Kind::malformed},
        {"two at the end", "{\"id\":1,\"method\":\"ping\"}\r\r", Kind::malformed},
        {"a carriage return in a batch", "[{\"method\":\"ping\"},\r{\"method\":\"ping\"}]", Kind::malformed},
    };
    for (const Case& c : cases) {
        const ClientLine read = readClientLine(c.line);
        EXPECT_EQ(read.kind, c.kind) << c.name;
        // The value is checked for messages alone; the other kinds promise nothing about it here.
        if (c.kind == Kind::message) {
            EXPECT_TRUE(read.value.isObject()) << c.name;
        }
    }
}
