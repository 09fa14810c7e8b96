#include "QuillmereKit/Wire/ToolText.h"

#include <QtTest>

using namespace qm;

class TestToolText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void escaped_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::addRow("empty") << QByteArray() << QByteArray();
        QTest::addRow("plain text is untouched") << QByteArray("a  b\tc\n") << QByteArray("a  b\tc\n");
        QTest::addRow("coloured word, CR LF") << QByteArray("\x1b[31mred\x1b[0m\r\n") << QByteArray("red\n");
        QTest::addRow("window title keeps its text") << QByteArray("\x1b]0;title\x07rest") << QByteArray("0;titlerest");
        QTest::addRow("unterminated sequence eats the rest")
            << QByteArray("ok\x1b[[[12;\x01\n\xc3\xa9 9\t\xe2\x80\x94") << QByteArray("ok");
        QTest::addRow("a final letter after a scalar above tilde ends it")
            << QByteArray("a\x1b\xc3\xa9" "b\nc") << QByteArray("a\nc");
        QTest::addRow("final byte @ ends it") << QByteArray("\x1b[2@x") << QByteArray("x");
        QTest::addRow("two-byte sequence") << QByteArray("\x1b" "cx") << QByteArray("x");
        QTest::addRow("bidi override and isolate removed")
            << QByteArray("a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\xaa\xe2\x81\xa9") << QByteArray("abc");
        QTest::addRow("neighbours of the bidi ranges kept")
            << QByteArray("\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa") << QByteArray("\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa");
        QTest::addRow("C0, DEL and C1 dropped") << QByteArray("a\x01\x7f\xc2\x80\xc2\x9f\x0b\x0c\x1f" "b")
                                                << QByteArray("ab");
        QTest::addRow("non-ASCII letters kept") << QByteArray("\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80")
                                               << QByteArray("\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80");
        QTest::addRow("no-break space kept") << QByteArray("a\xc2\xa0" "b") << QByteArray("a\xc2\xa0" "b");
        QTest::addRow("bytes that are not UTF-8 become U+FFFD")
            << QByteArray("a\xff" "b") << QByteArray("a\xef\xbf\xbd" "b");
    }
    void escaped()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        QCOMPARE(QByteArray::fromStdString(ToolText::escaped(input.toStdString())), output);
    }

    // What the approval window shows: every hidden character as a marker, counted, and nothing lost.
    void marked_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("singleLine");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("hidden");
        QTest::addRow("plain text") << QByteArray("src/main.c") << true << u"src/main.c"_qs << 0;
        QTest::addRow("text keeps its breaks") << QByteArray("a\tb\nc") << false << u"a\tb\nc"_qs << 0;
        QTest::addRow("a line marks its breaks") << QByteArray("a\tb\nc") << true << u"a⟨U+0009⟩b⟨U+000A⟩c"_qs << 2;
        QTest::addRow("CR always marked") << QByteArray("ls\r\n") << false << u"ls⟨U+000D⟩\n"_qs << 1;
        QTest::addRow("right-to-left override flips a file name")
            << QByteArray("invoice\xe2\x80\xaegpj.exe") << true << u"invoice⟨U+202E⟩gpj.exe"_qs << 1;
        QTest::addRow("isolates and marks") << QByteArray("\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c") << true
                                            << u"⟨U+2066⟩x⟨U+2069⟩⟨U+200F⟩⟨U+061C⟩"_qs << 4;
        QTest::addRow("escape sequence shown whole") << QByteArray("\x1b[2K\x1b]0;t\x07ok") << false
                                                     << u"⟨U+001B⟩[2K⟨U+001B⟩]0;t⟨U+0007⟩ok"_qs << 3;
        QTest::addRow("C0, DEL and C1") << QByteArray("a\x01\x7f\xc2\x85\xc2\x9b" "b") << false
                                        << u"a⟨U+0001⟩⟨U+007F⟩⟨U+0085⟩⟨U+009B⟩b"_qs << 4;
        QTest::addRow("zero width and BOM") << QByteArray("r\xe2\x80\x8bm \xef\xbb\xbf-rf") << false
                                            << u"r⟨U+200B⟩m ⟨U+FEFF⟩-rf"_qs << 2;
        QTest::addRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << false << u"a⟨U+2028⟩b"_qs << 1;
        QTest::addRow("a forged marker is shown as text") << QByteArray("\xe2\x9f\xa8U+202E\xe2\x9f\xa9") << true
                                                          << u"⟨U+27E8⟩U+202E⟩"_qs << 0;
        QTest::addRow("letters of other scripts and no-break space stay")
            << QByteArray("\xd7\xa9\xd7\x9c\xc2\xa0\xe6\x97\xa5") << true << u"של\u00a0日"_qs << 0;
        QTest::addRow("bytes that are not UTF-8") << QByteArray("a\xff") << true << u"a\ufffd"_qs << 0;
    }
    void marked()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, singleLine);
        QFETCH(QString, output);
        QFETCH(int, hidden);
        const auto result = ToolText::marked(input.toStdString(),
                                             singleLine ? ToolText::LineBreaks::marked : ToolText::LineBreaks::kept);
        QCOMPARE(QString::fromStdString(result.text), output);
        QCOMPARE(result.hidden, std::size_t(hidden));
        // Read back, the markers give the text exactly (after repair of bytes that are not UTF-8).
        QCOMPARE(QString::fromStdString(ToolText::unmarked(result.text)), QString::fromUtf8(input));
    }

    void unmarkedLeavesIllFormedMarkers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("five digits") << u"⟨U+202E0⟩"_qs;
        QTest::addRow("unclosed") << u"⟨U+202E"_qs;
        QTest::addRow("surrogate") << u"⟨U+D800⟩"_qs;
        QTest::addRow("beyond Unicode") << u"⟨U+110000⟩"_qs;
        QTest::addRow("at the end") << u"⟨U+"_qs;
    }
    void unmarkedLeavesIllFormedMarkers()
    {
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(ToolText::unmarked(text.toStdString())), text);
    }
};

QTEST_APPLESS_MAIN(TestToolText)
#include "tst_ToolText.moc"
