/*
 * Tests how HTML is reduced to plain text and how long tool text is cut to its byte limit. Fixed
 * pages pin the expected text, random pages are compared with a slow regular-expression version of
 * the same passes, and large repetitive inputs guard against more than linear work. The last table
 * places characters of two, three and four bytes on the cut to check that the result remains valid
 * UTF-8.
 */
#include "QuillmereKit/Tools/ReadableHTML.h"
#include "QuillmereKit/Tools/WebToolText.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QRandomGenerator>
#include <QtTest>

#include <array>
#include <regex>
#include <string>

using namespace qm;

namespace {

// The six passes written as the textual patterns they stand for, with the standard library's
// backtracking engine: an oracle for short inputs.
std::string referenceText(const std::string& html)
{
    using std::regex;
    const auto flags = regex::ECMAScript | regex::icase;
    // The lazy match needs a full "-->" after the opening four characters. In "a<!-->b-->c" the
    // first ">" therefore closes nothing, and the comment runs on to the later "-->", leaving
    // "ac". Without a closing mark the "$" branch takes the rest of the text.
    static const regex comments("<!--[\\s\\S]*?(?:-->|$)");
    // Compiled once, on the first call, because the random test calls this function 1500 times.
    // The "\b" after the name keeps "head" from matching "<header>" and "script" from matching
    // "<scripted>".
    static const std::vector<regex> elements = [&] {
        std::vector<regex> patterns;
        for (const char* name : {"script", "style", "nav", "header", "footer", "aside", "noscript", "svg", "template", "head"})
            patterns.emplace_back(std::string("<") + name + "\\b[^>]*>[\\s\\S]*?(?:</" + name + "\\s*>|$)", flags);
        return patterns;
    }();
    // Block elements break the line at their closing tag, while br and hr do so at the tag itself.
    // The opening "<p>" is left for the tag pass, which makes it a space.
    static const regex breaks("<(?:br|hr)\\b[^>]*>|</(?:p|div|section|article|h[1-6]|li|tr|pre|blockquote)\\s*>",
                              flags);
    // At least one character is needed between the brackets, so a lone "<>" stays in the text. In
    // "1 < 2 and <> and 3 > 2" the match starts at the first "<" and ends at the first ">", which
    // gives "1 and 3 > 2" after the spaces collapse.
    static const regex tags("<[^>]+>", flags);
    std::string text = std::regex_replace(html, comments, "");
    // Every element pass works on the result of the one before it, and the space left behind keeps
    // the words on both sides apart.
    for (const auto& element : elements)
        text = std::regex_replace(text, element, " ");
    // Line breaks have to be taken before the general tag pass, which would otherwise turn "</p>"
    // and "<br>" into mere spaces.
    text = std::regex_replace(text, breaks, "\n");
    text = std::regex_replace(text, tags, " ");

    // Lookup is case-sensitive, so "&COPY;" has no entry and stays as written. The entry for nbsp
    // is an ordinary space, which lets it collapse with its neighbours later.
    static const std::map<std::string, std::string> names = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
        {"ndash", "\u2013"}, {"mdash", "\u2014"}, {"lsquo", "\u2018"}, {"rsquo", "\u2019"},
        {"ldquo", "\u201C"}, {"rdquo", "\u201D"}, {"hellip", "\u2026"}, {"copy", "\u00A9"},
    };
    static const regex reference("&(#(?:[xX][0-9a-fA-F]+|[0-9]+)|[a-zA-Z]+);");
    std::string decoded;
    // Marks the end of the text copied so far; the stretch between two references is appended
    // unchanged.
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
        decoded.append(last, (*it)[0].first);
        last = (*it)[0].second;
        const std::string body = (*it)[1];
        // Starts as the reference itself, so an unknown name or a number out of range passes
        // through literally.
        std::string replacement = (*it)[0];
        if (body[0] == '#') {
            const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
            const std::string digits = body.substr(hex ? 2 : 1);
            unsigned long long value = 0;
            bool fits = true;
            for (char c : digits) {
                // Takes one digit in the reference's own base: "&#xA9;" gives 10 * 16 + 9 = 169.
                value = value * (hex ? 16 : 10) + unsigned(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
                // The value is held just above 32 bits once it gets there, so a long run of digits
                // cannot wrap around to a valid code point. The flag stays false for the remaining
                // digits.
                if (value > 0xFFFFFFFFull)
                    fits = false, value = 0xFFFFFFFFull + 1;
            }
            // Numbers from 0x110000 up and the surrogates 0xD800 to 0xDFFF are not characters that
            // UTF-8 can encode.
            if (fits && value < 0x110000 && (value < 0xD800 || value > 0xDFFF)) {
                replacement.clear();
                utf8::append(replacement, char32_t(value));
            }
        } else if (const auto found = names.find(body); found != names.end()) {
            replacement = found->second;
        }
        // The replacement goes straight to the output and is not searched again, so "&amp;lt;"
        // becomes "&lt;" and not "<".
        decoded += replacement;
    }
    decoded.append(last, text.cend());

