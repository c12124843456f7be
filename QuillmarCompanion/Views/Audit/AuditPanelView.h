#pragma once
// The main window's Audit panel: it verifies the audit log's hash chain on request, explains
// what the log guarantees, and browses the chain's tail (its newest 200 events, highest ordinal
// first, or its newest 200 recorded approval decisions). It reads and never writes; beyond
// its scaffold's two inspector settings it keeps nothing.
//
// The lists load the first time the panel shows and on each Refresh, both reads awaited on
// the store's own thread; a read that fails leaves its list empty (logged) and the other is
// still read; a load that a newer one superseded is dropped. Switching tabs shows what was
// loaded. One verification runs at a time (Verify chain is disabled meanwhile); its verdict
// is shown in the tone of the verification's result, and a verdict arriving after the panel
// went goes nowhere (the runtime's status line still shows it). Record texts are plain, with
// controls and bidirectional controls shown as visible marks; details wrap, never cut.
//
// Thread: main thread only.

#include "QuillmarCompanion/Views/Audit/AuditRecords.h"

#include "QuillmarUI/Panels/PanelScaffold.h"
#include "QuillmarUI/Tokens/QMColorToken.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::ui {
class StatusDot;
class SymbolMark;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::auditviews {

class CapsuleButton;
class FilledBox;
class SegmentPicker;

class AuditPanelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QStringView kPanelKey = u"audit";
    static constexpr std::int64_t kLoadLimit = 200;
    static constexpr double kStaggerDelay = 0.05;

    enum class BrowserTab { events, decisions };
    // The segment's title: "Events", "Approval decisions".
    [[nodiscard]] static QString title(BrowserTab tab);

    enum class Tone { intact, tampered, unverifiable };
    [[nodiscard]] static Tone tone(const eventstore::ChainVerification& verification);
    [[nodiscard]] static QString symbol(Tone tone);
    [[nodiscard]] static const ui::QMColorToken& colour(Tone tone);

    struct VerifyState {
        enum class Stage { idle, verifying, result };
        Stage stage = Stage::idle;
        // The last verification's status line and its tone (result only).
        QString statusLine;
        Tone tone = Tone::unverifiable;
        friend bool operator==(const VerifyState&, const VerifyState&) = default;
    };

    // A status line as shown: without its warning signs, spaces and tabs trimmed at both ends.
    [[nodiscard]] static QString shownText(const QString& statusLine);
    // Whether a recorded verdict approves: it names approve, allow or grant (in any case) and
    // none of disallow, deny, reject or revoke.
    [[nodiscard]] static bool approves(const QString& verdict);
    // "#" and the ordinal.
    [[nodiscard]] static QString ordinalText(std::uint64_t ordinal);
    // Who decided, as the decision row names them: the device's name when the hub knows the id
    // (this computer's own name for its own); else "this computer" for a decision made here and
    // "a device no longer paired" for one from a device; a `decidedBy` that is no device id
    // is shown as recorded.
    [[nodiscard]] static QString deciderText(const ApprovalDecisionRecord& record, const std::optional<QString>& name);
    // The path a decision came by, in words: "from a device", "on this computer", "by policy",
    // "expired", "standing approval", "interrupted by a restart".
    [[nodiscard]] static QString sourceText(ApprovalDecisionRecord::Source source);
    // The empty box's title of a list, before and after the first load.
    [[nodiscard]] static QString emptyTitle(BrowserTab tab, bool hasLoaded);

    AuditPanelView(std::shared_ptr<AuditRecords> records, ui::QMEnvironment& environment, UserDefaults& defaults,
                   ui::PanelChrome chrome, QWidget* parent = nullptr);
    ~AuditPanelView() override;

    // View state.
    [[nodiscard]] const VerifyState& state() const { return m_state; }
    [[nodiscard]] BrowserTab browserTab() const { return m_tab; }
    [[nodiscard]] const QList<WorkerEvent>& events() const { return m_events; }
    [[nodiscard]] const QList<ApprovalDecisionRecord>& decisions() const { return m_decisions; }
    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] bool hasLoaded() const { return m_hasLoaded; }

    // What the user does.
    void load();
    void verify();
    void setBrowserTab(BrowserTab tab);

    // The parts, for the window and its tests.
    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] QList<QWidget*> blocks() const { return m_blocks; }
    [[nodiscard]] CapsuleButton* verifyButton() const { return m_verify; }
    [[nodiscard]] CapsuleButton* refreshButton() const { return m_refresh; }
    [[nodiscard]] SegmentPicker* picker() const { return m_picker; }
    // The state line's text as shown (idle, verifying or the result).
    [[nodiscard]] QString stateText() const;
    [[nodiscard]] FilledBox* resultBox() const { return m_resultBox; }
    [[nodiscard]] ui::SymbolMark* resultSymbol() const { return m_resultSymbol; }
    // The shown list's rows and dividers (none while its empty box shows), and that box's title.
    [[nodiscard]] QList<QWidget*> rows() const { return m_rows; }
    [[nodiscard]] qsizetype dividerCount() const { return m_dividers; }
    [[nodiscard]] std::optional<QString> emptyBoxTitle() const;

Q_SIGNALS:
    // A load finished and the lists show it.
    void loaded();
    // A verification's verdict is shown.
    void verified();

protected:
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] QWidget* buildVerificationCard();
    [[nodiscard]] QWidget* buildExplainerCard();
    [[nodiscard]] QWidget* buildStreamCard();
    [[nodiscard]] static QCoro::Task<void> runLoad(QPointer<AuditPanelView> self, std::shared_ptr<AuditRecords> records,
                                                   std::uint64_t generation);
    [[nodiscard]] static QCoro::Task<void> runVerify(QPointer<AuditPanelView> self,
                                                     std::shared_ptr<AuditRecords> records);
    void finishLoad(QList<WorkerEvent> events, QList<ApprovalDecisionRecord> decisions);
    void setLoading(bool loading);
    void showState();
    void showList();
    void keep(QCoro::Task<void> task);

    std::shared_ptr<AuditRecords> m_records;
    ui::QMEnvironment& m_environment;

    VerifyState m_state;
    BrowserTab m_tab = BrowserTab::events;
    QList<WorkerEvent> m_events;
    QList<ApprovalDecisionRecord> m_decisions;
    bool m_loading = false;
    bool m_hasLoaded = false;
    std::uint64_t m_loadGeneration = 0;
    std::vector<QCoro::Task<void>> m_tasks;

    ui::PanelScaffold* m_scaffold = nullptr;
    QList<QWidget*> m_blocks;
    CapsuleButton* m_verify = nullptr;
    CapsuleButton* m_refresh = nullptr;
    SegmentPicker* m_picker = nullptr;
    QWidget* m_idleLine = nullptr;
    QWidget* m_verifyingLine = nullptr;
    FilledBox* m_resultBox = nullptr;
    ui::SymbolMark* m_resultSymbol = nullptr;
    ui::TokenLabel* m_resultText = nullptr;
    QVBoxLayout* m_listHost = nullptr;
    QWidget* m_list = nullptr;
    QList<QWidget*> m_rows;
    qsizetype m_dividers = 0;
    ui::TokenLabel* m_emptyTitle = nullptr;
};

} // namespace quillmar::auditviews
