// The web body module: QtWebEngine behind `WebBodyModule`, loaded by the program at the first
// HTML artifact it shows.

#include "QuillmarUI/Artifacts/WebBody/WebBodyModule.h"
#include "models/Foundation/LoadedModule.h"

#include <QAtomicInt>
#include <QDesktopServices>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace quillmar::ui {

namespace {

// Every request but the page's own document and data: images is refused. Called on the IO
// thread, hence the atomic count.
class Interceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const bool data = info.requestUrl().scheme() == u"data";
        const auto type = info.resourceType();
        const bool allowed = data && (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                                      || type == QWebEngineUrlRequestInfo::ResourceTypeImage);
        if (!allowed) {
            info.block(true);
            refused.fetchAndAddRelaxed(1);
        }
    }
    QAtomicInt refused;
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
        m_page->setHtml(html, QUrl());
    }

    void readDocument(const std::function<void(const QString&)>& done) override { m_page->toHtml(done); }
    QString pageTitle() const override { return m_page->title(); }
    int finishedLoads() const override { return m_loads; }
    int refusedRequests() const override { return m_interceptor->refused.loadRelaxed(); }

private:
    QWebEngineProfile* m_profile;
    Interceptor* m_interceptor;
    QWebEngineView* m_view;
    Page* m_page;
    int m_loads = 0;
};

class Module final : public WebBodyModule {
public:
    WebBodyView* create(QWidget* parent) const override { return new View(parent); }
};

} // namespace

} // namespace quillmar::ui

QUILLMAR_MODULE_ENTRY(quillmar_webbody_module, quillmar::ui::WebBodyModule, quillmar::ui::Module)
