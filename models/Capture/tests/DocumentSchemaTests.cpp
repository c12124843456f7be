/*
 * Checks that a document schema's version follows from its id, that reading JSON fills defaults or
 * throws, and that the built-in catalog holds closed schemas with fixed content. schemaFrom
 * decodes a literal into a schema, while parsedSchema parses the schema text stored inside one and
 * reports a parse error as a test failure. That parsed root goes to checkSchemaTree, which walks
 * it recursively and adds to a counter the caller must start at zero. The last two tests pin
 * titles, required lists and member counts, so an edit to a built-in schema has to be repeated
 * there.
 */
#include "models/Capture/DocumentSchema.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonParseError>

#include <limits>

using namespace quillmar;

namespace {

// A decoding failure leaves here as a DecodingError, which the test for bad input relies on.
DocumentSchema schemaFrom(const char* json)
{
    return decodeJson<DocumentSchema>(QByteArray(json));
}

// The schema body is JSON kept as text in a string member, so it needs a parse of its own.
// GoogleTest's ASSERT macros cannot be used in a function that returns a value. After a parse
// error the root is therefore an empty object, and the callers' checks go on with that.
QJsonObject parsedSchema(const DocumentSchema& schema)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(schema.jsonSchema.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << schema.id.toStdString() << ": "
                                                     << error.errorString().toStdString() << " at " << error.offset;
    EXPECT_TRUE(document.isObject());
    return document.object();
}

// Walks every schema object below `node`: an object schema must forbid unknown members and
// require only members it declares; every reference must name a definition.
void checkSchemaTree(const QJsonValue& node, const QJsonObject& definitions, const QString& path, int& objectSchemas)
{
    // Lists such as "anyOf" hold schemas too. The definitions are handed down unchanged because
    // references are resolved from the root, not from the current node.
    if (node.isArray()) {
        const QJsonArray array = node.toArray();
        // The path shows in failure messages where the walk stands, for example
        // invoice@1/properties/total/anyOf[0].
        for (qsizetype i = 0; i < array.size(); ++i)
            checkSchemaTree(array.at(i), definitions, path + u'[' + QString::number(i) + u']', objectSchemas);
        return;
    }
    // Strings, numbers, booleans and nulls end the recursion.
    if (!node.isObject())
        return;
    const QJsonObject object = node.toObject();
    // The value must be the string "object". Inside a "properties" map, a declared member that
    // happens to be called "type" holds a schema object and is not mistaken for this.
    if (object.value(u"type") == QJsonValue(u"object"_qs)) {
        ++objectSchemas;
        // A missing key reads as undefined, which is not equal to false, so leaving the keyword
        // out fails as well.
        EXPECT_EQ(object.value(u"additionalProperties"), QJsonValue(false)) << path.toStdString();
        const QJsonObject properties = object.value(u"properties").toObject();
        // A closed object schema without properties would accept nothing but an empty object.
        EXPECT_FALSE(properties.isEmpty()) << path.toStdString();
        // Without a "required" list the array is empty and the loop does nothing, so a schema
        // whose members are all optional passes.
        for (const QJsonValue& name : object.value(u"required").toArray())
            EXPECT_TRUE(properties.contains(name.toString())) << path.toStdString() << " requires " << name.toString().toStdString();
    }
    if (object.contains(u"$ref")) {
        const QString ref = object.value(u"$ref").toString();
        // A fatal failure returns from this call alone: the members of this node are skipped, and
        // the walk goes on with its siblings.
        ASSERT_TRUE(ref.startsWith(u"#/$defs/")) << ref.toStdString();
        // The prefix "#/$defs/" is 8 characters long, so "#/$defs/LineItem" leaves "LineItem".
        EXPECT_TRUE(definitions.contains(ref.mid(8))) << ref.toStdString();
    }
    // The definitions are reached here as ordinary members of the root. References are looked up
    // but not followed, so a definition that refers to itself cannot make the walk endless.
    for (auto it = object.begin(); it != object.end(); ++it)
        checkSchemaTree(it.value(), definitions, path + u'/' + it.key(), objectSchemas);
}

} // namespace

