/*
 * Builds a header over a page area, then has a coroutine, launched by the first show event, ask
 * the loader for the page. The answer ends in fail() or present(), which store the state, message,
 * page and image in the view and then refresh the page area. The page area keeps no copy of these:
 * it reads them through a reference whenever it refreshes, paints or works out its geometry. They
 * must therefore be set before showState() runs, and stateChanged goes out last so listeners see
 * the finished state.
 */
#include "QuillmarUI/Artifacts/DocumentSourceView.h"

#include "QuillmarUI/Artifacts/ArtifactParts.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmar::ui {

namespace {

// Margin on each side of the page. drawSize() takes it off twice and pageRect() shifts by it once,
// which keeps the page centred in the area.
constexpr double kPagePadding = 8;

} // namespace

// The page area: the loading line, the failure, or the page with its highlight.
class DocumentSourceView::PageArea final : public QWidget {
public:
    explicit PageArea(DocumentSourceView& view, QWidget* parent) : QWidget(parent), m_view(view)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        auto* column = new QVBoxLayout(this);
        column->setSpacing(8);
        column->addStretch(1);
        m_progress = new QProgressBar(this);
        // An empty range turns the bar into a busy indicator, since the loader reports no
        // progress.
        m_progress->setRange(0, 0);
        m_progress->setTextVisible(false);
        m_progress->setFixedWidth(120);
        m_progress->setAccessibleName(QStringLiteral("Loading"));
        column->addWidget(m_progress, 0, Qt::AlignHCenter);
        m_loading = ArtifactParts::plainLabel(QStringLiteral("Loading source\u2026"),
                                              QMTypography::font(QMType::metadata), QMColor::inkSecondary, this);
        column->addWidget(m_loading, 0, Qt::AlignHCenter);
        m_message = ArtifactParts::plainLabel(QString(), QMTypography::font(QMType::body), QMColor::inkSecondary, this,
                                              true);
        m_message->setAlignment(Qt::AlignHCenter);
        // The top margin of 48 leaves room inside the label for the symbol that paintEvent() draws
        // above the sentence.
        m_message->setContentsMargins(24, 48, 24, 0);
        m_message->hide();
        column->addWidget(m_message);
        column->addStretch(1);
    }

    void showState()
    {
        const State state = m_view.m_state;
        m_progress->setVisible(state == State::loading);
        m_loading->setVisible(state == State::loading);
        m_message->setVisible(state == State::failed);
        if (state == State::failed)
            m_message->setText(ArtifactParts::shown(m_view.m_failure));
        setAccessibleName(state == State::loaded && !m_view.m_image.isNull()
                              ? QStringLiteral("Source page for ") + ArtifactParts::shown(m_view.m_field.name)
                              : QString());
        // The page and the symbol are painted here rather than held by child widgets, so showing
        // and hiding the labels would not be enough to redraw them.
        update();
    }

    // Space left for the page, clamped at zero for an area narrower than its margins. An area of
    // 600 by 800 leaves 584 by 784.
    [[nodiscard]] QSizeF drawSize() const
    {
        return QSizeF(std::max(0.0, width() - 2 * kPagePadding), std::max(0.0, height() - 2 * kPagePadding));
    }

    [[nodiscard]] QRectF pageRect() const
    {
        const std::optional<DocumentSourcePage>& page = m_view.m_page;
        if (m_view.m_state != State::loaded || !page || m_view.m_image.isNull())
            return {};
        // Fits by the recorded pixel size, not the decoded image's, because the field's box is
        // measured in the recorded one.
        return fittedPageRect(page->pixelWidth, page->pixelHeight, drawSize()).translated(kPagePadding, kPagePadding);
    }

    // Null when no page is drawn, the field has no box, or the box maps to nothing visible. A
    // drawn rectangle that is not null implies m_page is set, so it can be dereferenced below.
    [[nodiscard]] QRectF highlightRect() const
    {
        const QRectF drawn = pageRect();
        const std::optional<BoundingBox>& box = m_view.m_provenance.bbox;
        if (drawn.isNull() || !box)
            return {};
        const QRectF ring = box->viewRect(double(m_view.m_page->pixelWidth), double(m_view.m_page->pixelHeight), drawn);
        // QRectF::isNull() is true only when both sides are zero. The negated comparisons also
        // reject a single zero side, a negative side and NaN.
        if (ring.isNull() || !(ring.width() > 0) || !(ring.height() > 0))
            return {};
        return ring;
    }

    [[nodiscard]] QString text() const
    {
        switch (m_view.m_state) {
        case State::loading:
            return m_loading->text();
        case State::failed:
            return m_message->text();
        case State::loaded:
            // The undecodable line is painted directly and has no label, so it is returned from
            // the same constant that paintEvent() uses.
            return m_view.m_image.isNull() ? kUndecodable : QString();
        }
        return {};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        switch (m_view.m_state) {
        case State::loading:
            return;
        case State::failed: {
            const double side = 40;
            const QRect message = m_message->geometry();
            // Puts the symbol in the label's top margin: 48 down to the text, less a gap of 8 and
            // the symbol's 40, comes to the label's own top edge.
            painter.drawPixmap(QPointF((width() - side) / 2, message.top() + 48 - 8 - side),
                               QMSymbols::pixmap(QStringLiteral("doc.badge.ellipsis"), QMColor::inkTertiary().resolve(),
                                                 side, QMSymbols::pixelRatio(painter)));
            return;
        }
        case State::loaded:
            break;
        }
        if (m_view.m_image.isNull()) {
            painter.setFont(QMTypography::font(QMType::metadata));
            painter.setPen(QMColor::inkSecondary.resolve());
            painter.drawText(QRectF(rect()), Qt::AlignCenter, kUndecodable);
            return;
        }
        const QRectF drawn = pageRect();
        // Stretches the image to the fitted rectangle, so the ring lines up even if the decoded
        // image differs in size from the recorded page.
        painter.drawImage(drawn, m_view.m_image);
        const QRectF ring = highlightRect();
        if (ring.isNull())
            return;
        QPainterPath dimming;
        // With the odd-even rule the ring's inside is covered twice and counts as outside, so the
        // fill darkens the page and leaves the box clear.
        dimming.setFillRule(Qt::OddEvenFill);
        dimming.addRect(drawn);
        dimming.addRoundedRect(ring, 4, 4);
        painter.fillPath(dimming, QColor(0, 0, 0, int(std::round(0.45 * 255))));
        const QColor accent = QMColor::accent.resolve();
        // The accent's glow: strokes widening outward, fading as they go.
        painter.setBrush(Qt::NoBrush);
        // Goes from the widest, faintest stroke to the narrowest: step 4 is 10 wide at opacity
        // 0.0375, step 1 is 4 wide at 0.15. The strokes overlap, so the glow builds up towards the
        // ring's edge.
        for (int step = 4; step >= 1; --step) {
            painter.setPen(QPen(ArtifactParts::withOpacity(accent, 0.6 * 0.25 * (5 - step) / 4.0), 2 + 2 * step));
            painter.drawRoundedRect(ring, 4, 4);
        }
        painter.setPen(QPen(accent, 2));
        painter.drawRoundedRect(ring, 4, 4);
    }

