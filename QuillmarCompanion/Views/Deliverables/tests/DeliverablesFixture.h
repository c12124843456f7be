#pragma once
// What the deliverables panels' tests share: a desktop that records what it was handed and
// answers the file picker from a script, and a stand-in Tossbin whose state a test sets.

#include "QuillmarCompanion/Views/Deliverables/DeliverableCard.h"

#include "QuillmarCompanion/Runtime/Hub/TossbinSurface.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace quillmar::deliverablesviews::tests {

struct RecordingDesktop {
    QList<QUrl> opened;
    int picks = 0;
    // What the next pick answers; none is a cancelled picker.
    std::optional<QStringList> picked;

    [[nodiscard]] static DesktopHooks over(const std::shared_ptr<RecordingDesktop>& desktop)
    {
        return DesktopHooks{
            .open =
                [desktop](const QUrl& url) {
                    desktop->opened.append(url);
                    return true;
                },
            .pickFiles =
                [desktop](QWidget*) {
                    ++desktop->picks;
                    return desktop->picked.value_or(QStringList());
                },
        };
    }
};

class FakeTossbin final : public runtime::TossbinSurface {
public:
    QList<TossbinItem> items;
    std::optional<QString> sending;
    double fraction = 0;
    std::optional<QString> statusText;
    QList<Worker> workers;
    QStringList calls;

    QList<TossbinItem> allItems() const override { return items; }
    std::optional<QString> sendingName() const override { return sending; }
    double sendingFraction() const override { return fraction; }
    std::optional<QString> status() const override { return statusText; }
    QString folder() const override { return QStringLiteral("/tossbin"); }
    QList<Worker> terminalWorkers() const override { return workers; }
    void rescan() override { calls.append(QStringLiteral("rescan")); }
    void announceCatalogue() override { calls.append(QStringLiteral("announce")); }
    bool addFile(const QString& path) override
    {
        calls.append(QStringLiteral("add ") + path);
        return true;
    }
    void remove(const TossbinItem& item) override { calls.append(QStringLiteral("remove ") + item.name); }
    void sendToPhone(const TossbinItem& item) override { calls.append(QStringLiteral("send ") + item.name); }
    void requestPull(const TossbinItem& item) override { calls.append(QStringLiteral("pull ") + item.name); }
    void cancelSend() override { calls.append(QStringLiteral("cancel")); }
    void useInWorker(const TossbinItem& item, const WorkerID& worker) override
    {
        calls.append(QStringLiteral("use ") + item.name + u' ' + worker.description());
    }

    void setSending(std::optional<QString> name, double value)
    {
        sending = std::move(name);
        fraction = value;
        Q_EMIT sendingChanged();
    }
    void setItems(QList<TossbinItem> value)
    {
        items = std::move(value);
        Q_EMIT itemsChanged();
    }
};

} // namespace quillmar::deliverablesviews::tests
