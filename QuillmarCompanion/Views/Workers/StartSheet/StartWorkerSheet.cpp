/*
 * Lays out the sheet as two pages of one fixed size, the form and the job catalogue, and ties
 * their controls to one `StartWorkerSheetModel`. An edit calls a setter of the model; the model's
 * `changed` runs `refresh`, which writes the whole state back into the widgets, so no widget is
 * the source of a value. `m_refreshing` is up during that write-back, and handlers whose signals
 * also fire for it check the flag. Showing the sheet opens the model, and `done` closes it.
 */
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarCompanion/Views/Workers/StartSheet/StartSheetParts.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/PaintedElement.h"
#include "QuillmarUI/Launch/AdaptiveGrid.h"
#include "QuillmarUI/Launch/AgentPicker.h"
#include "QuillmarUI/Launch/RecipeCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Catalog/RecipeCatalog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::workerviews {

namespace {

constexpr int kFormInset = 32;
constexpr int kSectionSpacing = 24;
constexpr int kTitleGap = 2;
constexpr int kCatalogueInset = 16;
constexpr int kRecipeColumn = 210;
constexpr int kGridSpacing = 8;
constexpr int kAdvancedSpacing = 16;
constexpr int kEditorMinimumHeight = 44;
constexpr int kPromptMaximumLines = 4;
constexpr double kSealSymbol = 13;
constexpr double kNoteSymbol = 11;
constexpr int kFooterSpacing = 8;
constexpr int kModelPickerWidth = 420;

QFont sectionTitleFont()
{
    QFont font = ui::QMTypography::font(ui::QMType::messagePreview);
    font.setWeight(QFont::Medium);
    return font;
}

QFont captionFont() { return ui::QMTypography::font(ui::QMType::metadata); }
QFont monoFont() { return ui::QMTypography::font(ui::QMType::diffCode); }

ui::TokenLabel* wrappingLabel(const QString& text, const QFont& font, const ui::QMColorToken& colour, QWidget* parent)
{
    auto* label = new ui::TokenLabel(text, font, colour, parent);
    label->setWordWrap(true);
    // Plain text, because names, messages and paths from elsewhere end up in these labels: a "<"
    // in one is shown as it stands and not read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A titled section: the title in upper case above the content, 2 apart.
QWidget* titled(const QString& title, QWidget* content, ui::TokenLabel** titleLabel = nullptr)
{
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kTitleGap);
    // Upper case is applied to this first title only. A caller that keeps the label through
    // `titleLabel` and gives it new text has to convert it again, as `refresh` does for the
    // folder's title.
    auto* label = new ui::TokenLabel(title.toUpper(), sectionTitleFont(), ui::QMColor::inkSecondary, section);
    column->addWidget(label);
    column->addWidget(content);
    if (titleLabel)
        *titleLabel = label;
    return section;
}

QPlainTextEdit* packageEditor(const QString& accessibleName)
{
    auto* editor = new QPlainTextEdit;
    editor->setFont(monoFont());
    editor->setMinimumHeight(kEditorMinimumHeight);
    editor->setFixedHeight(kEditorMinimumHeight + 20);
    // Otherwise Tab would be typed into the text, and the keyboard could not leave the editor with
    // it.
    editor->setTabChangesFocus(true);
    editor->setAccessibleName(accessibleName);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    return editor;
}

void setTextKeepingCursor(QLineEdit* field, const QString& text)
{
    // `setText` moves the cursor to the end and drops the undo history. A refresh can come while
    // the user types, so a field that already holds the text is left alone: a letter put into the
    // middle of a name leaves the cursor there.
    if (field->text() != text)
        field->setText(text);
}

void setTextKeepingCursor(QPlainTextEdit* editor, const QString& text)
{
    // The same care for an editor. When the text does differ, `setPlainText` fires `textChanged`,
    // which the handlers below hold back from the model through `m_refreshing`.
    if (editor->toPlainText() != text)
        editor->setPlainText(text);
}

// A column without margins, `spacing` apart.
QVBoxLayout* columnIn(QWidget* widget, int spacing)
{
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A symbol before a wrapping line, the two as one row.
QWidget* symbolLine(const QString& symbol, const ui::QMColorToken& colour, ui::TokenLabel* text, QLabel** symbolLabel,
                    double devicePixelRatio)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setPixmap(ui::QMSymbols::pixmap(symbol, colour.resolve(), kNoteSymbol, devicePixelRatio));
    // The symbol only repeats what the text beside it says, so a screen reader skips it.
    ui::hideFromAccessibility(icon);
    layout->addWidget(icon, 0, Qt::AlignTop);
    // The text may come without a parent; from here on the row owns it and shows, hides and
    // deletes it along with itself.
    text->setParent(row);
    layout->addWidget(text, 1);
    if (symbolLabel)
        *symbolLabel = icon;
    return row;
}

QString memoryText(int gigabytes) { return QString::number(gigabytes) + QStringLiteral(" GB"); }

} // namespace

