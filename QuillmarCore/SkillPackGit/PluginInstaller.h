#pragma once
// Installs one marketplace plugin at its pinned commit: the skill-pack service checks the
// repository out at the request's commit, the checkout's commit must be that commit exactly,
// the plugin's folder must be a real folder inside the checkout, and the reader reads it. The
// checkout is gone once the fetch ends, whatever happened.
//
// Errors: `PluginInstallFailure::shaMismatch` before the path is looked at, `badPath` before
// anything is read; the service's `SkillPackError`s pass through unchanged.
//
// A value without state of its own; several fetches may run at once, each in its own
// checkout. The object must outlive the tasks it returns.

#include "QuillmarCore/SkillPackGit/PluginReader.h"
#include "QuillmarCore/SkillPackGit/SkillPackService.h"

#include "models/Plugins/PluginInstall.h"

#include <QString>
#include <qcorotask.h>

#include <optional>

namespace quillmar::skillpackgit {

struct PluginFetch {
    PluginContents contents;
    // The commit of the checkout.
    QString commit;

    QUILLMAR_RECORD_FIELDS(PluginFetch, contents, commit)
};

class PluginInstaller {
public:
    PluginInstaller(SkillPackService service, PluginReader reader)
        : service(std::move(service)), reader(reader)
    {
    }

    SkillPackService service;
    PluginReader reader;

    [[nodiscard]] QCoro::Task<PluginFetch> fetch(PluginInstallRequest request) const;

    // The plugin's folder in the checkout: the path trimmed of "/" and " " at both ends, no
    // piece of it hidden (nor "." or ".."), every component a folder and none a link, the
    // whole inside the checkout; `badPath` with the trimmed path otherwise.
    [[nodiscard]] static QString pluginFolder(const QString& checkout, const std::optional<QString>& path);
};

} // namespace quillmar::skillpackgit
