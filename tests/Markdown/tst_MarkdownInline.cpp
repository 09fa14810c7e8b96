/*
 * Checks the inline Markdown parser in two ways, both starting from the runs that
 * MarkdownParser::inlineText returns. Hand-written rows compare those runs, printed in a compact
 * notation, with the exact expected string, so the split into runs matters there. The CommonMark
 * examples are compared more loosely: the runs are written out as HTML, then that HTML and the
 * example's own are both reduced to styled characters, and the two reductions must match. Nesting
 * order, run boundaries and white space amounts therefore cannot fail an example, while a wrong
 * style, link, title or character can.
 */
#include "QuillmereKit/Markdown/MarkdownParser.h"

#include "common/TestData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

using namespace qm;

namespace {

// The size is passed along so that a NUL inside the text does not cut it short.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Runs in a compact form: "[ESCD{link}]text" per run, "|" between runs.
QString describe(const InlineText& inlineText)
{
    // The marks are added in a fixed order, so expected strings must follow it: strong emphasis is
    // "ES", never "SE". Titles of links and images are not printed, so a row here cannot notice a
    // wrong title.
    QStringList runs;
    for (const auto& run : inlineText.runs) {
        QString marks;
        if (run.style & InlineStyle::emphasis)
            marks += QLatin1Char('E');
        if (run.style & InlineStyle::strong)
            marks += QLatin1Char('S');
        if (run.style & InlineStyle::code)
            marks += QLatin1Char('C');
        if (run.style & InlineStyle::strikethrough)
            marks += QLatin1Char('D');
        if (run.html)
            marks += QLatin1Char('H');
        if (run.link)
            marks += QStringLiteral("{%1}").arg(fromUtf8(run.link->destination));
        if (run.image)
            marks += QStringLiteral("<img %1>").arg(fromUtf8(run.image->destination));
        // A line break is printed as a backslash and an n, which keeps each expected value on one
        // line and makes the break visible in a failure message.
        const QString text = fromUtf8(run.text).replace(QLatin1Char('\n'), QLatin1String("\\n"));
        runs << (marks.isEmpty() ? text : QLatin1Char('[') + marks + QLatin1Char(']') + text);
    }
    return runs.join(QLatin1Char('|'));
}

QString escapeHtml(QString text)
{
    // The ampersand has to go first. Done last, it would escape the ampersands the other
    // replacements had just written, turning a less-than sign into "&amp;lt;".
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"));
}

// Our runs written as HTML the way the CommonMark examples are.
QString toHtml(const InlineText& inlineText)
{
    // Each run opens and closes its own tags, so neighbouring runs with a shared style give two
    // elements where an example has one. The comparison goes through readerView, which does not
    // see that difference.
    QString html;
    for (const auto& run : inlineText.runs) {
        QString body;
        if (run.image) {
            body = QStringLiteral("<img src=\"%1\" alt=\"%2\"").arg(escapeHtml(fromUtf8(run.image->destination)),
                                                                  escapeHtml(fromUtf8(run.text)));
            if (!run.image->title.empty())
                body += QStringLiteral(" title=\"%1\"").arg(escapeHtml(fromUtf8(run.image->title)));
            body += QStringLiteral(" />");
        } else {
            // Raw HTML is passed through unescaped, so that a tag typed in the Markdown reads as
            // the same tag in the example's HTML. Other text is escaped, and an angle bracket in
            // it cannot be taken for a tag.
            body = run.html ? fromUtf8(run.text) : escapeHtml(fromUtf8(run.text));
            if (run.style & InlineStyle::code)
                body = QStringLiteral("<code>") + body + QStringLiteral("</code>");
            if (run.style & InlineStyle::emphasis)
                body = QStringLiteral("<em>") + body + QStringLiteral("</em>");
            if (run.style & InlineStyle::strong)
                body = QStringLiteral("<strong>") + body + QStringLiteral("</strong>");
            if (run.style & InlineStyle::strikethrough)
                body = QStringLiteral("<del>") + body + QStringLiteral("</del>");
        }
        // The link goes on last, outside the styles, and applies to images as well as text.
        if (run.link) {
            QString open = QStringLiteral("<a href=\"%1\"").arg(escapeHtml(fromUtf8(run.link->destination)));
            if (!run.link->title.empty())
                open += QStringLiteral(" title=\"%1\"").arg(escapeHtml(fromUtf8(run.link->title)));
            body = open + QLatin1Char('>') + body + QStringLiteral("</a>");
        }
        html += body;
    }
    return html;
}

QString unescapeHtml(QString text)
{
    // The reverse order of escapeHtml: the ampersand comes last. Typed text "&lt;" is written as
    // "&amp;lt;" and must come back as "&lt;"; undoing the ampersand first would carry on and turn
    // it into a bare bracket.
    return text.replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

QString attribute(const QString& tag, const QString& name)
{
    // The leading space makes the name match from its start, so "title" is not found inside a
    // longer name such as "data-title". The name goes into the pattern as it is, so it must hold
    // no regular expression characters. A missing attribute gives the same result as an empty one.
    const QRegularExpression pattern(QLatin1Char(' ') + name + QStringLiteral("=\"([^\"]*)\""));
    const auto match = pattern.match(tag);
    return match.hasMatch() ? unescapeHtml(match.captured(1)) : QString();
}

// What a reader sees in a paragraph's HTML: each character with its styles and link, white space
// collapsed (line breaks are kept as typed here, so they and the spaces around them are not compared)
// and addresses percent-decoded (the examples write them percent-encoded). Nesting order is not compared:
// styles are kept per character.
QString readerView(const QString& html)
{
    struct Piece {
        QString key;
        QString text;
    };
    // One piece is a stretch of text under one set of styles. The key spells that set out, so
    // equal keys mean the reader sees equal styling.
    std::vector<Piece> pieces;
    int em = 0, strong = 0, code = 0, del = 0;
    QStringList links;
    const auto keyNow = [&] {
        return QStringLiteral("%1%2%3%4%5")
            .arg(em > 0 ? QStringLiteral("E") : QString(), strong > 0 ? QStringLiteral("S") : QString(),
                 code > 0 ? QStringLiteral("C") : QString(), del > 0 ? QStringLiteral("D") : QString(),
                 links.isEmpty() ? QString() : QLatin1Char('{') + links.back() + QLatin1Char('}'));
    };
    const auto decode = [](const QString& address) {
        return QUrl::fromPercentEncoding(address.toUtf8());
    };
    // Only the tags that parsed runs can produce, plus the line break tag, are recognised. Others,
    // such as a bold tag typed as raw HTML, stay in the text and are compared as characters.
    const QRegularExpression tagPattern(QStringLiteral("<(/?)(em|strong|code|del|a|img|br)(\\s[^>]*)?/?>"));
    qsizetype at = 0;
    const auto addText = [&](const QString& text) {
        // Entities are decoded only after the text has been cut at the tags. Decoded earlier, an
        // escaped bracket could form a tag that the pattern would then match.
        if (!text.isEmpty())
            pieces.push_back({keyNow(), unescapeHtml(text)});
    };
    for (auto it = tagPattern.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        addText(html.mid(at, match.capturedStart() - at));
        at = match.capturedEnd();
        const bool closing = !match.captured(1).isEmpty();
        const QString name = match.captured(2);
        const int step = closing ? -1 : 1;
        if (name == QLatin1String("em"))
            em += step;
        else if (name == QLatin1String("strong"))
            strong += step;
        else if (name == QLatin1String("code"))
            code += step;
        else if (name == QLatin1String("del"))
            del += step;
        else if (name == QLatin1String("a")) {
            // A closing tag with no link open changes nothing, which can happen because raw HTML
            // may hold a lone closing tag.
            if (closing && !links.isEmpty())
                links.removeLast();
            else if (closing)
                continue;
            else
                links << decode(attribute(match.captured(0), QStringLiteral("href"))) + QLatin1Char('|')
                        + attribute(match.captured(0), QStringLiteral("title"));
        } else if (name == QLatin1String("img")) {
            // An image becomes text of its own under the current styles, so its address,
            // alternative text and title are compared like any other characters.
            pieces.push_back({keyNow(), QStringLiteral("<img %1|%2|%3>")
                                            .arg(decode(attribute(match.captured(0), QStringLiteral("src"))),
                                                 attribute(match.captured(0), QStringLiteral("alt")),
                                                 attribute(match.captured(0), QStringLiteral("title")))});
        } else {
            // A break counts as white space below. A hard break is a tag plus a line feed in the
            // examples but a lone line feed in our runs, and both end up as one space.
            pieces.push_back({keyNow(), QStringLiteral("\n")}); // br
        }
    }
    addText(html.mid(at));

    // Collapse white space across pieces, keeping the styles of the first white space character.
    QString out;
    QString lastKey;
    // White space is held back until a visible character follows. That drops it at the start,
    // where nothing has been written yet, and at the end, where nothing comes to release it.
    bool pendingSpace = false;
    QString spaceKey;
    bool started = false;
    for (const auto& piece : pieces) {
        for (const QChar c : piece.text) {
            if (c.isSpace()) {
                if (!pendingSpace)
                    spaceKey = piece.key;
                pendingSpace = true;
                continue;
            }
            const auto put = [&](const QString& key, QChar ch) {
                // A marker is written only when the key changes: an "a ", then an emphasised "b",
                // gives «»a «E»b. The check of started is needed for the first character, because
                // an unstyled key equals the initial empty lastKey and would get no marker.
                if (key != lastKey || !started) {
                    out += QStringLiteral("«%1»").arg(key);
                    lastKey = key;
                }
                out += ch;
                started = true;
            };
            if (pendingSpace && started)
                put(spaceKey, QLatin1Char(' '));
            pendingSpace = false;
            put(piece.key, c);
        }
    }
    return out;
}

// Builds the expected run for a direct comparison; link, image and raw HTML keep their defaults.
InlineRun run(std::string text, unsigned style = 0)
{
    InlineRun result;
    result.text = std::move(text);
    result.style = style;
    return result;
}

} // namespace

class TestMarkdownInline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void inlineRuns_data();
    void inlineRuns();
    void unreadableTextComesBackAsTyped();
    void commonMarkExamples_data();
    void commonMarkExamples();
};

