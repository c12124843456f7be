/*
 * Two independent file jobs with no shared state: putting a refused plan aside, and adding up a
 * folder tree's size. Both use calls that report failure by result or error code, so a missing or
 * unreadable file leads to a log line, a skipped entry or an empty result.
 */
#include "QuillmarCompanion/Runtime/Support/PlanFiles.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace quillmar::runtime {

void setAsideRefusedPlan(const QString& planFile, const QString& reason)
{
    const QString destination = QFileInfo(planFile).dir().filePath(QStringLiteral("quillmar-plan.refused.json"));
    // QFile::rename never overwrites, so an older refused plan has to go first; otherwise the
    // rename would fail and the fallback would delete the new plan.
    QFile::remove(destination);
    if (!QFile::rename(planFile, destination))
        QFile::remove(planFile);
    // The line names the file the worker wrote and why it was set aside.
    qCInfo(lcRuntime).noquote() << u"planner: a plan was not applied (" + reason + u") \u2014 " + planFile;
}

std::optional<qint64> workTreeSize(const QString& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root(QFile::encodeName(folder).toStdString());
    // symlink_status looks at the link itself, so a root that is a link is refused, not measured.
    const fs::file_status rootStatus = fs::symlink_status(root, error);
    if (error || !fs::exists(rootStatus) || fs::is_symlink(rootStatus))
        return std::nullopt;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    if (error)
        return std::nullopt;
    qint64 total = 0;
    int counted = 0;
    for (const fs::recursive_directory_iterator end; walk != end && counted < kWorkTreeFileLimit;) {
        const fs::directory_entry& entry = *walk;
        const std::string name = entry.path().filename().string();
        const fs::file_status status = entry.symlink_status(error);
        if (!error) {
            // The descent has to be cancelled before the increment below, which is what would
            // enter the folder.
            if (!name.empty() && name.front() == '.') {
                if (fs::is_directory(status))
                    walk.disable_recursion_pending();
            } else if (fs::is_regular_file(status)) {
                const std::uintmax_t size = entry.file_size(error);
                if (!error) {
                    total += qint64(size);
                    ++counted;
                }
            }
        }
        // A failed increment ends the walk, and the sum gathered so far is still returned.
        walk.increment(error);
        if (error)
            break;
    }
    if (total == 0)
        return std::nullopt;
    return total;
}

} // namespace quillmar::runtime