StartWorkerSheet::StartWorkerSheet(Setup setup, QWidget* parent)
    : QDialog(parent), m_environment(setup.environment), m_openSettingsPane(std::move(setup.openSettingsPane)),
      m_openAgentKey(std::move(setup.openAgentKey)),
      m_chooseFolder(std::move(setup.chooseFolder)),
      m_model(new StartWorkerSheetModel(setup.sources, std::move(setup.preselection), this))
{
    // The model already exists at this point: `buildForm` asks it for the agent to preselect.
    setWindowTitle(QStringLiteral("Start a worker"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    // Closing hides the sheet and leaves the object alive; its parent or whoever made it deletes
    // it.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* canvas = new ui::QMCanvas(m_environment, this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    stack->addWidget(m_pages);
    // The canvas is not in the layout, so it is placed by hand and put beneath the pages. Its
    // geometry is set once, which is enough only because the sheet's size is fixed.
    canvas->lower();
    canvas->setGeometry(0, 0, kWidth, kHeight);
    m_form = buildForm();
    m_catalogue = buildCatalogue();
    m_pages->addWidget(m_form);
    m_pages->addWidget(m_catalogue);

    // Connected after both pages are built, because `refresh` writes to widgets of the form and of
    // the catalogue. The call at the end then fills them for the first time.
    connect(m_model, &StartWorkerSheetModel::changed, this, &StartWorkerSheet::refresh);
    connect(m_model, &StartWorkerSheetModel::finished, this, &QDialog::accept);
    connect(m_model, &StartWorkerSheetModel::openingEnded, this, &StartWorkerSheet::refresh);
    refresh();
}

StartWorkerSheet::~StartWorkerSheet() = default;

// Two kinds of handlers are set up here. `QLineEdit::textEdited` and `QComboBox::activated` fire
// only for what the user does, so they pass straight to the model. `QPlainTextEdit::textChanged`
// and `QSpinBox::valueChanged` also fire when `refresh` writes, so those check `m_refreshing`
// first. A new control has to follow the rule of its signal.
QWidget* StartWorkerSheet::buildForm()
{
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(kFormInset, kFormInset, kFormInset, kFormInset);
    column->setSpacing(kSectionSpacing);

    auto* header = new QWidget(form);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(kTitleGap);
    headerColumn->addWidget(new ui::TokenLabel(QStringLiteral("Start a worker"), ui::QMTypography::font(ui::QMType::screenTitle),
                                               ui::QMColor::ink, header));
    headerColumn->addWidget(wrappingLabel(QStringLiteral("Pick the job, the agent that drives it, and where it runs."),
                                          captionFont(), ui::QMColor::inkSecondary, header));
    column->addWidget(header);

    m_formScroll = new QScrollArea(form);
    m_formScroll->setFrameShape(QFrame::NoFrame);
    m_formScroll->setFocusPolicy(Qt::NoFocus);
    m_formScroll->setWidgetResizable(true);
    m_formScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Shown at all times, so the column keeps its width as sections come and go, and wrapped lines
    // do not break anew.
    m_formScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_formScroll->viewport()->setAutoFillBackground(false);
    auto* sections = new QWidget;
    auto* sectionColumn = new QVBoxLayout(sections);
    sectionColumn->setContentsMargins(0, 0, 8, 4);
    sectionColumn->setSpacing(kSectionSpacing);

    // Job.
    m_jobCard = new JobCard(m_environment);
    // The page is not switched here. The model holds which page is up, and `refresh` shows the one
    // it names.
    connect(m_jobCard, &QAbstractButton::clicked, this, [this] { m_model->setBrowsingJobs(true); });
    sectionColumn->addWidget(titled(QStringLiteral("Job"), m_jobCard));

    // Agent.
    m_picker = new ui::AgentPicker(m_environment, AgentCatalog::sheetOptions(), m_model->agentID());
    connect(m_picker, &ui::AgentPicker::picked, this, [this](const QString& id) { m_model->setAgentID(id); });
    sectionColumn->addWidget(titled(QStringLiteral("Agent"), m_picker));

    // Where it runs.
    auto* cards = new QWidget;
    auto* cardColumn = new QVBoxLayout(cards);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(4);
    // One card for each placement, in the order of the enum. `refresh` pairs card and offer by
    // their index, so `offers()` has to list the placements in this same order.
    for (const WorkerPlacement placement : allCases<WorkerPlacement>()) {
        auto* card = new PlacementCard(m_environment, placement, cards);
        connect(card, &QAbstractButton::clicked, this, [this, placement] { m_model->setPlacement(placement); });
        cardColumn->addWidget(card);
        m_placementCards.append(card);
    }
    sectionColumn->addWidget(titled(QStringLiteral("Where it runs"), cards));

    // Name and role.
    m_name = new QLineEdit;
    m_name->setAccessibleName(QStringLiteral("Name"));
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) { m_model->setName(text); });
    sectionColumn->addWidget(titled(QStringLiteral("Name"), m_name));
    m_role = new QLineEdit;
    m_role->setPlaceholderText(QStringLiteral("Engineer"));
    m_role->setAccessibleName(QStringLiteral("Role"));
    connect(m_role, &QLineEdit::textEdited, this, [this](const QString& text) { m_model->setRole(text); });
    m_roleSection = titled(QStringLiteral("Role"), m_role);
    sectionColumn->addWidget(m_roleSection);

    m_computerUseSection = titled(QStringLiteral("Computer use"), buildComputerUse());
    sectionColumn->addWidget(m_computerUseSection);
    m_modelSection = titled(QStringLiteral("Model (OpenRouter)"), buildModel());
    sectionColumn->addWidget(m_modelSection);

    // Working folder, or the box's note.
    auto* folder = new QWidget;
    auto* folderColumn = new QVBoxLayout(folder);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(0);
    m_folderRow = new QWidget(folder);
    auto* row = new QHBoxLayout(m_folderRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // A function rather than a fixed colour, since it depends on the model: ink for a chosen
    // folder, the fainter tone for "No folder chosen".
    m_folderPath = new ui::ElidedLabel(QString(), monoFont(), [this] {
        return m_model->directory() ? ui::QMColor::ink : ui::QMColor::inkTertiary();
    });
    // Cut in the middle, a long path still shows where it begins and the folder it ends in. The
    // ignored width keeps such a path from pushing the "Choose…" button out of the row.
    m_folderPath->setElideMode(Qt::ElideMiddle);
    m_folderPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_folderPath, 1);
    row->addSpacing(8);
    m_choose = new QPushButton(QStringLiteral("Choose…"), m_folderRow);
    connect(m_choose, &QPushButton::clicked, this, &StartWorkerSheet::chooseFolder);
    row->addWidget(m_choose);
    folderColumn->addWidget(m_folderRow);
    m_boxNote = wrappingLabel(u"The box works in Quillmar's session workspace, mounted at " + kContainerWorkPath
                                  + u". Files you send it land in its inbox.",
                              captionFont(), ui::QMColor::inkSecondary, folder);
    folderColumn->addWidget(m_boxNote);
    sectionColumn->addWidget(titled(QStringLiteral("Working folder"), folder, &m_folderTitle));

    // First task: one line that grows to four.
    m_prompt = new QPlainTextEdit;
    m_prompt->setPlaceholderText(QStringLiteral("e.g. Refactor the auth module"));
    m_prompt->setAccessibleName(QStringLiteral("First task"));
    m_prompt->setTabChangesFocus(true);
    // A `QPlainTextEdit` document reports its height in lines, not pixels. Seven wrapped lines
    // give `wanted` 7 and `lines` 4, and only then may the scroll bar appear; an empty text still
    // gets one line. With a line spacing of 17, a document margin of 4 and no contents margins,
    // four lines come to 4 * 17 + 8 + 2 = 78.
    const auto fitPrompt = [this] {
        const QFontMetrics metrics(m_prompt->font());
        const int wanted = std::max(1, int(m_prompt->document()->size().height()));
        const int lines = std::min(wanted, kPromptMaximumLines);
        const QMargins margins = m_prompt->contentsMargins();
        const int frame = margins.top() + margins.bottom() + int(std::ceil(m_prompt->document()->documentMargin() * 2));
        m_prompt->setVerticalScrollBarPolicy(wanted > kPromptMaximumLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        m_prompt->setFixedHeight(lines * metrics.lineSpacing() + frame + 2);
    };
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this, fitPrompt] {
        // Outside the guard on purpose: a text written by `refresh` needs its height fitted as
        // much as a typed one.
        fitPrompt();
        if (!m_refreshing)
            m_model->setPrompt(m_prompt->toPlainText());
    });
    // No text has changed yet, so the empty field is fitted once by hand.
    fitPrompt();
    sectionColumn->addWidget(titled(QStringLiteral("First task (optional)"), m_prompt));

    // ADVANCED.
    auto* disclosure = new QWidget;
    auto* disclosureColumn = new QVBoxLayout(disclosure);
    disclosureColumn->setContentsMargins(0, 0, 0, 0);
    disclosureColumn->setSpacing(8);
    m_advancedToggle = new QPushButton(QStringLiteral("ADVANCED"), disclosure);
    m_advancedToggle->setCheckable(true);
    m_advancedToggle->setFlat(true);
    m_advancedToggle->setFont(sectionTitleFont());
    m_advancedToggle->setAccessibleName(QStringLiteral("Advanced"));
    m_advancedToggle->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // This one has no guard: when `refresh` sets the button, `toggled` hands the model the same
    // value it was just read from.
    connect(m_advancedToggle, &QPushButton::toggled, this, [this](bool open) { m_model->setShowingAdvanced(open); });
    disclosureColumn->addWidget(m_advancedToggle);
    m_advanced = new QWidget(disclosure);
    auto* advanced = new QVBoxLayout(m_advanced);
    advanced->setContentsMargins(0, 0, 0, 0);
    advanced->setSpacing(kAdvancedSpacing);
    m_backend = new QLineEdit;
    m_backend->setPlaceholderText(QStringLiteral("blank = the agent's own model"));
    m_backend->setAccessibleName(QStringLiteral("Model / backend"));
    connect(m_backend, &QLineEdit::textEdited, this, [this](const QString& text) { m_model->setBackend(text); });
    advanced->addWidget(titled(QStringLiteral("Model / backend (optional)"), m_backend));
    m_command = new QLineEdit;
    m_command->setPlaceholderText(QStringLiteral("login shell"));
    m_command->setFont(monoFont());
    m_command->setAccessibleName(QStringLiteral("Terminal command"));
    connect(m_command, &QLineEdit::textEdited, this, [this](const QString& text) { m_model->setCommand(text); });
    advanced->addWidget(titled(QStringLiteral("Terminal command"), m_command));

    // These settings belong to a container; `refresh` hides the whole group when the worker runs
    // directly on this computer.
    m_boxSettings = new QWidget;
    auto* box = new QVBoxLayout(m_boxSettings);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(kAdvancedSpacing);
    m_image = new QLineEdit;
    m_image->setPlaceholderText(WorkerRecipe::kDefaultImage.toString());
    m_image->setAccessibleName(QStringLiteral("Image"));
    connect(m_image, &QLineEdit::textEdited, this, [this](const QString& text) { m_model->setImage(text); });
    box->addWidget(titled(QStringLiteral("Image"), m_image));
    auto* sizes = new QWidget;
    auto* sizeRow = new QHBoxLayout(sizes);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->setSpacing(kSectionSpacing);
    m_cpus = new QSpinBox;
    // The range comes before the connection. A new spin box holds 0, and if the minimum is above
    // that, being moved up to it would reach the model as an edit.
    m_cpus->setRange(StartWorkerSheetModel::kMinimumCpus, StartWorkerSheetModel::kMaximumCpus);
    m_cpus->setSingleStep(1);
    m_cpus->setAccessibleName(QStringLiteral("CPUs"));
    connect(m_cpus, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_refreshing)
            m_model->setCpus(value);
    });
    m_memory = new QComboBox;
    m_memory->setAccessibleName(QStringLiteral("Memory"));
    m_memory->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The number of gigabytes travels as the item's data; the text, such as "8 GB", is only for
    // show and is not read back.
    connect(m_memory, &QComboBox::activated, this, [this](int index) {
        m_model->setMemoryGB(m_memory->itemData(index).toInt());
    });
    sizeRow->addWidget(titled(QStringLiteral("CPUs"), m_cpus), 0, Qt::AlignTop);
    sizeRow->addWidget(titled(QStringLiteral("Memory"), m_memory), 0, Qt::AlignTop);
    sizeRow->addStretch(1);
    box->addWidget(sizes);
    m_pip = packageEditor(QStringLiteral("Python packages"));
    m_npm = packageEditor(QStringLiteral("npm packages"));
    m_apt = packageEditor(QStringLiteral("System packages"));
    // One guarded handler serves the three package editors; the model's setter comes in as a
    // member pointer, so the guard is written once.
    const auto bindEditor = [this](QPlainTextEdit* editor, void (StartWorkerSheetModel::*set)(const QString&)) {
        connect(editor, &QPlainTextEdit::textChanged, this, [this, editor, set] {
            if (!m_refreshing)
                (m_model->*set)(editor->toPlainText());
        });
    };
    bindEditor(m_pip, &StartWorkerSheetModel::setPipText);
    bindEditor(m_npm, &StartWorkerSheetModel::setNpmText);
    bindEditor(m_apt, &StartWorkerSheetModel::setAptText);
    box->addWidget(titled(QStringLiteral("Python (pip)"), m_pip));
    box->addWidget(titled(QStringLiteral("npm (global)"), m_npm));
    box->addWidget(titled(QStringLiteral("System (apt)"), m_apt));
    advanced->addWidget(m_boxSettings);
    m_explanation = wrappingLabel(QString(), captionFont(), ui::QMColor::inkTertiary(), m_advanced);
    advanced->addWidget(m_explanation);
    disclosureColumn->addWidget(m_advanced);
    sectionColumn->addWidget(disclosure);

    // The agent key block.
    m_keyBlock = new QWidget;
    // The block holds both answers, the line for a key that is ready and the callout for a missing
    // one. `refresh` shows exactly one of them, or hides the block when the agent needs no key.
    auto* keyColumn = new QVBoxLayout(m_keyBlock);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    auto* readyRow = new QWidget(m_keyBlock);
    auto* ready = new QHBoxLayout(readyRow);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(6);
    auto* seal = new QLabel(readyRow);
    seal->setPixmap(ui::QMSymbols::pixmap(QStringLiteral("checkmark.seal.fill"), ui::QMColor::positive.resolve(),
                                          kSealSymbol, devicePixelRatioF()));
    ui::hideFromAccessibility(seal);
    ready->addWidget(seal, 0, Qt::AlignTop);
    m_keyReady = wrappingLabel(QString(), captionFont(), ui::QMColor::positive, readyRow);
    ready->addWidget(m_keyReady, 1);
    keyColumn->addWidget(readyRow);
    m_keyCallout = new KeyCallout(m_environment, m_keyBlock);
    connect(m_keyCallout, &QAbstractButton::clicked, this, &StartWorkerSheet::openSettings);
    keyColumn->addWidget(m_keyCallout);
    sectionColumn->addWidget(m_keyBlock);
    sectionColumn->addStretch(1);

    // The canvas shows through the scrolled column.
    m_formScroll->setWidget(sections);
    // Has to follow `setWidget`, which turns the filled background on for the widget it is given.
    sections->setAutoFillBackground(false);
    column->addWidget(m_formScroll, 1);
    // The footer stands outside the scroll area, so the buttons and the line that explains them
    // stay in view however long the form gets.
    column->addWidget(buildFooter());
    return form;
}