TEST(DocumentSchemas, VersionFollowsTheID)
{
    struct Case {
        const char16_t* id;
        qint64 version;
    };
    // The part after "@" is read as a signed 64-bit whole number, and 1 is the fallback when there
    // is no "@" or no readable number. The signed rows use values other than 1, so they cannot be
    // confused with the fallback. 9223372036854775807 is the largest value that fits, and one more
    // gives 1 instead of wrapping round. The lowest value comes from numeric_limits because C++
    // reads the minus sign apart from the digits, which do not fit by themselves.
    const Case cases[] = {
        {u"invoice@1", 1},
        {u"x@12", 12},
        {u"invoice", 1},
        {u"invoice@", 1},
        {u"", 1},
        {u"x@a1", 1},
        {u"x@+3", 3},
        {u"x@+7", 7},
        {u"x@-2", -2},
        {u"x@-3", -3},
        {u"x@0", 0},
        {u"x@1@2", 1},
        {u"x@ 1", 1},
        {u"x@1 ", 1},
        {u"x@+", 1},
        {u"x@9223372036854775807", 9223372036854775807LL},
        {u"x@-9223372036854775808", std::numeric_limits<qint64>::min()},
        {u"x@9223372036854775808", 1},
        {u"x@99999999999999999999", 1},
    };
    for (const Case& c : cases) {
        const QString id = QString::fromUtf16(c.id);
        EXPECT_EQ(DocumentSchema::versionFromID(id), c.version) << id.toStdString();
        // The constructor has to arrive at the same version as the static function.
        EXPECT_EQ(DocumentSchema(id, u"N"_qs, {}, u"{}"_qs).version, c.version) << id.toStdString();
    }
}

TEST(DocumentSchemas, ReadingFillsDefaultsAndRecomputesTheVersion)
{
    // The text claims version 7, but the id says 2 and wins. The missing name falls back to the
    // id, the blurb to an empty text and the schema text to an empty object.
    const DocumentSchema schema = schemaFrom(R"({"id":"x@2","version":7,"unknown":[]})");
    EXPECT_EQ(schema.version, 2);
    EXPECT_EQ(schema.name, u"x@2"_qs);
    EXPECT_EQ(schema.blurb, u""_qs);
    EXPECT_EQ(schema.jsonSchema, u"{}"_qs);
    const QJsonObject written = toJson(schema).toObject();
    // Defaults are written out too, so a schema read from little more than an id still gives five
    // members.
    EXPECT_EQ(written.size(), 5);
    EXPECT_EQ(written.value(u"version"), QJsonValue(2));

    // Nulls count as missing; "version" is never read, whatever it holds.
    EXPECT_EQ(schemaFrom(R"({"id":"x@2","name":null,"blurb":null,"jsonSchema":null,"version":"seven"})"), schema);

    // A version changed after construction is written as it is, and read back from the id.
    DocumentSchema edited = schema;
    // The version can be set freely in memory, but the change does not survive a round trip: 9 is
    // written, and reading yields 2 again. That is why the comparison below is with the unedited
    // schema.
    edited.version = 9;
    EXPECT_EQ(toJson(edited).toObject().value(u"version"), QJsonValue(9));
    EXPECT_EQ(fromJson<DocumentSchema>(toJson(edited)), schema);

    // The schema text is JSON inside a JSON string, so its quotes are escaped once and come back
    // plain.
    const DocumentSchema full = schemaFrom(R"({"id":"y","name":"Y","blurb":"B","jsonSchema":"{\"type\":\"object\"}"})");
    EXPECT_EQ(full, DocumentSchema(u"y"_qs, u"Y"_qs, u"B"_qs, uR"({"type":"object"})"_qs));
    EXPECT_EQ(full.version, 1);
}

TEST(DocumentSchemas, ReadingFailsOnAMissingIDOrAMistypedText)
{
    // Null is accepted for the three optional texts but not for the id. A value of another kind is
    // an error and not a reason to use the default, even a real object where the schema text
    // belongs.
    const char* bad[] = {
        R"({})",
        R"({"id":null})",
        R"({"id":1})",
        R"({"id":"x","name":5})",
        R"({"id":"x","blurb":false})",
        R"({"id":"x","jsonSchema":{"type":"object"}})",
        R"("x@1")",
    };
    for (const char* json : bad)
        EXPECT_THROW((void)schemaFrom(json), DecodingError) << json;
}

