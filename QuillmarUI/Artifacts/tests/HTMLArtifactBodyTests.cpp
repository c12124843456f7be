// The HTML body with the web view for real, on a display of its own (see CMakeLists.txt).

#include "QuillmarUI/Artifacts/ArtifactView.h"
#include "QuillmarUI/Artifacts/HTMLArtifactBody.h"
#include "QuillmarUI/Artifacts/WebBody/WebBodyModule.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace quillmar::ui {
namespace {

// An upper limit for a single wait, not a delay: each wait ends as soon as its condition holds.
constexpr int kLoadTimeoutMs = 60'000;

// The page the web view holds once it has finished `loads` loads.
QString loadedPage(HTMLArtifactBody& body, int loads)
{
    // The count is of all loads since the view was made, so a caller passes the running total: 2
    // after a second document. An empty result means no view or a timeout, which is why callers
    // check for it.
    WebBodyView* view = body.webView();
    if (!view || !QTest::qWaitFor([&] { return view->finishedLoads() >= loads; }, kLoadTimeoutMs))
        return {};
    // The page arrives through a callback while the wait runs the event loop. The optional keeps
    // "no answer yet" apart from an answer that is an empty page.
    std::optional<QString> page;
    view->readDocument([&](const QString& html) { page = html; });
    (void)QTest::qWaitFor([&] { return page.has_value(); }, kLoadTimeoutMs);
    return page.value_or(QString());
}

TEST(HTMLArtifactBody, wrapsFragmentsAndMarksUpCompleteDocuments)
{
    // The document step itself.
    EXPECT_EQ(HTMLArtifactBody::document(QStringLiteral("<p>Hi</p>")),
              HTMLArtifactBody::shellPrefix() + QStringLiteral("<p>Hi</p></body></html>"));
    // Tags are matched in any case. The block ends with its own closing head tag, so it takes the
    // place of the document's </HEAD> and the result has just one.
    const QString upper = QStringLiteral("<HTML><HEAD><TITLE>T</TITLE></HEAD><BODY>b</BODY></HTML>");
    EXPECT_EQ(HTMLArtifactBody::document(upper),
              QStringLiteral("<HTML><HEAD><TITLE>T</TITLE>") + HTMLArtifactBody::narrowScreenBlock()
                  + QStringLiteral("<BODY>b</BODY></HTML>"));
    EXPECT_TRUE(HTMLArtifactBody::narrowScreenBlock().endsWith(u"</style></head>"));
    // Both closing head tags get the block, whatever their case.
    const QString twice = QStringLiteral("<html><head></head><head></Head><body>x</body></html>");
    EXPECT_EQ(HTMLArtifactBody::document(twice).count(u"@media (max-width: 480px)"), 2);
    // A bare "<html" is enough to count as a complete document, so no shell is added; with no
    // closing head tag there is nowhere to put the block, and the text stays as it was.
    const QString sample = QStringLiteral("<pre>an &lt;html tag: <html</pre>");
    EXPECT_EQ(HTMLArtifactBody::document(sample), sample);
    EXPECT_TRUE(HTMLArtifactBody::shellPrefix().startsWith(u"<!doctype html><html><head><meta charset=\"utf-8\">\n"));
    EXPECT_TRUE(HTMLArtifactBody::shellPrefix().endsWith(u"</style></head><body>"));

    // As the web view reads them.
    HTMLArtifactBody fragment(QStringLiteral("<p id=\"one\">Hello fragment</p>"));
    fragment.resize(480, 320);
    fragment.show();
    // Fatal, because the lines below need the view.
    ASSERT_NE(fragment.webView(), nullptr) << "the web body module is built beside the tests";
    const QString fragmentPage = loadedPage(fragment, 1);
    // The colour scheme rule comes with the shell, so it marks a wrapped fragment; the complete
    // document below must not have it.
    EXPECT_TRUE(fragmentPage.contains(u"color-scheme: light dark")) << fragmentPage.toStdString();
    EXPECT_TRUE(fragmentPage.contains(u"<p id=\"one\">Hello fragment</p>"));

    HTMLArtifactBody complete(twice);
    complete.show();
    const QString completePage = loadedPage(complete, 1);
    // Read back from the web view, so this shows that both blocks survive its parsing of a
    // document with two heads.
    EXPECT_EQ(completePage.count(u"@media (max-width: 480px)"), 2) << completePage.toStdString();
    EXPECT_FALSE(completePage.contains(u"color-scheme"));
}

TEST(HTMLArtifactBody, loadsOnlyAChangedDocument)
{
    HTMLArtifactBody body(QStringLiteral("<p>one</p>"));
    body.show();
    ASSERT_NE(body.webView(), nullptr);
    ASSERT_FALSE(loadedPage(body, 1).isEmpty());
    // Setting equal text starts nothing. loads() goes up at once when a load starts, while
    // finishedLoads() follows later, so the first can be checked without waiting.
    body.setHtml(QStringLiteral("<p>one</p>"));
    EXPECT_EQ(body.loads(), 1);
    body.setHtml(QStringLiteral("<p>two</p>"));
    EXPECT_EQ(body.loads(), 2);
    EXPECT_TRUE(loadedPage(body, 2).contains(u"<p>two</p>"));
    // Exactly two: the repeated text didn't cause a late load either.
    EXPECT_EQ(body.webView()->finishedLoads(), 2);
}

TEST(HTMLArtifactBody, runsNoScriptAndFetchesNothing)
{
    quillmar::testing::ScriptedHttpServer server;
    server.start();
    // The server has good replies ready, so a request that got out would be answered and recorded
    // rather than fail unnoticed.
    server.script("GET", "/pixel.png", quillmar::testing::ScriptedReply::text(200, "png", "image/png"));
    server.script("GET", "/style.css", quillmar::testing::ScriptedReply::text(200, "p{}", "text/css"));
    // The picture's address is used twice, for the image and the link. The data image carries its
    // bytes in the page and needs no server. All three addresses go in with one arg() call, so a
    // percent sign in one of them isn't taken for a place marker.
    const QString page = QStringLiteral(
        "<html><head><title>Before</title><link rel=\"stylesheet\" href=\"%2\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=%3\"></head><body>"
        "<img src=\"%1\"><img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">"
        "<script>document.title = 'After';</script><a id=\"link\" href=\"%1\">away</a></body></html>")
                             .arg(server.url(QStringLiteral("/pixel.png")).toString(),
                                  server.url(QStringLiteral("/style.css")).toString(),
                                  server.url(QStringLiteral("/moved")).toString());
    HTMLArtifactBody body(page);
    body.show();
    ASSERT_NE(body.webView(), nullptr);
    ASSERT_FALSE(loadedPage(body, 1).isEmpty());
    // The script would have changed the title to "After".
    EXPECT_EQ(body.webView()->pageTitle(), u"Before");
    // The style sheet and the picture make two. It is a lower bound, so further refusals don't
    // fail the test.
    EXPECT_GE(body.webView()->refusedRequests(), 2);
    // A request that slipped through, or the refresh's navigation, would have come by now.
    QTest::qWait(1500);
    // The page asks to be replaced after 0 seconds; a second finished load would mean that it was.
    EXPECT_EQ(body.webView()->finishedLoads(), 1);
    EXPECT_EQ(body.webView()->pageTitle(), u"Before");
    EXPECT_TRUE(server.requests().isEmpty()) << server.requestLines().join(u',').toStdString();
}

// A complete document of about `bytes` bytes whose last paragraph is `marker`.
QString documentOf(qsizetype bytes, const QString& title, const QString& head, const QString& marker)
{
    // A line is 78 characters: 7 for the tags, 70 for the text and the line break. The loop stops
    // at the first line that reaches the size, so the filled part runs over by less than one line.
    const QString line = QStringLiteral("<p>%1</p>\n").arg(QString(70, u'x'));
    QString html = QStringLiteral("<html><head><title>%1</title>%2</head><body>").arg(title, head);
    html.reserve(bytes + 200);
    while (html.size() < bytes)
        html += line;
    // The marker goes in unescaped, so it may carry tags, as the images below do. Being last, it
    // shows that the end of the document arrived.
    return html + QStringLiteral("<p id=\"end\">%1</p></body></html>").arg(marker);
}

TEST(HTMLArtifactBody, aLargeDocumentIsServedAloneAndOneOverTheCapIsRefusedInWords)
{
    // Relative addresses and other paths of the document's own scheme are all refused.
    const QString head = QStringLiteral("<script>document.title = 'ran';</script>");
    const QString images = QStringLiteral("<img src=\"picture.png\"><img src=\"quillmar-artifact:/document/0\">"
                                          "<img src=\"quillmar-artifact:/elsewhere\">");
    HTMLArtifactBody body(documentOf(5 * 1024 * 1024, QStringLiteral("Five \u2713 MB"), head,
                                     images + QStringLiteral("last of five")));
    body.resize(480, 320);
    body.show();
    ASSERT_NE(body.webView(), nullptr);
    const QString page = loadedPage(body, 1);
    // The quote and bracket before the words close the last image tag, since the images stand in
    // the same paragraph. On failure only the last 400 characters are printed, not the whole page.
    EXPECT_TRUE(page.contains(u"\">last of five</p>")) << page.right(400).toStdString();
    EXPECT_GT(page.size(), 5 * 1024 * 1024);
    // One title shows two things: the check mark came through its encoding intact although the
    // document names no character set, and the script that would set "ran" didn't run.
    EXPECT_EQ(body.webView()->pageTitle(), u"Five \u2713 MB");
    // Waits for the three images, whose refusals need not all be counted when the load finishes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return body.webView()->refusedRequests() >= 3; }, kLoadTimeoutMs))
        << body.webView()->refusedRequests();
    EXPECT_FALSE(body.unavailableNote()->isVisible());

    // Over the cap the note takes the place of the web view, which is hidden but kept, and no load
    // is started.
    body.setHtml(documentOf(50 * 1024 * 1024, QStringLiteral("Fifty"), QString(), QStringLiteral("last of fifty")));
    EXPECT_TRUE(body.unavailableNote()->isVisible());
    EXPECT_FALSE(body.webView()->isVisible());
    EXPECT_EQ(body.unavailableNote()->text(),
              u"This page can't be shown: it is larger than 33,554,432 bytes (32 MiB), the most an HTML artifact may have.");
    EXPECT_EQ(body.loads(), 1);

    // The cap counts bytes of UTF-8: half as many characters written in two bytes each are over it.
    const QString accents(HTMLArtifactBody::kMaxDocumentBytes / 2, u'\u00e9');
    body.setHtml(accents);
    EXPECT_TRUE(body.unavailableNote()->isVisible());
    EXPECT_EQ(body.loads(), 1);

    // A refusal isn't final: the next document that fits brings the view back. Refused documents
    // weren't counted as loads, so this is the second.
    body.setHtml(QStringLiteral("<p>small again</p>"));
    EXPECT_FALSE(body.unavailableNote()->isVisible());
    EXPECT_TRUE(body.webView()->isVisible());
    EXPECT_TRUE(loadedPage(body, 2).contains(u"<p>small again</p>"));
}

// Records the addresses the desktop is asked to open.
class UrlRecorder final : public QObject {
    Q_OBJECT
public:
    UrlRecorder()
    {
        // The desktop service calls the slot by its name, so renaming open() would break this
        // without a compile error. The slot also needs Q_OBJECT, and with it the moc include at
        // the end.
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlRecorder() override
    {
        // The service keeps a pointer to this object, so the handlers must be removed before it
        // goes.
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

TEST(HTMLArtifactBody, aClickedLinkOpensOnTheDesktopNotInPlace)
{
    // Declared before the body, so it is destroyed after it and catches whatever the body opens
    // until then.
    UrlRecorder urls;
    quillmar::testing::ScriptedHttpServer server;
    server.start();
    const QUrl link = server.url(QStringLiteral("/elsewhere"));
    // The link covers the whole page, so a click anywhere follows it.
    HTMLArtifactBody body(QStringLiteral("<a href=\"%1\" style=\"display:block;position:fixed;inset:0\">go</a>")
                              .arg(link.toString()));
    body.resize(400, 300);
    body.show();
    // widgetAt() below finds widgets on the screen, so the window has to be there first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&body));
    ASSERT_NE(body.webView(), nullptr);
    ASSERT_FALSE(loadedPage(body, 1).isEmpty());
    const QPoint centre = body.mapToGlobal(body.rect().center());
    // The page's own widget, once the web view has put it in place.
    QWidget* page = nullptr;
    // widgetAt() gives the innermost widget at the point. Until the page's widget is in place that
    // is the web view or the body itself, so the search goes on until something deeper turns up.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        page = QApplication::widgetAt(centre);
        return page && body.isAncestorOf(page) && page != body.webView();
    }, kLoadTimeoutMs));
    // A click may come before the page takes input, so it is repeated, with up to 2 seconds for an
    // answer to each and 30 seconds in all. A slow answer can therefore leave more than one
    // address recorded, and just the first is compared.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QTest::mouseClick(page, Qt::LeftButton, {}, page->mapFromGlobal(centre));
        return QTest::qWaitFor([&] { return !urls.opened.isEmpty(); }, 2000);
    }, 30'000));
    ASSERT_FALSE(urls.opened.isEmpty());
    EXPECT_EQ(urls.opened.first(), link);
    // The body still holds its own page: following the link neither replaced it nor asked the
    // server for anything.
    EXPECT_EQ(body.webView()->finishedLoads(), 1);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(ArtifactView, showsHtmlInTheBodyAndCopiesItRaw)
{
    // Connections by a name that was never connected, so the environment works without a message
    // bus.
    QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
    const QString html = QStringLiteral("<!doctype html>\n<html><head></head><body><b>raw</b></body></html>");
    // The type is given in capitals and must still choose the HTML body.
    ArtifactView view(environment, {QStringLiteral("HTML"), QStringLiteral("Page"), html}, {});
    ASSERT_NE(view.htmlBody(), nullptr);
    view.resize(500, 400);
    view.show();
    ASSERT_FALSE(loadedPage(*view.htmlBody(), 1).isEmpty());
    view.copy();
    // The copy is the artifact's own text, without the narrow screen block that goes into the page
    // shown.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), html);
}

} // namespace
} // namespace quillmar::ui

// Gives the tests a home of their own, so that settings, caches and data of the user running them
// are neither read nor changed. The variables must be set before QApplication exists, since Qt and
// the web view take their paths from them.
int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillmar-web-test-XXXXXX"));
    // RUN_ALL_TESTS() returns 0 or 1, so 2 tells a failed setup from a failed test.
    if (!home.isValid())
        return 2;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    const QString runtime = home.path() + QStringLiteral("/.runtime");
    QDir().mkpath(runtime);
    // The runtime directory has to belong to its owner alone; Qt complains about one with wider
    // permissions.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    // Qt takes this attribute only before the application object is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "HTMLArtifactBodyTests.moc"