// The lines of this section are made once, some of them empty, and `refreshComputerUse` picks what
// shows: the note that every action asks first, the readiness line with its permission lines, or
// the note that the agent is not supported.
QWidget* StartWorkerSheet::buildComputerUse()
{
    auto* content = new QWidget;
    QVBoxLayout* column = columnIn(content, 4);
    auto* row = new QWidget(content);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    m_computerUseSwitch = new QCheckBox(row);
    m_computerUseSwitch->setAccessibleName(QStringLiteral("Let this worker see and control this computer"));
    // `toggled` also fires when the refresh sets the switch, hence the guard.
    connect(m_computerUseSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            m_model->setComputerUse(on);
    });
    rowLayout->addWidget(m_computerUseSwitch);
    m_computerUseLabel = new ui::TokenLabel(QStringLiteral("Let this worker see and control this computer"),
                                            ui::QMTypography::font(ui::QMType::body), ui::QMColor::inkSecondary, row);
    m_computerUseLabel->setBuddy(m_computerUseSwitch);
    rowLayout->addWidget(m_computerUseLabel);
    rowLayout->addStretch(1);
    m_checkAgain = new QPushButton(QStringLiteral("Check again"), row);
    m_checkAgain->setFlat(true);
    m_checkAgain->setFont(captionFont());
    m_checkAgain->setCursor(Qt::PointingHandCursor);
    connect(m_checkAgain, &QPushButton::clicked, this, [this] { m_model->checkScreenToolAgain(); });
    rowLayout->addWidget(m_checkAgain);
    column->addWidget(row);

    m_asksFirst = symbolLine(QStringLiteral("hand.raised.fill"), ui::QMColor::accent,
                             wrappingLabel(QStringLiteral("Every action asks first \u2014 each click and keystroke becomes "
                                                          "an approval you answer on your phone or here."),
                                           sectionTitleFont(), ui::QMColor::accent, nullptr),
                             nullptr, devicePixelRatioF());
    column->addWidget(m_asksFirst);
    m_readinessLine = wrappingLabel(QString(), sectionTitleFont(), ui::QMColor::attention, content);
    column->addWidget(m_readinessLine);
    // Holds the permission lines and nothing else. `permissionLines` returns every label directly
    // inside it and each refresh deletes them all, so another label put here would go with them.
    // It gets its layout now because the refresh adds lines through `layout()`.
    m_permissions = new QWidget(content);
    columnIn(m_permissions, 4);
    column->addWidget(m_permissions);
    m_unsupported = wrappingLabel(QString(), sectionTitleFont(), ui::QMColor::inkTertiary(), content);
    column->addWidget(m_unsupported);
    return content;
}

