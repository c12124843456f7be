/*
 * Draws the Solutions panel as a list column beside a detail column and keeps both in step with
 * `SolutionsPanelModel`. The constructor makes the model, then the scaffold with its two scroll
 * areas, then connects the signals and fills both columns; showing the panel starts the model's
 * load. A changed catalogue rebuilds both columns and a changed selection repaints rows and
 * rebuilds the detail, while launch and image changes update the existing cards in place, so a
 * pressed button outlives its own click. A press goes from card to callback to model, and its
 * outcome comes back through the model's signals. `m_cards[i]` stands for `m_shown->jobs[i]`,
 * which the refresh methods rely on.
 */
#include "QuillmarCompanion/Views/Solutions/SolutionsPanelView.h"

#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"
#include "QuillmarCompanion/Views/Solutions/SolutionsPanelModel.h"

#include "QuillmarCompanion/Runtime/Hub/SolutionsSurface.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/PanelColumns.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Solutions/JobContractSummary.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Coding/Text.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillmar::solutionviews {

namespace {

using namespace Qt::StringLiterals;

// Names the panel to both the scaffold and its columns, which get the same key along with the same
// `UserDefaults`.
constexpr QStringView kPanelKey = u"solutions";
// A catalogue name is shown whole up to this many characters, then cut.
constexpr qsizetype kNameCharacters = 300;
constexpr int kDetailWidth = 720;

// Catalogue text as shown: control characters as visible marks.
QString shown(const QString& text)
{
    return text::withVisibleMarks(text);
}

// The same on one line: a line feed is a space, and a long text is cut.
QString shownLine(const QString& text)
{
    // The line feeds are replaced after the marks are made, so this covers those that `shown`
    // leaves in place.
    const QString line = shown(text).replace(u'\n', u' ');
    // Counted and cut by the `text` helpers, not by QString::size, which counts UTF-16 units. A
    // name of 300 characters stays whole; one of 301 keeps its first 300 and gains the ellipsis.
    return text::characterCount(line) > kNameCharacters ? text::prefixCharacters(line, kNameCharacters) + u'\u2026'
                                                        : line;
}

QFont typeFont(ui::QMType role, std::optional<QFont::Weight> weight = std::nullopt)
{
    QFont font = ui::QMTypography::font(role);
    if (weight)
        font.setWeight(*weight);
    return font;
}

ui::TokenLabel* label(const QString& text, const QFont& font, const ui::QMColorToken& colour, bool wraps = false)
{
    // The format is plain so that QLabel doesn't detect markup in a catalogue text and render it.
    // The accessible name is set once here and doesn't follow a later setText, so `setImage` and
    // `refreshLaunches` set both.
    auto* label = new ui::TokenLabel(text, font, colour);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    label->setAccessibleName(text);
    return label;
}

// The footnote lines of the header: medium small capitals.
ui::TokenLabel* footnoteLabel(const QString& text)
{
    auto* line = label(ui::QMTypography::displayText(ui::QMType::statusWord, text), typeFont(ui::QMType::statusWord),
                       ui::QMColor::inkTertiary(), true);
    // `label` has just stored the display form as the accessible name; this puts the text as given
    // back in its place.
    line->setAccessibleName(text);
    return line;
}

// `lines` is the limit handed to TextRuns. The accessible name holds the whole text however much
// of it is drawn, and `descriptionText` reads it from there.
ui::TextRuns* runs(const QString& text, const QFont& font, ui::QMColorToken (*ink)(), int lines, QWidget* parent)
{
    auto* widget = new ui::TextRuns({ui::TextRun{text, font, ink}}, lines, parent);
    widget->setAccessibleName(text);
    return widget;
}

// A text run takes its ink as a function, while `QMColor::inkSecondary` is a value, hence this
// wrapper.
ui::QMColorToken inkSecondary()
{
    return ui::QMColor::inkSecondary;
}

QScrollArea* scrollArea()
{
    auto* area = new QScrollArea;
    // The content follows the viewport's width, so wrapping labels wrap to the column; with the
    // horizontal bar off, the content scrolls by bar only up and down.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

} // namespace

// -- SolutionGlyph

SolutionGlyph::SolutionGlyph(QString symbol, double size, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_size(size)
{
    // The widget is whole points in size, with a fraction dropped, while the painting takes its
    // proportions from the unrounded `m_size`.
    setFixedSize(int(size), int(size));
}

// Everything scales with the size: a glyph of 30 has corners of 8.4 and a symbol 13.2 wide, one of
// 46 has 12.88 and 20.24. The colours are resolved at each paint, not kept.
void SolutionGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    const double corner = m_size * 0.28;
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::QMColor::surface.resolve());
    painter.drawPath(ui::QMCardPaint::shape(area, corner));
    painter.setPen(QPen(ui::QMColor::hairline.resolve(), 1));
    painter.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path, so the outline is drawn half a point inside; otherwise
    // its outer half would be clipped at the widget's edge. The corner shrinks by the same half to
    // stay concentric with the plate.
    painter.drawPath(ui::QMCardPaint::shape(area.adjusted(0.5, 0.5, -0.5, -0.5), corner - 0.5));
    const double side = m_size * 0.44;
    // The pixmap is placed by its top left corner: for a size of 30 the centre is 15 and half the
    // symbol 6.6, so it starts at 8.4 both ways.
    painter.drawPixmap(area.center() - QPointF(side / 2, side / 2),
                       ui::QMSymbols::pixmap(m_symbol, ui::QMColor::inkSecondary.resolve(), side,
                                             ui::QMSymbols::pixelRatio(painter)));
}