TEST(DocumentSchemas, CatalogLookupIsExact)
{
    const QList<DocumentSchema>& all = DocumentSchemaCatalog::all();
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, u"invoice@1"_qs);
    EXPECT_EQ(all[1].id, u"capture-manifest@1"_qs);
    EXPECT_EQ(all[0], DocumentSchemaCatalog::invoice());
    EXPECT_EQ(all[1], DocumentSchemaCatalog::captureManifest());

    EXPECT_EQ(DocumentSchemaCatalog::schemaWithID(u"invoice@1"), DocumentSchemaCatalog::invoice());
    EXPECT_EQ(DocumentSchemaCatalog::schemaWithID(u"capture-manifest@1"), DocumentSchemaCatalog::captureManifest());
    // A lookup needs the whole id in the same case. "invoice" finds nothing, although
    // versionFromID would read it as version 1.
    EXPECT_FALSE(DocumentSchemaCatalog::schemaWithID(u"Invoice@1"));
    EXPECT_FALSE(DocumentSchemaCatalog::schemaWithID(u"invoice"));
    EXPECT_FALSE(DocumentSchemaCatalog::schemaWithID(u""));

    EXPECT_EQ(DocumentSchemaCatalog::invoice().name, u"Invoice"_qs);
    EXPECT_EQ(DocumentSchemaCatalog::invoice().blurb,
              u"Vendor, invoice number, issue date, currency, total, and optional line items."_qs);
    EXPECT_EQ(DocumentSchemaCatalog::captureManifest().name, u"Capture manifest"_qs);
    EXPECT_EQ(DocumentSchemaCatalog::captureManifest().blurb,
              u"An organized view of a capture collection: groups, best shots, duplicates, and per-asset metadata."_qs);
    for (const DocumentSchema& schema : all) {
        EXPECT_EQ(schema.version, 1);
        // The round trip also carries the long schema texts, whose quotes and line breaks must be
        // escaped and restored.
        EXPECT_EQ(fromJson<DocumentSchema>(toJson(schema)), schema);
    }
}

TEST(DocumentSchemas, BuiltInSchemaTextsAreClosedJsonSchemas)
{
    // Shared by both walks. The total at the end also proves that the walk reached the nested
    // schemas and did not pass by visiting nothing.
    int objectSchemas = 0;
    for (const DocumentSchema& schema : DocumentSchemaCatalog::all()) {
        const QJsonObject root = parsedSchema(schema);
        // Each schema is checked against its own definitions. Without "$defs" the object is empty,
        // and any reference fails.
        checkSchemaTree(root, root.value(u"$defs").toObject(), schema.id, objectSchemas);
    }
    // The invoice and its line item; the manifest, its group, asset and place.
    EXPECT_EQ(objectSchemas, 6);
}

