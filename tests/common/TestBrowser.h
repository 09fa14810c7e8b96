/*
 * Plays the browser's part in a sign-in over plain HTTP: open() fetches the page, picks one link
 * out of its HTML, requests that link and passes the redirect's address to the callback. Both
 * requests finish from the event loop, so the caller must keep it running after open() returns.
 */
#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QRegularExpression>
#include <QUrl>

#include <functional>

namespace qm::test {

// Stands in for the user's web browser: loads the sign-in page, clicks "Sign in" (or "Cancel") and
// hands the quillmere:// address it is sent to to the application, as the desktop would.
class TestBrowser : public QObject {
public:
    explicit TestBrowser(std::function<void(QString)> deliver) : m_deliver(std::move(deliver)) {}

    // Read when the page has arrived, not when open() is called, so it may still change in
    // between.
    bool approve = true;
    QList<QUrl> opened;

    bool open(const QUrl& page)
    {
        // Recorded before the scheme check, so refused addresses are listed too.
        opened << page;
        if (page.scheme() != "http")
            return false;
        QNetworkReply* reply = get(page);
        connect(reply, &QNetworkReply::finished, this, [this, reply, page] {
            reply->deleteLater();
            const auto html = QString::fromUtf8(reply->readAll());
            const auto link = QRegularExpression(approve ? R"re(id="approve" href="([^"]+)")re"
                                                         : R"re(id="deny" href="([^"]+)")re")
                                  .match(html);
            // Without the link nothing is delivered, although open() has already returned true.
            if (!link.hasMatch())
                return;
            QNetworkReply* click = get(page.resolved(QUrl(link.captured(1))));
            connect(click, &QNetworkReply::finished, this, [this, click] {
                click->deleteLater();
                const auto location = QString::fromUtf8(click->rawHeader("Location"));
                if (location.startsWith("quillmere:"))
                    m_deliver(location);
            });
        });
        return true;
    }

private:
    QNetworkReply* get(const QUrl& url)
    {
        QNetworkRequest request(url);
        // Following the redirect would lose the Location header, which carries the address to
        // deliver.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        return m_network.get(request);
    }

    std::function<void(QString)> m_deliver;
    QNetworkAccessManager m_network;
};

} // namespace qm::test
