/*
 * Builds a window-modal dialog that takes a session group through a move to another destination.
 * The model holds the state; the dialog only draws it, with one fill function for each body case
 * the model can report. Showing the dialog tells the model it has appeared, the Move button starts
 * the move, and the model's change signals come back to rebuild the body, fit the sheet's height
 * to it and refresh the footer. Closing goes through done(), which refuses while a move is
 * running.
 */
#include "QuillmarCompanion/Views/Sessions/MoveSessionSheet.h"

#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Coding/Text.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace quillmar::sessionviews {

namespace {

using Model = MoveSessionSheetModel;

constexpr int kSymbolSide = 14;

QFont bodyFont()
{
    return ui::QMTypography::font(ui::QMType::body);
}

QFont bodyMedium()
{
    QFont font = bodyFont();
    font.setWeight(QFont::Medium);
    return font;
}

QFont headlineFont()
{
    return PaneFonts::headline();
}

QFont captionFont()
{
    return PaneFonts::caption();
}

QFont calloutMonospaced()
{
    return ui::QMTypography::font(ui::QMType::diffCode);
}

// A text of the sheet: plain, wrapped onto as many lines as it needs (inside a word when one
// is longer than a line), always as high as its width asks.
ui::TextRuns* text(const QString& content, const QFont& font, const ui::QMColorToken& colour, QWidget* parent)
{
    // The content goes through shown() here, so callers pass it as it came. The lambda keeps its
    // own copy of the colour token, because the reference parameter may be gone by the time the
    // widget asks for its colour.
    auto* runs = new ui::TextRuns({ui::TextRun{MoveSessionSheet::shown(content), font, [colour] { return colour; }}},
                                  std::numeric_limits<int>::max(), parent);
    runs->setAttribute(Qt::WA_TransparentForMouseEvents);
    return runs;
}

QVBoxLayout* stack(QWidget* owner, int spacing)
{
    // Passing the owner installs the layout on it, so the owner must not have a layout yet. The
    // zero margins replace the style's defaults, which would otherwise inset each nested stack
    // further.
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A symbol before a text, both in the colour.
QWidget* symbolLabel(const QString& symbol, const QString& title, const QFont& font, const ui::QMColorToken& colour,
                     QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* mark = new ui::SymbolMark(symbol, kSymbolSide, colour, 0, row);
    // Aligned to the top so that the mark stays beside the first line when the title wraps.
    line->addWidget(mark, 0, Qt::AlignTop);
    line->addWidget(text(title, font, colour, row), 1);
    return row;
}

QWidget* spinnerRow(ui::QMEnvironment& environment, const QString& caption, const QFont& font,
                    const ui::QMColorToken& colour, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new PaneSpinner(environment, row), 0, Qt::AlignVCenter);
    // The stretch gives the caption all the width the spinner leaves, and that width decides where
    // it wraps.
    line->addWidget(text(caption, font, colour, row), 1, Qt::AlignVCenter);
    return row;
}

void fillChecking(ui::QMEnvironment& environment, const Model& model, QVBoxLayout* column, QWidget* body)
{
    column->addWidget(spinnerRow(environment, Model::checkingCaption(model.destination()), captionFont(),
                                 ui::QMColor::inkSecondary, body));
}

void fillRefusal(const Model& model, QVBoxLayout* column, QWidget* body)
{
    column->setSpacing(8);
    column->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), Model::kRefusalTitle, bodyMedium(),
                                  ui::QMColor::attention, body));
    // One text for each reason, in the model's order; with no reasons only the title shows.
    for (const QString& reason : model.refusalLines())
        column->addWidget(text(reason, captionFont(), ui::QMColor::inkSecondary, body));
}

