/*
 * Shows the fields extracted from a document as a card with one row per field; a row with
 * provenance unfolds to show where its value was found. Clicks go up to the view and changes come
 * back down: toggle keeps the set of expanded names and calls setOpen on the matching rows, while
 * a row's source button calls openSource. The static functions turn a field into percent, tier and
 * spoken text. The source sheet is parented to the window and not to the card, so the card keeps a
 * pointer to it and ends it itself.
 */
#include "QuillmarUI/Artifacts/DocumentApprovalView.h"

#include "QuillmarUI/Artifacts/ArtifactParts.h"
#include "QuillmarUI/Artifacts/DocumentSourceView.h"
#include "QuillmarUI/Components/PaintedElement.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Components/TurningChevron.h"
#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "models/Approvals/ApprovalRequest.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace quillmar::ui {

namespace {

// "View source": the symbol and the words in the accent, no chrome.
class ViewSourceButton final : public QAbstractButton {
public:
    explicit ViewSourceButton(QWidget* parent) : QAbstractButton(parent)
    {
        setText(QStringLiteral("View source"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Measures what paintEvent draws, so the symbol's side, the gap of 4 and the shown text must
    // stay the same in both. A symbol of 11 and words 60.2 wide give 75.2, rounded up to 76, plus
    // 2 for a width of 78.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        const double symbol = std::round(QFontMetricsF(QMTypography::font(QMType::metadata)).ascent());
        return {int(std::ceil(symbol + 4 + metrics.horizontalAdvance(shownText()))) + 2,
                int(std::ceil(std::max(symbol, metrics.height()))) + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set before anything is drawn, so the symbol, the words and the focus ring all dim while
        // the button is pressed.
        if (isDown())
            painter.setOpacity(0.7);
        const QColor accent = QMColor::accent.resolve();
        const double symbol = std::round(QFontMetricsF(QMTypography::font(QMType::metadata)).ascent());
        const double top = 2;
        // The symbol and the words are both centred in the height below the top inset, which keeps
        // them level with each other.
        const double inner = height() - top;
        painter.drawPixmap(QPointF(0, top + (inner - symbol) / 2),
                           QMSymbols::pixmap(QStringLiteral("doc.text.image"), accent, symbol,
                                             QMSymbols::pixelRatio(painter)));
        painter.setPen(accent);
        painter.setFont(font());
        painter.drawText(QRectF(symbol + 4, top, width() - symbol - 4, inner), Qt::AlignLeft | Qt::AlignVCenter,
                         shownText());
        if (hasFocus()) {
            painter.setPen(QPen(accent, 1));
            painter.setBrush(Qt::NoBrush);
            // Half a pixel of inset keeps the one-pixel outline inside the widget and on whole
            // pixels.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
    }

private:
    // Measuring and painting both take the text from here, so the width always fits the form that
    // is drawn.
    [[nodiscard]] QString shownText() const { return QMTypography::displayText(QMType::statusWord, text()); }
};

QWidget* detailLine(const QString& symbol, const QString& text, QWidget* parent)
{
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QFont font = QMTypography::font(QMType::provenance);
    // The symbol's side comes from the font of the words beside it, so the two grow together.
    const double side = std::round(QFontMetricsF(font).ascent());
    row->addWidget(SymbolMark::inColumn(symbol, side, QMColor::inkTertiary(), 16, line), 0, Qt::AlignVCenter);
    auto* words = new MiddleCutText(text, font, [] { return QMColor::inkSecondary; }, 2, line);
    row->addWidget(words, 1, Qt::AlignVCenter);
    return line;
}

} // namespace

DocumentFieldRow::DocumentFieldRow(DocumentApprovalView& view, DocumentField field, QWidget* parent)
    : QAbstractButton(parent), m_view(view), m_field(std::move(field))
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A field without provenance has nothing to unfold, so its row is disabled and takes neither
    // clicks nor focus. The parameter has been moved from by now; only m_field may be read.
    setEnabled(m_field.provenance.has_value());
    if (m_field.provenance)
        setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(0);

    m_top = new QWidget(this);
    // Lets clicks on the labels and the chip fall through to the row, which is the button. The
    // details don't get this attribute, because their own button needs the mouse.
    m_top->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* top = new QHBoxLayout(m_top);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(8);
    QLabel* name = ArtifactParts::plainLabel(ArtifactParts::shown(m_field.name), QMTypography::font(QMType::metadata),
                                             QMColor::inkSecondary, m_top);
    top->addWidget(name, 0, Qt::AlignTop);
    auto* value = new TextRuns({{ArtifactParts::shown(m_field.displayValue()), QMTypography::font(QMType::diffCode),
                                 [] { return QMColor::ink; }}},
                               2, m_top);
    top->addWidget(value, 1, Qt::AlignTop);
    if (m_field.confidence) {
        const DocumentApprovalView::Confidence shown = DocumentApprovalView::confidence(*m_field.confidence);
        const ConfidenceTier tier = shown.tier;
        CapsuleChip::Style style;
        style.font = QMTypography::font(QMType::statusWord);
        style.horizontalPadding = 4;
        style.lineWidth = 1;
        style.lineOpacity = 0.5;
        // The lambda copies the tier and looks the colour up whenever it is called, so it doesn't
        // depend on the field.
        m_chip = new CapsuleChip(QString(), QString::number(shown.percent) + u'%',
                                 [tier] { return DocumentApprovalView::tierColour(tier); }, style, m_top);
        m_chip->setAccessibleName(QStringLiteral("Confidence %1 percent, %2")
                                      .arg(shown.percent)
                                      .arg(DocumentApprovalView::tierWord(tier)));
        top->addWidget(m_chip, 0, Qt::AlignTop);
    }
    if (m_field.provenance) {
        const int side = int(std::round(QFontMetricsF(QMTypography::font(QMType::metadata)).ascent()));
        // The chevron keeps no angle of its own: it reads m_angle through the callback, and the
        // turn animation below changes that value and repaints the row with its children.
        auto* chevron = new TurningChevron(side, [this] { return m_angle; }, m_top);
        hideFromAccessibility(chevron);
        top->addWidget(chevron, 0, Qt::AlignTop);
    }
    column->addWidget(m_top);

    // m_turn and the details exist only for a field with provenance; setOpen checks for provenance
    // before it touches either.
    if (m_field.provenance) {
        m_turn = new QVariantAnimation(this);
        connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
            m_angle = angle.toDouble();
            update();
        });
        buildDetails();
    }
    refreshAccessibility();
    // The row doesn't flip itself. The view decides and calls setOpen, because other rows may
    // carry the same field name and have to move along.
    connect(this, &QAbstractButton::clicked, this, [this] { m_view.toggle(m_field); });
}

void DocumentFieldRow::buildDetails()
{
    m_details = new QWidget(this);
    auto* column = new QVBoxLayout(m_details);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* divider = new HairlineRule(Qt::Horizontal, m_details);
    column->addSpacing(4);
    column->addWidget(divider);
    column->addSpacing(4);
    const DocumentProvenance& provenance = *m_field.provenance;
    // File, page and box are each optional, and an absent one leaves no line. Each text is stored
    // in m_lines first and shown from there, so the stored and the visible words are the same.
    if (provenance.file) {
        m_lines << ArtifactParts::shown(*provenance.file);
        column->addWidget(detailLine(QStringLiteral("doc"), m_lines.last(), m_details));
    }
    if (provenance.page) {
        m_lines << QStringLiteral("Page ") + QString::number(*provenance.page);
        column->addWidget(detailLine(QStringLiteral("book.pages"), m_lines.last(), m_details));
    }
    if (provenance.bbox) {
        m_lines << provenance.bbox->displayText();
        column->addWidget(detailLine(QStringLiteral("viewfinder"), m_lines.last(), m_details));
    }
    // Decided once, while the view's constructor is still running; that works because the view
    // sets its environment and worker before it creates rows.
    if (m_view.offersSource(m_field)) {
        auto* button = new ViewSourceButton(m_details);
        button->setFont(QMTypography::font(QMType::statusWord));
        button->setAccessibleName(QStringLiteral("View source page for ") + ArtifactParts::shown(m_field.name));
        button->setAccessibleDescription(QStringLiteral("Shows the document page with this value highlighted"));
        connect(button, &QAbstractButton::clicked, this, [this] { m_view.openSource(m_field); });
        m_viewSource = button;
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    // Hidden to match the initial closed state, so the layout gives the details no room until the
    // first opening. The layout is the column set up in the constructor, which has to exist by
    // now.
    m_details->hide();
    layout()->addWidget(m_details);
}

void DocumentFieldRow::setOpen(bool open, const QMAnimation& animation)
{
    // A repeated call with the same state must not restart the animations.
    if (!m_field.provenance || open == m_open)
        return;
    m_open = open;
    const int duration = m_view.environment().milliseconds(animation);
    m_turn->stop();
    const double target = open ? 90 : 0;
    if (duration > 0) {
        // Starts from the present angle and not from 0 or 90, so a row closed while its chevron
        // stands at 40 degrees turns back from 40.
        m_turn->setStartValue(m_angle);
        m_turn->setEndValue(target);
        m_turn->setDuration(duration);
        m_turn->setEasingCurve(animation.easing);
        m_turn->start();
    } else {
        // No animation reports this change; the update at the end of the method paints it.
        m_angle = target;
    }
    // The details fade in and out; they take their room at once and give it back at the end.
    auto* fade = new QGraphicsOpacityEffect(m_details);
    // Installing an effect deletes the one before it, so a fade still running from an earlier
    // toggle loses its target.
    m_details->setGraphicsEffect(fade);
    // Opening has to show the details before the fade, or there would be nothing to see. When
    // closing they stay visible until the fade has finished.
    if (open)
        m_details->show();
    if (duration > 0) {
        auto* change = new QPropertyAnimation(fade, "opacity", m_details);
        change->setStartValue(open ? 0.0 : 1.0);
        change->setEndValue(open ? 1.0 : 0.0);
        change->setDuration(duration);
        change->setEasingCurve(animation.easing);
        // Reads m_open when the fade ends instead of the captured argument, so the latest state
        // decides the visibility. Dropping the effect lets the details paint directly again.
        connect(change, &QPropertyAnimation::finished, m_details, [this] {
            m_details->setGraphicsEffect(nullptr);
            m_details->setVisible(m_open);
        });
        // Each toggle creates a new animation, so it has to delete itself once it stops.
        change->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        m_details->setGraphicsEffect(nullptr);
        m_details->setVisible(open);
    }
    // The label and the hint depend on m_open, so they are rebuilt after it has changed.
    refreshAccessibility();
    update();
}

void DocumentFieldRow::refreshAccessibility()
{
    setAccessibleName(DocumentApprovalView::rowLabel(m_field, m_open));
    setAccessibleDescription(DocumentApprovalView::rowHint(m_field, m_open));
}

// Limits mouse clicks to the header, widened by the column's margin of 8 so that the padding
// around it counts. In a row 300 wide the header is 284 and the clickable strip 300. A click among
// the open details therefore doesn't fold the row.
bool DocumentFieldRow::hitButton(const QPoint& position) const
{
    return m_top->geometry().adjusted(-8, -8, 8, 8).contains(position);
}

void DocumentFieldRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, QMColor::surface.resolve());
    if (hasFocus()) {
        painter.setPen(QPen(QMColor::accent.resolve(), 1.5));
        // The inset is half the pen's width of 1.5, which keeps the whole ring inside the row.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    }
}

DocumentApprovalView::DocumentApprovalView(QMEnvironment& environment, DocumentResultPayload payload,
                                           std::optional<WorkerID> sourceWorkerID, QWidget* parent)
    : QMCard(environment, QMCardLevel::paper, 12, parent), m_environment(environment), m_payload(std::move(payload)),
      m_sourceWorkerID(sourceWorkerID)
{
    setAccessibleName(QStringLiteral("Extracted document"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    CapsuleChip::Style style;
    style.font = QMTypography::font(QMType::provenance);
    m_schemaChip = new CapsuleChip(QStringLiteral("doc.text.magnifyingglass"),
                                   ArtifactParts::shown(m_payload.schema).toUpper(), [] { return QMColor::accent; },
                                   style, content);
    // The chip shows the schema in capitals, while the spoken name keeps its letter case.
    m_schemaChip->setAccessibleName(QStringLiteral("Schema ") + ArtifactParts::shown(m_payload.schema));
    column->addWidget(m_schemaChip, 0, Qt::AlignLeft);

    auto* list = new QVBoxLayout;
    list->setSpacing(2);
    // Rows follow the payload's order, and fields that share a name each get a row. as_const keeps
    // the loop from detaching the shared list.
    for (const DocumentField& field : std::as_const(m_payload.fields)) {
        auto* row = new DocumentFieldRow(*this, field, content);
        m_rows << row;
        list->addWidget(row);
    }
    column->addLayout(list);
    setContent(content);
}

DocumentApprovalView::~DocumentApprovalView()
{
    // The window owns the sheet and would keep it open after the card is gone. Deleting a null
    // pointer does nothing, so no check is needed.
    delete m_sheet;
}

DocumentApprovalView::Confidence DocumentApprovalView::confidence(double value)
{
    // NaN has to be caught first, since clamp would pass it on and turning it into an int is
    // undefined. 0.876 gives 88, 1.4 gives 100 and -0.2 gives 0. The tier is taken from the value
    // as given, not from the clamped one.
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    return {int(ArtifactParts::roundHalfAway(clamped * 100)), confidenceTierForConfidence(value)};
}

const QMColorToken& DocumentApprovalView::tierColour(ConfidenceTier tier)
{
    switch (tier) {
    case ConfidenceTier::high:
        return QMColor::success;
    case ConfidenceTier::medium:
        return QMColor::attention;
    // Low leaves the switch for the return below, which gives every path a colour. With no default
    // label, a compiler can warn when a new tier isn't handled.
    case ConfidenceTier::low:
        break;
    }
    return QMColor::danger;
}

QString DocumentApprovalView::tierWord(ConfidenceTier tier)
{
    switch (tier) {
    case ConfidenceTier::high:
        return QStringLiteral("high");
    case ConfidenceTier::medium:
        return QStringLiteral("medium");
    case ConfidenceTier::low:
        break;
    }
    return QStringLiteral("low");
}

QString DocumentApprovalView::rowLabel(const DocumentField& field, bool open)
{
    // With all parts present an open row reads "total: 42, confidence 90 percent, source a.pdf,
    // page 3". Source and page are left out while the row is closed, as they aren't on screen
    // then.
    QStringList parts{ArtifactParts::shown(field.name) + QStringLiteral(": ") +
                      ArtifactParts::shown(field.displayValue())};
    if (field.confidence)
        parts << QStringLiteral("confidence %1 percent").arg(confidence(*field.confidence).percent);
    if (open && field.provenance) {
        if (field.provenance->file)
            parts << QStringLiteral("source ") + ArtifactParts::shown(*field.provenance->file);
        if (field.provenance->page)
            parts << QStringLiteral("page ") + QString::number(*field.provenance->page);
    }
    return parts.join(QStringLiteral(", "));
}

QString DocumentApprovalView::rowHint(const DocumentField& field, bool open)
{
    if (!field.provenance)
        return {};
    return open ? QStringLiteral("Hides the source") : QStringLiteral("Shows the source location");
}

bool DocumentApprovalView::offersSource(const DocumentField& field) const
{
    // Tests whether the optional values are present, not what they hold, so a page number of 0
    // would count. The loader may be gone by the time of the click, which is why openSource checks
    // again.
    return m_sourceWorkerID && m_environment.documentSourceLoader() && field.provenance && field.provenance->file &&
           field.provenance->page;
}

void DocumentApprovalView::toggle(const DocumentField& field)
{
    if (!field.provenance)
        return;
    const QMAnimation animation = QMMotion::quick(m_environment.reduceMotion());
    m_toggleAnimation = animation;
    // Read before the set changes: a name not yet in it is about to open. The set is keyed by
    // name, so the loop below moves every row of that name to the same state.
    const bool open = !m_expanded.contains(field.name);
    if (open)
        m_expanded.insert(field.name);
    else
        m_expanded.remove(field.name);
    for (DocumentFieldRow* row : std::as_const(m_rows)) {
        if (row->field().name == field.name)
            row->setOpen(open, animation);
    }
    QMHaptics::play(m_environment, QMHaptics::Semantic::safeEvent);
}

void DocumentApprovalView::openSource(const DocumentField& field)
{
    m_sourceField = field;
    const std::shared_ptr<const DocumentSourceLoader>& loader = m_environment.documentSourceLoader();
    // Without a worker, a loader or the field's source at this moment the sheet has nothing to
    // show, and none is put up.
    if (m_sourceWorkerID && loader && loader->load && field.provenance) {
        // At most one sheet exists at a time, so an earlier one goes before its successor is
        // built.
        delete m_sheet;
        auto* sheet = new QDialog(window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setWindowTitle(ArtifactParts::shown(field.name));
        auto* column = new QVBoxLayout(sheet);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new DocumentSourceView(m_environment, *m_sourceWorkerID, field, *field.provenance,
                                                 loader->load,
                                                 [self = QPointer(this)] {
                                                     // The sheet belongs to the window, so the callback
                                                     // holds the card weakly and does nothing once the
                                                     // card is gone.
                                                     if (self)
                                                         self->closeSource();
                                                 },
                                                 sheet));
        sheet->resize(640, 720);
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            // Only the current sheet may clear the field; one that has been replaced must not wipe
            // what its successor set.
            if (m_sheet == sheet)
                m_sourceField.reset();
        });
        // Stored before the sheet opens, so the handler above can recognise it. open doesn't wait
        // for the user, and the haptic below plays at once, whether or not a sheet was put up.
        m_sheet = sheet;
        sheet->open();
    }
    QMHaptics::play(m_environment, QMHaptics::Semantic::safeEvent);
}

void DocumentApprovalView::closeSource()
{
    m_sourceField.reset();
    // Closing makes the finished handler reset the field a second time, which changes nothing. The
    // sheet is deleted later, from the event loop, so its own button can start this call.
    if (m_sheet)
        m_sheet->close();
}

DocumentSourceView* DocumentApprovalView::sourceView() const
{
    // Found by searching the sheet's children, so no second pointer has to be kept in step with
    // it.
    return m_sheet ? m_sheet->findChild<DocumentSourceView*>() : nullptr;
}

QWidget* DocumentApprovalDetail::detailBody(QMEnvironment& environment, const ApprovalRequest& request,
                                            QWidget* parent) const
{
    std::optional<DocumentResultPayload> payload = DocumentResultPayload::fromText(request.detail.toUtf8());
    // Detail text that doesn't parse as a payload gives no body, so the caller has to expect null.
    // The payload may be moved from only after this check.
    if (!payload)
        return nullptr;
    return new DocumentApprovalView(environment, std::move(*payload), request.workerID, parent);
}

} // namespace quillmar::ui

#include "moc_DocumentApprovalView.cpp"
