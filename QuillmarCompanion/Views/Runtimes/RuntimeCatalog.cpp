/*
 * Assembles the list of agent runtimes, pairing each gated one with its discovery result and every
 * entry with a start callback, and draws a single entry as a card. A card settles its readiness
 * once, in its constructor, and from that picks the colours, the status pill, the detail lines and
 * whether the button works. A new discovery result therefore needs a new entry and a new card.
 * What does change during a card's life is the hover flag: the enter and leave handlers flip it,
 * and a border widget laid over the card paints from it.
 */
#include "QuillmarCompanion/Views/Runtimes/RuntimeCatalog.h"

#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimesPanelSurface.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillmar::runtimeviews {

namespace {

using namespace Qt::StringLiterals;

// Scales the token's own alpha rather than replacing it: a token with alpha 0.5 and an opacity of
// 0.12 comes out at 0.06, and an opaque one at 0.12.
QColor faded(const ui::QMColorToken& token, double opacity)
{
    QColor colour = token.resolve();
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

// A rounded block in one fill behind its children.
class CatalogFill final : public QWidget {
public:
    // Takes a function instead of a colour, so the token is resolved afresh at each paint. The
    // function is kept as long as the widget, which is why the lambdas passed in here capture by
    // value.
    CatalogFill(std::function<QColor()> fill, double radius, QWidget* parent)
        : QWidget(parent), m_fill(std::move(fill)), m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill());
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    std::function<QColor()> m_fill;
    double m_radius;
};

// The status capsule: a still dot and the label in one colour over its faint fill.
QWidget* catalogPill(ui::QMEnvironment& environment, const QString& label, const ui::QMColorToken& colour,
                    double opacity, QLabel*& labelOut, QWidget* parent)
{
    // The capture copies the token: the reference parameter ends with this call, while the fill is
    // asked for its colour at later paints.
    auto* pill = new CatalogFill([colour, opacity] { return faded(colour, opacity); }, 9, parent);
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(6, 2, 8, 2);
    row->setSpacing(4);
    row->addWidget(new ui::StatusDot(environment, colour.resolve(), 7, false, pill), 0, Qt::AlignVCenter);
    // Handed back through the reference parameter, so the caller can keep the label although it
    // gets only the pill as the result. The label shows the styled form of the word; its
    // accessible name, set next, keeps the word as passed.
    labelOut = plainTextLabel(ui::QMTypography::displayText(ui::QMType::statusWord, label), ui::QMType::statusWord,
                              colour, pill);
    labelOut->setAccessibleName(label);
    row->addWidget(labelOut);
    // Fixed in both directions holds the capsule at its size hint, so the fill hugs the dot and
    // the text instead of stretching with the row.
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return pill;
}

// The BETA capsule beside the status.
QWidget* makeBetaChip(QWidget* parent)
{
    auto* chip = new CatalogFill([] { return faded(ui::QMColor::accent, 0.15); }, 8, parent);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(5, 2, 5, 2);
    row->addWidget(plainTextLabel(ui::QMTypography::displayText(ui::QMType::statusWord, u"BETA"_s),
                                  ui::QMType::statusWord, ui::QMColor::accent, chip));
    chip->setAccessibleName(u"Beta"_s);
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

// The border over the whole card, hairline or accent while hovered.
class CatalogBorder final : public QWidget {
public:
    // Keeps a reference to the card's own flag, not a copy, so after a change the card only has to
    // ask for a repaint. The flag must live as long as this widget can paint; here it is a member
    // of the parent.
    CatalogBorder(const bool& hovering, QWidget* parent) : QWidget(parent), m_hovering(hovering)
    {
        // This widget covers the entire card, so without the attribute it would take the clicks
        // meant for the start button and the hover meant for the path's tooltip.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_hovering ? faded(ui::QMColor::accent, 0.35) : ui::QMColor::hairline.resolve(), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path is drawn in by half its width. On a card 200
        // wide the line then covers 0 to 1 on the left and 199 to 200 on the right, instead of
        // being half cut off at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    const bool& m_hovering;
};

// Fixes the kind as gated, which leaves isReady to depend on the agent alone. The values are
// matched to CatalogEntry by position, so reordering its fields means reordering them here and in
// the Claude entry below.
CatalogEntry gatedEntry(QString id, QString name, QString symbol, QString tagline,
                   std::optional<adapters::DiscoveredAgent> agent, QString hint, std::function<void()> start,
                   bool beta = false)
{
    return {std::move(id), std::move(name), std::move(symbol), std::move(tagline), CatalogEntry::Kind::gated,
            std::move(agent), std::move(hint), std::move(start), beta};
}

} // namespace

QList<CatalogEntry> runtimeCatalogue(const runtime::RuntimesPanelSources& sources, const CatalogActions& actions)
{
    using runtime::StartupAgent;
    // The returned callback holds copies of the action and of the chosen provider; the reference
    // to actions is used only while the list is being built. An entry can thus outlive the
    // CatalogActions it came from. An action left empty is allowed and makes the start do nothing.
    const auto provider = [&actions](AgentProvider chosen) {
        return [open = actions.forProvider, chosen] {
            if (open)
                open(chosen);
        };
    };
    // Same pattern for agents that are started by option id instead of provider: deepseek, kimi
    // and hermes below.
    const auto option = [&actions](const QString& id) {
        return [open = actions.forOption, id] {
            if (open)
                open(id);
        };
    };
    // Claude is the one entry of kind always. It counts as ready without a discovery result, so at
    // least one of these entries is ready whatever is installed.
    return {
        {u"claude"_s, u"Claude Code"_s, u"sparkles"_s,
         u"Anthropic's agentic coder. The reference runtime \u2014 always available."_s, CatalogEntry::Kind::always,
         std::nullopt, QString(), provider(AgentProvider::claudeCode), false},
        gatedEntry(u"codex"_s, u"Codex CLI"_s, u"chevron.left.forwardslash.chevron.right"_s,
              u"OpenAI's Codex command-line agent."_s, sources.discoveredAgent(StartupAgent::codex),
              u"Install the OpenAI Codex CLI"_s, provider(AgentProvider::codexCLI)),
        gatedEntry(u"acp"_s, u"ACP Agent"_s, u"point.3.connected.trianglepath.dotted"_s,
              u"Any Agent Client Protocol agent \u2014 Gemini CLI or claude-agent-acp."_s,
              sources.discoveredAgent(StartupAgent::acp), u"Install Gemini CLI or claude-agent-acp"_s,
              provider(AgentProvider::acp)),
        gatedEntry(u"opencode"_s, u"OpenCode"_s, u"curlybraces"_s,
              u"Open-source coder \u2014 pairs with open-weights backends (Ollama / vLLM)."_s,
              sources.discoveredAgent(StartupAgent::openCode), u"Install the OpenCode CLI"_s,
              provider(AgentProvider::openCode), true),
        gatedEntry(u"gemini"_s, u"Gemini CLI"_s, u"diamond"_s, u"Google's Gemini CLI, gated through its tool-call hooks."_s,
              sources.discoveredAgent(StartupAgent::gemini), u"Install the Gemini CLI"_s,
              provider(AgentProvider::geminiCLI)),
        gatedEntry(u"grok"_s, u"Grok Build"_s, u"bolt"_s, u"xAI's Grok command-line coding agent, over ACP."_s,
              sources.discoveredAgent(StartupAgent::grok),
              u"Install the Grok CLI (curl -fsSL "_s + kGrokInstallScript.toString() + u" | bash)"_s,
              provider(AgentProvider::grok)),
        gatedEntry(u"deepseek"_s, u"DeepSeek Harness"_s, u"brain"_s,
              u"DeepSeek's own agent (`dsh`), over ACP. Without it, DeepSeek runs through Claude Code."_s,
              sources.discoveredAgent(StartupAgent::dsh), u"npm install -g @deepseek-ai/dsh"_s, option(u"deepseek"_s)),
        gatedEntry(u"kimi"_s, u"Kimi Code CLI"_s, u"moon.stars"_s,
              u"Moonshot's own agent (`kimi`), over ACP. Without it, Kimi runs through Claude Code."_s,
              sources.discoveredAgent(StartupAgent::kimi), u"npm install -g @moonshot-ai/kimi-code"_s,
              option(u"kimi"_s)),
        gatedEntry(u"hermes"_s, u"Hermes Agent"_s, u"hare"_s,
              u"Nous Research's agent (`hermes`), over ACP, with a persona and model of its own per bot."_s,
              sources.discoveredAgent(StartupAgent::hermes), u"Install Hermes Agent (the `hermes` program)"_s,
              option(u"hermes"_s)),
    };
}

// Asks the same isReady that the cards ask, so the count agrees with the pills when both are made
// from one list.
qsizetype readyCount(const QList<CatalogEntry>& entries)
{
    return std::count_if(entries.begin(), entries.end(), [](const CatalogEntry& entry) { return entry.isReady(); });
}

QString catalogueSubtitle(const QList<CatalogEntry>& entries)
{
    // With two agents found besides Claude, this gives "3 of 9 ready on this computer"; an empty
    // list gives 0 of 0.
    return QString::number(readyCount(entries)) + u" of "_s + QString::number(entries.size())
           + u" ready on this computer"_s;
}

RuntimeCard::RuntimeCard(ui::QMEnvironment& environment, CatalogEntry entry, QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry))
{
    setAttribute(Qt::WA_Hover);
    // Read from m_entry, as the parameter has already been moved from when the body runs. The
    // value is fixed here for the card's lifetime, and the tile's fill below captures it.
    const bool ready = m_entry.isReady();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new ui::PanelCard(environment, std::nullopt, this);
    auto* card = new QWidget(panel);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* tile = new CatalogFill(
        [ready] { return ready ? faded(ui::QMColor::accent, 0.12) : ui::QMColor::surface.resolve(); }, 8, card);
    tile->setFixedSize(40, 40);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(new ui::SymbolMark(m_entry.symbol, 18,
                                             ready ? ui::QMColor::accent : ui::QMColor::inkTertiary(), 0, tile),
                          0, Qt::AlignCenter);
    header->addWidget(tile, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    QFont titleFont = ui::QMTypography::font(ui::QMType::sectionHeader);
    titleFont.setWeight(QFont::DemiBold);
    auto* title = new ui::TokenLabel(m_entry.name, titleFont, ui::QMColor::ink, card);
    title->setTextFormat(Qt::PlainText);
    titles->addWidget(title);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(4);
    // Narrower than ready: the always entry is ready too but carries no agent, so it has no
    // version or path to show. The branch guarded by this is the one place where the agent may be
    // dereferenced.
    const bool found = m_entry.kind == CatalogEntry::Kind::gated && m_entry.agent;
    // Only the chosen call runs, and it also sets m_status through its reference parameter.
    chips->addWidget(ready ? catalogPill(environment, u"Ready"_s, ui::QMColor::positive, 0.12, m_status, card)
                           : catalogPill(environment, u"Not installed"_s, ui::QMColor::attention, 0.08, m_status, card));
    if (m_entry.beta) {
        m_beta = makeBetaChip(card);
        chips->addWidget(m_beta);
    }
    chips->addStretch(1);
    titles->addLayout(chips);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* tagline = plainTextLabel(m_entry.tagline, ui::QMType::metadata, ui::QMColor::inkSecondary, card);
    tagline->setWordWrap(true);
    column->addWidget(tagline);

    if (m_entry.kind == CatalogEntry::Kind::always) {
        // Not bundled: the program is the one discovery finds.
        auto* bundled = plainTextLabel(u"Runs the claude program found on this computer; scripts/install-agents "
                                       u"installs it with the project\u2019s agents in tools/agents."_s,
                                       ui::QMType::metadata, ui::QMColor::inkTertiary(), card);
        bundled->setWordWrap(true);
        m_details.append(bundled);
        column->addWidget(bundled);
    } else if (found) {
        auto* found_ = new QVBoxLayout;
        found_->setSpacing(2);
        // An absent version and an empty one are treated alike: the card goes straight to the
        // path.
        if (m_entry.agent->version && !m_entry.agent->version->isEmpty()) {
            // A version number reads "v1.2.3"; an answer that names its program first ("codex-cli
            // 0.177.3") is shown as the program gave it.
            const QString said = plainLine(*m_entry.agent->version);
            auto* version = plainTextLabel(said.front().isDigit() ? u"v"_s + said : said, ui::QMType::progressValue,
                                           ui::QMColor::inkSecondary, card);
            m_details.append(version);
            found_->addWidget(version);
        }
        const QString path = plainLine(m_entry.agent->executablePath);
        m_path = new ui::ElidedLabel(path, ui::QMTypography::font(ui::QMType::diffCode),
                                     [] { return ui::QMColor::inkTertiary(); }, card);
        // Cutting in the middle keeps both ends readable, the root of the path and the program's
        // name.
        m_path->setElideMode(Qt::ElideMiddle);
        // The whole path on hover: the label takes the pointer (elided labels let it through), and
        // as a tooltip reads markup in whatever looks like it, the path goes in escaped, as typed.
        m_path->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        m_path->setToolTip(u"<p style=\"white-space:pre\">"_s + path.toHtmlEscaped() + u"</p>"_s);
        // Ignored tells the layout to disregard the width the full path would ask for. The label
        // then gets what the card has to give and elides to fit, where a long path would otherwise
        // widen the card.
        m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_details.append(m_path);
        found_->addWidget(m_path);
        column->addLayout(found_);
    } else {
        auto* hint = new QHBoxLayout;
        hint->setSpacing(4);
        hint->addWidget(new ui::SymbolMark(u"arrow.down.circle"_s, 12, ui::QMColor::attention, 0, card), 0,
                        Qt::AlignTop);
        auto* text = plainTextLabel(plainLine(m_entry.hint), ui::QMType::metadata, ui::QMColor::attention, card);
        text->setWordWrap(true);
        m_details.append(text);
        hint->addWidget(text, 1);
        column->addLayout(hint);
    }
    column->addSpacing(4);
    // When the card is given more height than its text needs, the surplus goes in here, which
    // keeps the start button at the bottom edge.
    column->addStretch(1);

    auto* start = new CapsuleButton(ready ? u"Start Worker\u2026"_s : u"Unavailable"_s,
                                    ready ? ui::QMColor::accent : ui::QMColor::inkTertiary(),
                                    CapsuleButton::Style::bordered, CapsuleButton::Size::regular, u"play.fill"_s, card);
    // A disabled QAbstractButton sends no clicked signal, so an entry that isn't ready can't be
    // started from its card.
    start->setEnabled(ready);
    start->setAccessibleDescription(ready ? u"Opens the start-a-worker sheet with "_s + m_entry.name + u" chosen"_s
                                          : u"This runtime isn't installed on this computer"_s);
    start->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The check covers an entry made without a callback, since calling an empty std::function
    // throws.
    connect(start, &QAbstractButton::clicked, this, [this] {
        if (m_entry.start)
            m_entry.start();
    });
    m_start = start;
    column->addWidget(start);

    panel->setContent(card);
    outer->addWidget(panel);
    // Deliberately not added to the outer layout, which would place it below the panel instead of
    // over it. Its geometry is therefore set by hand, here and at each resize, and raise keeps it
    // on top of the panel.
    auto* border = new CatalogBorder(m_hovering, this);
    border->raise();
    // The border follows the card's size.
    border->setGeometry(rect());
    m_border = border;
}

// The constructor appended the labels from top to bottom. There are two just when a found agent
// has a version to show, and one otherwise.
QStringList RuntimeCard::detailTexts() const
{
    QStringList texts;
    for (QLabel* label : m_details)
        texts.append(label->text());
    return texts;
}

void RuntimeCard::enterEvent(QEnterEvent* event)
{
    // The flag changes before the repaint is asked for. update only schedules a paint, and the
    // border reads the flag when that paint comes.
    m_hovering = true;
    m_border->update();
    QWidget::enterEvent(event);
}

void RuntimeCard::leaveEvent(QEvent* event)
{
    m_hovering = false;
    m_border->update();
    QWidget::leaveEvent(event);
}

void RuntimeCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout moves the border, so without this it would keep its old size and cut across the
    // card or fall short of its edge.
    m_border->setGeometry(rect());
    m_border->raise();
}

} // namespace quillmar::runtimeviews

#include "moc_RuntimeCatalog.cpp"
