#pragma once
// What the web body module offers the program: a web view for HTML artifacts, QtWebEngine in a
// shared library (libquillmar-webbody.so) loaded at the first HTML artifact shown, so that a
// start that shows none never loads Chromium. Qt types only; it throws nothing across.
//
// The view is locked down: an off-the-record profile with JavaScript, local storage and
// plug-ins off, every request refused but the document itself and images written into it as
// data: addresses, no base address, no navigation in place (a clicked http or https link opens
// in the desktop's browser), a transparent background. The document is served through the
// program's own scheme "quillmar-artifact", at an address new for each document; the scheme
// serves that one document and refuses every other address.

#include <QString>
#include <QWidget>

#include <functional>

namespace quillmar::ui {

class WebBodyView : public QWidget {
public:
    using QWidget::QWidget;
    // Loads `html` as the page, without a base address; no size limit of its own.
    virtual void showDocument(const QString& html) = 0;
    // The page as the web view holds it, handed to `done` on the main thread.
    virtual void readDocument(const std::function<void(const QString&)>& done) = 0;
    [[nodiscard]] virtual QString pageTitle() const = 0;
    // Documents loaded since the view was made (a refused navigation is none), and requests
    // refused.
    [[nodiscard]] virtual int finishedLoads() const = 0;
    [[nodiscard]] virtual int refusedRequests() const = 0;
};

class WebBodyModule {
public:
    static constexpr int interfaceVersion = 2;
    virtual ~WebBodyModule() = default;
    [[nodiscard]] virtual WebBodyView* create(QWidget* parent) const = 0;
};

} // namespace quillmar::ui