QWidget* StartWorkerSheet::buildModel()
{
    auto* content = new QWidget;
    QVBoxLayout* column = columnIn(content, 4);
    m_modelPicker = new QComboBox(content);
    m_modelPicker->setAccessibleName(QStringLiteral("Model (OpenRouter)"));
    m_modelPicker->setMaximumWidth(kModelPickerWidth);
    // The box is sized without regard to its longest entry, since a list of models with long names
    // would otherwise set the width of the form.
    m_modelPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connect(m_modelPicker, &QComboBox::activated, this, [this](int index) {
        m_model->setOpenRouterModel(m_modelPicker->itemData(index).toString());
    });
    column->addWidget(m_modelPicker);
    m_modelNote = wrappingLabel(QString(), captionFont(), ui::QMColor::inkTertiary(), content);
    column->addWidget(m_modelNote);
    return content;
}

QWidget* StartWorkerSheet::buildFooter()
{
    auto* footer = new QWidget;
    QVBoxLayout* column = columnIn(footer, kFooterSpacing);
    m_footerText = wrappingLabel(QString(), captionFont(), ui::QMColor::attention, nullptr);
    // The text is kept in a member of its own and the symbol comes back through the out parameter,
    // because `refreshFooter` changes the words and colour of one and hides the other.
    m_footerLine = symbolLine(QStringLiteral("exclamationmark.triangle.fill"), ui::QMColor::critical, m_footerText,
                              &m_footerSymbol, devicePixelRatioF());
    m_footerLine->setParent(footer);
    column->addWidget(m_footerLine);
    // Under the line that says why, on a row of its own: the launch buttons fill theirs.
    m_buildImage = new QPushButton(QStringLiteral("Build image"), footer);
    // A push button in a dialog becomes the default button when it gets the focus, unless this is
    // off. With it off, focus here does not take that role away from Start Worker.
    m_buildImage->setAutoDefault(false);
    m_buildImage->setAccessibleName(QStringLiteral("Build image"));
    m_buildImage->hide();
    connect(m_buildImage, &QPushButton::clicked, this, [this] { m_model->buildImage(); });
    column->addWidget(m_buildImage, 0, Qt::AlignRight);

    auto* buttons = new QWidget(footer);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kFooterSpacing);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), buttons);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(m_cancel);
    row->addStretch(1);
    row->addSpacing(kFooterSpacing);
    m_openInTerminal = new QPushButton(QStringLiteral("Open in Terminal"), buttons);
    m_openInTerminal->setAutoDefault(false);
    connect(m_openInTerminal, &QPushButton::clicked, this, [this] { m_model->openInTerminal(); });
    row->addWidget(m_openInTerminal);
    m_liveTerminal = new QPushButton(QStringLiteral("Live Terminal"), buttons);
    m_liveTerminal->setAutoDefault(false);
    connect(m_liveTerminal, &QPushButton::clicked, this, [this] { m_model->openLiveTerminal(); });
    row->addWidget(m_liveTerminal);
    m_startWorker = new QPushButton(QStringLiteral("Start Worker"), buttons);
    m_startWorker->setDefault(true);
    m_startWorker->setAccessibleName(QStringLiteral("Start Worker"));
    // Tinted while it can be pressed; disabled, it looks like the others.
    QPalette tinted = m_startWorker->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        tinted.setColor(group, QPalette::Button, ui::QMColor::accent.resolve());
        tinted.setColor(group, QPalette::ButtonText, Qt::white);
    }
    m_startWorker->setPalette(tinted);
    connect(m_startWorker, &QPushButton::clicked, this, [this] { m_model->startWorker(); });
    // A layout inside the button puts the progress bar in its centre. The bar and the button's
    // text would lie over each other, so `refreshFooter` empties the text while the bar shows.
    auto* inside = new QHBoxLayout(m_startWorker);
    inside->setContentsMargins(8, 0, 8, 0);
    m_startProgress = new QProgressBar(m_startWorker);
    // A range from 0 to 0 makes a bar that moves without claiming any progress, as nothing here
    // knows how far a launch has come.
    m_startProgress->setRange(0, 0);
    m_startProgress->setTextVisible(false);
    m_startProgress->setFixedSize(32, 6);
    m_startProgress->setAccessibleName(QStringLiteral("Starting"));
    m_startProgress->hide();
    inside->addWidget(m_startProgress, 0, Qt::AlignCenter);
    row->addWidget(m_startWorker);
    column->addWidget(buttons);
    return footer;
}

