/*
 * Builds the reading view once, in its constructor, from its own copy of the artifact: a bar on
 * top and below it one body picked by the artifact's kind. One of the three body pointers is set
 * by then and the other two stay null. Copy and save work from that same stored artifact through
 * markdownSource, which also feeds the Markdown body, so those three agree. present puts the view
 * in a dialog and supplies the callback that Done runs.
 */
#include "QuillmarUI/Artifacts/ArtifactView.h"

#include "QuillmarUI/Artifacts/ArtifactCard.h"
#include "QuillmarUI/Artifacts/EpisodeDigest.h"
#include "QuillmarUI/Artifacts/HTMLArtifactBody.h"
#include "QuillmarUI/Components/MarkdownTheme.h"
#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmar::ui {

namespace {

QIcon symbolIcon(const QString& name, int side, qreal ratio)
{
    return QIcon(QMSymbols::pixmap(name, QMColor::accent.resolve(), side, ratio));
}

} // namespace

QString ArtifactView::fallbackDocument(const ChatArtifact& artifact)
{
    // The raw content goes between fence lines so that it shows as code instead of being read as
    // Markdown.
    return QStringLiteral("# ") + artifact.title + QStringLiteral("\n\n") + EpisodeDigest::unreadableMessage()
           + QStringLiteral("\n\n```\n") + artifact.content + QStringLiteral("\n```\n");
}

QString ArtifactView::markdownSource(const ChatArtifact& artifact)
{
    if (!EpisodeDigest::isManifest(artifact))
        return artifact.content;
    // A manifest that can't be decoded yields no value and falls through to the fallback, so
    // callers get a document either way.
    if (const auto manifest = EpisodeDigest::manifest(artifact))
        return manifest->markdown();
    return fallbackDocument(artifact);
}

ArtifactView::ArtifactView(QMEnvironment& environment, ChatArtifact artifact, std::function<void()> dismiss,
                           QWidget* parent)
    : QWidget(parent), m_environment(environment), m_artifact(std::move(artifact)), m_dismiss(std::move(dismiss))
{
    // The canvas stays out of the layout, so resizeEvent has to size it. It lies under its
    // siblings, which must leave their backgrounds unfilled for it to show.
    m_canvas = new QMCanvas(m_environment, this);
    m_canvas->lower();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The bar: Done where a sheet is cancelled, the title, the actions menu.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 8);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setAccessibleName(QStringLiteral("Done"));
    connect(m_done, &QPushButton::clicked, this, [this] {
        // An empty callback is allowed and makes Done do nothing; calling an empty std::function
        // would throw.
        if (m_dismiss)
            m_dismiss();
    });
    m_title = new QLabel(ArtifactCard::visibleText(ArtifactCard::displayTitle(m_artifact)), this);
    // The title is text from the artifact: left to detect the format, the label could read a title
    // such as "<b>Plan</b>" as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = QMTypography::font(QMType::workerName);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    // Without this the label's minimum width would be that of its whole text, and a long title
    // would keep the window from narrowing.
    m_title->setMinimumWidth(1);
    m_actions = new QToolButton(this);
    m_actions->setAutoRaise(true);
    m_actions->setAccessibleName(QStringLiteral("Document actions"));
    m_actions->setToolTip(QStringLiteral("Document actions"));
    m_actions->setPopupMode(QToolButton::InstantPopup);
    const qreal ratio = devicePixelRatioF();
    m_actions->setIcon(symbolIcon(QStringLiteral("ellipsis.circle"), 18, ratio));
    m_menu = new QMenu(m_actions);
    m_menu->addAction(symbolIcon(QStringLiteral("doc.on.doc"), 16, ratio), QStringLiteral("Copy"), this,
                      &ArtifactView::copy);
    m_menu->addAction(symbolIcon(QStringLiteral("square.and.arrow.up"), 16, ratio), QStringLiteral("Save As\u2026"),
                      this, &ArtifactView::saveAs);
    m_actions->setMenu(m_menu);
    bar->addWidget(m_done);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_actions);
    column->addLayout(bar);

    // saveAs asks kindOf as well, so the file suffix follows the body shown. HTML and other kinds
    // return early; what is left is drawn as Markdown.
    const ArtifactCard::Kind kind = ArtifactCard::kindOf(m_artifact);
    if (kind == ArtifactCard::Kind::html) {
        m_html = new HTMLArtifactBody(m_artifact.content, this);
        column->addWidget(m_html, 1);
        return;
    }
    if (kind == ArtifactCard::Kind::other) {
        m_plain = new QPlainTextEdit(this);
        m_plain->setReadOnly(true);
        m_plain->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_plain->setLineWrapMode(QPlainTextEdit::NoWrap);
        // Hiding the bar leaves the scroll range in place, so unwrapped lines can still be moved
        // sideways.
        m_plain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_plain->setFrameShape(QFrame::NoFrame);
        m_plain->setFont(QMTypography::font(QMType::diffCode));
        QPalette colours = m_plain->palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, QMColor::ink.resolve());
        m_plain->setPalette(colours);
        m_plain->viewport()->setAutoFillBackground(false);
        m_plain->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding, kVerticalPadding);
        m_plain->setPlainText(m_artifact.content);
        column->addWidget(m_plain, 1);
        return;
    }
    auto* scroll = new QScrollArea(this);
    // The page follows the viewport's width, so the Markdown is laid out to fit it and needs no
    // sideways scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding, kVerticalPadding);
    m_markdown = new MarkdownDocumentView(markdownSource(m_artifact), QMTypography::font(QMType::body), page);
    pageColumn->addWidget(m_markdown);
    // Takes the spare height, which keeps a short document at the top.
    pageColumn->addStretch(1);
    scroll->setWidget(page);
    // The scroll area fills its page by default: the canvas shows through instead.
    page->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
}

