// Handing a Tossbin file to a running worker: a worker hosted in a terminal of this computer
// gets a copy in its terminal inbox and the copy's path typed into its terminal; a worker that
// reports through the ingest gateway gets a copy in its workspace inbox (under a free name,
// created exclusively, no link followed) and a prompt naming it. No other kind of worker takes
// files this way. The Tossbin file itself stays where it is.

#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinFolder.h"

#include "adapters/Terminal/TerminalDriver.h"

#include <QDir>

#include <algorithm>

namespace quillmar::runtime {

QCoro::Task<void> TossbinCenter::useTossbinItemInWorker(QUuid itemID, WorkerID workerID)
{
    const QList<TossbinItem>& items = m_macItems.get();
    const auto found = std::find_if(items.cbegin(), items.cend(), [&](const TossbinItem& item) { return item.id == itemID; });
    if (found == items.cend() || !found->onMac)
        co_return;
    const TossbinItem item = *found;
    const QString file = QDir(m_folder.path()).filePath(item.name);
    const auto report = [this](const QString& line) {
        if (m_deps.statusLine)
            m_deps.statusLine(line);
    };
    if (const std::shared_ptr<terminal::TerminalFileHost> host = m_deps.fileHost ? m_deps.fileHost(workerID) : nullptr) {
        if (const std::optional<QString> typed = host->importFile(file)) {
            // No line end: the user goes on typing a prompt around the path.
            host->writeInput((*typed + u' ').toUtf8());
        } else {
            report(u"Couldn't hand " + item.name + u" to that worker.");
        }
        co_return;
    }
    if (const std::optional<QString> inbox = m_deps.externalInbox ? m_deps.externalInbox(workerID) : std::nullopt) {
        // A folder that cannot be made shows as the copy's failure.
        QDir().mkpath(*inbox);
        const std::optional<QString> placed = TossbinFolder(*inbox).copyIn(file, safeFileName(item.name));
        if (!placed) {
            report(u"Couldn't add " + item.name + u" to the worker's inbox.");
            co_return;
        }
        if (m_deps.promptExternal)
            m_tasks.launch(QStringLiteral("tossbin: worker prompt"),
                           m_deps.promptExternal(workerID, kInboxPrompt + kWorkspaceInbox + u'/' + *placed));
        co_return;
    }
    report(kWorkerCannotReceive.toString());
}

} // namespace quillmar::runtime
