#pragma once
// The pending requests as a stack of cards: the most urgent request's full approval card on
// top, at most two thin strips peeking out below it for the requests behind, a header
// ("NEEDS APPROVAL", the pending count, "Triage") and under the stack a "＋N" line; both
// "Triage" and that line ask the host to open the tray. Deciding, granting or always-allowing
// the top card holds it on top for 0.65 s (the environment's duration scale applies) before
// the next request moves up; a newer hold restarts the wait, a stale release changes nothing.
//
// Driven wholly by its host: the requests (in any order; never reordered in place) and the
// callbacks. A card is kept per request id, so a request the host still lists after its hold
// comes back with its card as it was; a request that changes under the same id gets a new
// card, so what is shown is what is decided. Nothing runs behind a hidden deck: a hide ends a
// hold at once and finishes every transition. Main thread only.

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "models/Approvals/ApprovalRequest.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QTimer;

namespace quillmar::ui {

class PaintedButton;
class QMEnvironment;
struct QMAnimation;

class ApprovalDeck final : public QWidget {
    Q_OBJECT
public:
    using Verdict = ApprovalDecision::Verdict;
    using GrantScope = ApprovalDecision::GrantScope;

    struct Callbacks {
        std::function<void(const ApprovalRequest&, Verdict)> onDecision;
        std::function<void(const ApprovalRequest&)> onWhy;
        std::function<void(const ApprovalRequest&)> onPauseWorker;
        std::function<std::optional<ApprovalCard::GrantAffordance>(const ApprovalRequest&)> grantAffordance;
        std::function<void(const ApprovalRequest&, GrantScope)> onGrant;
        std::function<void(const ApprovalRequest&)> onAlways;
        std::function<void()> onOpenTray;
        std::function<std::optional<Worker>(const ApprovalRequest&)> workerFor;
    };

    // Strip n (1 or 2) below the card.
    struct Strip {
        double height;
        double inset;
        double radius;
        double offset;
        double opacity;
    };

    static constexpr double kHoldSeconds = 0.65;
    static constexpr int kSpacing = 8;
    static constexpr int kHeaderHeight = 44;
    // The band kept below the card, where the more line sits.
    static constexpr int kMoreBand = 26;
    static constexpr int kMaximumStrips = 2;
    static inline const QString kHeading = QStringLiteral("Needs approval").toUpper();

    ApprovalDeck(QMEnvironment& environment, QList<ApprovalRequest> requests, Callbacks callbacks,
                 QWidget* parent = nullptr);

    [[nodiscard]] static Strip strip(int n);
    // "1 more approval waiting", "3 more approvals waiting".
    [[nodiscard]] static QString moreLabel(qint64 behind);

    void setRequests(QList<ApprovalRequest> requests);
    [[nodiscard]] const QList<ApprovalRequest>& requests() const { return m_requests; }

    [[nodiscard]] std::optional<ApprovalRequest> topRequest() const;
    [[nodiscard]] qint64 behindCount() const;
    [[nodiscard]] qint64 pendingCount() const;
    [[nodiscard]] int underCardDepth() const;
    [[nodiscard]] const std::optional<ApprovalRequest>& resolving() const { return m_resolving; }
    [[nodiscard]] quint64 holdGeneration() const { return m_holdGeneration; }

    // Holds `request` on top; its release comes 0.65 s later unless a newer hold has begun.
    void beginHold(const ApprovalRequest& request);

    // What is shown now; null when absent.
    [[nodiscard]] ApprovalCard* card() const { return m_card; }
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] PaintedButton* triageButton() const { return m_triage; }
    [[nodiscard]] PaintedButton* moreButton() const { return m_more; }
    [[nodiscard]] QString countText() const;
    [[nodiscard]] QString moreText() const;
    [[nodiscard]] QWidget* cardStack() const { return m_stack; }
    // The deck's appearance and departure, and the fade of a card moving up.
    [[nodiscard]] QVariantAnimation* deckTransition() { return &m_deckFade; }
    [[nodiscard]] QVariantAnimation* cardTransition() { return &m_cardFade; }
    // Release timers waiting now.
    [[nodiscard]] qsizetype pendingReleases() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh(bool animate);
    void release(quint64 generation);
    void openTray();
    [[nodiscard]] ApprovalCard* cardFor(const ApprovalRequest& request);
    void showCard(ApprovalCard* card, bool animate);
    void pruneCards();
    // Fades `target` with `animation` (at once when hidden or the scale is 0).
    void startFade(QVariantAnimation& animation, QWidget* target, double from, double to);
    void stopFade(QVariantAnimation& animation);
    void endDeparture();
    void relayout();
    [[nodiscard]] QPointer<QWidget>& fadeTarget(QVariantAnimation& animation);
    [[nodiscard]] QMAnimation motion() const;

    QMEnvironment& m_environment;
    QList<ApprovalRequest> m_requests;
    Callbacks m_callbacks;
    std::optional<ApprovalRequest> m_resolving;
    quint64 m_holdGeneration = 0;
    QList<QPointer<QTimer>> m_releases;

    QWidget* m_content = nullptr;
    QWidget* m_count = nullptr;
    PaintedButton* m_triage = nullptr;
    QWidget* m_stack = nullptr;
    PaintedButton* m_more = nullptr;
    ApprovalCard* m_card = nullptr;
    QHash<QUuid, ApprovalCard*> m_cards;
    QVariantAnimation m_deckFade;
    QVariantAnimation m_cardFade;
    QPointer<QWidget> m_deckFadeTarget;
    QPointer<QWidget> m_cardFadeTarget;
    bool m_leaving = false;
};

} // namespace quillmar::ui
