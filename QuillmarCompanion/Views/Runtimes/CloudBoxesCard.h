#pragma once
// The "Cloud boxes" card: every cloud box no worker holds — one whose worker did not start, one
// whose termination left its server or firewall at the provider — with what the runtime says
// of it and "Terminate", which ends the box and its firewall at the provider. The card is
// hidden while there is no such box. One termination at a time; the sentence of one that did
// not finish stays under the rows. Every outside text is shown plain. Main thread only.

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace quillmar::runtime {
class RuntimesHub;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {

class CapsuleButton;

class CloudBoxesCard final : public QWidget {
    Q_OBJECT
public:
    CloudBoxesCard(runtime::RuntimesHub& hub, ui::QMEnvironment& environment, QWidget* parent = nullptr);
    ~CloudBoxesCard() override;

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] QList<CapsuleButton*> terminateButtons() const { return m_terminate; }
    [[nodiscard]] QList<QLabel*> rowLabels() const { return m_rowLabels; }
    [[nodiscard]] QLabel* outcomeLabel() const { return m_outcome; }
    void redraw();

Q_SIGNALS:
    // A termination started from the card ended (its outcome is shown).
    void terminationEnded();

private:
    static QCoro::Task<void> terminate(QPointer<CloudBoxesCard> card, QString provider, QString instanceID);

    runtime::RuntimesHub& m_hub;
    ui::QMEnvironment& m_environment;
    bool m_busy = false;
    QWidget* m_rowsBox = nullptr;
    QVBoxLayout* m_rowsColumn = nullptr;
    QList<CapsuleButton*> m_terminate;
    QList<QLabel*> m_rowLabels;
    QLabel* m_outcome = nullptr;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtimeviews
