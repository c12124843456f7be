/*
 * Turns an artifact's HTML into one complete document and hands it to a web view made by a
 * separately loaded module. The constructor tries for the view first and then goes through
 * setHtml(), the same path as later changes. document() decides between wrapping and patching, and
 * setHtml() compares the result with m_loadedHTML, checks its size and either loads it or shows a
 * sentence instead. The view and the note share the layout, and one of the two is hidden whenever
 * the view exists.
 */
#include "QuillmarUI/Artifacts/HTMLArtifactBody.h"

#include "QuillmarUI/Artifacts/WebBody/WebBodyModule.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "models/Foundation/LoadedModule.h"

#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <unistd.h>

namespace quillmar::ui {

namespace {

// Chromium cannot start its sandbox for a process of root and ends the whole process then: as
// root no web view is made, unless the sandbox was turned off for the process from outside.
bool webViewCanStart(QString* error)
{
    // The effective user counts here, so a process started by another user but running with root's
    // rights is refused too. Any non-empty value of the variable lifts the refusal.
    if (::geteuid() != 0 || !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        return true;
    *error = QStringLiteral("web pages aren't shown while Quillmar runs as root.");
    return false;
}

const WebBodyModule* webBodyModule(QString* error)
{
    // Asked before loading, so a process that can't start the view doesn't load the library
    // either; `error` then already holds the reason.
    if (!webViewCanStart(error))
        return nullptr;
    return modules::loadModule<WebBodyModule>(QStringLiteral("libquillmar-webbody.so"), "quillmar_webbody_module",
                                              "the HTML artifact view", error);
}

// The length of `text` in UTF-8, without making the bytes.
qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index].unicode();
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(unit) && index + 1 < text.size()
                 && QChar::isLowSurrogate(text[index + 1].unicode())) {
            // A surrogate pair is two UTF-16 units but one character of four bytes, so the second
            // unit is skipped. A surrogate without its partner falls to the last branch and counts
            // three, the size of the replacement character. "é" followed by an emoji gives 2 + 4 =
            // 6.
            bytes += 4;
            ++index;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace

QString HTMLArtifactBody::shellPrefix()
{
    return QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, viewport-fit=cover\">\n"
        "<style>\n"
        "  :root { color-scheme: light dark; }\n"
        "  body { font: -apple-system-body, system-ui, sans-serif; line-height: 1.5;\n"
        "         margin: 0; padding: 16px; -webkit-text-size-adjust: 100%; }\n"
        "  img { max-width: 100%; height: auto; }\n"
        "  /* Wide tables scroll in their OWN container \u2014 the page itself must never scroll sideways. */\n"
        "  table { border-collapse: collapse; width: 100%; }\n"
        "  th, td { border: 1px solid rgba(128,128,128,0.35); padding: 6px 10px; text-align: left;\n"
        "           word-break: break-word; }\n"
        "  .qm-scroll { overflow-x: auto; }\n"
        "  pre { overflow-x: auto; padding: 12px; background: rgba(128,128,128,0.12); border-radius: 8px; }\n"
        "  code { font-family: ui-monospace, SFMono-Regular, Menlo, monospace; }\n"
        "</style></head><body>");
}

QString HTMLArtifactBody::narrowScreenBlock()
{
    // The block ends with the head end tag itself because it replaces that tag in document().
    return QStringLiteral("<style>\n"
                          "@media (max-width: 480px) {\n"
                          "  html, body { max-width: 100%; overflow-x: hidden; }\n"
                          "  table { display: block; width: 100%; overflow-x: auto; -webkit-overflow-scrolling: touch; }\n"
                          "  th, td { padding: 6px 10px; }\n"
                          "  th { white-space: nowrap; }\n"
                          "}\n"
                          "</style></head>");
}

QString HTMLArtifactBody::document(const QString& html)
{
    // Without "<html" in any case the text is a fragment: the shell opens the body and this line
    // closes it.
    if (!html.contains(u"<html", Qt::CaseInsensitive))
        return shellPrefix() + html + QStringLiteral("</body></html>");
    static const QRegularExpression headEnd(QStringLiteral("</head>"), QRegularExpression::CaseInsensitiveOption);
    // A document with no head end tag comes back unchanged. The inserted text has no backslash,
    // which the replacement would otherwise read as a reference to a capture.
    return QString(html).replace(headEnd, narrowScreenBlock());
}

HTMLArtifactBody::HTMLArtifactBody(const QString& html, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_unavailable = new QLabel(this);
    // Plain text, because the error put into the sentence must not be read as markup.
    m_unavailable->setTextFormat(Qt::PlainText);
    m_unavailable->setWordWrap(true);
    m_unavailable->setAlignment(Qt::AlignCenter);
    QPalette colours = m_unavailable->palette();
    colours.setColor(QPalette::WindowText, QMColor::inkSecondary.resolve());
    m_unavailable->setPalette(colours);
    layout->addWidget(m_unavailable);
    QString error;
    if (const WebBodyModule* module = webBodyModule(&error)) {
        m_view = module->create(this);
        layout->addWidget(m_view);
        m_unavailable->hide();
    } else {
        say(error);
    }
    // Last, since it needs the note and, if there is one, the view. m_loadedHTML is still unset,
    // so this first call can't return as unchanged, even for empty HTML.
    setHtml(html);
}

void HTMLArtifactBody::say(const QString& why)
{
    m_unavailable->setText(QStringLiteral("This page can't be shown: %1").arg(why));
}

void HTMLArtifactBody::setHtml(const QString& html)
{
    QString next = document(html);
    if (m_loadedHTML && *m_loadedHTML == next)
        return;
    // Kept before the view and the size are looked at, so loadedHTML() also tells of a document
    // that wasn't shown, and setting a too large one again stops at the comparison above without
    // counting its bytes.
    m_loadedHTML = std::move(next);
    if (!m_view)
        return;
    // A UTF-16 unit is at least one byte of UTF-8: a longer text is too large uncounted.
    const qsizetype bytes =
        m_loadedHTML->size() > kMaxDocumentBytes ? m_loadedHTML->size() : utf8Length(*m_loadedHTML);
    if (bytes > kMaxDocumentBytes) {
        // English grouping whatever the system locale, to match the sentence: 33,554,432.
        say(QStringLiteral("it is larger than %1 bytes (32 MiB), the most an HTML artifact may have.")
                .arg(QLocale(QLocale::English).toString(qint64(kMaxDocumentBytes))));
        m_view->hide();
        m_unavailable->show();
        return;
    }
    // Undoes an earlier refusal for size, which had left the note visible and the view hidden.
    m_unavailable->hide();
    m_view->show();
    ++m_loads;
    m_view->showDocument(*m_loadedHTML);
}

} // namespace quillmar::ui

#include "moc_HTMLArtifactBody.cpp"
