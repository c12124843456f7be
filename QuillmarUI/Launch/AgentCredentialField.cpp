/*
 * Builds one of four fixed layouts for an agent's key, chosen once in the constructor from the
 * credential and two flags. stateFor makes that choice, and the constructor then creates just the
 * child widgets the state needs, leaving the other pointers null. In the entry state, text flows
 * from the binding into the line edit once at construction and from the user's edits back into the
 * binding. In the saved and signed-in states a status row takes the place of the line edit, and
 * the owner's callback sits behind its button. Qt parent ownership frees the children.
 */
#include "QuillmarUI/Launch/AgentCredentialField.h"

#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quillmar::ui {

namespace {

constexpr int kRowSpacing = 8;
constexpr double kSymbolSize = 16;

QLabel* credentialLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The format is set before the text so that markup characters in a catalog label are shown
    // literally; QLabel's default would guess rich text from the content.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QPushButton* textButton(const QString& title, const QFont& font, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, QMColor::accent.resolve());
    button->setPalette(palette);
    return button;
}

// A help address the link may open: a URL that parses, with a scheme and a host.
std::optional<QUrl> helpAddress(const QString& text)
{
    // Strict parsing rejects malformed text instead of repairing it. The scheme and host tests
    // then drop what still parses: a bare path has no scheme, and a mailto address has no host.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

AgentCredentialField::State AgentCredentialField::stateFor(bool hasCredential, bool isSaved, bool macSignedIn)
{
    // The order sets the priority. Without a credential the flags don't matter, and a saved key
    // wins over a signed-in computer: (true, true, true) gives saved, (true, false, true) gives
    // signedIn, and (true, false, false) gives entry.
    if (!hasCredential)
        return State::none;
    if (isSaved)
        return State::saved;
    return macSignedIn ? State::signedIn : State::entry;
}

AgentCredentialField::AgentCredentialField(std::optional<AgentCredential> credential, SecretBinding secret,
                                           bool isSaved, bool macSignedIn, std::function<void()> onChange,
                                           QWidget* parent)
    : QWidget(parent), m_state(stateFor(credential.has_value(), isSaved, macSignedIn)), m_secret(std::move(secret))
{
    // Leaves a widget with no layout and no children, so every part accessor returns null. The
    // rest of the constructor dereferences credential and relies on this return, because any other
    // state implies that it holds a value.
    if (m_state == State::none)
        return;
    const QFont body = QMTypography::font(QMType::body);
    const QFont caption = QMTypography::font(QMType::metadata);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_header = credentialLabel(credential->label, QMTypography::font(QMType::sectionHeader), QMColor::inkSecondary.resolve(),
                          this);
    column->addWidget(m_header);

    QString footer;
    if (m_state == State::entry) {
        m_entry = new QLineEdit(this);
        m_entry->setEchoMode(QLineEdit::Password);
        m_entry->setContextMenuPolicy(Qt::NoContextMenu);
        m_entry->setDragEnabled(false);
        m_entry->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                     | Qt::ImhNoAutoUppercase);
        m_entry->setPlaceholderText(credential->placeholder);
        QFont mono = QMTypography::font(QMType::messagePreview);
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        m_entry->setFont(mono);
        // Either half of the binding may be empty, so each is tested before it is called.
        if (m_secret.get)
            m_entry->setText(m_secret.get());
        // textEdited fires for the user's edits but not for setText or clear. With textChanged,
        // the clear in hideEvent would reach the binding and wipe the key there.
        connect(m_entry, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (m_secret.set)
                m_secret.set(text);
        });
        column->addWidget(m_entry);
        // An address that helpAddress refuses gives no button at all, and m_help stays null.
        if (const std::optional<QUrl> page = helpAddress(credential->helpURL)) {
            m_help = textButton(QStringLiteral("Get a key"), caption, this);
            m_help->setIcon(QIcon(QMSymbols::pixmap(QStringLiteral("arrow.up.right.square"), QMColor::accent.resolve(),
                                                    kSymbolSize, devicePixelRatioF())));
            // The URL is captured by value because page ends with this block, while the click
            // comes later.
            connect(m_help, &QPushButton::clicked, this, [url = *page] { QDesktopServices::openUrl(url); });
            column->addWidget(m_help, 0, Qt::AlignLeft);
        }
        footer = QStringLiteral("Needed to start this agent. Sent sealed — only this computer can read it — and "
                                "remembered on this device so you enter it once.");
    } else {
        const bool saved = m_state == State::saved;
        auto* row = new QHBoxLayout;
        row->setSpacing(kRowSpacing);
        auto* symbol = new QLabel(this);
        symbol->setPixmap(QMSymbols::pixmap(QStringLiteral("checkmark.seal.fill"),
                                            (saved ? QMColor::positive : QMColor::accent).resolve(), kSymbolSize,
                                            devicePixelRatioF()));
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        m_statusTitle = credentialLabel(saved ? QStringLiteral("Saved on this device")
                                         : QStringLiteral("This computer is already signed in"),
                                   body, QMColor::ink.resolve(), this);
        // credentialLabel turns wrapping on; here it is turned off again so that the status stays
        // on one line beside the symbol, and the stretch after it pushes the button to the right
        // edge.
        m_statusTitle->setWordWrap(false);
        row->addWidget(m_statusTitle, 0, Qt::AlignVCenter);
        row->addStretch(1);
        // Without a callback there is nothing to run, so no button is made and m_change stays
        // null. The test has to come before the callback is moved into the click handler.
        if (onChange) {
            m_change = textButton(saved ? QStringLiteral("Change") : QStringLiteral("Use a different key"), caption, this);
            connect(m_change, &QPushButton::clicked, this, [onChange = std::move(onChange)] { onChange(); });
            row->addWidget(m_change, 0, Qt::AlignVCenter);
        }
        column->addLayout(row);
        footer = saved ? QStringLiteral("Reusing your saved key — sent sealed, only this computer can read it.")
                       : QStringLiteral("This computer already has this key — it'll be used automatically. No need to "
                                        "enter one here.");
    }
    m_footer = credentialLabel(footer, caption, QMColor::inkSecondary.resolve(), this);
    column->addWidget(m_footer);
}

void AgentCredentialField::hideEvent(QHideEvent* event)
{
    // The binding keeps the key; the field itself holds nothing once it is off screen.
    if (m_entry)
        m_entry->clear();
    QWidget::hideEvent(event);
}

} // namespace quillmar::ui

#include "moc_AgentCredentialField.cpp"
