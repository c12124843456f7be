// The sources manifest: its three layouts read as records, the merge of an incoming manifest
// into the one held, and the identities that decide what is already held.

#include "QuillmarCore/Knowledge/KnowledgeFold.h"
#include "QuillmarCore/Knowledge/KnowledgeManifest.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

// A QJsonDocument holds an array or an object, so malformed text comes back as an empty object.
// The scalar checks below therefore build their QJsonValue directly.
QJsonValue parsed(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// For merges that must succeed. A refused one records a failure and yields an empty result, so the
// test goes on without reading an empty optional.
KnowledgeFold::Merged merge(const std::optional<QByteArray>& existing, const QByteArray& incoming)
{
    const std::optional<KnowledgeFold::Merged> merged = KnowledgeFold::mergeManifests(existing, incoming);
    EXPECT_TRUE(merged.has_value());
    return merged.value_or(KnowledgeFold::Merged{});
}

// Keeps the order of the records, which the tests compare. A record without a digest gives an
// empty string.
QStringList digestsOf(const QJsonArray& records)
{
    QStringList out;
    for (const QJsonValue& record : records)
        out.append(record.toObject().value(u"sha256").toString());
    return out;
}

TEST(KnowledgeManifestMerge, theRecordHeldWinsAndTheIncomingLayoutIsWritten)
{
    const QByteArray existing = R"({"sources": [{"sha256": "aa", "file": "a.pdf"}, {"sha256": "bb"}], "tool": "old"})";
    // A bare list of records already held: nothing added, written as a bare list of the held ones.
    const KnowledgeFold::Merged same = merge(existing, R"([{"sha256": "bb", "file": "new.pdf"}, {"sha256": "aa"}])");
    EXPECT_EQ(same.added, 0);
    const QJsonDocument bare = QJsonDocument::fromJson(same.bytes);
    ASSERT_TRUE(bare.isArray());
    // The held order stays, although the incoming list names bb first.
    EXPECT_EQ(digestsOf(bare.array()), (QStringList{u"aa"_s, u"bb"_s}));
    // The incoming aa has no file member, so this name can only come from the held record.
    EXPECT_EQ(bare.array().at(0).toObject().value(u"file").toString(), u"a.pdf"_s);

    // A wrapped incoming list keeps its own members, not the held file's; a repeated incoming
    // record is appended once.
    const KnowledgeFold::Merged wrapped =
        merge(existing, R"({"sources": [{"sha256": "cc"}, {"sha256": "cc"}, {"sha256": "aa"}], "engine": "x"})");
    // The list has three records but only one addition: aa is already held and the second cc
    // repeats the first.
    EXPECT_EQ(wrapped.added, 1);
    const QJsonObject object = QJsonDocument::fromJson(wrapped.bytes).object();
    EXPECT_EQ(object.value(u"engine").toString(), u"x"_s);
    EXPECT_FALSE(object.contains(u"tool"));
    EXPECT_EQ(digestsOf(object.value(u"sources").toArray()), (QStringList{u"aa"_s, u"bb"_s, u"cc"_s}));
}

TEST(KnowledgeManifestMerge, aKeyedSourceWithNewContentReplacesTheOldRecord)
{
    // In this layout the file name is the key. The new digest makes report.pdf count as added, yet
    // it takes over the old entry. The key notes.txt stays although the incoming manifest does not
    // mention it, so the object still has two members.
    const KnowledgeFold::Merged merged = merge(R"({"report.pdf": {"sha256": "old"}, "notes.txt": {"sha256": "nn"}})",
                                               R"({"report.pdf": {"sha256": "new", "pages": 3}})");
    EXPECT_EQ(merged.added, 1);
    const QJsonObject object = QJsonDocument::fromJson(merged.bytes).object();
    EXPECT_EQ(object.size(), 2);
    EXPECT_EQ(object.value(u"report.pdf").toObject().value(u"sha256").toString(), u"new"_s);
    // Pretty-printed with the keys in order.
    EXPECT_LT(merged.bytes.indexOf("notes.txt"), merged.bytes.indexOf("report.pdf"));
    EXPECT_TRUE(merged.bytes.contains('\n'));
}

TEST(KnowledgeManifestMerge, aRecordWithoutDigestIsKnownByItsSortedText)
{
    const QByteArray first = R"([{"file": "a.pdf", "pages": 2}])";
    const KnowledgeFold::Merged once = merge(std::nullopt, first);
    EXPECT_EQ(once.added, 1);
    // Feeding the written bytes back as the held manifest also shows that the merge can read its
    // own output. Only the order of the members differs, so nothing is added.
    const KnowledgeFold::Merged again = merge(once.bytes, R"([{"pages": 2, "file": "a.pdf"}])");
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(KnowledgeFold::entryIdentity(parsed(R"({"b": 1, "a": [2]})"), std::nullopt),
              KnowledgeFold::entryIdentity(parsed(R"({"a": [2], "b": 1})"), std::nullopt));
    // A digest wins over the key and is returned as written, without folding its letter case.
    EXPECT_EQ(KnowledgeFold::entryIdentity(parsed(R"({"sha256": "AbC"})"), u"k"_s), u"AbC"_s);
    // A scalar record: its key, else an identity of its own every time.
    EXPECT_EQ(KnowledgeFold::entryIdentity(QJsonValue(7), u"k"_s), u"k"_s);
    // Two calls on the same value must differ, so a scalar without a key never matches one already
    // held.
    EXPECT_NE(KnowledgeFold::entryIdentity(QJsonValue(7), std::nullopt),
              KnowledgeFold::entryIdentity(QJsonValue(7), std::nullopt));
}

TEST(KnowledgeManifestMerge, whatTheHeldManifestIsDoesNotStopTheMergeButTheIncomingOneDoes)
{
    struct Case {
        std::optional<QByteArray> existing;
        QByteArray incoming;
        std::optional<qint64> added;
    };
    // One outer list whose single record is 199 nested arrays. It must count as one addition
    // rather than fail on its depth.
    const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
    // A held manifest that is malformed or a bare number counts as holding nothing. In the third
    // case "sources" is a string and not a list, so the object is read as keyed and both of its
    // members are records. An incoming scalar or broken text gives no merge at all.
    const Case cases[] = {
        {QByteArray("not json"), R"([{"sha256": "a"}, {"sha256": "b"}])", 2},
        {QByteArray("12"), R"([{"sha256": "a"}])", 1},
        {std::nullopt, R"({"sources": "a string", "x.pdf": {"sha256": "x"}})", 2},
        {std::nullopt, deep, 1},
        {std::nullopt, "12", std::nullopt},
        {std::nullopt, "not json", std::nullopt},
        {std::nullopt, R"("text")", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<KnowledgeFold::Merged> merged = KnowledgeFold::mergeManifests(c.existing, c.incoming);
        // Comparing optionals keeps a refused merge apart from one that succeeded and added
        // nothing.
        EXPECT_EQ(merged ? std::optional<qint64>(merged->added) : std::nullopt, c.added) << c.incoming.toStdString();
    }
}

TEST(KnowledgeManifestReader, recordsFollowTheFieldRules)
{
    QTemporaryDir folder;
    // Each call overwrites the same file and closes it before reading, since bytes still buffered
    // would be missing from what the reader sees.
    const auto records = [&](const QByteArray& bytes) {
        const QString path = folder.filePath(u"manifest.json"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        return KnowledgeManifest::records(path);
    };
    // Only report.pdf survives: "bad" has no digest and "scalar" is not an object.
    const QList<KnowledgeManifest::SourceRecord> keyed =
        records(R"({"report.pdf": {"sha256": "aa", "pages": 12, "coverage": {"pages": "12", "ocrPages": 2.9,
                    "engine": "kit", "avgConfidence": 0.5}}, "bad": {"file": "x"}, "scalar": 4})");
    ASSERT_EQ(keyed.size(), 1);
    EXPECT_EQ(keyed[0].file, u"report.pdf"_s);
    // A page count given as a number turns into text here, while the count inside coverage must be
    // a number. The string "12" there reads as absent, and 2.9 is cut to 2.
    EXPECT_EQ(keyed[0].pages, u"12"_s);
    ASSERT_TRUE(keyed[0].coverage.has_value());
    EXPECT_EQ(keyed[0].coverage->pages, std::nullopt);
    EXPECT_EQ(keyed[0].coverage->ocrPages, 2);
    EXPECT_EQ(keyed[0].coverage->engine, u"kit"_s);
    EXPECT_EQ(keyed[0].coverage->avgConfidence, 0.5);

    const QList<KnowledgeManifest::SourceRecord> listed =
        records(R"([{"sha256": "b", "pages": "", "coverage": {}, "ingestedAt": 3}, {"sha256": ""},
                    {"file": 5, "sha256": "a", "pages": "twelve", "coverage": []}])");
    // The record with an empty digest is dropped and the others keep their order. Members of the
    // wrong type do not cost a record its place: a numeric file reads as an empty name and a
    // numeric ingestedAt as absent. Empty pages text is absent too, but "twelve" is kept. An empty
    // coverage object is present with nothing set, whereas a list there counts as none.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0], (KnowledgeManifest::SourceRecord{u""_s, u"b"_s, std::nullopt, std::nullopt,
                                                          KnowledgeManifest::Coverage{}}));
    EXPECT_EQ(listed[1], (KnowledgeManifest::SourceRecord{u""_s, u"a"_s, u"twelve"_s, std::nullopt, std::nullopt}));

    // A scalar, broken text and a missing file all give an empty list and no error, so a caller
    // cannot tell them from a manifest without records.
    EXPECT_TRUE(records("12").isEmpty());
    EXPECT_TRUE(records("{").isEmpty());
    EXPECT_TRUE(KnowledgeManifest::records(folder.filePath(u"missing.json"_s)).isEmpty());
}

TEST(KnowledgeManifestReader, theIndexBuildTimeIsAStringMember)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"manifest.json"_s);
    const auto builtAt = [&](const QByteArray& bytes) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        return KnowledgeManifest::builtAt(path);
    };
    EXPECT_EQ(builtAt(R"({"builtAt": "2024-06-02T08:00:00Z"})"), u"2024-06-02T08:00:00Z"_s);
    // An empty string is still a value. Only a member of another type, or a document that is not
    // an object, gives nullopt.
    EXPECT_EQ(builtAt(R"({"builtAt": ""})"), u""_s);
    EXPECT_EQ(builtAt(R"({"builtAt": 5})"), std::nullopt);
    EXPECT_EQ(builtAt(R"(["builtAt"])"), std::nullopt);
}

} // namespace