// The case's work folder on this computer and a button that opens it in the file manager, so
// what it lacks for a move can be mended there.
QPushButton* addWorkspaceFolder(const QString& folder, QVBoxLayout* column, QWidget* body)
{
    // The row belongs to the body, and the returned button to the row, so the pointer is good only
    // until the body is deleted.
    auto* row = new QWidget(body);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(text(Model::workspaceFolderLine(folder), captionFont(), ui::QMColor::inkSecondary, row), 1);
    auto* open = new QPushButton(Model::kOpenFolder, row);
    open->setAccessibleName(QStringLiteral("Open the workspace folder"));
    // The tooltip shows the path with its marks made visible, while the click below uses the path
    // unchanged: a path altered for display would not open.
    open->setToolTip(MoveSessionSheet::shown(folder));
    // The row is the connection's context, so the connection ends with it. The folder is captured
    // by value because the parameter does not outlive this call.
    QObject::connect(open, &QPushButton::clicked, row,
                     [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    line->addWidget(open, 0, Qt::AlignTop);
    column->addWidget(row);
    return open;
}

// The plan's sections; the case's work folder, when it is here, closes "The workspace".
QPushButton* fillPlan(const Model& model, const moves::MovePlan& plan, QVBoxLayout* column, QWidget* body)
{
    // Stays null when no section has the workspace title or the model has no folder; the caller
    // stores it either way.
    QPushButton* open = nullptr;
    column->setSpacing(16);
    // The preflight is dereferenced here, so this function may run only for the plan body, when
    // the model holds one.
    for (const Model::PlanSection& section : Model::planSections(plan, model.destination(),
                                                                  model.preflight()->imageReadiness)) {
        auto* box = new QWidget(body);
        QVBoxLayout* lines = stack(box, 2);
        auto* title = new ui::TokenLabel(MoveSessionSheet::shown(section.title).toUpper(), PaneFonts::sectionLabel(), ui::QMColor::inkTertiary(),
                                         box);
        // The label draws its title in capitals; the accessible name keeps the original case, so a
        // screen reader does not get the capitals.
        title->setAccessibleName(MoveSessionSheet::shown(section.title));
        title->setAccessibleDescription(QStringLiteral("heading"));
        lines->addWidget(title);
        for (const Model::PlanLine& line : section.lines) {
            // The kind picks the look: a note and a ship line differ only in font, and a step also
            // gets its mark in front.
            switch (line.kind) {
            case Model::PlanLine::Kind::note:
                lines->addWidget(text(line.text, captionFont(), ui::QMColor::inkSecondary, box));
                break;
            case Model::PlanLine::Kind::ship:
                lines->addWidget(text(line.text, calloutMonospaced(), ui::QMColor::inkSecondary, box));
                break;
            case Model::PlanLine::Kind::step: {
                auto* row = new QWidget(box);
                auto* rowLine = new QHBoxLayout(row);
                rowLine->setContentsMargins(0, 0, 0, 0);
                rowLine->setSpacing(4);
                // The mark and the title share the caption's font, so their tops share a baseline.
                rowLine->addWidget(new ui::TokenLabel(line.mark, captionFont(), ui::QMColor::inkTertiary(), row), 0,
                                   Qt::AlignTop);
                // The text has a column of its own, so its wrapped lines stay clear of the mark
                // instead of running under it.
                rowLine->addWidget(text(line.text, captionFont(), ui::QMColor::inkSecondary, row), 1);
                lines->addWidget(row);
                break;
            }
            }
        }
        // Compared with the title as the model gives it, not with the capitals drawn above.
        if (section.title == Model::kWorkspaceSection && model.workspaceFolder())
            open = addWorkspaceFolder(*model.workspaceFolder(), lines, box);
        column->addWidget(box);
    }
    return open;
}

void fillProgress(ui::QMEnvironment& environment, const Model& model, QVBoxLayout* column, QWidget* body)
{
    column->setSpacing(8);
    const std::optional<moves::MoveProgress>& progress = model.progress();
    // A move can be under way before its first progress is reported; until then a spinner without
    // words stands in.
    if (!progress) {
        auto* spinner = new PaneSpinner(environment, body);
        column->addWidget(spinner, 0, Qt::AlignLeft);
        return;
    }
    column->addWidget(spinnerRow(environment, Model::progressLine(*progress), bodyFont(), ui::QMColor::ink, body));
    if (progress->detail)
        column->addWidget(text(*progress->detail, captionFont(), ui::QMColor::inkSecondary, body));
    column->addWidget(text(Model::phaseCaption(progress->phase, model.destination()), captionFont(),
                           ui::QMColor::inkTertiary(), body));
}

void fillOutcome(const Model& model, QVBoxLayout* column, QWidget* body)
{
    column->setSpacing(8);
    // When the model has no name for where the session went, the title is built with an empty one.
    column->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"),
                                  Model::outcomeTitle(model.destination(), model.movedTo().value_or(QString())),
                                  bodyMedium(), ui::QMColor::positive, body));
    column->addWidget(text(Model::outcomeCaption(model.destination()), captionFont(), ui::QMColor::inkSecondary, body));
}

