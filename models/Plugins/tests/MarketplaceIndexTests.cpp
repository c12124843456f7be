// The marketplace index: tolerant reading of the listing, the source's two kinds, the strict
// install requests, search text, the join to the plugin index and the published addresses.

#include "models/Plugins/MarketplaceIndex.h"
#include "models/Plugins/PluginIndex.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

const QString kSha = QString(40, u'a').replace(0, 10, u"0123456789"_qs);
const QString kRepository = q("https://github.com/acme/market.git");

MarketplacePlugin pluginWith(MarketplaceSource source, std::optional<QString> category = q("productivity"))
{
    return MarketplacePlugin{q("tracker"), q("Tracks issues"), std::move(category), std::move(source),
                             q("https://tracker.example"), {q("issues")}, {q("github.com")}};
}

MarketplaceIndex indexWith(QList<MarketplacePlugin> plugins, std::optional<QString> publishedSha = kSha)
{
    return MarketplaceIndex{q("Quillnest"), q("Plugins"), kRepository, std::move(publishedSha), std::move(plugins)};
}

QJsonObject jsonObject(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

TEST(MarketplaceIndex, ReadsTheListingTolerantly)
{
    for (const char* plugins : {"", R"(,"plugins":null)", R"(,"plugins":{"a":1})", R"(,"plugins":"x")"}) {
        const auto index = decodeJson<MarketplaceIndex>(QByteArray(QByteArray(R"({"repository":"r")") + plugins + "}"));
        EXPECT_TRUE(index.plugins.isEmpty()) << plugins;
        EXPECT_EQ(index.name, QString());
        EXPECT_EQ(index.description, QString());
        EXPECT_EQ(index.repository, q("r"));
        EXPECT_EQ(index.publishedSha, std::nullopt);
    }

    const auto index = decodeJson<MarketplaceIndex>(R"({"name":"M","plugins":[
        {"source":{"source":"local","path":"a"}},
        {"name":"no-source"},
        {"name":"string-source","source":"./p"},
        7,
        {"name":"kept","source":{"source":"local","path":"k"}},
        {"name":"bad-kind","source":{"source":"Local"}},
        {"name":"bad-keywords","source":{"source":"local"},"keywords":"x"}]})");
    ASSERT_EQ(index.plugins.size(), 1);
    EXPECT_EQ(index.plugins.first().name, q("kept"));
    EXPECT_EQ(index.plugins.first().source, MarketplaceSource::local(q("k")));

    // A scalar of the wrong type fails the whole index.
    for (const char* text : {R"({"name":1})", R"({"description":{}})", R"({"repository":2})",
                             R"({"publishedSha":true})", "[]"}) {
        EXPECT_THAT([&] { (void)decodeJson<MarketplaceIndex>(text); },
                    ThrowsDecodingError(DecodingErrorKind::typeMismatch))
            << text;
    }
}