// The grid stays empty here; `buildRecipeCards` fills it when the catalogue is first wanted, so a
// sheet whose job is never changed does not pay for the cards.
QWidget* StartWorkerSheet::buildCatalogue()
{
    auto* catalogue = new QWidget;
    auto* column = new QVBoxLayout(catalogue);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(catalogue);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(kCatalogueInset, kCatalogueInset, kCatalogueInset, kCatalogueInset);
    headerColumn->setSpacing(kTitleGap);
    headerColumn->addWidget(new ui::TokenLabel(QStringLiteral("Pick a job"), ui::QMTypography::font(ui::QMType::sectionHeader),
                                               ui::QMColor::ink, header));
    headerColumn->addWidget(
        wrappingLabel(QStringLiteral("The box comes with the right tools and git. You'll choose the agent next."),
                      captionFont(), ui::QMColor::inkSecondary, header));
    column->addWidget(header);
    column->addWidget(new ui::HairlineRule(Qt::Horizontal, catalogue));

    auto* scroll = new QScrollArea(catalogue);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    auto* padded = new QWidget;
    auto* paddedColumn = new QVBoxLayout(padded);
    paddedColumn->setContentsMargins(kCatalogueInset, kCatalogueInset, kCatalogueInset, kCatalogueInset);
    m_recipeGrid = new ui::AdaptiveGrid(kRecipeColumn, kGridSpacing, padded);
    paddedColumn->addWidget(m_recipeGrid);
    paddedColumn->addStretch(1);
    scroll->setWidget(padded);
    // As in the form, this comes after `setWidget`, which would turn the fill back on and cover
    // the canvas.
    padded->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    column->addWidget(new ui::HairlineRule(Qt::Horizontal, catalogue));
    auto* footer = new QWidget(catalogue);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(kCatalogueInset, kCatalogueInset, kCatalogueInset, kCatalogueInset);
    m_back = new QPushButton(QStringLiteral("Back"), footer);
    connect(m_back, &QPushButton::clicked, this, [this] { m_model->setBrowsingJobs(false); });
    footerRow->addWidget(m_back);
    footerRow->addStretch(1);
    column->addWidget(footer);
    return catalogue;
}