void ArtifactView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_canvas->setGeometry(rect());
}

void ArtifactView::copy()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(markdownSource(m_artifact));
    QMHaptics::play(m_environment, QMHaptics::Semantic::safeEvent);
}

bool ArtifactView::saveTo(const QString& path)
{
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failure before
    // that leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = markdownSource(m_artifact).toUtf8();
    // Both sides count UTF-8 bytes, not characters: "é" is one character but two bytes. A short
    // write or the error value -1 drops the temporary file.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void ArtifactView::saveAs()
{
    QString suggested = m_artifact.title;
    // A slash would be taken for a folder in the suggested path. "Q1/Q2 plan" in Markdown becomes
    // "Q1-Q2 plan.md", ".notes" becomes "Artifact.notes.md" and an empty title "Artifact.md".
    suggested.replace(u'/', u'-');
    suggested = ArtifactCard::visibleText(suggested).trimmed();
    if (suggested.isEmpty() || suggested.startsWith(u'.'))
        suggested.prepend(QStringLiteral("Artifact"));
    const ArtifactCard::Kind kind = ArtifactCard::kindOf(m_artifact);
    suggested += kind == ArtifactCard::Kind::html ? QStringLiteral(".html")
                 : kind == ArtifactCard::Kind::other ? QStringLiteral(".txt")
                                                     : QStringLiteral(".md");
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save As\u2026"), suggested);
    // An empty path means the user cancelled, which is no failure and shows no warning.
    if (path.isEmpty())
        return;
    if (!saveTo(path))
        QMessageBox::warning(this, QStringLiteral("Save As\u2026"),
                             QStringLiteral("Couldn't save the document to %1.").arg(path));
}

void ArtifactView::present(QMEnvironment& environment, const ChatArtifact& artifact, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(ArtifactCard::visibleText(ArtifactCard::displayTitle(artifact)));
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view is a child of the dialog that its callback closes, so the captured pointer stays
    // valid for as long as Done can be clicked.
    layout->addWidget(new ArtifactView(environment, artifact, [dialog] { dialog->close(); }, dialog));
    dialog->resize(720, 640);
    // open returns at once, so the dialog lives on the heap and deletes itself when closed.
    dialog->open();
}

} // namespace quillmar::ui

#include "moc_ArtifactView.cpp"
