/*
 * Checks how Markdown text is split into blocks. Each data row pairs input bytes with the expected
 * block list in a compact notation: P paragraph, H heading with its level, C code with its
 * language, L list, Q quote, T table, R rule. The test parses the bytes, renders the blocks with
 * describe and compares the two strings, so a change to the notation must be made in the rows as
 * well.
 */
#include "QuillmereKit/Markdown/MarkdownParser.h"

#include <QtTest>

using namespace qm;

namespace {

// Qt's UTF-8 decoding puts U+FFFD in place of ill-formed bytes, so those show up as replacement
// characters. Line feeds and tabs become two visible characters, which expected strings spell as
// \\n and \\t.
QString show(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"));
}

// A pipe inside an item looks like the separator: the cells "a | b" and "c" print as [a | b|c]. An
// empty vector and one empty string both print as [].
QString show(const std::vector<std::string>& texts)
{
    QStringList shown;
    for (const auto& text : texts)
        shown << show(text);
    return QLatin1Char('[') + shown.join(QLatin1Char('|')) + QLatin1Char(']');
}

// The blocks in a compact form, so a failure shows a readable difference.
QString describe(const std::vector<MarkdownBlock>& blocks)
{
    QStringList out;
    for (const auto& block : blocks) {
        // as gives null unless the block holds that kind, so one branch at most is taken. Lists
        // print o or u, then the start number, then the items, as in Lo7[seven]. R is the
        // fallback, so a new block kind would print as R until it gets a branch.
        if (const auto* p = block.as<MarkdownBlock::Paragraph>())
            out << QStringLiteral("P(%1)").arg(show(p->text));
        else if (const auto* h = block.as<MarkdownBlock::Heading>())
            out << QStringLiteral("H%1(%2)").arg(h->level).arg(show(h->text));
        else if (const auto* c = block.as<MarkdownBlock::Code>())
            out << QStringLiteral("C[%1](%2)").arg(show(c->language), show(c->text));
        else if (const auto* l = block.as<MarkdownBlock::List>())
            out << QStringLiteral("L%1%2%3").arg(l->ordered ? QStringLiteral("o") : QStringLiteral("u")).arg(l->start).arg(show(l->items));
        else if (const auto* q = block.as<MarkdownBlock::Quote>())
            out << QStringLiteral("Q(%1)").arg(show(q->text));
        else if (const auto* t = block.as<MarkdownBlock::Table>()) {
            QStringList rows;
            for (const auto& row : t->rows)
                rows << show(row);
            // Passing both texts to one arg call fills them in a single pass, so a %2 inside a
            // header is not taken for a placeholder.
            out << QStringLiteral("T%1{%2}").arg(show(t->headers), rows.join(QLatin1Char(',')));
        } else
            out << QStringLiteral("R");
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

// A Q_OBJECT class declared in a .cpp file needs its moc output included at the end of that file.
class TestMarkdownParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds this slot by its _data suffix and runs parse once for each row added here.
    void parse_data();
    void parse();
};

void TestMarkdownParser::parse_data()
{
    // A byte array can carry ill-formed UTF-8 and exact line endings to the parser. Column names
    // and types must match the QFETCH lines in parse.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("blocks");

    // Splitting
    QTest::addRow("empty") << QByteArray("") << QString();
    // The last line holds U+3000, so blank lines are not limited to ASCII white space.
    QTest::addRow("blank lines only") << QByteArray("\n  \n\t\n\xe3\x80\x80") << QString();
    // CR LF is one break. Read as two, it would leave an empty line between and give P(a) P(b).
    QTest::addRow("crlf") << QByteArray("a\r\nb") << QStringLiteral("P(a\\nb)");
    QTest::addRow("cr") << QByteArray("a\rb") << QStringLiteral("P(a\\nb)");
    QTest::addRow("crlf blank line") << QByteArray("a\r\n\r\nb") << QStringLiteral("P(a) P(b)");
    // Each bad byte shows as one U+FFFD. The unfinished \xc3 does not swallow the line feed, so
    // the bullet still opens a list.
    QTest::addRow("ill-formed bytes are characters") << QByteArray("a\xff\xc3\n- b") << QString::fromUtf8("P(a\xef\xbf\xbd\xef\xbf\xbd) Lu1[b]");

    // Code
    QTest::addRow("language with words") << QByteArray("```json extra\n{}\n```") << QStringLiteral("C[json extra]({})");
    QTest::addRow("no language") << QByteArray("```\nx\n```") << QStringLiteral("C[](x)");
    QTest::addRow("closed by a longer fence") << QByteArray("```\nx\n````\nafter") << QStringLiteral("C[](x) P(after)");
    QTest::addRow("closing fence indented, spaces after") << QByteArray("  ```py\n  x\n   ```   \nafter") << QStringLiteral("C[py](  x) P(after)");
    // Nothing here closes the fence: one run has the wrong character, one is too short and one has
    // text after it. The code therefore runs to the end and keeps the final line feed.
    QTest::addRow("not closed by other fences")
        << QByteArray("```\nx\n~~~\n``\n```end\n") << QStringLiteral("C[](x\\n~~~\\n``\\n```end\\n)");
    // Four tildes open the block, so three are too few to close it and five are enough.
    QTest::addRow("tilde fence") << QByteArray("~~~~\n```\n~~~\n~~~~~") << QStringLiteral("C[](```\\n~~~)");
    QTest::addRow("unclosed keeps blank lines") << QByteArray("```\na\n\n\nb") << QStringLiteral("C[](a\\n\\n\\nb)");
    QTest::addRow("fence on the last line") << QByteArray("para\n```") << QStringLiteral("P(para) C[]()");
    QTest::addRow("empty code") << QByteArray("```\n```") << QStringLiteral("C[]()");
    QTest::addRow("one empty code line") << QByteArray("```\n\n```") << QStringLiteral("C[]()");
    QTest::addRow("two backticks are no fence") << QByteArray("``\nx") << QStringLiteral("P(``\\nx)");
    // U+0301 merges with the third backtick into one character, which leaves a run of only two.
    QTest::addRow("a combining mark breaks the run") << QByteArray("``" "`\xcc\x81" "x") << QString::fromUtf8("P(```\xcc\x81x)");

    // Headings
    QTest::addRow("no space") << QByteArray("#Title") << QStringLiteral("P(#Title)");
    QTest::addRow("seven") << QByteArray("####### Seven") << QStringLiteral("P(####### Seven)");
    QTest::addRow("tab is no space") << QByteArray("#\tTitle") << QStringLiteral("P(#\\tTitle)");
    QTest::addRow("no-break space is no space") << QByteArray("#\xc2\xa0Title") << QString::fromUtf8("P(#\xc2\xa0Title)");
    QTest::addRow("lone mark") << QByteArray("#") << QStringLiteral("P(#)");
    QTest::addRow("indented") << QByteArray("   ## Indented") << QStringLiteral("H2(Indented)");
    // CommonMark would drop the closing marks; here they stay in the text.
    QTest::addRow("closing marks kept") << QByteArray("## Title ##") << QStringLiteral("H2(Title ##)");
    QTest::addRow("six, text trimmed") << QByteArray("######   six\t") << QStringLiteral("H6(six)");
    // U+3000 and U+2003 are trimmed at the ends, though a no-break space after the mark does not
    // count as its space.
    QTest::addRow("trimmed by any space separator") << QByteArray("\xe3\x80\x80# T\xe2\x80\x83") << QStringLiteral("H1(T)");

    // Rules
    QTest::addRow("spaced dashes") << QByteArray("- - -") << QStringLiteral("R");
    QTest::addRow("stars") << QByteArray("***") << QStringLiteral("R");
    // The rule test must win over the bullet test, or this line would become a list item with the
    // text "* *".
    QTest::addRow("spaced stars are no list") << QByteArray("* * *") << QStringLiteral("R");
    QTest::addRow("spaced underscores") << QByteArray("_ _ _") << QStringLiteral("R");
    QTest::addRow("two dashes") << QByteArray("--") << QStringLiteral("P(--)");
    QTest::addRow("mixed marks") << QByteArray("-*-") << QStringLiteral("P(-*-)");
    // There are no underlined headings: the dashes end the paragraph and form a rule, while equals
    // signs stay in it as text.
    QTest::addRow("dashes under text") << QByteArray("text\n---") << QStringLiteral("P(text) R");
    QTest::addRow("equals under text") << QByteArray("text\n===") << QStringLiteral("P(text\\n===)");

    // Quotes
    QTest::addRow("quote lines") << QByteArray("> a\n>b\n> > c") << QStringLiteral("Q(a\\nb\\n> c)");
    QTest::addRow("blank line splits quotes") << QByteArray("> a\n\n> b") << QStringLiteral("Q(a) Q(b)");
    // Only one space after the mark is removed, so the second line keeps its other one.
    QTest::addRow("empty quote line") << QByteArray(">\n>  x") << QStringLiteral("Q(\\n x)");

    // Lists
    QTest::addRow("later numbers ignored") << QByteArray("1. one\n5. two") << QStringLiteral("Lo1[one|two]");
    QTest::addRow("parenthesis") << QByteArray("7) seven") << QStringLiteral("Lo7[seven]");
    QTest::addRow("zero") << QByteArray("0. zero") << QStringLiteral("Lo0[zero]");
    QTest::addRow("leading zeros") << QByteArray("007. x") << QStringLiteral("Lo7[x]");
    // This is the largest signed 64-bit value. One more cannot be held, and the next row's line
    // falls back to a paragraph.
    QTest::addRow("largest number") << QByteArray("9223372036854775807. x") << QStringLiteral("Lo9223372036854775807[x]");
    QTest::addRow("overflowing number") << QByteArray("9223372036854775808. x") << QStringLiteral("P(9223372036854775808. x)");
    QTest::addRow("twenty digits") << QByteArray("12345678901234567890. x") << QStringLiteral("P(12345678901234567890. x)");
    QTest::addRow("no space after the dot") << QByteArray("1.x") << QStringLiteral("P(1.x)");
    QTest::addRow("other numerals do not read") << QByteArray("\xd9\xa1. x") << QString::fromUtf8("P(\xd9\xa1. x)");
    QTest::addRow("bullets mix") << QByteArray("- a\n* b\n+ c") << QStringLiteral("Lu1[a|b|c]");
    // Switching between bullets and numbers starts a new list, while switching bullet characters
    // does not.
    QTest::addRow("bullet then number") << QByteArray("- a\n1. b") << QStringLiteral("Lu1[a] Lo1[b]");
    QTest::addRow("blank line splits lists") << QByteArray("- a\n\n- b") << QStringLiteral("Lu1[a] Lu1[b]");
    QTest::addRow("continuation") << QByteArray("- item\n  more text") << QStringLiteral("Lu1[item\\nmore text]");
    QTest::addRow("tab is no continuation") << QByteArray("- item\n\tmore text") << QStringLiteral("Lu1[item] P(\\tmore text)");
    // An indented marker must be tested before continuation, or "- nested" would be joined to the
    // first item's text.
    QTest::addRow("nested items flatten") << QByteArray("- top\n  - nested") << QStringLiteral("Lu1[top|nested]");
    QTest::addRow("text keeps inner spaces") << QByteArray("-  two spaces") << QStringLiteral("Lu1[ two spaces]");
    QTest::addRow("combining mark on the space") << QByteArray("- \xcc\x81x") << QString::fromUtf8("P(- \xcc\x81x)");
    QTest::addRow("marker without text") << QByteArray("- \n1. ") << QStringLiteral("P(- \\n1. )");

    // Tables
    QTest::addRow("table")
        << QByteArray("| a | b |\n| --- | :---: |\n| 1 | 2 |") << QStringLiteral("T[a|b]{[1|2]}");
    QTest::addRow("short separator") << QByteArray("| a | b |\n| -- |\n| 1 | 2 |")
                                     << QStringLiteral("P(| a | b |\\n| -- |\\n| 1 | 2 |)");
    // One separator cell serves two headers, so the counts need not match; the row above fails
    // because two dashes are too few.
    QTest::addRow("separator without pipes") << QByteArray("x | y\n---") << QStringLiteral("T[x|y]{}");
    QTest::addRow("escaped pipe") << QByteArray("x|y\n---|---\na \\| b | c") << QStringLiteral("T[x|y]{[a | b|c]}");
    QTest::addRow("lone pipe row") << QByteArray("x|\n---\n|") << QStringLiteral("T[x]{[]}");
    // The first backslash goes and its star stays. The doubled backslash gives one, which leaves
    // the last pipe free to close the row.
    QTest::addRow("escape drops the backslash") << QByteArray("x|\n---\n\\*a\\\\|") << QStringLiteral("T[x]{[*a\\]}");
    // The closing pipe is taken off before escapes are read, so the backslash has nothing left to
    // escape and stays.
    QTest::addRow("escaped closing pipe") << QByteArray("x|\n---\n|a\\|") << QStringLiteral("T[x]{[a\\]}");
    // A line without a pipe ends the table. The piped line after it joins the paragraph because no
    // separator follows it.
    QTest::addRow("rows end without a pipe")
        << QByteArray("a|b\n---|---\n1\n|2|") << QStringLiteral("T[a|b]{} P(1\\n|2|)");
    QTest::addRow("row cell counts kept")
        << QByteArray("a|b\n:---|---:\n1|\n1|2|3\nafter") << QStringLiteral("T[a|b]{[1],[1|2|3]} P(after)");
    // The piped line ends the paragraph only because the line after it is a separator, so the
    // parser has to look one line ahead.
    QTest::addRow("table after paragraph line") << QByteArray("intro\na|b\n---|---") << QStringLiteral("P(intro) T[a|b]{}");

    // Paragraphs
    QTest::addRow("paragraph keeps white space") << QByteArray("  a  \n\tb") << QStringLiteral("P(  a  \\n\\tb)");
    QTest::addRow("heading ends paragraph") << QByteArray("text\n# Title") << QStringLiteral("P(text) H1(Title)");
    QTest::addRow("item ends paragraph") << QByteArray("text\n- item") << QStringLiteral("P(text) Lu1[item]");
    QTest::addRow("quote ends paragraph") << QByteArray("text\n> quote") << QStringLiteral("P(text) Q(quote)");
    QTest::addRow("fence ends paragraph") << QByteArray("text\n```\ncode") << QStringLiteral("P(text) C[](code)");
    QTest::addRow("rule ends paragraph") << QByteArray("text\n***\nmore") << QStringLiteral("P(text) R P(more)");
}

void TestMarkdownParser::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, blocks);
    QCOMPARE(describe(MarkdownParser::parse(text.toStdString())), blocks);
}

QTEST_APPLESS_MAIN(TestMarkdownParser)
#include "tst_MarkdownParser.moc"