void StartWorkerSheet::buildRecipeCards()
{
    // Made the first time the catalogue shows.
    if (!m_recipeGrid->cells().isEmpty())
        return;
    for (const WorkerRecipe& recipe : RecipeCatalog::recipes()) {
        // The id is copied into the callback, which lives as long as the card, well past this
        // loop's reference. The card only reports the choice; the model decides what follows from
        // it.
        auto* card = new ui::RecipeCard(m_environment, recipe, false, [this, id = recipe.id] { m_model->chooseRecipe(id); });
        card->setObjectName(recipe.id);
        m_recipeGrid->addCell(card);
        // Qt leaves a child hidden when it is added to a parent that is already on screen, so each
        // card is shown explicitly.
        card->show();
    }
}

QList<ui::RecipeCard*> StartWorkerSheet::recipeCards() const
{
    QList<ui::RecipeCard*> out;
    // The cast is unchecked. It holds because `buildRecipeCards` is the one place here that adds
    // cells and it adds only `RecipeCard`s; a cell of another type would break it. Before the
    // catalogue has been shown the list is empty.
    for (QWidget* cell : m_recipeGrid->cells())
        out.append(static_cast<ui::RecipeCard*>(cell));
    return out;
}

bool StartWorkerSheet::showsCatalogue() const
{
    return m_pages->currentWidget() == m_catalogue;
}

void StartWorkerSheet::chooseFolder()
{
    const QString start = StartWorkerSheetModel::chooserStartFolder();
    std::optional<QString> chosen;
    // A chooser handed in through the setup takes the place of the dialog. Both ways treat a
    // cancel alike: no value comes back and the folder picked earlier stays.
    if (m_chooseFolder) {
        chosen = m_chooseFolder(start);
    } else {
        QFileDialog dialog(this, QString(), start);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
        dialog.setWindowTitle(QStringLiteral("Choose a working directory for the worker."));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().front();
        else
            return;
    }
    if (chosen)
        m_model->setDirectory(chosen);
}

// Goes to the place for the very key the agent needs when there is a handler for that, and
// otherwise to the Settings pane in general. The credential is read before `accept()`, which
// closes the model through `done`.
void StartWorkerSheet::openSettings()
{
    const std::optional<AgentCredential> credential = m_model->requiredCredential();
    if (credential && m_openAgentKey)
        m_openAgentKey(credential->envVar);
    else if (m_openSettingsPane)
        m_openSettingsPane();
    // The sheet closes even when no handler was given. It ends as accepted, the same result as
    // after the model's `finished`, so the result code alone does not say that a worker was
    // started.
    accept();
}

void StartWorkerSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on every show event, so a sheet that is shown again after `done` has its model opened
    // again.
    m_model->open();
}

void StartWorkerSheet::keyPressEvent(QKeyEvent* event)
{
    // In the catalogue Escape goes back to the form. Left to `QDialog`, it would reject the whole
    // sheet and lose the way back.
    if (event->key() == Qt::Key_Escape && showsCatalogue()) {
        m_model->setBrowsingJobs(false);
        event->accept();
        return;
    }
    // Return is Start Worker; a held key repeats, and the model starts once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !showsCatalogue()
        && event->modifiers() == Qt::NoModifier) {
        if (m_startWorker->isEnabled())
            m_model->startWorker();
        // Accepted even when Start Worker is disabled; passed on, the key would reach `QDialog`,
        // which looks for a default button to press.
        event->accept();
        return;
    }
    // What remains is `QDialog`'s: Escape on the form rejects the sheet, and Enter on the numeric
    // keypad, which carries `KeypadModifier` and so fails the test above, presses its default
    // button.
    QDialog::keyPressEvent(event);
}

// `accept`, `reject` and closing the window all come through here, so this one override closes the
// model whichever way the sheet ends.
void StartWorkerSheet::done(int result)
{
    // Whatever runs on after this changes nothing here.
    m_model->close();
    QDialog::done(result);
}

QList<QLabel*> StartWorkerSheet::permissionLines() const
{
    return m_permissions->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
}