private:
    DocumentSourceView& m_view;
    QProgressBar* m_progress = nullptr;
    QLabel* m_loading = nullptr;
    QLabel* m_message = nullptr;
};

// Only builds the widgets; the loader is not called until the view is first shown. The environment
// is kept by reference and must outlive the view.
DocumentSourceView::DocumentSourceView(QMEnvironment& environment, WorkerID workerID, DocumentField field,
                                       DocumentProvenance provenance, DocumentSourceLoad loader,
                                       std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_workerID(workerID), m_field(std::move(field)),
      m_provenance(std::move(provenance)), m_loader(std::move(loader)), m_onDismiss(std::move(onDismiss))
{
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QMColor::canvas.resolve());
    setPalette(background);
    setAccessibleName(QStringLiteral("Source of ") + ArtifactParts::shown(m_field.name));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(8);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_name = ArtifactParts::plainLabel(ArtifactParts::shown(m_field.name), QMTypography::font(QMType::metadata),
                                       QMColor::inkSecondary, this);
    lines->addWidget(m_name);
    m_value = new TextRuns({{ArtifactParts::shown(m_field.displayValue()), QMTypography::font(QMType::workerName),
                             [] { return QMColor::ink; }}},
                           2, this);
    lines->addWidget(m_value);
    // Without both a file and a page no label is made and m_subtitle stays null, so callers of
    // subtitleLabel() must allow for that.
    if (const std::optional<QString> line = subtitle(m_provenance)) {
        auto* subtitle = new ElidedLabel(ArtifactParts::shown(*line), QMTypography::font(QMType::metadata),
                                         [] { return QMColor::inkTertiary(); }, this);
        // Eliding in the middle keeps the page number at the end readable when the file name is
        // long.
        subtitle->setElideMode(Qt::ElideMiddle);
        m_subtitle = subtitle;
        lines->addWidget(m_subtitle);
    }
    header->addLayout(lines, 1);
    auto* close = new SymbolButton(QStringLiteral("xmark.circle.fill"), 26, QMColor::inkTertiary(), 0, this);
    close->setAccessibleName(QStringLiteral("Close source"));
    // The button only reports the request; the view neither hides nor deletes itself. With no
    // callback the click does nothing.
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    m_close = close;
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* divider = new HairlineRule(Qt::Horizontal, this);
    column->addWidget(divider);

    m_area = new PageArea(*this, this);
    column->addWidget(m_area, 1);
    m_area->showState();
}