void TestMarkdownInline::inlineRuns_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("runs");

    QTest::addRow("strong and code") << QByteArray("**bold** and `code`") << QStringLiteral("[S]bold| and |[C]code");
    QTest::addRow("emphasis") << QByteArray("*a* _b_ snake_case_word") << QStringLiteral("[E]a| |[E]b| snake_case_word");
    // The inner pair closes first, so strong covers only "both" while the outer asterisk keeps
    // emphasis open to the end.
    QTest::addRow("nested") << QByteArray("***both** one*") << QStringLiteral("[ES]both|[E] one");
    QTest::addRow("strikethrough") << QByteArray("~~gone~~ and ~this~ but ~~~not~~~")
                                   << QStringLiteral("[D]gone| and |[D]this| but ~~~not~~~");
    QTest::addRow("strikethrough needs equal runs") << QByteArray("~~a~") << QStringLiteral("~~a~");
    QTest::addRow("link") << QByteArray("see [the *site*](https://example.com/a_b \"T\").")
                          << QStringLiteral("see |[{https://example.com/a_b}]the |[E{https://example.com/a_b}]site|.");
    QTest::addRow("autolink") << QByteArray("<https://example.com> <me@example.com>")
                              << QStringLiteral("[{https://example.com}]https://example.com| |[{mailto:me@example.com}]me@example.com");
    // The inner link wins, and the outer brackets and address fall back to plain text.
    QTest::addRow("no link inside a link") << QByteArray("[a [b](x) c](y)") << QStringLiteral("[a |[{x}]b| c](y)");
    QTest::addRow("image shows its alt text") << QByteArray("![a *cat*](cat.png) here")
                                              << QStringLiteral("[<img cat.png>]a cat| here");
    // The two spaces before the break are kept, whereas the backslash in the next row is consumed
    // and only its line feed remains.
    QTest::addRow("line break kept") << QByteArray("one\ntwo  \n  three") << QStringLiteral("one\\ntwo  \\n  three");
    QTest::addRow("backslash line break") << QByteArray("one\\\ntwo") << QStringLiteral("one\\ntwo");
    QTest::addRow("block syntax stays literal")
        << QByteArray("# not a heading\n- not a list\n> not a quote\n    not code\n---")
        << QStringLiteral("# not a heading\\n- not a list\\n> not a quote\\n    not code\\n---");
    QTest::addRow("escapes and references") << QByteArray("\\*a\\* &amp; &copy; &#35; &#x1F600; &bogus;")
                                            << QString::fromUtf8("*a* & \xc2\xa9 # \xf0\x9f\x98\x80 &bogus;");
    QTest::addRow("raw html shows as typed") << QByteArray("<b>*x*</b>") << QStringLiteral("[H]<b>|[E]x|[H]</b>");
    // The asterisk inside the attribute belongs to the tag, so the one after it has no partner and
    // stays literal.
    QTest::addRow("html attribute hides emphasis") << QByteArray("<a title=\"*\">*</a>")
                                                   << QStringLiteral("[H]<a title=\"*\">|*|[H]</a>");
    QTest::addRow("code span wins over emphasis") << QByteArray("*a `*` b*") << QStringLiteral("[E]a |[EC]*|[E] b");
    QTest::addRow("code span trims one space") << QByteArray("`` `x` ``") << QStringLiteral("[C]`x`");
    QTest::addRow("unmatched backticks") << QByteArray("```a``") << QStringLiteral("```a``");
    // The length 3 is given because the constructor would otherwise stop at the NUL. The expected
    // literal is split before "b", since b is a hexadecimal digit and would be read as part of the
    // escape.
    QTest::addRow("nul replaced") << QByteArray("a\0b", 3) << QString::fromUtf8("a\xef\xbf\xbd" "b");
    QTest::addRow("empty") << QByteArray() << QString();
}