void StartWorkerSheet::refreshComputerUse()
{
    const StartWorkerSheetModel& model = *m_model;
    // Narrower than the section's own visibility: while the catalogue covers the form the section
    // counts as off screen, and coming back from it counts as being shown again.
    const bool shown = model.placement() == WorkerPlacement::mac && !model.browsingJobs();
    m_computerUseSection->setVisible(model.placement() == WorkerPlacement::mac);
    const bool available = model.computerUseAvailable();
    const bool supported = model.computerUseSupported();
    m_computerUseSwitch->setChecked(model.computerUse());
    // The switch can be ticked only where the screen tool runs and is ready; otherwise the
    // readiness line says why, and "Check again" looks again.
    m_computerUseSwitch->setEnabled(available);
    m_computerUseLabel->setColour(available ? ui::QMColor::ink : ui::QMColor::inkSecondary);
    // Readiness is worth a line only for an agent that could use the tool. An unsupported agent
    // gets the note at the end of the section instead, and never both.
    const bool readinessShown = !available && supported;
    m_checkAgain->setVisible(readinessShown);
    m_asksFirst->setVisible(available && model.computerUse());
    const auto readiness = model.screenToolReadiness();
    m_readinessLine->setVisible(readinessShown);
    if (readinessShown) {
        // No readiness yet means the check is still running, so the line says that in a quiet
        // colour; a real result is drawn for attention with its own message.
        m_readinessLine->setText(readiness ? readiness->message() : QStringLiteral("Checking for Peekaboo\u2026"));
        m_readinessLine->setColour(readiness ? ui::QMColor::attention : ui::QMColor::inkTertiary());
    }
    // The lines are built anew each time. They are deleted at once, not with `deleteLater`, so
    // `permissionLines` does not return old ones beside the new, and the layout drops each as it
    // goes.
    qDeleteAll(permissionLines());
    if (readinessShown && readiness && readiness->kind == computeruse::PeekabooHost::Readiness::Kind::missingPermissions) {
        for (const computeruse::PeekabooHost::Permission& permission : readiness->missing) {
            // Without instructions there is nothing the user could act on, so such a permission
            // gets no line.
            if (!permission.grantInstructions)
                continue;
            auto* line = wrappingLabel(*permission.grantInstructions, sectionTitleFont(), ui::QMColor::inkTertiary(),
                                       m_permissions);
            line->setObjectName(permission.name);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_permissions->layout()->addWidget(line);
        }
    }
    m_unsupported->setVisible(!supported);
    if (!supported) {
        // The catalogue may not know the agent; its bare id then stands in for the name.
        const auto option = model.selectedOption();
        m_unsupported->setText(u"Not available for " + (option ? option->name : model.agentID())
                               + u" workers yet \u2014 its runtime doesn't load the tool config Quillmar stages. Use "
                                 u"Claude or pi to drive this computer.");
    }
    // Each time the section comes on screen it looks again, unless the tool is known ready.
    if (shown && isVisible() && !m_computerUseOnScreen && model.isOpened())
        m_model->computerUseShown();
    // Remembers the state so that only the step from off screen to on screen looks again. Picking
    // this computer calls `computerUseShown` once, further refreshes do not, and a visit to the
    // catalogue sets this to false so that the return does. The refresh in the constructor counts
    // as off screen, since the sheet is not visible then.
    m_computerUseOnScreen = shown && isVisible() && model.isOpened();
}

void StartWorkerSheet::refreshModel()
{
    const StartWorkerSheetModel& model = *m_model;
    m_modelSection->setVisible(model.showsModelSection());
    // Emptied and filled again on every refresh. That sends nothing to the model, because
    // `activated` does not fire for changes made in code.
    m_modelPicker->clear();
    // The empty data stands for no pinned model and matches an empty `openRouterModel()`, which is
    // also what the note below goes by.
    m_modelPicker->addItem(QStringLiteral("Let pi choose"), QString());
    for (const ModelInfo& info : model.routableModels())
        m_modelPicker->addItem(info.name.isEmpty() ? info.id : info.name + u" \u2014 " + info.id, info.id);
    // `findData` gives -1 for an id that is not in the list, and the floor of 0 then selects the
    // first row instead of leaving the box blank.
    m_modelPicker->setCurrentIndex(std::max(0, m_modelPicker->findData(model.openRouterModel())));
    m_modelNote->setText(model.openRouterModel().isEmpty()
                             ? QStringLiteral("pi picks from the keys this computer has \u2014 Anthropic first when several "
                                              "are saved.")
                             : QStringLiteral("Pins this worker to OpenRouter, ahead of any other provider key."));
}

void StartWorkerSheet::refreshFooter()
{
    const StartWorkerSheetModel& model = *m_model;
    const auto line = model.footerLine();
    m_footerLine->setVisible(line.has_value());
    if (line) {
        // The warning triangle is kept for failures; any other line, such as what still stands in
        // the way of a launch, is text alone in the attention colour.
        m_footerSymbol->setVisible(line->isFailure);
        m_footerText->setText(line->text);
        m_footerText->setColour(line->isFailure ? ui::QMColor::critical : ui::QMColor::attention);
    }
    m_openInTerminal->setVisible(model.runtimeHasTerminalGate());
    m_openInTerminal->setEnabled(model.canLaunch(WorkerLaunchVerb::openInTerminal));
    m_openInTerminal->setToolTip(model.helpText(WorkerLaunchVerb::openInTerminal));
    m_liveTerminal->setEnabled(model.canLaunch(WorkerLaunchVerb::liveTerminal));
    m_liveTerminal->setToolTip(model.helpText(WorkerLaunchVerb::liveTerminal));
    m_startWorker->setEnabled(model.canLaunch(WorkerLaunchVerb::startWorker));
    m_startWorker->setToolTip(model.helpText(WorkerLaunchVerb::startWorker));
    // Emptied to make room for the progress bar. The accessible name was set on its own in
    // `buildFooter`, so the button keeps a name while it has no text.
    m_startWorker->setText(model.launching() ? QString() : QStringLiteral("Start Worker"));
    m_startProgress->setVisible(model.launching());
    // Pressed, it turns off while the image builds: the keyboard stays in the footer.
    if (model.buildingImage() && m_buildImage->hasFocus())
        m_startWorker->setFocus(Qt::OtherFocusReason);
    m_buildImage->setVisible(model.offersImageBuild());
    // Comes after the focus was moved: a focused widget loses the focus when it is disabled, and
    // `hasFocus()` could then no longer tell that it had been here.
    m_buildImage->setEnabled(!model.buildingImage() && !model.launching());
    m_buildImage->setText(model.buildingImage() ? QStringLiteral("Building image\u2026") : QStringLiteral("Build image"));
}

