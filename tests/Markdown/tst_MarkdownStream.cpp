#include "QuillmereKit/Markdown/MarkdownParser.h"
#include "QuillmereKit/Markdown/MarkdownStream.h"

#include <QtTest>

#include <random>

using namespace qm;

namespace {

// Replies whose blocks change shape as later text arrives: fences opened and closed late, tables whose
// separator comes later, lists and quotes that grow, and lines whose meaning turns on their last
// character ("---" then "---x" undoes the rule and the end of the paragraph before it).
const char* const replies[] = {
    "Here is the plan.\n\n```python\ndef f(x):\n    return x * 2\n\n\nprint(f(3))\n```\nThat prints 6.\n",
    "Intro line\n---x\nmore\n---\n\nnext",
    "text\na|b\n---|---x\n1|2\n\nq|r\n:-:|---\n3|4\n5\n",
    "| a | b |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 | 5 |\nafter\n",
    "- one\n  continued\n- two\n1. three\n2) four\n\n* five\n\t tab\n",
    "> quoted\n>more\n> > nested\n\nnot quoted\n> again",
    "```\nunclosed fence with\n\nblank lines\n~~~\n``\n```end",
    "~~~~ lang  \n~~~\n~~~~~\nafter tilde\n",
    "# Title\n####### no\n## Two ##\ntext\n***\n* * *\n- - -\n_ _",
    "para\r\nwith crlf\r\n\r\n- item\r\n  more\r\n| x |\r\n|---|\r\n| y |\r\n",
    "para\rwith cr\r\r> q\r",
    "1. a\n1.x\n007) b\n99999999999999999999. c\n",
    "a \\| b | c\n---|---\n\\| x \\|\n|\n",
    "\xe3\x80\x80# wide space\xe3\x80\x80\n-\xcc\x81 not a bullet\n``\xcc\x81`\n\xd9\xa1. arabic\n",
};

QString describeBlocks(const std::vector<MarkdownBlock>& blocks)
{
    QStringList out;
    for (const auto& block : blocks)
        out << QString::number(block.value.index());
    return out.join(QLatin1Char(','));
}

// Feeds `text` in pieces of `step` bytes (1 = every prefix) and checks every step against a full parse.
void checkStreaming(const std::string& text, std::size_t step)
{
    MarkdownStream stream;
    std::vector<MarkdownBlock> before;
    for (std::size_t end = 0; end <= text.size(); end += step) {
        const std::size_t cut = std::min(end, text.size());
        const std::string prefix = text.substr(0, cut);
        const std::size_t first = stream.setText(prefix);
        const auto expected = MarkdownParser::parse(prefix);
        if (stream.blocks() != expected) {
            QFAIL(qPrintable(QStringLiteral("prefix of %1 bytes: streamed %2, parsed %3")
                                 .arg(cut).arg(describeBlocks(stream.blocks()), describeBlocks(expected))));
        }
        // At most the last three blocks were made again (one open at the line before the last, one starting
        // there and one at the last line), and the ones before them are as they were.
        QVERIFY2(first + 3 >= before.size(), qPrintable(QString::number(cut)));
        QVERIFY(first <= before.size() && first <= expected.size());
        QVERIFY(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(first), expected.begin()));
        before = expected;
        if (cut == text.size())
            break;
    }
}

} // namespace

class TestMarkdownStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPrefixOfTheCorpus();
    void randomReplies();
    void replacedTextIsReadAgain();
};

void TestMarkdownStream::everyPrefixOfTheCorpus()
{
    for (const char* reply : replies) {
        checkStreaming(reply, 1);
        checkStreaming(reply, 3);
        if (QTest::currentTestFailed())
            return;
    }
}

// Texts drawn from the pieces that matter to the line tests, so every block and every way a block can end
// turns up next to every other.
void TestMarkdownStream::randomReplies()
{
    const char* const pieces[] = {"\n", "\n", "\n", "\r\n", "\r", " ", "  ", "\t", "a", "word ", "|", "\\|", "-", "- ",
                                  "---", ":--", "*", "* ", "_", "#", "# ", "##", ">", "> ", "```", "~~~", "`", "1. ",
                                  "2) ", "12", ".", "\xe3\x80\x80", "\xcc\x81"};
    std::mt19937 random(15);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 60);
    for (int round = 0; round < 250; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += pieces[pick(random)];
        checkStreaming(text, 1);
        if (QTest::currentTestFailed()) {
            qWarning("text: %s", QByteArray::fromStdString(text).toPercentEncoding(" ").constData());
            return;
        }
    }
}

void TestMarkdownStream::replacedTextIsReadAgain()
{
    MarkdownStream stream;
    stream.setText("```\ncode\n");
    QCOMPARE(stream.blocks().size(), std::size_t(1));
    // A regenerated reply starts over with text that does not extend the old one.
    QCOMPARE(stream.setText("# New"), std::size_t(0));
    QCOMPARE(stream.blocks(), MarkdownParser::parse("# New"));
    QCOMPARE(stream.setText("# Nes"), std::size_t(0));
    QCOMPARE(stream.blocks(), MarkdownParser::parse("# Nes"));
    stream.clear();
    QVERIFY(stream.blocks().empty());
    QCOMPARE(stream.append("> q\n> r"), std::size_t(0));
    QCOMPARE(stream.blocks(), MarkdownParser::parse("> q\n> r"));
}

QTEST_APPLESS_MAIN(TestMarkdownStream)
#include "tst_MarkdownStream.moc"