void TestMarkdownInline::inlineRuns()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, runs);
    QCOMPARE(describe(MarkdownParser::inlineText(text.toStdString())), runs);
}

void TestMarkdownInline::unreadableTextComesBackAsTyped()
{
    // Bytes that are not UTF-8 are refused by the reader; the text comes back unstyled and unchanged.
    const std::string text = "**a\xff** `b`";
    // Confirms that the reader really refuses this input, so the checks below exercise the
    // fallback and not an ordinary parse.
    QVERIFY(!MarkdownInline::read(text));
    const InlineText result = MarkdownParser::inlineText(text);
    QCOMPARE(result.runs.size(), std::size_t(1));
    // The asterisks and backticks must still be there: with valid bytes the same text would have
    // been split into styled runs.
    QCOMPARE(result.runs[0], run(text));
}

void TestMarkdownInline::commonMarkExamples_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("html");
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(test::readTestData(
        QStringLiteral("commonmark-inline-examples.json"))));
    const QJsonArray examples = document.object().value(QStringLiteral("examples")).toArray();
    // A missing or malformed data file parses to an empty array, which would otherwise leave the
    // test without rows and no sign of why.
    QVERIFY(examples.size() > 250);
    for (const auto& value : examples) {
        const QJsonObject example = value.toObject();
        // The example's number leads the row name, which tells apart the many examples that share
        // a section.
        QTest::addRow("%d %s", example.value(QStringLiteral("number")).toInt(),
                      qPrintable(example.value(QStringLiteral("section")).toString()))
            << example.value(QStringLiteral("markdown")).toString() << example.value(QStringLiteral("html")).toString();
    }
}

void TestMarkdownInline::commonMarkExamples()
{
    QFETCH(QString, markdown);
    QFETCH(QString, html);
    // A block's text never ends with its line break.
    if (markdown.endsWith(QLatin1Char('\n')))
        markdown.chop(1);
    // Takes off 3 characters in front and 5 behind: a 10-character example around "hi" leaves
    // mid(3, 2). This holds only for examples that are a single paragraph ending in a line feed.
    const QString paragraph = html.mid(3, html.size() - 3 - 5); // inside "<p>" and "</p>\n"
    const InlineText ours = MarkdownParser::inlineText(markdown.toStdString());
    QCOMPARE(readerView(toHtml(ours)), readerView(paragraph));
}

QTEST_GUILESS_MAIN(TestMarkdownInline)
#include "tst_MarkdownInline.moc"
