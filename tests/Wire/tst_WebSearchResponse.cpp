/*
 * Checks that web search results are decoded from JSON and written as Markdown. Each rendering row
 * passes through decoded() and then markdown(), covering escaped titles, encoded addresses and
 * cleaned snippets. The decoding test covers which fields may be missing or null and which make
 * the whole response fail.
 */
#include "QuillmereKit/Wire/WebSearchResponse.h"

#include <QtTest>

using namespace qm;

namespace {

// For input that must decode: the text has to be valid JSON, and a response that fails to decode
// ends the whole run through qFatal. Cases meant to fail call fromJson() directly.
WebSearchResponse decoded(const char* json)
{
    const auto value = parseJson(json);
    auto response = WebSearchResponse::fromJson(*value);
    if (!response)
        qFatal("%s", response.error().description().c_str());
    return *response;
}

} // namespace

class TestWebSearchResponse : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void markdown_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("markdown");
        QTest::addRow("no results, whatever the billing")
            << QByteArray(R"({"results":[],"billing":{"state":"settled","charged_usd":"0.005"}})") << "No results.";
        // A blank line separates the results, and the one without a date has no Published line.
        QTest::addRow("two results")
            << QByteArray("{\"results\":[{\"title\":\"A\",\"url\":\"https://a.example/\",\"snippet\":\"s1\",\"published\":\"2024-01-01\"},"
                          "{\"title\":\"B\",\"url\":\"https://b.example/\",\"snippet\":\"s2\"}]}")
            << "## [A](https://a.example/)\n\nPublished: 2024-01-01\n\ns1\n\n## [B](https://b.example/)\n\ns2";
        // An empty date still counts as present, so its line is written, unlike for a missing one.
        QTest::addRow("empty publication") << QByteArray(R"({"results":[{"title":"T","url":"u","snippet":"s","published":""}]})")
                                           << "## [T](u)\n\nPublished: \n\ns";
        // The line feed becomes a space, CR and BEL are dropped, and the backslash and brackets
        // get a backslash so that they can't end the link text early.
        QTest::addRow("title with a line feed, backslash and brackets")
            << QByteArray("{\"results\":[{\"title\":\"a\\nb\\\\c [d]\\re\\u0007\",\"url\":\"u\",\"snippet\":\"s\"}]}")
            << "## [a b\\\\c \\[d\\]e](u)\n\ns";
        // A bare closing parenthesis would end the link target, so it becomes %28's partner %29.
        // Space, CR and line feed are encoded too, while the tab stays.
        QTest::addRow("url with spaces, parentheses and a tab")
            << QByteArray("{\"results\":[{\"title\":\"T\",\"url\":\"https://x.example/a b(c)\\t\\r\\n\",\"snippet\":\"s\"}]}")
            << "## [T](https://x.example/a%20b%28c%29\t%0D%0A)\n\ns";
        // The JSON escapes turn into real control characters on decoding, so the snippet has to be
        // cleaned after that step.
        QTest::addRow("escape sequences in the snippet")
            << QByteArray("{\"results\":[{\"title\":\"T\",\"url\":\"u\",\"snippet\":\"\\u001b[31mred\\u202e\"}]}") << "## [T](u)\n\nred";
    }
    void markdown()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, markdown);
        QCOMPARE(QString::fromStdString(decoded(json.constData()).markdown()), markdown);
    }

    void decoding()
    {
        // Billing that is absent and billing that is null read the same, and unknown keys are
        // ignored.
        QVERIFY(!decoded(R"({"results":[]})").billing);
        QVERIFY(!decoded(R"({"results":[],"billing":null,"extra":1})").billing);
        QVERIFY(!decoded(R"({"results":[{"title":"T","url":"u","snippet":"s","published":null,"x":2}]})").results[0].published);
        // A result without a snippet fails the whole response rather than being skipped, and so
        // does a title that is a number, which isn't converted to text.
        QVERIFY(!WebSearchResponse::fromJson(*parseJson(R"({"results":[{"title":"T","url":"u"}]})")));
        QVERIFY(!WebSearchResponse::fromJson(*parseJson(R"({"results":[{"title":1,"url":"u","snippet":"s"}]})")));
    }
};

QTEST_GUILESS_MAIN(TestWebSearchResponse)
#include "tst_WebSearchResponse.moc"