void fillStop(const moves::MoveAbort& abort, QVBoxLayout* column, QWidget* body)
{
    column->setSpacing(8);
    // Symbol and colour come together from the one abort, so they cannot disagree about the kind
    // of stop.
    const Model::StopMark mark = Model::stopMark(abort);
    column->addWidget(symbolLabel(mark.symbol, Model::stopTitle(abort), bodyMedium(), mark.colour, body));
    column->addWidget(text(abort.reason, captionFont(), ui::QMColor::ink, body));
    column->addWidget(text(abort.leavesBehind, captionFont(), ui::QMColor::inkSecondary, body));
}

} // namespace

// --- MoveSessionSheet

QString MoveSessionSheet::shown(const QString& text)
{
    // Any line break left after the first step becomes the single character U+240A, so a text with
    // "a", a break and "b" reads as a␊b on one line and cannot pass for two separate texts.
    QString out = text::withVisibleMarks(text);
    out.replace(u'\n', QChar(0x240A));
    return out;
}

MoveSessionSheet::MoveSessionSheet(runtime::SessionsSurface& runtime, ui::QMEnvironment& environment,
                                   SessionGroup group, runtime::MoveDestination destination, QWidget* parent)
    : QDialog(parent), m_environment(environment)
{
    // The group and destination are moved into the model, so everything below must read them back
    // from it. The dialog is the model's parent and deletes it.
    m_model = new MoveSessionSheetModel(runtime, std::move(group), std::move(destination), this);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(ui::oneLine(shown(Model::headerTitle(m_model->group().name))));
    // fitHeight() works out heights for exactly this width, so the width must not vary.
    setFixedWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    m_title = text(Model::headerTitle(m_model->group().name), headlineFont(), ui::QMColor::ink, this);
    header->addWidget(m_title);
    m_caption = text(Model::headerCaption(m_model->destination()), captionFont(), ui::QMColor::inkSecondary, this);
    header->addWidget(m_caption);
    column->addLayout(header);
    column->addWidget(new ui::HairlineRule(Qt::Horizontal, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setAccessibleName(QStringLiteral("Move details"));
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll);
    column->addWidget(new ui::HairlineRule(Qt::Horizontal, this));

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    footer->addStretch(1);
    m_close = new QPushButton(Model::kCancel, this);
    m_close->setObjectName(QStringLiteral("close"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then
    // press this one.
    m_close->setAutoDefault(false);
    footer->addWidget(m_close);
    m_move = new QPushButton(Model::kMove, this);
    m_move->setObjectName(QStringLiteral("move"));
    // Return starts no move: only a press of the button does.
    m_move->setAutoDefault(false);
    QPalette tinted = m_move->palette();
    // The disabled group is left out, so a disabled Move button keeps the style's own muted
    // colours.
    for (const QPalette::ColorGroup colourGroup : {QPalette::Active, QPalette::Inactive}) {
        tinted.setColor(colourGroup, QPalette::Button, ui::QMColor::accent.resolve());
        tinted.setColor(colourGroup, QPalette::ButtonText, Qt::white);
    }
    m_move->setPalette(tinted);
    footer->addWidget(m_move);
    column->addLayout(footer);

    // reject() ends in done(), so the check for a running move covers this button as well.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_move, &QPushButton::clicked, m_model, &MoveSessionSheetModel::startMove);
    // The list deduces a single member-pointer type, so all five signals must keep the same
    // signature. The handler reads the model's present state and not the signal, so the order in
    // which they arrive does not matter.
    for (const auto signal : {&Model::preflightChanged, &Model::progressChanged, &Model::runningChanged,
                              &Model::abortChanged, &Model::movedToChanged})
        connect(m_model, signal, this, [this] {
            redrawBody();
            refreshFooter();
        });

    // The first drawing is done by hand, since no signal has been emitted yet.
    redrawBody();
    refreshFooter();
}

MoveSessionSheet::~MoveSessionSheet() = default;

void MoveSessionSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, and appear() is called each time.
    m_model->appear();
}

// The Close button, Escape and the window's own close control all come here through
// QDialog::reject(). Returning before the base call leaves the dialog visible and finished()
// unsent.
void MoveSessionSheet::done(int result)
{
    // A running move keeps its sheet, whichever way the close was asked for.
    if (m_model->running())
        return;
    QDialog::done(result);
}

void MoveSessionSheet::redrawBody()
{
    // Made without a parent; setWidget() below hands it to the scroll area, which then owns it.
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    QVBoxLayout* column = stack(body, 8);
    // Room for the scroll indicator at the trailing edge.
    column->setContentsMargins(0, 0, 4, 0);
    // The old button goes away with the old body, so the pointer is cleared first. Only the plan
    // and refusal cases may set it again.
    m_openFolder = nullptr;
    switch (m_model->body()) {
    case Model::Body::outcome:
        fillOutcome(*m_model, column, body);
        break;
    case Model::Body::stopped:
        // The abort, like the admitted plan below, is dereferenced directly: the model must hold
        // the value that belongs to the body case it reports.
        fillStop(*m_model->abort(), column, body);
        break;
    case Model::Body::progress:
        fillProgress(m_environment, *m_model, column, body);
        break;
    case Model::Body::checking:
        fillChecking(m_environment, *m_model, column, body);
        break;
    case Model::Body::plan:
        m_openFolder = fillPlan(*m_model, *m_model->admittedPlan(), column, body);
        break;
    case Model::Body::refusal:
        fillRefusal(*m_model, column, body);
        if (const std::optional<QString> folder = m_model->workspaceFolder())
            m_openFolder = addWorkspaceFolder(*folder, column, body);
        break;
    }
    // Takes up any spare height at the bottom, so the rows keep their own heights and stay at the
    // top.
    column->addStretch(1);
    // setWidget() deletes the widget it replaces at once. Taking the old body out first and
    // deleting it later keeps it alive until control is back in the event loop, in case this
    // redraw was set off by an event of one of its own widgets. On the first call there is none.
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(body);
    // Must be set before fitHeight(), which measures m_body.
    m_body = body;
    fitHeight();
}

void MoveSessionSheet::refreshFooter()
{
    m_close->setText(m_model->closeTitle());
    m_close->setEnabled(m_model->closeEnabled());
    m_move->setVisible(m_model->showsMoveButton());
    m_move->setEnabled(m_model->moveEnabled());
    m_move->setToolTip(shown(m_model->moveHelp()));
}

void MoveSessionSheet::fitHeight()
{
    // The body region is as tall as its content at the sheet's width, up to 420.
    const int width = kWidth - 2 * kInset;
    // A layout with wrapped texts reports its height only for a given width; its plain size hint
    // would assume another width and come out wrong.
    const int wanted = m_body->hasHeightForWidth() ? m_body->heightForWidth(width) : m_body->sizeHint().height();
    // A body that fits has no scroll bar: one left from a body before it would narrow this
    // one, wrap its texts onto more lines than the height was fitted to, and cut them off.
    m_scroll->setVerticalScrollBarPolicy(wanted <= kBodyMaxHeight ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // With the limit at 420, a body that wants 300 gets 300 and no bar, and one that wants 600
    // gets 420 and scrolls. The lower bound turns the -1 of an invalid size hint into 0.
    m_scroll->setFixedHeight(std::clamp(wanted, 0, kBodyMaxHeight));
    // The layout caches its sizes; without this the total below could still count the scroll
    // area's previous height.
    layout()->invalidate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth) : sizeHint().height();
    // The height is fixed, so the sheet grows and shrinks with each body and cannot be resized by
    // hand.
    setFixedHeight(height);
}

QStringList MoveSessionSheet::bodyTexts() const
{
    QStringList out;
    // Searches all levels below the current body, so a replaced body still waiting for deletion
    // adds nothing. Button captions are left out, as a push button is neither of the two types.
    for (QWidget* widget : m_body->findChildren<QWidget*>()) {
        if (auto* shownText = qobject_cast<ui::TextRuns*>(widget))
            out.append(shownText->text());
        else if (auto* label = qobject_cast<QLabel*>(widget))
            out.append(label->text());
    }
    return out;
}

QList<ui::SymbolMark*> MoveSessionSheet::bodySymbols() const
{
    return m_body->findChildren<ui::SymbolMark*>();
}

bool MoveSessionSheet::bodySpins() const
{
    // True for the checking body and for the progress body, with or without a progress report; the
    // other bodies hold no spinner.
    return m_body->findChild<PaneSpinner*>() != nullptr;
}

} // namespace quillmar::sessionviews

#include "moc_MoveSessionSheet.cpp"