// Writes all of the model's state without asking what changed, so it can run after any change and
// in any state. Its writes must not depend on what the widgets showed before.
void StartWorkerSheet::refresh()
{
    m_refreshing = true;
    const StartWorkerSheetModel& model = *m_model;
    if (model.browsingJobs())
        buildRecipeCards();
    // The cards are made before the page comes up, so the catalogue is not seen empty the first
    // time.
    m_pages->setCurrentWidget(model.browsingJobs() ? m_catalogue : m_form);

    const WorkerRecipe recipe = model.selectedRecipe();
    m_jobCard->setRecipe(recipe);
    m_picker->setSelection(model.agentID());
    const QList<PlacementOffer> offers = model.offers();
    for (qsizetype i = 0; i < offers.size() && i < m_placementCards.size(); ++i) {
        m_placementCards[i]->setOffer(offers[i], offers[i].placement == model.placement(), model.dockerEngineName());
        // Apple's container engine exists only on another system: without it there is nothing
        // to install here, so its box is not offered at all (the current pick still shows).
        const bool neverHere = offers[i].placement == WorkerPlacement::appleContainer
                               && offers[i].blocker == PlacementBlocker::engineNotInstalled
                               && model.placement() != WorkerPlacement::appleContainer;
        // With any other blocker the card stays in view, disabled and with its sentence, because
        // there the user may be able to do something about it.
        m_placementCards[i]->setVisible(!neverHere);
    }

    setTextKeepingCursor(m_name, model.name());
    m_name->setPlaceholderText(recipe.shortRole());
    // This one choice splits the form. On this computer there is a role and a working folder; in a
    // box there is the workspace note instead, together with the image, size and package settings.
    const bool mac = model.placement() == WorkerPlacement::mac;
    m_roleSection->setVisible(mac);
    setTextKeepingCursor(m_role, model.role());

    m_folderTitle->setText((mac ? QStringLiteral("Working folder") : QStringLiteral("Where the work lives")).toUpper());
    m_folderRow->setVisible(mac);
    m_boxNote->setVisible(!mac);
    m_folderPath->setText(model.directory().value_or(QStringLiteral("No folder chosen")));
    // The accessible name carries the whole path, which the label itself may show only in part.
    m_folderPath->setAccessibleName(model.directory().value_or(QStringLiteral("No folder chosen")));
    setTextKeepingCursor(m_prompt, model.prompt());

    m_advancedToggle->setChecked(model.showingAdvanced());
    m_advancedToggle->setText(model.showingAdvanced() ? QStringLiteral("▾ ADVANCED") : QStringLiteral("▸ ADVANCED"));
    m_advanced->setVisible(model.showingAdvanced());
    setTextKeepingCursor(m_backend, model.backend());
    setTextKeepingCursor(m_command, model.command());
    m_boxSettings->setVisible(!mac);
    setTextKeepingCursor(m_image, model.image());
    // Setting the value fires `valueChanged`, and the spin box holds it to its range; the guard
    // keeps that from going back to the model as the user's edit.
    m_cpus->setValue(model.cpus());
    m_memory->clear();
    for (const int gigabytes : model.memoryEntries())
        m_memory->addItem(memoryText(gigabytes), gigabytes);
    // `memoryEntries()` has to include the current size: for a number it lacks, `findData` gives
    // -1 and the box shows no choice.
    m_memory->setCurrentIndex(m_memory->findData(model.memoryGB()));
    setTextKeepingCursor(m_pip, model.pipText());
    setTextKeepingCursor(m_npm, model.npmText());
    setTextKeepingCursor(m_apt, model.aptText());
    m_explanation->setText(
        mac ? QStringLiteral("The command is what “Live Terminal” runs under Quillmar's pty. Image and size are container "
                             "settings — this worker runs on this computer.")
            : recipe.role
                  + QStringLiteral(" ships its toolchain baked in; these override it for this box only. Added packages "
                                   "install when the box boots — or run apt/pip/npm install yourself in its terminal."));

    // Empty when the agent needs no key; the whole block then disappears.
    const std::optional<AgentCredential> credential = model.requiredCredential();
    const bool ready = model.keyReady();
    m_keyBlock->setVisible(credential.has_value());
    // The label's parent is the row it shares with the seal, so the two come and go together.
    m_keyReady->parentWidget()->setVisible(credential && ready);
    m_keyCallout->setVisible(credential && !ready);
    if (credential) {
        // Where the key comes from, as it is: a saved key, or only the environment the
        // program was started in.
        m_keyReady->setText(credential->isConfigured(model.savedKeyVars())
                                ? credential->label + QStringLiteral(" ready — injected from your saved keys.")
                                : credential->label + QStringLiteral(" ready — taken from the environment Quillmar "
                                                                     "started in; none is saved."));
        m_keyCallout->setLabel(credential->label);
    }
    // Called while `m_refreshing` is still up, since this sets the computer-use switch, whose
    // `toggled` would otherwise reach the model.
    refreshComputerUse();
    refreshModel();
    refreshFooter();
    m_refreshing = false;
}

} // namespace quillmar::workerviews

#include "moc_StartWorkerSheet.cpp"
