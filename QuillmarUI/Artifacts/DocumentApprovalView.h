#pragma once
// The review of a document a worker extracted, shown inside an approval: the schema as a chip
// and one row per field (name, value, a confidence chip in the colour of the confidence's
// tier, and where the field records its source, a disclosure with the file, page and box).
// A row opens only when the field has a source; "View source" appears only when a worker, a
// loader in the environment, a file and a page are all known, and opens the source page in a
// sheet. The view decides nothing about the approval: everything it changes is its own.
//
// Values, schema names and file names are worker text: plain, with control characters as
// visible marks, also in accessible names. Main thread only.

#include "QuillmarUI/Approvals/ApprovalDetailFactory.h"
#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Tokens/QMColorToken.h"
#include "models/Capture/DocumentResult.h"
#include "models/Coding/TypedID.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QSet>

#include <optional>

class QVariantAnimation;

namespace quillmar::ui {

class CapsuleChip;
class DocumentApprovalView;
class DocumentSourceView;

// One field's row: its button (name, value, chip, chevron) and, while open, the details.
class DocumentFieldRow final : public QAbstractButton {
    Q_OBJECT
public:
    DocumentFieldRow(DocumentApprovalView& view, DocumentField field, QWidget* parent);

    [[nodiscard]] const DocumentField& field() const { return m_field; }
    [[nodiscard]] CapsuleChip* confidenceChip() const { return m_chip; }
    // Shown only for a field with a source.
    [[nodiscard]] bool hasChevron() const { return m_field.provenance.has_value(); }
    // The chevron's turn in degrees: 90 while open, 0 while closed (between them while moving).
    [[nodiscard]] double chevronAngle() const { return m_angle; }
    [[nodiscard]] QWidget* details() const { return m_details; }
    // The detail lines' texts, in order.
    [[nodiscard]] QStringList detailLines() const { return m_lines; }
    [[nodiscard]] QAbstractButton* viewSourceButton() const { return m_viewSource; }

    void setOpen(bool open, const QMAnimation& animation);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void buildDetails();
    void refreshAccessibility();

    DocumentApprovalView& m_view;
    DocumentField m_field;
    QWidget* m_top = nullptr;
    CapsuleChip* m_chip = nullptr;
    QWidget* m_details = nullptr;
    QStringList m_lines;
    QAbstractButton* m_viewSource = nullptr;
    QVariantAnimation* m_turn = nullptr;
    double m_angle = 0;
    bool m_open = false;
};

class DocumentApprovalView final : public QMCard {
    Q_OBJECT
public:
    struct Confidence {
        int percent = 0;
        ConfidenceTier tier = ConfidenceTier::low;
        friend bool operator==(const Confidence&, const Confidence&) = default;
    };

    DocumentApprovalView(QMEnvironment& environment, DocumentResultPayload payload,
                         std::optional<WorkerID> sourceWorkerID, QWidget* parent = nullptr);
    // Takes its sheet down with it.
    ~DocumentApprovalView() override;

    // The chip's figure (clamped to 0…1, whole percent, halves away from zero) and the tier of
    // the unrounded value.
    [[nodiscard]] static Confidence confidence(double value);
    [[nodiscard]] static const QMColorToken& tierColour(ConfidenceTier tier);
    [[nodiscard]] static QString tierWord(ConfidenceTier tier);
    // A row's accessible label and hint, open or closed.
    [[nodiscard]] static QString rowLabel(const DocumentField& field, bool open);
    [[nodiscard]] static QString rowHint(const DocumentField& field, bool open);

    [[nodiscard]] const DocumentResultPayload& payload() const { return m_payload; }
    [[nodiscard]] const std::optional<WorkerID>& sourceWorkerID() const { return m_sourceWorkerID; }
    [[nodiscard]] const QSet<QString>& expanded() const { return m_expanded; }
    [[nodiscard]] const std::optional<DocumentField>& sourceField() const { return m_sourceField; }
    [[nodiscard]] CapsuleChip* schemaChip() const { return m_schemaChip; }
    [[nodiscard]] const QList<DocumentFieldRow*>& rows() const { return m_rows; }
    // The animation the last open or close ran in.
    [[nodiscard]] const std::optional<QMAnimation>& lastToggleAnimation() const { return m_toggleAnimation; }
    // The open source sheet and its view, if any.
    [[nodiscard]] QDialog* sourceSheet() const { return m_sheet; }
    [[nodiscard]] DocumentSourceView* sourceView() const;

    // Whether "View source" shows for `field`: a worker, a loader, a file and a page.
    [[nodiscard]] bool offersSource(const DocumentField& field) const;
    // The row's action: opens or closes a field with a source (all rows of that name), then the
    // safe-event haptic; nothing for a field without one.
    void toggle(const DocumentField& field);
    // "View source": the sheet for `field`, then the safe-event haptic.
    void openSource(const DocumentField& field);
    // Takes the sheet down (its view's close button, or the sheet closed by other means).
    void closeSource();

    [[nodiscard]] QMEnvironment& environment() const { return m_environment; }

private:
    QMEnvironment& m_environment;
    DocumentResultPayload m_payload;
    std::optional<WorkerID> m_sourceWorkerID;
    QSet<QString> m_expanded;
    std::optional<DocumentField> m_sourceField;
    std::optional<QMAnimation> m_toggleAnimation;
    CapsuleChip* m_schemaChip = nullptr;
    QList<DocumentFieldRow*> m_rows;
    QPointer<QDialog> m_sheet;
};

// The approval card's body for a request whose detail is a document result: the review of it,
// with the request's worker as the source worker. Installed on the environment by the program.
class DocumentApprovalDetail final : public ApprovalDetailFactory {
public:
    [[nodiscard]] QWidget* detailBody(QMEnvironment& environment, const ApprovalRequest& request,
                                      QWidget* parent) const override;
};

} // namespace quillmar::ui