TEST(DocumentSchemas, InvoiceSchemaContent)
{
    const QJsonObject root = parsedSchema(DocumentSchemaCatalog::invoice());
    // QJsonObject keeps its keys sorted, so this list is in sorted order and not in the order of
    // the schema text.
    EXPECT_EQ(root.keys(), (QStringList{u"$defs"_qs, u"additionalProperties"_qs, u"description"_qs, u"properties"_qs,
                                        u"required"_qs, u"title"_qs, u"type"_qs}));
    EXPECT_EQ(root.value(u"title"), QJsonValue(u"InvoiceV1"_qs));
    EXPECT_EQ(root.value(u"description").toString(),
              u"invoice@1 \u2014 the first document schema.\n\nFields (\u00a710 M10.2):\n"
              u"  vendor         str\n"
              u"  invoice_number str\n"
              u"  issue_date     ISO date (validated; junk dates fail with a structured error)\n"
              u"  currency       3-letter code, normalized to upper-case\n"
              u"  total          Decimal, strictly > 0\n"
              u"  line_items     optional list of {description, amount}"_qs);
    // Five of the six properties are required; "line_items" is the one that may be left out.
    EXPECT_EQ(root.value(u"required").toArray(),
              (QJsonArray{u"vendor"_qs, u"invoice_number"_qs, u"issue_date"_qs, u"currency"_qs, u"total"_qs}));

    const QJsonObject properties = root.value(u"properties").toObject();
    EXPECT_EQ(properties.size(), 6);
    // Compares the whole object, so an added keyword fails as well as a changed one.
    EXPECT_EQ(properties.value(u"currency").toObject(),
              (QJsonObject{{u"maxLength"_qs, 3}, {u"minLength"_qs, 3}, {u"title"_qs, u"Currency"_qs},
                           {u"type"_qs, u"string"_qs}}));
    EXPECT_EQ(properties.value(u"issue_date").toObject().value(u"format"), QJsonValue(u"date"_qs));

    // Both decimal patterns are the same regular expression, unescaped once by JSON.
    const QString decimalPattern = uR"(^(?!^[-+.]*$)[+-]?0*\d*\.?\d*$)"_qs;
    // The alternatives are checked by position, the number first and the pattern for strings
    // second. In that pattern the parts after the lookahead are all optional. The lookahead is
    // what refuses an empty text or one made of signs and dots, such as "-".
    const QJsonArray total = properties.value(u"total").toObject().value(u"anyOf").toArray();
    EXPECT_EQ(total.at(0).toObject(), (QJsonObject{{u"exclusiveMinimum"_qs, 0.0}, {u"type"_qs, u"number"_qs}}));
    EXPECT_EQ(total.at(1).toObject().value(u"pattern"), QJsonValue(decimalPattern));
    const QJsonObject amount = root.value(u"$defs").toObject().value(u"LineItem").toObject().value(u"properties")
                                   .toObject().value(u"amount").toObject();
    EXPECT_EQ(amount.value(u"anyOf").toArray().at(1).toObject().value(u"pattern"), QJsonValue(decimalPattern));

    const QJsonObject lineItems = properties.value(u"line_items").toObject();
    // A missing default would read as undefined, which differs from null, so the keyword itself
    // has to be there.
    EXPECT_EQ(lineItems.value(u"default"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(lineItems.value(u"title"), QJsonValue(u"Line Items"_qs));
}

TEST(DocumentSchemas, CaptureManifestSchemaContent)
{
    const QJsonObject root = parsedSchema(DocumentSchemaCatalog::captureManifest());
    EXPECT_EQ(root.value(u"$schema"), QJsonValue(u"https://json-schema.org/draft/2020-12/schema"_qs));
    EXPECT_EQ(root.value(u"title"), QJsonValue(u"CaptureManifestV1"_qs));
    // Only the opening of this description is pinned, unlike the invoice's, which is compared in
    // full.
    EXPECT_TRUE(root.value(u"description").toString().startsWith(
        u"capture-manifest@1 \u2014 the organized view of a Capture Collection"));
    EXPECT_EQ(root.value(u"required").toArray(),
              (QJsonArray{u"collection"_qs, u"source"_qs, u"groups"_qs, u"assets"_qs}));
    const QJsonObject properties = root.value(u"properties").toObject();
    // Four of these ten are in the required list above.
    EXPECT_EQ(properties.size(), 10);
    EXPECT_FALSE(properties.value(u"place").toObject().contains(u"title"));
    // The default here is an empty list, where the invoice's "line_items" has null.
    EXPECT_EQ(properties.value(u"timeline").toObject().value(u"default"), QJsonValue(QJsonArray{}));

    const QJsonObject definitions = root.value(u"$defs").toObject();
    EXPECT_EQ(definitions.keys(), (QStringList{u"Asset"_qs, u"Group"_qs, u"Place"_qs}));
    EXPECT_EQ(definitions.value(u"Asset").toObject().value(u"required").toArray(),
              (QJsonArray{u"id"_qs, u"file"_qs, u"kind"_qs}));
    EXPECT_EQ(definitions.value(u"Asset").toObject().value(u"properties").toObject().size(), 9);
    EXPECT_EQ(definitions.value(u"Group").toObject().value(u"required").toArray(),
              (QJsonArray{u"name"_qs, u"assets"_qs}));
    EXPECT_EQ(definitions.value(u"Place").toObject().value(u"required").toArray(),
              (QJsonArray{u"lat"_qs, u"lon"_qs}));
}
