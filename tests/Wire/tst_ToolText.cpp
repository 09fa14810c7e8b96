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
};

QTEST_APPLESS_MAIN(TestToolText)
#include "tst_ToolText.moc"
