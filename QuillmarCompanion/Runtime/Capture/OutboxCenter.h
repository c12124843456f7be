#pragma once
// The outbox centre: the deliverables workers left in the outboxes of the case workspaces
// ("Quillmar/Workspaces/<session id>/outbox" under Application Support), grouped by case,
// titled, sorted, and deleted on request. Nothing is kept on disk; every refresh lists the
// folders again. Main thread only.
//
// The walk follows no link and skips hidden entries; a deletion removes only a regular file
// that a fresh listing of its case's outbox holds, reached from the opened outbox folder
// without following a link, so a stale or forged path can never remove anything outside it.

#include "QuillmarCompanion/Runtime/Ports/IOutboxCenter.h"

#include <QObject>

namespace quillmar::runtime {

class OutboxCenter final : public QObject, public IOutboxCenter {
    Q_OBJECT
public:
    // The sentence's start for a deletion that failed.
    static constexpr QStringView kCouldNotDelete = u"Could not delete ";
    // The title of a case with no live session and no readable contract name.
    static constexpr QStringView kDeletedCaseTitle = u"Deleted case";

    // `applicationSupport` empty: no workspaces folder, so every listing is empty.
    explicit OutboxCenter(QString applicationSupport, QObject* parent = nullptr);
    ~OutboxCenter() override;

    QCoro::Task<void> deleteDeliverable(OutboxDeliverable deliverable, SessionNameIndex index) override;
    QCoro::Task<void> deleteAll(OutboxCase outboxCase, SessionNameIndex index) override;
    QCoro::Task<void> refresh(SessionNameIndex index) override;

    [[nodiscard]] QList<OutboxCase> cases() const override { return m_cases; }
    [[nodiscard]] std::optional<QString> status() const override { return m_status; }
    [[nodiscard]] qint64 totalBytes() const override;
    [[nodiscard]] qsizetype totalFileCount() const override;
    void observe(QObject* context, std::function<void()> changed) override;

    // The same three, at once.
    void refreshNow(const SessionNameIndex& index);
    void deleteDeliverableNow(const OutboxDeliverable& deliverable, const SessionNameIndex& index);
    void deleteAllNow(const OutboxCase& outboxCase, const SessionNameIndex& index);

    // None without Application Support.
    [[nodiscard]] std::optional<QUrl> workspacesRoot() const override;
    [[nodiscard]] std::optional<QUrl> caseFolder(const WorkSessionID& session) const override;

    // The regular files under `outbox`, in walk order, named by their path below it; hidden
    // entries and links are skipped, folders descended. Empty when it cannot be opened.
    [[nodiscard]] static QList<OutboxDeliverable> listDeliverables(const QString& outbox);
    // The contract's "definition"."name" of the case folder, else "Deleted case".
    [[nodiscard]] static QString contractTitle(const QString& caseFolder);
    // Deleted cases first, then the case with the newer newest file; a stable sort.
    static void sortCases(QList<OutboxCase>& cases);
    // Newest first; a stable sort.
    static void sortFiles(QList<OutboxDeliverable>& files);

Q_SIGNALS:
    void casesChanged();
    void statusChanged();

private:
    // Removes the file when it is still a listed regular file of its case's outbox; the
    // error's description otherwise.
    [[nodiscard]] std::optional<QString> removeListed(const QString& path) const;
    void setCases(QList<OutboxCase> cases);
    void setStatus(std::optional<QString> status);

    QString m_root;
    QList<OutboxCase> m_cases;
    std::optional<QString> m_status;
};

} // namespace quillmar::runtime
