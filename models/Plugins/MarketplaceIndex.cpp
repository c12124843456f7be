/*
 * Decodes the listing of installable plugins, turns a listed plugin into an install request and
 * builds the published addresses. A plugin's source is a variant of a local folder or a remote
 * repository, and that choice steers both encoding and the request. A remote source brings its own
 * address and commit, while a local one borrows both from the index. Callers that hold an index
 * can ask it about either kind, since it passes remote plugins on to their own method.
 */
#include "models/Plugins/MarketplaceIndex.h"

#include "models/Coding/Text.h"

namespace quillmar {

namespace {

using Key = MarketplaceSource::CodingKeys;

QStringView key(Key which)
{
    // The enumerator's number is the position in the raw values, so both must keep the same order,
    // counted from zero.
    return textView(rawValuesOf<Key>()[static_cast<std::size_t>(which)]);
}

PluginInstallRequest requestOf(const MarketplacePlugin& plugin, QString url, QString sha, std::optional<QString> path)
{
    return PluginInstallRequest{plugin.name, std::move(url), std::move(sha), std::move(path), plugin.category,
                                plugin.description};
}

// A `local` source's folder: trimmed, every leading "./" dropped, then the "/" at either end.
QString localFolder(const QString& path)
{
    QString folder = text::trimmed(path);
    // The order matters: for ".//tools/lint/" this loop leaves "/tools/lint/", and the two slash
    // loops then leave "tools/lint". A path of "./" or "/" ends up empty.
    while (folder.startsWith(u"./"))
        folder.remove(0, 2);
    while (folder.startsWith(u'/'))
        folder.remove(0, 1);
    while (folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

} // namespace

MarketplaceSource MarketplaceSource::local(QString path)
{
    return MarketplaceSource{Local{std::move(path)}};
}

MarketplaceSource MarketplaceSource::url(QString url, QString sha, std::optional<QString> path)
{
    return MarketplaceSource{Url{std::move(url), std::move(sha), std::move(path)}};
}

void MarketplaceSource::encode(JsonObjectWriter& out) const
{
    if (const auto* local = std::get_if<Local>(&value)) {
        out.write(key(Key::source), QStringLiteral("local"));
        out.write(key(Key::path), local->path);
        return;
    }
    // The early return above leaves `Url` as the only other alternative, so this access finds it.
    const Url& remote = std::get<Url>(value);
    out.write(key(Key::source), QStringLiteral("url"));
    out.write(key(Key::url), remote.url);
    out.write(key(Key::sha), remote.sha);
    out.write(key(Key::path), remote.path);
}

MarketplaceSource MarketplaceSource::decode(const JsonObjectReader& in)
{
    // "type" is read only when "source" names no kind.
    std::optional<QString> kind = in.optional<QString>(key(Key::source));
    // An absent or null "source" leaves `kind` empty, and only then does "type" count. With
    // neither, `named` is empty and falls through to the failure below.
    if (!kind)
        kind = in.optional<QString>(key(Key::type));
    const QString named = kind.value_or(QString());
    // A missing path is accepted here as an empty one; the index later yields no request for it.
    if (named == u"local")
        return local(in.defaulted<QString>(key(Key::path), {}));
    // The three spellings become one alternative, so a source read as "github" is written back as
    // "url".
    if (named == u"url" || named == u"git" || named == u"github")
        return url(in.defaulted<QString>(key(Key::url), {}), in.defaulted<QString>(key(Key::sha), {}),
                   in.optional<QString>(key(Key::path)));
    // No value is returned after this call, so it must leave by throwing. The fault is placed at
    // "source" even when the kind came from "type".
    in.failCorrupted(key(Key::source), u"unknown source kind " + named);
}

std::optional<PluginInstallRequest> MarketplacePlugin::installRequest() const
{
    const auto* remote = std::get_if<MarketplaceSource::Url>(&source.value);
    // The pointer is null for a local source, so it has to be tested before the sha is looked at.
    if (!remote || !MarketplaceIndex::isCommitSha(remote->sha))
        return std::nullopt;
    return requestOf(*this, remote->url, remote->sha, remote->path);
}

QString MarketplacePlugin::searchText() const
{
    // An absent category still takes its place as an empty part, which puts two blanks in a row:
    // "Lint", "Checks" and keyword "JS" give "lint checks  js". Text to be searched for has to be
    // lower-cased as well.
    QStringList parts{name, description, category.value_or(QString())};
    parts += keywords;
    parts += domains;
    return text::lowercased(parts.join(u' '));
}

void MarketplacePlugin::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"description", description);
    out.write(u"category", category);
    out.write(u"source", source);
    out.write(u"homepage", homepage);
    out.write(u"keywords", keywords);
    out.write(u"domains", domains);
}

MarketplacePlugin MarketplacePlugin::decode(const JsonObjectReader& in)
{
    MarketplacePlugin plugin;
    // A row without a name or a source fails here, and the lenient list in the index's decode then
    // drops that row alone.
    plugin.name = in.required<QString>(u"name");
    plugin.description = in.defaulted<QString>(u"description", {});
    plugin.category = in.optional<QString>(u"category");
    plugin.source = in.required<MarketplaceSource>(u"source");
    plugin.homepage = in.optional<QString>(u"homepage");
    plugin.keywords = in.defaulted<QStringList>(u"keywords", {});
    plugin.domains = in.defaulted<QStringList>(u"domains", {});
    return plugin;
}

bool MarketplaceIndex::isCommitSha(QStringView text)
{
    // An abbreviated sha or an empty text stops here; the scan below then refuses upper-case
    // digits.
    if (text.size() != 40)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

std::optional<MarketplacePlugin> MarketplaceIndex::plugin(QStringView named) const
{
    for (const MarketplacePlugin& candidate : plugins) {
        // The comparison is case-sensitive, and with duplicate names the earlier row wins. The
        // caller gets a copy, not a reference into the list.
        if (candidate.name == named)
            return candidate;
    }
    return std::nullopt;
}

std::optional<PluginInstallRequest> MarketplaceIndex::installRequest(const MarketplacePlugin& plugin) const
{
    const auto* local = std::get_if<MarketplaceSource::Local>(&plugin.source.value);
    if (!local)
        return plugin.installRequest();
    // Both optionals are tested before they are dereferenced, and a `publishedSha` that is a
    // branch name or a short sha yields no request.
    if (!repository || !publishedSha || !isCommitSha(*publishedSha))
        return std::nullopt;
    QString folder = localFolder(local->path);
    // A source that names the repository's root, such as "./", gives no request rather than one
    // without a folder.
    if (folder.isEmpty())
        return std::nullopt;
    return requestOf(plugin, *repository, *publishedSha, std::move(folder));
}

void MarketplaceIndex::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"description", description);
    out.write(u"repository", repository);
    out.write(u"publishedSha", publishedSha);
    out.write(u"plugins", plugins);
}

