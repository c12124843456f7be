// The web body module: QtWebEngine behind `WebBodyModule`, loaded by the program at the first
// HTML artifact it shows. The page's document is served through a scheme of the program's own,
// which takes no size limit from the web view (a page given as text is capped at 2 MB).

#include "QuillmarUI/Artifacts/WebBody/WebBodyModule.h"
#include "models/Foundation/LoadedModule.h"

#include <QAtomicInt>
#include <QBuffer>
#include <QByteArray>
#include <QDesktopServices>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace quillmar::ui {

namespace {

const QByteArray kDocumentScheme = QByteArrayLiteral("quillmar-artifact");

// Registered once, before the first profile is made: a scheme of paths whose pages have an
// opaque origin (as a page given as text has) and count as secure.
void registerDocumentScheme()
{
    QWebEngineUrlScheme scheme(kDocumentScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::NoAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// Every request is refused but the page's document (a main frame of the document scheme) and
// images: data: ones, and those of the document scheme, which the scheme's handler refuses
// unless they name the document. Counted atomically, whichever thread calls.
class Interceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme();
        const auto type = info.resourceType();
        const bool image = type == QWebEngineUrlRequestInfo::ResourceTypeImage;
        const bool allowed = (scheme == u"data" && image)
                          || (scheme == QLatin1String(kDocumentScheme)
                              && (image || type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame));
        if (!allowed) {
            info.block(true);
            refused.fetchAndAddRelaxed(1);
        }
    }
    QAtomicInt refused;
};

// Serves the one document it was given, at its one address; any other address of the scheme,
// an older document's too, and any method but GET is refused.
class DocumentScheme final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // The address the document is served at, new for every document.
    QUrl serve(QByteArray document)
    {
        m_document = std::move(document);
        m_address = QUrl(QString::fromLatin1(kDocumentScheme) + QStringLiteral(":/document/")
                         + QString::number(++m_served));
        return m_address;
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        if (job->requestMethod() != "GET" || job->requestUrl() != m_address) {
            refused.fetchAndAddRelaxed(1);
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        auto* body = new QBuffer(job);
        body->setData(m_document);
        body->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
    }

    QAtomicInt refused;

private:
    QByteArray m_document;
    QUrl m_address;
    quint64 m_served = 0;
};

// Navigates only to the document it is given; a clicked web link goes to the desktop.
class Page final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    void expectLoad() { m_expecting = true; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && m_expecting && type != NavigationTypeLinkClicked) {
            m_expecting = false;
            return true;
        }
        if (type == NavigationTypeLinkClicked && (url.scheme() == u"http" || url.scheme() == u"https"))
            QDesktopServices::openUrl(url);
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    bool m_expecting = false;
};

class View final : public WebBodyView {
public:
    explicit View(QWidget* parent) : WebBodyView(parent)
    {
        // No storage name: off the record, nothing written to disk.
        m_profile = new QWebEngineProfile(this);
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        m_interceptor = new Interceptor(m_profile);
        m_profile->setUrlRequestInterceptor(m_interceptor);
        m_documents = new DocumentScheme(m_profile);
        m_profile->installUrlSchemeHandler(kDocumentScheme, m_documents);
        QWebEngineSettings* settings = m_profile->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);

        m_view = new QWebEngineView(this);
        m_page = new Page(m_profile, m_view);
        m_page->setBackgroundColor(Qt::transparent);
        m_view->setPage(m_page);
        // A refused navigation ends as a failed load: only the documents shown count.
        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (ok)
                ++m_loads;
        });
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
    }

    ~View() override
    {
        // The page goes before its profile.
        delete m_view;
    }

    void showDocument(const QString& html) override
    {
        m_page->expectLoad();
        m_page->load(m_documents->serve(html.toUtf8()));
    }

    void readDocument(const std::function<void(const QString&)>& done) override { m_page->toHtml(done); }
    QString pageTitle() const override { return m_page->title(); }
    int finishedLoads() const override { return m_loads; }
    int refusedRequests() const override
    {
        return m_interceptor->refused.loadRelaxed() + m_documents->refused.loadRelaxed();
    }

private:
    QWebEngineProfile* m_profile;
    Interceptor* m_interceptor;
    DocumentScheme* m_documents;
    QWebEngineView* m_view;
    Page* m_page;
    int m_loads = 0;
};

class Module final : public WebBodyModule {
public:
    Module() { registerDocumentScheme(); }
    WebBodyView* create(QWidget* parent) const override { return new View(parent); }
};

} // namespace

} // namespace quillmar::ui

QUILLMAR_MODULE_ENTRY(quillmar_webbody_module, quillmar::ui::WebBodyModule, quillmar::ui::Module)
