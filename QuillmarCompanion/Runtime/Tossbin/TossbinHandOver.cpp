// Handing a Tossbin file to a running worker: a worker hosted in a terminal of this computer
// gets a copy in its terminal inbox and the copy's path typed into its terminal. No other
// kind of worker takes files this way yet. The Tossbin file itself stays where it is.

#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"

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
    report(kWorkerCannotReceive.toString());
}

} // namespace quillmar::runtime