MarketplaceIndex MarketplaceIndex::decode(const JsonObjectReader& in)
{
    MarketplaceIndex index;
    index.name = in.defaulted<QString>(u"name", {});
    index.description = in.defaulted<QString>(u"description", {});
    index.repository = in.optional<QString>(u"repository");
    index.publishedSha = in.optional<QString>(u"publishedSha");
    // Rows are decoded one by one, so a faulty plugin does not cost the others.
    index.plugins = in.lenientListOrEmpty<MarketplacePlugin>(u"plugins");
    return index;
}

namespace MarketplaceLocation {

namespace {

constexpr QStringView kRepositoryName = u"Quillnest-marketplace";

QString githubRaw(QStringView file)
{
    return u"https://raw.githubusercontent.com/" + QString::fromUtf8(QUILLMAR_MARKETPLACE_OWNER) + u'/'
        + kRepositoryName + u"/main/.quillmar-plugin/" + file;
}

QUrl catalogPath(QStringView path)
{
    return QUrl(QString::fromUtf8(QUILLMAR_MARKETPLACE_CATALOG_BASE) + path);
}

} // namespace

const QString& repository()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the language makes this initialization thread-safe.
    static const QString address =
        u"https://github.com/" + QString::fromUtf8(QUILLMAR_MARKETPLACE_OWNER) + u'/' + kRepositoryName;
    return address;
}

const QUrl& catalogURL()
{
    static const QUrl address = catalogPath(u"/marketplace");
    return address;
}

const QUrl& catalogIndexURL()
{
    static const QUrl address = catalogPath(u"/marketplace/index");
    return address;
}

const QUrl& marketplaceFileURL()
{
    static const QUrl address(githubRaw(u"marketplace.json"));
    return address;
}

const QUrl& pluginIndexFileURL()
{
    static const QUrl address(githubRaw(u"plugin-index.json"));
    return address;
}

std::optional<QUrl> pluginPage(const QString& name)
{
    // Strict parsing refuses a faulty address, where the default mode would try to repair it: the
    // name "my plugin", with its blank, gives no page.
    QUrl page(QString::fromUtf8(QUILLMAR_MARKETPLACE_SITE_BASE) + u"/plugin/" + name, QUrl::StrictMode);
    if (!page.isValid())
        return std::nullopt;
    return page;
}

} // namespace MarketplaceLocation

} // namespace quillmar