// The smaller of the two scales makes the page fit both ways. A page of 1000 by 2000 in 584 by 784
// has scales 0.584 and 0.392; 0.392 gives 392 by 784, placed 96 from the left and 0 from the top.
QRectF DocumentSourceView::fittedPageRect(qint64 pixelWidth, qint64 pixelHeight, QSizeF size)
{
    const double width = size.width();
    const double height = size.height();
    if (pixelWidth <= 0 || pixelHeight <= 0 || !(width > 0) || !(height > 0))
        return QRectF(0, 0, std::max(0.0, width), std::max(0.0, height));
    const double scale = std::min(width / double(pixelWidth), height / double(pixelHeight));
    const double drawnWidth = scale * double(pixelWidth);
    const double drawnHeight = scale * double(pixelHeight);
    return QRectF((width - drawnWidth) / 2, (height - drawnHeight) / 2, drawnWidth, drawnHeight);
}

std::optional<QString> DocumentSourceView::subtitle(const DocumentProvenance& provenance)
{
    if (!provenance.file || !provenance.page)
        return std::nullopt;
    const QString& file = *provenance.file;
    // With no slash lastIndexOf() gives -1, so the cut starts at 0 and keeps the whole name.
    // "scans/invoice.pdf" on page 3 gives "invoice.pdf", the dot and "Page 3".
    const QString last = file.mid(file.lastIndexOf(u'/') + 1);
    return last + QStringLiteral(" \u00b7 Page ") + QString::number(*provenance.page);
}

QRectF DocumentSourceView::pageRect() const
{
    return m_area->pageRect();
}

QRectF DocumentSourceView::highlightRect() const
{
    return m_area->highlightRect();
}

QWidget* DocumentSourceView::pageArea() const
{
    return m_area;
}

QString DocumentSourceView::areaText() const
{
    return m_area->text();
}

void DocumentSourceView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    // Set before the launch because a QCoro task runs at once up to its first suspension, possibly
    // to its end, inside this event. Later show events return above, so the page is asked for
    // once.
    m_started = true;
    m_tasks.launch(QStringLiteral("document source page"), load(QPointer(this)));
}

// Static, with a guarded pointer held in the coroutine's frame, so that the view may be destroyed
// while the loader is suspended.
QCoro::Task<void> DocumentSourceView::load(QPointer<DocumentSourceView> view)
{
    if (!view->m_provenance.file || !view->m_provenance.page) {
        view->fail(kNoSourcePage);
        co_return;
    }
    // A copy in the frame keeps the callable and its captures alive across the wait, even if the
    // view and its own copy go away.
    const DocumentSourceLoad loader = view->m_loader;
    const DocumentSourceOutcome outcome =
        co_await loader(view->m_workerID, *view->m_provenance.file, *view->m_provenance.page);
    // The view may have gone during the wait; nothing of it may be touched before this check.
    if (!view)
        co_return;
    // The outcome holds either a sentence or a page, so without a sentence loadedPage() is not
    // null.
    if (const QString* sentence = outcome.unavailableSentence())
        view->fail(*sentence);
    else
        view->present(*outcome.loadedPage());
}

void DocumentSourceView::fail(QString message)
{
    m_state = State::failed;
    m_failure = std::move(message);
    m_area->showState();
    Q_EMIT stateChanged();
}

void DocumentSourceView::present(DocumentSourcePage page)
{
    // Decoded before the page is moved from. Bytes that do not decode leave a null image but the
    // state still becomes loaded; pageDecodes() tells the two apart.
    m_image = ArtifactParts::decodeBounded(page.pngData);
    m_page = std::move(page);
    m_state = State::loaded;
    const QMAnimation animation = QMMotion::settle(m_environment.reduceMotion());
    m_pageAnimation = animation;
    m_area->showState();
    const int duration = m_environment.milliseconds(animation);
    // A zero duration shows the page at once, with no effect installed.
    if (duration > 0) {
        auto* fade = new QGraphicsOpacityEffect(m_area);
        m_area->setGraphicsEffect(fade);
        auto* appear = new QPropertyAnimation(fade, "opacity", m_area);
        appear->setStartValue(0.0);
        appear->setEndValue(1.0);
        appear->setDuration(duration);
        appear->setEasingCurve(animation.easing);
        // Removing the effect also deletes it, so later paints go straight to the widget. The area
        // is the connection's context, so the captured pointer is not used after the area is
        // destroyed.
        connect(appear, &QPropertyAnimation::finished, m_area, [area = m_area] { area->setGraphicsEffect(nullptr); });
        appear->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Sent once the fade has started, not when it ends.
    Q_EMIT stateChanged();
}

} // namespace quillmar::ui

#include "moc_DocumentSourceView.cpp"
