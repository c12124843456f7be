/*
 * Keeps three sibling blocks and shows one at a time: waiting, listening without a token, or ready
 * with the credentials and snippet. Each refresh, started by a show event or an endpoint change,
 * takes the endpoint at once and launches a coroutine for the token. The answer returns through
 * showToken, which drops it if a later read has begun. Both steps end in lay, which picks the
 * block from the endpoint, the token and whether the latest read has answered. The ready block's
 * widgets are built on the first ready pass and refilled after that.
 */
#include "QuillmarCompanion/Views/Runtimes/ExternalRuntimeCard.h"

#include "QuillmarCompanion/Views/Runtimes/CredentialRow.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillmar::runtimeviews {

namespace {

const QString kExternalIntro = QStringLiteral(
    "Wire a TypeScript or Python program into this computer's fleet. It registers over the loopback ingest gateway "
    "and rides the same approval + audit plane as every native runtime.");
const QString kWaiting = QStringLiteral(
    "Ingest gateway is starting \u2014 the endpoint and token will appear here once it's listening.");
const QString kPythonNote =
    QStringLiteral("The Python SDK is the same shape: QuillmarRuntime.connect(url=\u2026, token=\u2026).");

const QString kNoToken = QStringLiteral(
    "The gateway is listening, but its bearer token couldn't be read from this computer's keyring, so no runtime can "
    "connect yet. Unlock the keyring (on a machine without one, start Quillmar under scripts/with-keyring), then "
    "open Runtimes again.");

// Plain text format keeps a character such as < from being read as markup, and word wrap lets a
// long sentence follow the card's width instead of setting it.
ui::TokenLabel* wrappedText(const QString& text, ui::QMType role, const ui::QMColorToken& colour, QWidget* parent)
{
    auto* label = new ui::TokenLabel(text, ui::QMTypography::font(role), colour, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

ExternalRuntimeCard::ExternalRuntimeCard(runtime::RuntimesHub& hub, ui::QMEnvironment& environment, QWidget* parent)
    : QWidget(parent), m_hub(hub), m_environment(environment)
{
    auto* section = new QVBoxLayout(this);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(12);
    section->addWidget(new SectionHeader(QStringLiteral("Connect an External Runtime"), QStringLiteral("shippingbox"),
                                         QStringLiteral("V2-M6 ingest gateway"), this));

    auto* panel = new ui::PanelCard(environment, std::nullopt, this);
    auto* card = new QWidget(panel);
    auto* content = new QVBoxLayout(card);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(16);
    content->addWidget(wrappedText(kExternalIntro, ui::QMType::body, ui::QMColor::inkSecondary, card));

    // Stays an empty, hidden column until lay first finds both an endpoint and a token, and builds
    // the rows into it.
    m_ready = new QWidget(card);
    m_readyColumn = new QVBoxLayout(m_ready);
    m_readyColumn->setContentsMargins(0, 0, 0, 0);
    m_readyColumn->setSpacing(16);
    m_ready->hide();
    content->addWidget(m_ready);

    // The one block of the three that isn't hidden here, so it is what the card holds until the
    // first lay.
    m_waiting = new QWidget(card);
    auto* waiting = new QHBoxLayout(m_waiting);
    waiting->setContentsMargins(0, 4, 0, 4);
    waiting->setSpacing(8);
    waiting->addWidget(new Spinner(environment, 14, m_waiting), 0, Qt::AlignVCenter);
    waiting->addWidget(wrappedText(kWaiting, ui::QMType::metadata, ui::QMColor::inkTertiary(), m_waiting), 1);
    content->addWidget(m_waiting);

    // The gateway listens but the keyring gave no token: the endpoint, and why nothing more.
    m_missing = new QWidget(card);
    auto* missing = new QVBoxLayout(m_missing);
    missing->setContentsMargins(0, 0, 0, 0);
    missing->setSpacing(8);
    // Built with an empty value; lay fills in the endpoint before it makes this block visible.
    m_listeningRow = new CredentialRow(environment, QStringLiteral("Ingest endpoint"), QString(),
                                       QStringLiteral("network"), false, m_missing);
    missing->addWidget(m_listeningRow);
    m_missingNote = wrappedText(kNoToken, ui::QMType::metadata, ui::QMColor::attention, m_missing);
    missing->addWidget(m_missingNote);
    m_missing->hide();
    content->addWidget(m_missing);
    panel->setContent(card);
    section->addWidget(panel);

    // The hub announces every gateway property here; only a new endpoint is read again.
    connect(&hub, &runtime::RuntimesHub::ingressChanged, this, [this] {
        if (m_hub.ingestEndpoint() != m_endpoint)
            refresh();
    });
    // Only noted, with no token read yet: the first show event does that. Having the value already
    // means a signal that leaves the endpoint unchanged starts no read before then.
    m_endpoint = hub.ingestEndpoint();
}

ExternalRuntimeCard::~ExternalRuntimeCard() = default;

void ExternalRuntimeCard::showEvent(QShowEvent* event)
{
    // Reading again at each show picks up a token stored, or a keyring unlocked, while the card
    // was hidden.
    QWidget::showEvent(event);
    refresh();
}

void ExternalRuntimeCard::refresh()
{
    m_endpoint = m_hub.ingestEndpoint();
    // The former token stays in m_token until the answer comes. A ready card whose endpoint is
    // still there therefore doesn't drop back to the spinner during the read, while a card showing
    // the missing-token note does.
    m_tokenAnswered = false;
    lay();
    // The increment comes first, so the first read carries 1. If a second refresh starts before it
    // answers, m_generation is 2 and the answer carrying 1 is dropped in showToken.
    m_tasks.launch(QStringLiteral("runtimes: ingest token"), readToken(QPointer(this), ++m_generation));
}

// Works through a QPointer because the card may be destroyed while the read is suspended; the
// pointer is tested again after the await, before the card is touched.
QCoro::Task<void> ExternalRuntimeCard::readToken(QPointer<ExternalRuntimeCard> card, quint64 generation)
{
    std::optional<QString> token = co_await card->m_hub.storedIngestToken();
    if (card)
        card->showToken(std::move(token), generation);
}

void ExternalRuntimeCard::showToken(std::optional<QString> token, quint64 generation)
{
    // A later read has started: its answer is the one shown.
    if (generation != m_generation)
        return;
    // An empty token counts as none, so isReady can't hold with a blank credential and the snippet
    // is never made from one.
    m_token = token && !token->isEmpty() ? std::move(token) : std::nullopt;
    // Must be set before lay, which otherwise takes the read as still running and keeps the
    // spinner.
    m_tokenAnswered = true;
    lay();
    Q_EMIT tokenRead();
}

void ExternalRuntimeCard::lay()
{
    const bool ready = isReady();
    if (ready) {
        // Both dereferences rest on isReady, which requires the endpoint and the token to be
        // present.
        const QString snippet = connectionSnippet(*m_endpoint, *m_token);
        const QString shown = connectionSnippet(*m_endpoint, maskedSecret(*m_token));
        // Stands for the whole ready content: this row is made first and the rest in the same
        // pass, so null means none of it exists. After this block the four refills below can count
        // on their widgets.
        if (!m_endpointRow) {
            m_endpointRow = new CredentialRow(m_environment, QStringLiteral("Ingest endpoint"), *m_endpoint,
                                              QStringLiteral("network"), false, m_ready);
            m_readyColumn->addWidget(m_endpointRow);
            m_tokenRow = new CredentialRow(m_environment, QStringLiteral("Bearer token"), *m_token,
                                           QStringLiteral("key.fill"), true, m_ready);
            m_readyColumn->addWidget(m_tokenRow);
            m_readyColumn->addWidget(new ui::HairlineRule(Qt::Horizontal, m_ready));

            auto* block = new QVBoxLayout;
            block->setSpacing(4);
            auto* heading = new QHBoxLayout;
            heading->addWidget(new ui::SymbolMark(QStringLiteral("curlybraces.square"), 12,
                                                  ui::QMColor::inkSecondary, 0, m_ready));
            auto* language = new ui::TokenLabel(
                ui::QMTypography::displayText(ui::QMType::statusWord, QStringLiteral("TypeScript")),
                ui::QMTypography::font(ui::QMType::statusWord), ui::QMColor::inkSecondary, m_ready);
            heading->addWidget(language);
            heading->addStretch(1);
            m_snippetCopy = new CopyControl(m_environment, snippet, QStringLiteral("Copy snippet"), m_ready);
            heading->addWidget(m_snippetCopy);
            block->addLayout(heading);

            auto* plate = new SurfacePlate(m_ready);
            auto* inset = new QVBoxLayout(plate);
            inset->setContentsMargins(8, 8, 8, 8);
            m_snippet = new QLabel(plate);
            m_snippet->setTextFormat(Qt::PlainText);
            // A mouse selection copies what the label holds, which is the masked form.
            m_snippet->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_snippet->setFont(ui::QMTypography::font(ui::QMType::diffCode));
            QPalette palette = m_snippet->palette();
            palette.setColor(QPalette::WindowText, ui::QMColor::ink.resolve());
            m_snippet->setPalette(palette);
            m_snippet->setAccessibleName(QStringLiteral("TypeScript connection snippet"));
            inset->addWidget(m_snippet);
            block->addWidget(plate);
            block->addWidget(wrappedText(kPythonNote, ui::QMType::metadata, ui::QMColor::inkTertiary(), m_ready));
            m_readyColumn->addLayout(block);
        }
        // Repeats the values on the building pass; on later passes this is what carries a changed
        // endpoint or token into the widgets that were kept.
        m_endpointRow->setValue(*m_endpoint);
        m_tokenRow->setValue(*m_token);
        m_snippetCopy->setValue(snippet);
        m_snippet->setText(shown);
    }
    // An endpoint whose read hasn't answered still shows the spinner, and so does a missing
    // endpoint, whatever the keyring said. Only an endpoint with an answer and no token brings up
    // the note.
    const bool tokenMissing = !ready && m_endpoint && m_tokenAnswered;
    if (tokenMissing)
        m_listeningRow->setValue(*m_endpoint);
    m_ready->setVisible(ready);
    m_missing->setVisible(tokenMissing);
    m_waiting->setVisible(!ready && !tokenMissing);
}

} // namespace quillmar::runtimeviews

#include "moc_ExternalRuntimeCard.cpp"
