#include "QuillmereKit/Tools/WebFetcher.h"
#include "QuillmereKit/Tools/WebToolError.h"
#include "QuillmereKit/Tools/WebToolText.h"

#include "common/AwaitTask.h"
#include "common/PageServer.h"

#include <httplib.h>

#include <QtTest>

#include <thread>

using namespace qm;
using qm::test::awaitTask;
using qm::test::PageServer;

namespace {

// Loopback addresses stand in for the public internet here; every other address stays private.
WebFetcher::Options loopbackIsPublic(std::chrono::milliseconds deadline = WebFetcher::timeLimit)
{
    WebFetcher::Options options;
    options.deadline = deadline;
    options.isPublic = [](std::string_view address) { return address == "127.0.0.1"; };
    return options;
}

QString outcomeName(const Result<std::string>& result)
{
    if (result)
        return "ok";
    if (const auto* web = result.error().as<WebToolError>()) {
        switch (web->kind) {
        case WebToolError::unsafeURL: return "unsafeURL";
        case WebToolError::resolutionFailed: return "resolutionFailed";
        case WebToolError::redirects: return "redirects";
        case WebToolError::contentType: return "contentType";
        case WebToolError::downloadLimit: return "downloadLimit";
        case WebToolError::failed: return "failed";
        }
    }
    if (result.error().is<CancellationError>())
        return "cancelled";
    return QString::fromStdString(result.error().description());
}

Result<std::string> fetch(const std::string& url, WebFetcher::Options options = loopbackIsPublic(),
                          CancellationToken cancellation = {})
{
    const WebFetcher fetcher(std::move(options));
    return *awaitTask(fetcher.fetch(url, std::move(cancellation)));
}

} // namespace

class TestWebFetcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QByteArray>("text");
        QTest::addRow("html becomes readable text")
            << QByteArray("<html><head><title>T</title></head><body><h1>Head</h1><p>a &amp; b</p><script>x()</script></body></html>")
            << "text/html; charset=utf-8" << "ok" << QByteArray("Head\n\na & b");
        QTest::addRow("the same markup as plain text keeps its tags") << QByteArray("<p>a</p>") << "text/plain"
                                                                      << "ok" << QByteArray("<p>a</p>");
        QTest::addRow("xhtml") << QByteArray("<p>x</p><p>y</p>") << "application/xhtml+xml" << "ok" << QByteArray("x\n\ny");
        QTest::addRow("json-ld kept as it is") << QByteArray("{\"@context\":\"x\"}") << "application/ld+json" << "ok"
                                               << QByteArray("{\"@context\":\"x\"}");
        QTest::addRow("atom") << QByteArray("<feed/>") << "application/atom+xml" << "ok" << QByteArray("<feed/>");
        QTest::addRow("css is text") << QByteArray("p{}") << "text/css" << "ok" << QByteArray("p{}");
        QTest::addRow("control characters removed") << QByteArray("a\x1b[31mb\x07") << "text/plain" << "ok"
                                                    << QByteArray("ab");
        QTest::addRow("windows-1252 in capitals") << QByteArray("caf\xe9 \x80 \x93x\x94") << "text/plain; charset=Windows-1252"
                                                  << "ok" << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d");
        QTest::addRow("latin-1 in quotes") << QByteArray("\xe9") << "text/plain; charset=\"ISO-8859-1\"" << "ok"
                                           << QByteArray("\xc3\xa9");
        QTest::addRow("utf-16 with a byte-order mark") << QByteArray("\xff\xfeh\x00i\x00", 6) << "text/plain; charset=utf-16"
                                                       << "ok" << QByteArray("hi");
        QTest::addRow("utf-16be") << QByteArray("\x00h\x00i", 4) << "text/plain; charset=utf-16be" << "ok" << QByteArray("hi");
        QTest::addRow("lone surrogate in utf-16") << QByteArray("\x00\xd8", 2) << "text/plain; charset=utf-16le"
                                                  << "contentType" << QByteArray();
        QTest::addRow("us-ascii refuses high bytes") << QByteArray("\xe9") << "text/plain; charset=us-ascii" << "contentType"
                                                     << QByteArray();
        QTest::addRow("invalid utf-8") << QByteArray("a\xc3") << "text/plain; charset=utf-8" << "contentType" << QByteArray();
        QTest::addRow("shift_jis is not supported") << QByteArray("a") << "text/plain; charset=Shift_JIS" << "contentType"
                                                    << QByteArray();
        QTest::addRow("pdf") << QByteArray("%PDF") << "application/pdf" << "contentType" << QByteArray();
        QTest::addRow("png") << QByteArray("\x89PNG") << "image/png" << "contentType" << QByteArray();
    }
    void answers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, type);
        QFETCH(QString, outcome);
        QFETCH(QByteArray, text);
        PageServer server;
        server.page("/page", body.toStdString(), type.toStdString());
        const auto result = fetch(server.url("/page"));
        QCOMPARE(outcomeName(result), outcome);
        if (result)
            QCOMPARE(QByteArray::fromStdString(*result), text);
    }

    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addRow("not modified") << 304;
        QTest::addRow("multiple choices") << 300;
        QTest::addRow("not found") << 404;
        QTest::addRow("server error") << 500;
    }
    void statuses()
    {
        QFETCH(int, status);
        PageServer server;
        server.redirect("/page", status, "/elsewhere");
        server.page("/elsewhere", "never", "text/plain");
        QCOMPARE(outcomeName(fetch(server.url("/page"))), QString("failed"));
        QCOMPARE(server.requests(), 1);
    }

    void noContentType()
    {
        PageServer server;
        // An empty type counts as none.
        server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Type", "");
            res.body = "bare";
        });
        QCOMPARE(outcomeName(fetch(server.url("/page"))), QString("contentType"));
    }

    void redirects()
    {
        PageServer server;
        for (int hop = 1; hop <= 11; ++hop)
            server.redirect("/hop/" + std::to_string(hop), 301 + (hop % 3 == 0 ? 6 : 0), "/hop/" + std::to_string(hop - 1));
        server.page("/hop/0", "arrived", "text/plain");
        QCOMPARE(*fetch(server.url("/hop/10")), std::string("arrived"));
        QCOMPARE(outcomeName(fetch(server.url("/hop/11"))), QString("redirects"));

        server.redirect("/dir/a", 302, "b?x=1");
        server.server().Get("/dir/b", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("relative " + req.get_param_value("x"), "text/plain");
        });
        QCOMPARE(*fetch(server.url("/dir/a")), std::string("relative 1"));

        server.redirect("/nowhere", 303, std::nullopt);
        QCOMPARE(outcomeName(fetch(server.url("/nowhere"))), QString("unsafeURL"));
        // An empty "Location" names no place: refused, not taken for the folder of the page.
        server.page("/dir/", "the folder", "text/plain");
        server.redirect("/dir/empty", 302, "");
        QCOMPARE(outcomeName(fetch(server.url("/dir/empty"))), QString("unsafeURL"));
        server.redirect("/dir/blank", 301, "  ");
        QCOMPARE(outcomeName(fetch(server.url("/dir/blank"))), QString("unsafeURL"));
        server.redirect("/ftp", 308, "ftp://127.0.0.1/file");
        QCOMPARE(outcomeName(fetch(server.url("/ftp"))), QString("unsafeURL"));
    }

    // Every hop passes the guard: a public page cannot hand the fetch to a private address.
    void aRedirectToAPrivateAddressIsRefused()
    {
        PageServer victim("127.0.0.2");
        QVERIFY(victim.listening());
        victim.page("/secret", "secret", "text/plain");
        PageServer server;
        server.redirect("/go", 302, victim.url("/secret"));
        QCOMPARE(outcomeName(fetch(server.url("/go"))), QString("unsafeURL"));
        QCOMPARE(victim.requests(), 0);
    }

    // The name is looked up once per hop, by the guard, and the request connects to what was checked:
    // a name that answers with a public address when checked and with 127.0.0.1 afterwards (as
    // "localhost" does for the system resolver) never leads the request to 127.0.0.1.
    void aNameThatChangesItsAnswerIsNotAskedAgain()
    {
        std::unique_ptr<PageServer> victim, page;
        for (int attempt = 0; attempt < 20 && !page; ++attempt) {
            victim = std::make_unique<PageServer>("127.0.0.1");
            auto candidate = std::make_unique<PageServer>("127.0.0.2", victim->port());
            if (candidate->listening())
                page = std::move(candidate);
        }
        QVERIFY(page);
        victim->page("/", "private", "text/plain");
        page->page("/", "public", "text/plain");

        int lookups = 0;
        WebFetcher::Options options;
        // Here 127.0.0.2 stands for a public address.
        options.isPublic = [](std::string_view address) { return address == "127.0.0.2"; };
        options.resolve = [&lookups](std::string host, CancellationToken) -> QCoro::Task<Result<WebURLGuard::Addresses>> {
            ++lookups;
            if (host != "localhost")
                co_return WebToolError{WebToolError::resolutionFailed};
            co_return WebURLGuard::Addresses{lookups == 1 ? "127.0.0.2" : "127.0.0.1"};
        };
        const auto result = fetch("http://localhost:" + std::to_string(page->port()) + "/", options);
        QCOMPARE(outcomeName(result), QString("ok"));
        QCOMPARE(*result, std::string("public"));
        QCOMPARE(lookups, 1);
        QCOMPARE(victim->requests(), 0);
        QCOMPARE(page->requests(), 1);
    }

    void sizeLimits_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<QString>("outcome");
        QTest::addRow("exactly 5 MiB") << int(WebFetcher::maxBodyBytes) << true << "ok";
        QTest::addRow("one byte more, announced") << int(WebFetcher::maxBodyBytes) + 1 << true << "downloadLimit";
        QTest::addRow("one byte more, not announced") << int(WebFetcher::maxBodyBytes) + 1 << false << "downloadLimit";
    }
    void sizeLimits()
    {
        QFETCH(int, bytes);
        QFETCH(bool, announced);
        QFETCH(QString, outcome);
        PageServer server;
        const auto body = std::make_shared<std::string>(std::size_t(bytes), 'a');
        server.server().Get("/big", [body, announced](const httplib::Request&, httplib::Response& res) {
            const auto provide = [body](std::size_t offset, httplib::DataSink& sink) {
                const std::size_t length = std::min<std::size_t>(65'536, body->size() - offset);
                return sink.write(body->data() + offset, length);
            };
            if (announced) {
                res.set_content_provider(body->size(), "text/plain", [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return provide(offset, sink);
                });
            } else {
                res.set_chunked_content_provider("text/plain", [body, offset = std::make_shared<std::size_t>(0)](std::size_t, httplib::DataSink& sink) {
                    if (*offset >= body->size()) {
                        sink.done();
                        return true;
                    }
                    const std::size_t length = std::min<std::size_t>(65'536, body->size() - *offset);
                    const bool written = sink.write(body->data() + *offset, length);
                    *offset += length;
                    return written;
                });
            }
        });
        const auto result = fetch(server.url("/big"));
        QCOMPARE(outcomeName(result), outcome);
        if (result) {
            QCOMPARE(result->size(), WebToolText::maxBytes);
            QVERIFY(result->ends_with(std::string(WebToolText::truncationNote)));
        }
    }

    void deadline()
    {
        PageServer server;
        server.held("/slow");
        QCOMPARE(outcomeName(fetch(server.url("/slow"), loopbackIsPublic(std::chrono::milliseconds(300)))), QString("failed"));
    }

    void cancelledWhileWaiting()
    {
        PageServer server;
        server.held("/slow");
        CancellationSource source;
        std::thread canceller([&] {
            server.waitUntilHolding();
            source.cancel();
        });
        const auto result = fetch(server.url("/slow"), loopbackIsPublic(), source.token());
        canceller.join();
        QCOMPARE(outcomeName(result), QString("cancelled"));
    }

    // The fetch keeps what it needs: its fetcher may be gone while it waits.
    void theFetcherMayGoWhileItsFetchRuns()
    {
        PageServer server;
        server.page("/page", "kept", "text/plain");
        auto fetcher = std::make_unique<WebFetcher>(loopbackIsPublic());
        auto task = fetcher->fetch(server.url("/page"));
        fetcher.reset();
        QCOMPARE(**awaitTask(std::move(task)), std::string("kept"));
    }

    void refusedBeforeAnyRequest()
    {
        PageServer server;
        server.page("/page", "x", "text/plain");
        QCOMPARE(outcomeName(fetch("not a url")), QString("unsafeURL"));
        QCOMPARE(outcomeName(fetch(server.url("/page"), WebFetcher::Options{})), QString("unsafeURL")); // loopback is private
        QCOMPARE(server.requests(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWebFetcher)
#include "tst_WebFetcher.moc"