TEST(MarketplaceIndex, SourceKinds)
{
    const std::pair<const char*, MarketplaceSource> read[] = {
        {R"({"type":"github","url":"https://g/x","sha":"s"})", MarketplaceSource::url(q("https://g/x"), q("s"))},
        {R"({"source":"git","url":"u","sha":"s","path":"./p"})", MarketplaceSource::url(q("u"), q("s"), q("./p"))},
        {R"({"source":"url"})", MarketplaceSource::url(QString(), QString())},
        {R"({"source":"local","type":"url"})", MarketplaceSource::local(QString())},
        {R"({"source":null,"type":"local","path":"p"})", MarketplaceSource::local(q("p"))},
    };
    for (const auto& [text, expected] : read)
        EXPECT_EQ(decodeJson<MarketplaceSource>(text), expected) << text;

    // Written back under "source" only.
    const QJsonObject written = jsonObject(encodeJson(decodeJson<MarketplaceSource>(read[0].first)));
    EXPECT_EQ(written, jsonObject(R"({"source":"url","url":"https://g/x","sha":"s"})"));
    EXPECT_EQ(jsonObject(encodeJson(MarketplaceSource::local(q("p")))), jsonObject(R"({"source":"local","path":"p"})"));

    const std::pair<const char*, const char*> refused[] = {
        {R"({"source":"Local"})", "unknown source kind Local"},
        {R"({"path":"p"})", "unknown source kind "},
        {R"({"type":"svn"})", "unknown source kind svn"},
    };
    for (const auto& [text, description] : refused) {
        EXPECT_THAT([&] { (void)decodeJson<MarketplaceSource>(text); },
                    ThrowsDecodingError(DecodingErrorKind::dataCorrupted, q("source"), q(description)))
            << text;
    }
    EXPECT_THAT([] { (void)decodeJson<MarketplaceSource>(R"({"source":3})"); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch));
    EXPECT_THAT([] { (void)decodeJson<MarketplacePlugin>(R"({"name":"n","source":{"type":"hg"}})"); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted, q("source.source"), q("unknown source kind hg")));
}

TEST(MarketplaceIndex, InstallRequestsNameOneFullCommit)
{
    EXPECT_TRUE(MarketplaceIndex::isCommitSha(kSha));
    EXPECT_FALSE(MarketplaceIndex::isCommitSha(kSha.toUpper()));
    EXPECT_FALSE(MarketplaceIndex::isCommitSha(kSha.left(39)));
    EXPECT_FALSE(MarketplaceIndex::isCommitSha(QString(kSha + u'a')));
    EXPECT_FALSE(MarketplaceIndex::isCommitSha(QString(u' ' + kSha.left(39))));
    EXPECT_FALSE(MarketplaceIndex::isCommitSha(QString(kSha.left(39) + u'g')));

    struct Case {
        const char* name;
        MarketplaceSource source;
        std::optional<QString> publishedSha;
        // The request's url, sha and path through the index; none: no request.
        std::optional<std::tuple<QString, QString, std::optional<QString>>> expected;
    };
    const QString other(40, u'f');
    const std::vector<Case> cases = {
        {"url, full sha, path kept as it is", MarketplaceSource::url(q("https://h/r"), other, q("./sub/")), kSha,
         std::tuple{q("https://h/r"), other, std::optional(q("./sub/"))}},
        {"url without path", MarketplaceSource::url(q("u"), other), std::nullopt,
         std::tuple{q("u"), other, std::optional<QString>()}},
        {"url, upper-case sha", MarketplaceSource::url(q("u"), other.toUpper()), kSha, std::nullopt},
        {"url, 39 digits", MarketplaceSource::url(q("u"), other.left(39)), kSha, std::nullopt},
        {"url, 41 digits", MarketplaceSource::url(q("u"), other + u'f'), kSha, std::nullopt},
        {"local, blanks and ./ twice and trailing slash", MarketplaceSource::local(q("  ././dir/ ")), kSha,
         std::tuple{kRepository, kSha, std::optional(q("dir"))}},
        {"local, nested folder", MarketplaceSource::local(q("/plugins/tracker/")), kSha,
         std::tuple{kRepository, kSha, std::optional(q("plugins/tracker"))}},
        {"local, blanks only", MarketplaceSource::local(q("   ")), kSha, std::nullopt},
        {"local, ./ only", MarketplaceSource::local(q("./")), kSha, std::nullopt},
        {"local, ./././", MarketplaceSource::local(q("./././")), kSha, std::nullopt},
        {"local, / only", MarketplaceSource::local(q("/")), kSha, std::nullopt},
        {"local, nothing", MarketplaceSource::local(QString()), kSha, std::nullopt},
        {"local, no published sha", MarketplaceSource::local(q("dir")), std::nullopt, std::nullopt},
        {"local, short published sha", MarketplaceSource::local(q("dir")), kSha.left(12), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MarketplacePlugin plugin = pluginWith(c.source);
        const MarketplaceIndex index = indexWith({plugin}, c.publishedSha);
        const std::optional<PluginInstallRequest> request = index.installRequest(plugin);
        ASSERT_EQ(request.has_value(), c.expected.has_value());
        if (request) {
            const auto& [url, sha, path] = *c.expected;
            EXPECT_EQ(*request, (PluginInstallRequest{q("tracker"), url, sha, path, q("productivity"),
                                                      q("Tracks issues")}));
        }
        // On its own, a plugin asks only for a url source, and then as through the index.
        if (std::holds_alternative<MarketplaceSource::Local>(c.source.value))
            EXPECT_EQ(plugin.installRequest(), std::nullopt);
        else
            EXPECT_EQ(plugin.installRequest(), request);
        // Whatever the index makes of it survives the JSON round trip.
        EXPECT_EQ(decodeJson<MarketplaceIndex>(encodeJson(index)), index);
    }

    // Without a repository a local plugin has no request.
    MarketplaceIndex bare = indexWith({});
    bare.repository = std::nullopt;
    EXPECT_EQ(bare.installRequest(pluginWith(MarketplaceSource::local(q("dir")))), std::nullopt);
}

TEST(MarketplaceIndex, LookupSearchAndThePluginIndexEntry)
{
    MarketplacePlugin first = pluginWith(MarketplaceSource::local(q("a")));
    MarketplacePlugin second = pluginWith(MarketplaceSource::local(q("b")));
    const MarketplaceIndex index = indexWith({first, second});
    EXPECT_EQ(index.plugin(u"tracker"), first);
    EXPECT_EQ(index.plugin(u"Tracker"), std::nullopt);
    EXPECT_EQ(first.id(), q("tracker"));

    const MarketplacePlugin uncategorised{q("Tracker"), q("Tracks Issues"), std::nullopt,
                                          MarketplaceSource::local(q("a")), std::nullopt, {q("Bugs")},
                                          {q("GitHub.com")}};
    EXPECT_EQ(uncategorised.searchText(), q("tracker tracks issues  bugs github.com"));
    EXPECT_EQ(first.searchText(), q("tracker tracks issues productivity issues github.com"));

    const QString listed(40, u'1');
    const QString other(40, u'2');
    const auto entryWith = [](std::optional<QString> sha) {
        PluginIndexEntry entry;
        entry.sha = std::move(sha);
        entry.version = q("1.0");
        return entry;
    };
    struct Case {
        const char* name;
        MarketplaceSource source;
        std::optional<QString> entrySha;
        bool found;
    };
    const std::vector<Case> cases = {
        {"url, same sha", MarketplaceSource::url(q("u"), listed), listed, true},
        {"url, other sha", MarketplaceSource::url(q("u"), listed), other, false},
        {"url, entry without sha", MarketplaceSource::url(q("u"), listed), std::nullopt, true},
        {"local, any sha", MarketplaceSource::local(q("a")), other, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginIndex plugins;
        plugins.plugins.insert(q("tracker"), entryWith(c.entrySha));
        const std::optional<PluginIndexEntry> entry = plugins.entry(pluginWith(c.source));
        EXPECT_EQ(entry, c.found ? std::optional(entryWith(c.entrySha)) : std::nullopt);
        EXPECT_EQ(plugins.entry(uncategorised), std::nullopt);
    }
    EXPECT_EQ(PluginIndex{}.entry(first), std::nullopt);
}

TEST(MarketplaceIndex, FieldsCount)
{
    checkFieldChanges<MarketplaceSource>(MarketplaceSource::url(q("u"), q("s"), q("p")), {
        {"value", [](MarketplaceSource& s) { std::get<MarketplaceSource::Url>(s.value).path = std::nullopt; }},
        {"value", [](MarketplaceSource& s) { std::get<MarketplaceSource::Url>(s.value).sha += u'x'; }},
        {"value", [](MarketplaceSource& s) { s = MarketplaceSource::local(q("p")); }},
    });
    checkFieldChanges<MarketplacePlugin>(pluginWith(MarketplaceSource::local(q("a"))), {
        {"name", [](MarketplacePlugin& p) { p.name += u'x'; }},
        {"description", [](MarketplacePlugin& p) { p.description.clear(); }},
        {"category", [](MarketplacePlugin& p) { p.category = std::nullopt; }},
        {"source", [](MarketplacePlugin& p) { p.source = MarketplaceSource::local(q("b")); }},
        {"homepage", [](MarketplacePlugin& p) { p.homepage = std::nullopt; }},
        {"keywords", [](MarketplacePlugin& p) { p.keywords.append(q("more")); }},
        {"domains", [](MarketplacePlugin& p) { p.domains.clear(); }},
    });
    checkFieldChanges<MarketplaceIndex>(indexWith({pluginWith(MarketplaceSource::local(q("a")))}), {
        {"name", [](MarketplaceIndex& i) { i.name.clear(); }},
        {"description", [](MarketplaceIndex& i) { i.description += u'x'; }},
        {"repository", [](MarketplaceIndex& i) { i.repository = std::nullopt; }},
        {"publishedSha", [](MarketplaceIndex& i) { i.publishedSha = std::nullopt; }},
        {"plugins", [](MarketplaceIndex& i) { i.plugins.clear(); }},
    });
}

TEST(MarketplaceLocation, PublishedAddresses)
{
    EXPECT_TRUE(MarketplaceLocation::repository().startsWith(u"https://github.com/"));
    EXPECT_TRUE(MarketplaceLocation::repository().endsWith(u"/Quillnest-marketplace"));
    EXPECT_EQ(MarketplaceLocation::catalogURL().path(), q("/marketplace"));
    EXPECT_EQ(MarketplaceLocation::catalogIndexURL().path(), q("/marketplace/index"));
    EXPECT_EQ(MarketplaceLocation::catalogURL().host(), MarketplaceLocation::catalogIndexURL().host());
    for (const QUrl& file : {MarketplaceLocation::marketplaceFileURL(), MarketplaceLocation::pluginIndexFileURL()}) {
        EXPECT_EQ(file.host(), q("raw.githubusercontent.com"));
        EXPECT_TRUE(file.path().contains(u"/Quillnest-marketplace/main/.quillmar-plugin/")) << file.toString().toStdString();
    }
    EXPECT_TRUE(MarketplaceLocation::marketplaceFileURL().path().endsWith(u"/marketplace.json"));
    EXPECT_TRUE(MarketplaceLocation::pluginIndexFileURL().path().endsWith(u"/plugin-index.json"));

    const std::optional<QUrl> page = MarketplaceLocation::pluginPage(q("tracker"));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->toString().endsWith(u"/plugin/tracker"));
    EXPECT_TRUE(page->isValid());
    // A name that makes no valid address gives none.
    EXPECT_EQ(MarketplaceLocation::pluginPage(q("a b%zz")), std::nullopt);
}