// -- SolutionCatalogRow

SolutionCatalogRow::SolutionCatalogRow(const Solution& solution, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), m_id(solution.id), m_selected(isSelected)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(new SolutionGlyph(solution.symbol, 30, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    const QString name = shownLine(solution.name);
    m_name = new ui::ElidedLabel(name, typeFont(ui::QMType::body, QFont::Medium), [] { return ui::QMColor::ink; }, this);
    column->addWidget(m_name);
    column->addWidget(runs(shown(solution.tagline), typeFont(ui::QMType::metadata), &inkSecondary, 2, this));
    column->addSpacing(1);
    const QString line = summary(solution);
    // The label shows the display form of the line; the line itself is kept as the accessible
    // name, which `summaryText` returns.
    m_summary = label(ui::QMTypography::displayText(ui::QMType::statusWord, line), typeFont(ui::QMType::statusWord),
                      ui::QMColor::inkTertiary());
    m_summary->setAccessibleName(line);
    column->addWidget(m_summary);
    // Adding the column to the row's layout is what makes the parentless summary label a child of
    // this button. It has to come before the search for children below, or that label would be
    // missed and keep its clicks to itself.
    row->addLayout(column, 1);
    // The whole row takes the clicks.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString SolutionCatalogRow::summary(const Solution& solution)
{
    // Exactly one job takes the singular, so none reads "0 jobs". The number after the plus counts
    // the capabilities not named: with git, docker and node, the first is written and 3 - 1 gives
    // "+2"; with git alone there is no plus.
    const qsizetype jobs = solution.jobs.size();
    QString line = jobs == 1 ? u"1 job"_s : QString::number(jobs) + u" jobs"_s;
    if (!solution.capabilities.isEmpty())
    {
        line += u" \u00B7 "_s + shownLine(solution.capabilities.first());
        if (solution.capabilities.size() > 1)
            line += u" +"_s + QString::number(solution.capabilities.size() - 1);
    }
    return line;
}

void SolutionCatalogRow::setSelected(bool selected)
{
    // A new selection calls this on every row, and this check limits the repaint to the rows whose
    // state changes.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QString SolutionCatalogRow::nameText() const
{
    return m_name->text();
}

QString SolutionCatalogRow::summaryText() const
{
    // The label's own text is the display form, so the plain line is read from the accessible
    // name.
    return m_summary->accessibleName();
}

// This is all the button draws itself: nothing when unselected, otherwise the fill behind its
// child labels.
void SolutionCatalogRow::paintEvent(QPaintEvent*)
{
    if (!m_selected)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = ui::QMColor::accent.resolve();
    // Scales the accent's own alpha instead of replacing it: an opaque accent gives 0.14, one at
    // 0.5 gives 0.07.
    fill.setAlphaF(fill.alphaF() * 0.14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(ui::QMCardPaint::shape(QRectF(rect()), 10));
}

// -- SolutionJobCard

SolutionJobCard::SolutionJobCard(ui::QMEnvironment& environment, const SolutionJob& job, bool canLaunch,
                                 std::optional<JobContract> contract, bool isLaunching,
                                 std::function<void()> onLaunch, std::function<void()> onBuild, QWidget* parent)
    : QWidget(parent), m_jobID(job.id), m_canLaunch(canLaunch), m_onBuild(std::move(onBuild))
{
    // The card is built once from the job and its `m_canLaunch` never changes; a changed catalogue
    // reaches the panel as new cards. Only the launch and image states are updated later, through
    // `setLaunching` and `setImage`.
    auto* card = new ui::PanelCard(environment, std::nullopt, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(4);
    auto* symbol = new QLabel(content);
    symbol->setPixmap(ui::QMSymbols::pixmap(job.symbol, ui::QMColor::inkTertiary().resolve(), 12, devicePixelRatioF()));
    title->addWidget(symbol, 0, Qt::AlignVCenter);
    const QString name = shownLine(job.name);
    auto* nameLabel = new ui::ElidedLabel(name, typeFont(ui::QMType::body, QFont::Medium),
                                          [] { return ui::QMColor::ink; }, content);
    // Its own width while there is room, cut when there is not; the mark follows it.
    nameLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    nameLabel->setMinimumHeight(nameLabel->sizeHint().height());
    title->addWidget(nameLabel, 0, Qt::AlignVCenter);
    // `m_repo` stays null for a job that needs no repository.
    if (job.needsRepo)
    {
        m_repo = new QLabel(content);
        const QFont caption2 = typeFont(ui::QMType::provenance);
        m_repo->setPixmap(ui::QMSymbols::pixmap(kRepoSymbol.toString(), ui::QMColor::inkTertiary().resolve(),
                                                std::round(QFontMetricsF(caption2).ascent()), devicePixelRatioF()));
        m_repo->setToolTip(QStringLiteral("Runs against a repository"));
        m_repo->setAccessibleName(QStringLiteral("Runs against a repository"));
        title->addWidget(m_repo, 0, Qt::AlignVCenter);
    }
    title->addStretch(1);
    text->addLayout(title);
    // A prompt that isn't empty wins, even when the recipe is missing; the button is then off
    // without the note. A job that can launch and has no prompt gets no description, and
    // `m_description` stays null.
    if (job.prompt && !job.prompt->isEmpty())
        m_description = runs(shown(*job.prompt), typeFont(ui::QMType::metadata), &inkSecondary, 2, content);
    else if (!canLaunch)
        m_description = label(kRecipeUnavailable.toString(), typeFont(ui::QMType::metadata), ui::QMColor::inkTertiary());
    if (m_description)
        text->addWidget(m_description);
    if (contract)
    {
        m_summary = new ui::JobContractSummary(std::move(*contract), content);
        text->addWidget(m_summary);
    }
    // Selectable, so the terminal command in it can be copied.
    m_imageNote = label(QString(), typeFont(ui::QMType::metadata), ui::QMColor::inkSecondary, true);
    m_imageNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_imageNote->setVisible(false);
    text->addWidget(m_imageNote);
    row->addLayout(text, 1);
    row->addSpacing(8);

    m_launch = new QPushButton(content);
    // The font is set before the widths are measured below, as the size hint depends on it.
    m_launch->setFont(typeFont(ui::QMType::metadata, QFont::DemiBold));
    QPalette palette = m_launch->palette();
    palette.setColor(QPalette::ButtonText, ui::QMColor::accent.resolve());
    m_launch->setPalette(palette);
    m_launch->setAccessibleName(QStringLiteral("Launch"));
    m_launch->setAccessibleDescription(name);
    auto* inButton = new QHBoxLayout(m_launch);
    inButton->setContentsMargins(0, 0, 0, 0);
    m_spinner = new runtimeviews::Spinner(environment, 12, m_launch);
    inButton->addWidget(m_spinner, 0, Qt::AlignCenter);
    // The button keeps the width of its longer text while the spinner stands in for it.
    m_launch->setText(kBuildImage.toString());
    // sizeHint reflects the text the button holds at that moment, so each text is set before its
    // width is read. The minimum then fits both, and the button doesn't shrink when
    // `refreshButton` blanks its text.
    const int buildWidth = m_launch->sizeHint().width();
    m_launch->setText(QStringLiteral("Launch"));
    m_launch->setMinimumWidth(std::max(buildWidth, m_launch->sizeHint().width()));
    // What a press does is decided when it comes, not when the card is built, because the image
    // state can change in between. A card offering a build but given no `onBuild` does nothing; it
    // doesn't fall back to launching.
    connect(m_launch, &QPushButton::clicked, this, [this, onLaunch = std::move(onLaunch)] {
        if (!m_canLaunch || m_busy)
            return;
        if (offersBuild()) {
            if (m_onBuild)
                m_onBuild();
        } else if (onLaunch) {
            onLaunch();
        }
    });
    row->addWidget(m_launch, 0, Qt::AlignTop);
    card->setContent(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_launching = isLaunching;
    // Deliberately the opposite of the true state, so that the first `refreshButton` sees a change
    // and runs in full. With no launch under way it goes in as true, busy comes out false as the
    // image is still `notPack`, and `m_busy` ends up false.
    m_busy = !isLaunching;
    refreshButton();
}

void SolutionJobCard::setLaunching(bool launching)
{
    // The panel calls this on each card at every launch change, so an unchanged state must cost
    // nothing.
    if (m_launching == launching)
        return;
    m_launching = launching;
    refreshButton();
}

bool SolutionJobCard::offersBuild() const
{
    // `building` counts too, so the button keeps the name "Build image" while it spins and the
    // note stays readable. In any other state the button launches.
    return m_imageState == runtime::PackImageState::buildable || m_imageState == runtime::PackImageState::building;
}

void SolutionJobCard::setImage(runtime::PackImageState state, std::optional<QString> note)
{
    // Stored first, because `offersBuild` on the next line reads it. Once the state is neither
    // buildable nor building, the note is emptied and hidden, whatever was passed in.
    m_imageState = state;
    const QString text = offersBuild() && note ? shown(*note) : QString();
    m_imageNote->setText(text);
    m_imageNote->setAccessibleName(text);
    m_imageNote->setVisible(!text.isEmpty());
    refreshButton();
}

void SolutionJobCard::refreshButton()
{
    // A launch and an image build are both busy states, so the button comes back only when neither
    // runs.
    const bool busy = m_launching || m_imageState == runtime::PackImageState::building;
    const QString name = offersBuild() ? kBuildImage.toString() : QStringLiteral("Launch");
    m_launch->setText(busy ? QString() : name);
    // The name stays for assistive tools while the visible text is blank behind the spinner.
    m_launch->setAccessibleName(name);
    m_spinner->setVisible(busy);
    // Without a change in busy there is no focus to move. If a build starts before a launch has
    // ended, say, busy stays true and the focus remains parked on the card.
    if (busy == m_busy) {
        m_launch->setEnabled(m_canLaunch && !busy);
        return;
    }
    m_busy = busy;
    // The pressed button turns off while its start or build runs: the keyboard stays on this
    // card (not the window's next control) and goes back to the button once it is on again.
    if (busy && m_launch->hasFocus()) {
        // This has to happen before the button is disabled: Qt moves the focus on from a focused
        // widget as it is disabled, and the check above would then find it gone.
        m_keptFocus = true;
        setFocus(Qt::OtherFocusReason);
    }
    m_launch->setEnabled(m_canLaunch && !busy);
    if (!busy && m_keptFocus) {
        m_keptFocus = false;
        // The focus goes back only if it still rests on the card; if the user has moved elsewhere
        // meanwhile, it is left there. The mark is cleared either way, so a later run can't pull
        // the focus back.
        if (hasFocus() && m_launch->isEnabled())
            m_launch->setFocus(Qt::OtherFocusReason);
    }
}

QString SolutionJobCard::descriptionText() const
{
    // The description is either text runs or a label, held as a plain QWidget; the accessible name
    // is what both offer, and it isn't shortened.
    return m_description ? m_description->accessibleName() : QString();
}

// -- SolutionsPanelView

SolutionsPanelView::SolutionsPanelView(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment,
                                       UserDefaults& defaults, ui::PanelChrome chrome, QWidget* parent)
    : SolutionsPanelView(Setup{.surface = *runtime::solutionsSurface(runtime, nullptr),
                               .environment = environment,
                               .defaults = defaults,
                               .chrome = chrome},
                         parent)
{
    // The surface was made without a parent, so the panel takes ownership here. Through the other
    // constructor the surface is only borrowed, and the caller has to keep it alive as long as the
    // panel.
    m_surface.setParent(this);
}

SolutionsPanelView::SolutionsPanelView(Setup setup, QWidget* parent)
    : QWidget(parent), m_surface(setup.surface), m_environment(setup.environment), m_defaults(setup.defaults)
{
    // The model comes first because `build` reads its subline, and `build` comes before the fills
    // because they need the scaffold and the scroll areas.
    m_model = new SolutionsPanelModel(m_surface, setup.locale, this);
    build(setup.chrome);
    connect(m_model, &SolutionsPanelModel::catalogChanged, this, [this] {
        rebuildList();
        rebuildDetail();
    });
    // The rows are restyled, not rebuilt: this signal can come from a click on one of them, and
    // rebuilding the list would delete that row during its own click.
    connect(m_model, &SolutionsPanelModel::selectionChanged, this, [this] {
        const std::optional<Solution> selected = m_model->selectedSolution();
        for (SolutionCatalogRow* row : std::as_const(m_rows))
            row->setSelected(selected && row->solutionID() == selected->id);
        rebuildDetail();
    });
    connect(m_model, &SolutionsPanelModel::launchChanged, this, &SolutionsPanelView::refreshLaunches);
    connect(m_model, &SolutionsPanelModel::imagesChanged, this, &SolutionsPanelView::refreshImages);
    rebuildList();
    rebuildDetail();
}

SolutionsPanelView::~SolutionsPanelView() = default;

void SolutionsPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The load is started here and not in the constructor, so a panel that is never shown reads
    // nothing. The task is handed to the surface and the show isn't held up; results arrive
    // through the model's signals.
    m_surface.launch(QStringLiteral("Reading the solutions catalog"), m_model->load());
}

void SolutionsPanelView::build(ui::PanelChrome chrome)
{
    // Both areas are still empty here; `rebuildList` and `rebuildDetail` give them their widgets,
    // and do so again at each rebuild.
    m_listScroll = scrollArea();
    m_detailScroll = scrollArea();
    ui::PanelScaffold::Setup frame;
    frame.title = QStringLiteral("Solutions");
    frame.subline = m_model->subline();
    frame.layout = ui::PanelLayout::fill;
    frame.panelKey = kPanelKey.toString();
    frame.content = new ui::PanelColumns(m_defaults, kPanelKey.toString(), ui::PanelWidths::ColumnWidths{288, 200, 360},
                                         m_listScroll, m_detailScroll);
    frame.chrome = chrome;
    m_scaffold = new ui::PanelScaffold(m_environment, m_defaults, std::move(frame), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scaffold);
}

void SolutionsPanelView::rebuildList()
{
    if (ui::TokenLabel* subline = m_scaffold->sublineLabel())
        subline->setText(m_model->subline());
    // These rows are deleted when the new list is set at the end, so the pointers are dropped
    // first.
    m_rows.clear();
    auto* list = new QWidget;
    m_listColumn = new QVBoxLayout(list);
    m_listColumn->setContentsMargins(8, 8, 8, 8);
    m_listColumn->setSpacing(4);
    const std::optional<Solution> selected = m_model->selectedSolution();
    for (const Solution& solution : m_model->solutions())
    {
        auto* row = new SolutionCatalogRow(solution, selected && selected->id == solution.id);
        const QString id = solution.id;
        // The id is captured by value, since the list being looped over is a temporary. With the
        // model as context, the connection ends with it, so the raw pointer in the lambda can't be
        // used after the model is gone.
        connect(row, &QAbstractButton::clicked, m_model, [model = m_model, id] { model->select(id); });
        m_listColumn->addWidget(row);
        m_rows.append(row);
    }
    m_footer = label(kFooter.toString(), typeFont(ui::QMType::metadata), ui::QMColor::inkTertiary(), true);
    m_footer->setContentsMargins(8, 8, 8, 0);
    m_listColumn->addWidget(m_footer);
    m_listColumn->addStretch(1);
    // QScrollArea deletes the widget it held and takes ownership of the new one. The list is
    // filled and laid out beforehand because Qt needs the layout in place before setWidget.
    m_listScroll->setWidget(list);
}

void SolutionsPanelView::rebuildDetail()
{
    // Every pointer into the old detail is cleared before its widgets go, and only the parts built
    // below are set again. The accessors thus return null for whatever isn't shown.
    m_cards.clear();
    m_empty = nullptr;
    m_name = nullptr;
    m_needs = nullptr;
    m_usage = nullptr;
    m_note = nullptr;
    m_noJobs = nullptr;
    // A copy, not a reference into the model, so the cards keep matching its jobs by index until
    // the next rebuild.
    m_shown = m_model->selectedSolution();
    auto* detail = new QWidget;
    auto* outer = new QVBoxLayout(detail);
    if (!m_shown)
    {
        m_empty = label(kEmptyCatalog.toString(), typeFont(ui::QMType::metadata), ui::QMColor::inkSecondary);
        outer->addWidget(m_empty, 1, Qt::AlignCenter);
        m_detailScroll->setWidget(detail);
        // `m_note` is null and `m_cards` empty from here on, which the two refresh methods allow
        // for.
        return;
    }
    const Solution& solution = *m_shown;
    outer->setContentsMargins(24, 24, 24, 24);
    // At most 720 wide at the leading edge: the column takes the width up to its limit and the
    // space beyond, if any, the rest.
    auto* bounded = new QWidget;
    bounded->setMaximumWidth(kDetailWidth);
    bounded->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(bounded);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* leading = new QHBoxLayout;
    leading->setContentsMargins(0, 0, 0, 0);
    leading->addWidget(bounded, 1);
    // With stretch 0 this space gets only what the column can't use. In a viewport 900 wide the
    // margins leave 852: the column takes 720 and the space 132.
    leading->addStretch(0);
    outer->addLayout(leading);
    outer->addStretch(1);

    auto* header = new ui::PanelCard(m_environment);
    auto* headerContent = new QWidget;
    auto* headerColumn = new QVBoxLayout(headerContent);
    headerColumn->setContentsMargins(24, 24, 24, 24);
    headerColumn->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(new SolutionGlyph(solution.symbol, 46), 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    const QString name = shownLine(solution.name);
    m_name = label(name, typeFont(ui::QMType::sectionHeader), ui::QMColor::ink, true);
    titles->addWidget(m_name);
    titles->addWidget(label(shown(solution.tagline), typeFont(ui::QMType::metadata), ui::QMColor::inkSecondary, true));
    top->addLayout(titles, 1);
    headerColumn->addLayout(top);
    headerColumn->addWidget(label(shown(solution.blurb), typeFont(ui::QMType::metadata), ui::QMColor::inkSecondary, true));
    if (const std::optional<QString> needs = SolutionsPanelModel::needsLine(solution))
    {
        m_needs = footnoteLabel(shown(*needs));
        headerColumn->addWidget(m_needs);
    }
    if (const std::optional<QString> usage = m_model->usageLine(solution))
    {
        m_usage = footnoteLabel(*usage);
        headerColumn->addWidget(m_usage);
    }
    header->setContent(headerContent);
    column->addWidget(header);

    // Starts without text; `refreshLaunches`, called at the end, fills or hides it.
    m_note = label(QString(), typeFont(ui::QMType::metadata), ui::QMColor::attention, true);
    column->addWidget(m_note);

    auto* jobs = new QVBoxLayout;
    jobs->setSpacing(8);
    // Without jobs the caption gets no count at all, not a zero.
    jobs->addWidget(new ui::PanelSectionCap(
        QStringLiteral("Jobs"), solution.jobs.isEmpty() ? std::nullopt : std::optional<qint64>(solution.jobs.size()),
        ui::QMColor::inkSecondary));
    const QList<WorkerRecipe> recipes = m_model->recipes();
    for (const SolutionJob& job : solution.jobs)
    {
        const QPointer<SolutionsPanelModel> model(m_model);
        // The callbacks hold their own copies of the job, the solution and the recipes, so they
        // don't depend on `m_shown`, which the next rebuild overwrites. The launch state is passed
        // in as well: on returning to a solution whose job is still starting, the new card spins
        // at once.
        auto* card = new SolutionJobCard(m_environment, job, SolutionsPanelModel::canLaunch(job, recipes),
                                         m_model->contract(job), m_model->isLaunching(solution, job),
                                         [model, job, solution, recipes] {
                                             if (model)
                                                 model->launch(job, solution, recipes);
                                         },
                                         [model, job, recipes] {
                                             if (!model)
                                                 return;
                                             // The image is looked up at the press; without a pack
                                             // image the press does nothing.
                                             if (const std::optional<QString> image =
                                                     SolutionsPanelModel::packImage(job, recipes))
                                                 model->buildImage(*image);
                                         });
        jobs->addWidget(card);
        m_cards.append(card);
    }
    if (solution.jobs.isEmpty())
    {
        m_noJobs = label(kNoJobs.toString(), typeFont(ui::QMType::metadata), ui::QMColor::inkSecondary);
        jobs->addWidget(m_noJobs);
    }
    column->addLayout(jobs);
    // Deletes the previous detail along with its cards.
    m_detailScroll->setWidget(detail);
    refreshLaunches();
    // A new card begins as `notPack`, so without this call a rebuilt detail would offer "Launch"
    // for an image that still has to be built.
    refreshImages();
}

void SolutionsPanelView::refreshImages()
{
    if (!m_shown)
        return;
    const QList<WorkerRecipe> recipes = m_model->recipes();
    for (qsizetype i = 0; i < m_cards.size() && i < m_shown->jobs.size(); ++i) {
        const std::optional<QString> image = SolutionsPanelModel::packImage(m_shown->jobs[i], recipes);
        // A job without a pack image gets `notPack` and no note, which puts its button back to
        // "Launch".
        const runtime::PackImageState state = image ? m_model->imageState(*image) : runtime::PackImageState::notPack;
        m_cards[i]->setImage(state, image ? m_model->imageNote(*image) : std::nullopt);
    }
}

void SolutionsPanelView::refreshLaunches()
{
    // Both are unset when the catalogue is empty, and there is then neither a note nor a card to
    // update.
    if (!m_note || !m_shown)
        return;
    const std::optional<QString>& note = m_model->launchNote();
    const QString text = note ? shown(*note) : QString();
    m_note->setText(text);
    m_note->setAccessibleName(text);
    m_note->setVisible(note.has_value());
    // One card per job, in the solution's order.
    for (qsizetype i = 0; i < m_cards.size() && i < m_shown->jobs.size(); ++i)
        m_cards[i]->setLaunching(m_model->isLaunching(*m_shown, m_shown->jobs[i]));
}

} // namespace quillmar::solutionviews

#include "moc_SolutionsPanelView.cpp"