    std::vector<std::string> lines;
    std::string line;
    // Empty lines are dropped here, so a run of breaks counts as one.
    const auto finish = [&] {
        if (!line.empty())
            lines.push_back(line);
        line.clear();
    };
    std::string word;
    // Splitting comes after decoding, so a break written as a reference counts too: "&#xa;" ends a
    // line. Bytes of longer UTF-8 characters fall through to the word unchanged.
    for (char c : decoded) {
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (!word.empty())
                line += (line.empty() ? "" : " ") + word;
            word.clear();
            finish();
        } else if (c == ' ' || c == '\t') {
            if (!word.empty())
                line += (line.empty() ? "" : " ") + word;
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        line += (line.empty() ? "" : " ") + word;
    finish();
    std::string joined;
    // One empty line separates the kept lines, whether a paragraph end or a single break divided
    // them.
    for (const auto& each : lines)
        joined += (joined.empty() ? "" : "\n\n") + each;
    return joined;
}

} // namespace

class TestReadableHTML : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pages_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::addRow("two paragraphs") << "<p>a</p><p>b</p>" << "a\n\nb";
        QTest::addRow("line break") << "a<br>b" << "a\n\nb";
        QTest::addRow("inline element") << "<b>x</b>y" << "x y";
        QTest::addRow("script") << "<script>var a = 1 < 2;</script>y" << "y";
        QTest::addRow("unclosed style") << "x<style>p { color: red }<p>never</p>" << "x";
        QTest::addRow("unclosed comment") << "x<!-- y <p>z</p>" << "x";
        QTest::addRow("comment closing at once") << "a<!-->b-->c" << "ac";
        // The whole head goes with its title, and "</h1>" then separates the heading from the body
        // text.
        QTest::addRow("title in head") << "<html><head><title>T</title></head><body><h1>H</h1>body</body></html>"
                                       << "H\n\nbody";
        QTest::addRow("header dropped, head untouched") << "<header>nav</header>x<head>y</head>z" << "x z";
        QTest::addRow("closing tag with space") << "<script >a</script\n >b" << "b";
        // "</navx>" does not close the nav, so the text up to the real "</nav>" is dropped with
        // it.
        QTest::addRow("closing tag of another name") << "<nav>a</navx>b</nav>c" << "c";
        QTest::addRow("element name needs a boundary") << "<scripted>x</scripted>" << "x";
        QTest::addRow("upper-case element") << "<SCRIPT>x</Script>y" << "y";
        QTest::addRow("references") << "&copy;&#169;&#xA9;&#XA9;&COPY;" << QString::fromUtf8("\u00A9\u00A9\u00A9\u00A9&COPY;");
        QTest::addRow("references out of range stay") << "&#xD800;&#x110000;&#4294967296;" << "&#xD800;&#x110000;&#4294967296;";
        QTest::addRow("no-break space collapses") << "a&nbsp;&nbsp;b" << "a b";
        // Tags are removed before references are decoded, so brackets that appear through decoding
        // remain as text.
        QTest::addRow("escaped tag stays literal") << "&lt;script&gt;alert(1)&lt;/script&gt;" << "<script>alert(1)</script>";
        QTest::addRow("replacement not scanned again") << "&amp;lt;" << "&lt;";
        QTest::addRow("unknown reference stays") << "&foo; & &;" << "&foo; & &;";
        QTest::addRow("only white space") << " \n\t \r\n " << "";
        QTest::addRow("only tags") << "<div><span></span></div>" << "";
        QTest::addRow("list items and rows") << "<ul><li>one</li><li>two</li></ul><table><tr><td>c</td></tr></table>"
                                             << "one\n\ntwo\n\nc";
        QTest::addRow("a bracket opens a tag until the next one") << "1 < 2 and <> and 3 > 2" << "1 and 3 > 2";
        QTest::addRow("angle brackets without a tag") << "3 > 2 and <>" << "3 > 2 and <>";
        // The spaces U+2003 and U+3000 collapse to one blank, while the line separator U+2028
        // starts a new line.
        QTest::addRow("unicode white space") << QString::fromUtf8("a\u2003\u3000b\u2028c") << "a b\n\nc";
        QTest::addRow("dashes and quotes") << "&ldquo;x&rdquo; &ndash; &hellip;" << QString::fromUtf8("\u201Cx\u201D \u2013 \u2026");
    }
    void pages()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        const std::string input = html.toStdString();
        QCOMPARE(QString::fromStdString(ReadableHTML::text(input)), text);
    }

    // Random short pages, against the six passes written as backtracking patterns.
    void agreesWithThePatterns()
    {
        // Whole tags, halves of tags and single characters are mixed, so that random joins often
        // give nearly valid markup such as a closing tag without its bracket.
        static constexpr std::array<std::string_view, 51> pieces = {
            "<", ">", "/", "<!--", "-->", "script", "SCRIPT", "style", "head", "header", "nav", "br", "hr",
            "p", "pre", "h3", "</", " ", "\n", "\t", "a", "b", "&", "#", "x", "1", "F", "amp", ";", "lt",
            "copy", "=", "\"", "_", "<script", "</script", "<Head", "</head", "<p", "</P", "</pre", "<br",
            "</h3", "<header", "</nav", "&#x", "&#", "&amp", "</script ", "</head\n", " >",
        };
        // The fixed seed gives the same pages on each run, so a disagreement can be reproduced.
        QRandomGenerator random(20240611);
        for (int round = 0; round < 1500; ++round) {
            std::string html;
            // Lengths run from 0 to 23 pieces, which includes the empty page and stays short
            // enough for the backtracking engine.
            const int length = int(random.bounded(24));
            for (int i = 0; i < length; ++i)
                html += pieces[random.bounded(int(pieces.size()))];
            const std::string expected = referenceText(html);
            const std::string actual = ReadableHTML::text(html);
            if (actual != expected)
                QFAIL(qPrintable(QString("input %1\nexpected %2\nactual   %3")
                                     .arg(QString::fromStdString(html).toHtmlEscaped(), QString::fromStdString(expected),
                                          QString::fromStdString(actual))));
        }
    }

    void hostileShapesStayLinear_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addRow("opening tags without an end") << QByteArray("<script ");
        QTest::addRow("tags without a closing bracket") << QByteArray("<a ");
        QTest::addRow("unclosed comments") << QByteArray("<!-- -- ");
        QTest::addRow("closing tags of another name") << QByteArray("<nav></navx ");
        QTest::addRow("references without an end") << QByteArray("&#12345678");
        QTest::addRow("line breaks") << QByteArray("\n");
    }
    // A backtracking pattern takes hours on each of these; the benchmark measures the 5 MiB a fetch
    // may accept.
    void hostileShapesStayLinear()
    {
        QFETCH(QByteArray, unit);
        std::string html;
        // Whole units are appended, so the input may pass 1 MiB by less than one unit.
        while (html.size() < 1024u * 1024)
            html.append(unit.constData(), std::size_t(unit.size()));
        QElapsedTimer timer;
        timer.start();
        const std::string text = ReadableHTML::text(html);
        // Output can outgrow input because one break becomes two: "a\nb" has 3 bytes and "a\n\nb"
        // has 4. Twice the input is a bound for that growth.
        QVERIFY(text.size() <= 2 * html.size());
        // A hang guard, not a speed goal: quadratic work on this input takes minutes.
        QVERIFY2(timer.elapsed() < 60'000, qPrintable(QString::number(timer.elapsed())));
    }

    void bounded_data()
    {
        QTest::addColumn<int>("asciiBytes");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QByteArray>("expectedEnd");
        QTest::addColumn<int>("expectedBytes");
        // The note takes 23 bytes, which leaves 32'768 - 23 = 32'745 bytes for the text in front
        // of it.
        const QByteArray note = "\n\n[Truncated to 32 KB.]";
        QTest::addRow("exactly the limit") << 32'768 << "" << QByteArray("aaaa") << 32'768;
        QTest::addRow("one byte over") << 32'769 << "" << "aaaa" + note << 32'768;
        // The cut falls after 32,745 bytes: inside a character whose first byte is at 32,744.
        QTest::addRow("two-byte character on the cut") << 32'744 << QString::fromUtf8("\u00E9xxxxxxxxxxxxxxxxxxxxxxxxxxx")
                                                       << "aaaa" + note << 32'744 + 23;
        // Two of the three bytes lie before the cut. They are dropped, so the text ends at 32'743
        // and the note follows.
        QTest::addRow("three-byte character on the cut") << 32'743 << QString::fromUtf8("\u20ACxxxxxxxxxxxxxxxxxxxxxxxxxx")
                                                         << "aaaa" + note << 32'743 + 23;
        // Here three of four bytes are kept and give one replacement character, itself three bytes
        // long: 32'742 + 3 + 23 = 32'768, just at the limit.
        QTest::addRow("four-byte character, three bytes kept") << 32'742 << QString::fromUtf8("\U0001F600xxxxxxxxxxxxxxxxxxxxxxxxx")
                                                               << "aaaa\xEF\xBF\xBD" + note << 32'768;
        QTest::addRow("four-byte character, one byte kept") << 32'744 << QString::fromUtf8("\U0001F600xxxxxxxxxxxxxxxxxxxxxxxxx")
                                                            << "aaaa" + note << 32'744 + 23;
    }
    void bounded()
    {
        QFETCH(int, asciiBytes);
        QFETCH(QString, tail);
        QFETCH(QByteArray, expectedEnd);
        QFETCH(int, expectedBytes);
        const std::string text = std::string(std::size_t(asciiBytes), 'a') + tail.toStdString();
        const std::string result = WebToolText::bounded(text);
        QCOMPARE(int(result.size()), expectedBytes);
        // The expected end includes the last letters before the note, so leftover bytes between
        // text and note would be noticed.
        QVERIFY(result.ends_with(expectedEnd.toStdString()));
        QVERIFY(utf8::isValid(result));
    }
};

QTEST_GUILESS_MAIN(TestReadableHTML)
#include "tst_ReadableHTML.moc"
