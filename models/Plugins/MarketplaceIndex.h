#pragma once
// The marketplace index (".quillmar-plugin/marketplace.json" of the marketplace repository):
// the installable plugins and where each one's files live, and the fixed addresses the
// marketplace is published under.
//
// Read tolerantly: a plugin row that fails to decode is dropped, and a "plugins" member that
// is not a list leaves no plugins; only a top-level scalar of the wrong type fails the index.
// An install request is derived strictly: only for a commit named by a full lower-case sha.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Plugins/PluginInstall.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

namespace quillmar {

// Where a plugin's files live: a folder of the marketplace repository itself, or another git
// repository at one commit (optionally a folder of it).
struct MarketplaceSource {
    // The JSON keys, in order.
    QUILLMAR_NESTED_ENUM(CodingKeys, source, type, url, sha, path)

    struct Local {
        QString path;
        QUILLMAR_RECORD_FIELDS(Local, path)
    };
    struct Url {
        QString url;
        QString sha;
        std::optional<QString> path;
        QUILLMAR_RECORD_FIELDS(Url, url, sha, path)
    };

    std::variant<Local, Url> value;

    [[nodiscard]] static MarketplaceSource local(QString path);
    [[nodiscard]] static MarketplaceSource url(QString url, QString sha, std::optional<QString> path = std::nullopt);

    // The kind is "source" when present and not null, else "type": "local", or one of "url",
    // "git" and "github" (exactly); any other kind fails with "unknown source kind <kind>".
    // Written back with "source" only ("local" or "url").
    void encode(JsonObjectWriter& out) const;
    static MarketplaceSource decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MarketplaceSource, value)
};

// One plugin of the listing; its name is its identity.
struct MarketplacePlugin {
    QString name;
    QString description;
    std::optional<QString> category;
    MarketplaceSource source;
    std::optional<QString> homepage;
    QStringList keywords;
    QStringList domains;

    [[nodiscard]] const QString& id() const { return name; }
    // The request of a plugin in another repository at a full commit sha; none for a `local`
    // source, which needs the index (`MarketplaceIndex::installRequest`).
    [[nodiscard]] std::optional<PluginInstallRequest> installRequest() const;
    // Name, description, category (empty when absent), keywords and domains joined with single
    // blanks, lower-cased.
    [[nodiscard]] QString searchText() const;

    // "name" and "source" (an object) are required.
    void encode(JsonObjectWriter& out) const;
    static MarketplacePlugin decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MarketplacePlugin, name, description, category, source, homepage, keywords, domains)
};

struct MarketplaceIndex {
    QString name;
    QString description;
    // Git address of the marketplace repository, for plugins with a `local` source.
    std::optional<QString> repository;
    // The commit of the marketplace repository `local` plugins are installed from.
    std::optional<QString> publishedSha;
    QList<MarketplacePlugin> plugins;

    // 40 characters, each of "0"–"9" or "a"–"f".
    [[nodiscard]] static bool isCommitSha(QStringView text);
    // The first plugin with exactly this name.
    [[nodiscard]] std::optional<MarketplacePlugin> plugin(QStringView named) const;
    // The plugin's own request for a `url` source; for a `local` one, the marketplace
    // repository at `publishedSha` with the source's folder (trimmed, leading "./" and the
    // "/" at either end removed), none when either is missing or no folder is left.
    [[nodiscard]] std::optional<PluginInstallRequest> installRequest(const MarketplacePlugin& plugin) const;

    void encode(JsonObjectWriter& out) const;
    static MarketplaceIndex decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MarketplaceIndex, name, description, repository, publishedSha, plugins)
};

// The addresses the marketplace is published under. Their hosts are build settings
// (QUILLMAR_MARKETPLACE_CATALOG_BASE, QUILLMAR_MARKETPLACE_SITE_BASE, QUILLMAR_MARKETPLACE_OWNER);
// each address is built once.
namespace MarketplaceLocation {
// Web address of the "Quillnest-marketplace" repository.
[[nodiscard]] const QString& repository();
// The catalog service's "/marketplace" and "/marketplace/index".
[[nodiscard]] const QUrl& catalogURL();
[[nodiscard]] const QUrl& catalogIndexURL();
// Raw-file addresses of the two index files on branch "main".
[[nodiscard]] const QUrl& marketplaceFileURL();
[[nodiscard]] const QUrl& pluginIndexFileURL();
// The web site's "/plugin/" followed by the name as it stands; none when that is no valid
// address.
[[nodiscard]] std::optional<QUrl> pluginPage(const QString& name);
} // namespace MarketplaceLocation

} // namespace quillmar
