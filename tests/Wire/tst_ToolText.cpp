/*
 * Checks how text is made fit to show. One path strips terminal escape sequences and control
 * characters; the other swaps hidden characters for readable ⟨U+XXXX⟩ markers, lays the result out
 * for right-to-left text and reads the original back. Qt runs a test function once per row of the
 * _data function of the same name, and the rows share no state. Marking rows go through marked(),
 * then inRunOrder() where layout matters, then unmarked(), so a display that lost a character
 * fails. A sweep over all code points checks the table of hidden characters against Qt's own.
 */
#include "QuillmereKit/Wire/ToolText.h"

#include <QtTest>

#include <algorithm>
#include <iterator>

using namespace qm;

class TestToolText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Some literals are split, as in "\x1b" "cx", because a hex escape takes in the hex digits
    // that follow it: unsplit, the c would become part of the number.
    void escaped_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::addRow("empty") << QByteArray() << QByteArray();
        QTest::addRow("plain text is untouched") << QByteArray("a  b\tc\n") << QByteArray("a  b\tc\n");
        // Both sequences end at their m, and the CR is dropped as a control, so CR LF comes out as
        // a bare line feed.
        QTest::addRow("coloured word, CR LF") << QByteArray("\x1b[31mred\x1b[0m\r\n") << QByteArray("red\n");
        // The ] is itself a final byte, so the sequence is just ESC ] and the title stays as
        // ordinary text. The closing BEL is dropped as a control.
        QTest::addRow("window title keeps its text") << QByteArray("\x1b]0;title\x07rest") << QByteArray("0;titlerest");
        // Although [ lies between @ and ~, neither the first nor the repeated ones end the
        // sequence, and nor do digits, controls, a line feed or non-ASCII characters. With no
        // final byte left, the rest of the input goes.
        QTest::addRow("unterminated sequence eats the rest")
            << QByteArray("ok\x1b[[[12;\x01\n\xc3\xa9 9\t\xe2\x80\x94") << QByteArray("ok");
        // The é lies above ~, so it is swallowed without ending the sequence. The b ends it, and
        // the line feed and c survive.
        QTest::addRow("a final letter after a scalar above tilde ends it")
            << QByteArray("a\x1b\xc3\xa9" "b\nc") << QByteArray("a\nc");
        QTest::addRow("final byte @ ends it") << QByteArray("\x1b[2@x") << QByteArray("x");
        QTest::addRow("two-byte sequence") << QByteArray("\x1b" "cx") << QByteArray("x");
        QTest::addRow("bidi override and isolate removed")
            << QByteArray("a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\xaa\xe2\x81\xa9") << QByteArray("abc");
        // U+2029, U+202F, U+2065 and U+206A sit one step outside U+202A to U+202E and U+2066 to
        // U+2069, so a range widened by one at either end fails here.
        QTest::addRow("neighbours of the bidi ranges kept")
            << QByteArray("\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa") << QByteArray("\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa");
        // U+0080 and U+009F are the two ends of C1 and take two bytes each in UTF-8. The filter
        // has to work on decoded characters: dropping raw bytes from 0x80 to 0x9F would break the
        // letters in the next row.
        QTest::addRow("C0, DEL and C1 dropped") << QByteArray("a\x01\x7f\xc2\x80\xc2\x9f\x0b\x0c\x1f" "b")
                                                << QByteArray("ab");
        QTest::addRow("non-ASCII letters kept") << QByteArray("\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80")
                                               << QByteArray("\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80");
        // U+00A0 comes right after the end of C1 and is kept here, whereas marked() turns it into
        // a marker.
        QTest::addRow("no-break space kept") << QByteArray("a\xc2\xa0" "b") << QByteArray("a\xc2\xa0" "b");
        QTest::addRow("bytes that are not UTF-8 become U+FFFD")
            << QByteArray("a\xff" "b") << QByteArray("a\xef\xbf\xbd" "b");
    }
    void escaped()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        // Compared as bytes, because a conversion to QString would repair invalid UTF-8 and could
        // hide a difference.
        QCOMPARE(QByteArray::fromStdString(ToolText::escaped(input.toStdString())), output);
    }

    // What the approval window shows: every hidden character as a marker, counted, and nothing lost.
    void marked_data()
    {
        // The singleLine column picks the LineBreaks mode: kept leaves tab and line feed as they
        // are, marked turns them into markers that count as hidden.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("singleLine");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("hidden");
        QTest::addRow("plain text") << QByteArray("src/main.c") << true << u"src/main.c"_qs << 0;
        QTest::addRow("text keeps its breaks") << QByteArray("a\tb\nc") << false << u"a\tb\nc"_qs << 0;
        QTest::addRow("a line marks its breaks") << QByteArray("a\tb\nc") << true << u"a⟨U+0009⟩b⟨U+000A⟩c"_qs << 2;
        // Keeping breaks covers tab and line feed but not CR, so here one of the two break
        // characters is marked and counted.
        QTest::addRow("CR always marked") << QByteArray("ls\r\n") << false << u"ls⟨U+000D⟩\n"_qs << 1;
        // Left in place, U+202E would make the name read as invoiceexe.jpg. As a marker it has no
        // effect, and the letters stay in stored order.
        QTest::addRow("right-to-left override flips a file name")
            << QByteArray("invoice\xe2\x80\xaegpj.exe") << true << u"invoice⟨U+202E⟩gpj.exe"_qs << 1;
        QTest::addRow("isolates and marks") << QByteArray("\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c") << true
                                            << u"⟨U+2066⟩x⟨U+2069⟩⟨U+200F⟩⟨U+061C⟩"_qs << 4;
        // Unlike escaped(), this removes nothing. The two ESC and the BEL become markers, hence 3,
        // and the printable part of each sequence stays readable.
        QTest::addRow("escape sequence shown whole") << QByteArray("\x1b[2K\x1b]0;t\x07ok") << false
                                                     << u"⟨U+001B⟩[2K⟨U+001B⟩]0;t⟨U+0007⟩ok"_qs << 3;
        QTest::addRow("C0, DEL and C1") << QByteArray("a\x01\x7f\xc2\x85\xc2\x9b" "b") << false
                                        << u"a⟨U+0001⟩⟨U+007F⟩⟨U+0085⟩⟨U+009B⟩b"_qs << 4;
        QTest::addRow("zero width and BOM") << QByteArray("r\xe2\x80\x8bm \xef\xbb\xbf-rf") << false
                                            << u"r⟨U+200B⟩m ⟨U+FEFF⟩-rf"_qs << 2;
        QTest::addRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << false << u"a⟨U+2028⟩b"_qs << 1;
        // An opening bracket in the input becomes a marker itself, so unmarked() can tell real
        // markers from text that looks like one. A closing bracket can't start a marker and stays.
        // The bracket is visible, so the count is 0.
        QTest::addRow("a forged marker is shown as text") << QByteArray("\xe2\x9f\xa8U+202E\xe2\x9f\xa9") << true
                                                          << u"⟨U+27E8⟩U+202E⟩"_qs << 0;
        QTest::addRow("letters of other scripts stay")
            << QByteArray("\xd7\xa9\xd7\x9c \xe6\x97\xa5") << true << u"של 日"_qs << 0;
        QTest::addRow("soft hyphen in a file name") << QByteArray("notes\xc2\xad.txt") << true << u"notes⟨U+00AD⟩.txt"_qs << 1;
        // Unicode classes these as letters or symbols although they draw blank, so a test by
        // category alone would miss them.
        QTest::addRow("Hangul fillers and the braille blank")
            << QByteArray("\xe1\x85\x9f\xe1\x85\xa0\xe3\x85\xa4\xef\xbe\xa0\xe2\xa0\x80") << true
            << u"⟨U+115F⟩⟨U+1160⟩⟨U+3164⟩⟨U+FFA0⟩⟨U+2800⟩"_qs << 5;
        QTest::addRow("grapheme joiner, variation selectors, deprecated formats")
            << QByteArray("a\xcd\x8f\xef\xb8\x80\xef\xb8\x8f\xe2\x81\xaa\xe2\x81\xaf\xe1\xa0\x8b") << false
            << u"a⟨U+034F⟩⟨U+FE00⟩⟨U+FE0F⟩⟨U+206A⟩⟨U+206F⟩⟨U+180B⟩"_qs << 6;
        // Code points above U+FFFF are written with six digits and the others with four, so
        // U+E0001 becomes ⟨U+0E0001⟩.
        QTest::addRow("tags and a supplementary variation selector")
            << QByteArray("x\xf3\xa0\x80\x81\xf3\xa0\x81\xa1\xf3\xa0\x81\xbf\xf3\xa0\x84\x80") << true
            << u"x⟨U+0E0001⟩⟨U+0E0061⟩⟨U+0E007F⟩⟨U+0E0100⟩"_qs << 4;
        QTest::addRow("every space but U+0020")
            << QByteArray("a b\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80") << true
            << u"a b⟨U+00A0⟩⟨U+1680⟩⟨U+2000⟩⟨U+200A⟩⟨U+202F⟩⟨U+205F⟩⟨U+3000⟩"_qs << 7;
        QTest::addRow("annotation, object replacement, shorthand, musical and hieroglyph formats")
            << QByteArray("\xef\xbf\xb9\xef\xbf\xbb\xef\xbf\xbc\xf0\x9b\xb2\xa0\xf0\x9d\x85\xb3\xf0\x93\x90\xb0\xd8\x80") << false
            << u"⟨U+FFF9⟩⟨U+FFFB⟩⟨U+FFFC⟩⟨U+01BCA0⟩⟨U+01D173⟩⟨U+013430⟩⟨U+0600⟩"_qs << 7;
        // These brackets mean nothing to unmarked(), but a reader could take them for a marker's
        // own, so they are marked as well. They have ink and don't add to the count.
        QTest::addRow("brackets drawn like the marker's forge none")
            << QByteArray("\xe3\x80\x88U+202E\xe3\x80\x89 \xe2\x8c\xa9\xe2\x8c\xaa \xe2\x9d\xac\xe2\x9d\xad "
                          "\xe2\x9d\xb0\xe2\x9d\xb1 \xe2\xa7\xbc\xe2\xa7\xbd")
            << true << u"⟨U+3008⟩U+202E⟨U+3009⟩ ⟨U+2329⟩⟨U+232A⟩ ⟨U+276C⟩⟨U+276D⟩ ⟨U+2770⟩⟨U+2771⟩ ⟨U+29FC⟩⟨U+29FD⟩"_qs << 0;
        QTest::addRow("angle quotes read as less-than and greater-than; the marker's closing stays")
            << QByteArray("\xe2\x80\xb9<a>\xe2\x80\xba\xe2\x9f\xa9") << true << u"⟨U+2039⟩<a>⟨U+203A⟩⟩"_qs << 0;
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

    // What the window shows of a text, laid out: look-alikes of the characters that mean something in a
    // path or a command and marks piled past four are markers (not counted as hidden), every line with
    // a right-to-left character is held left to right, and reading it back gives, character by
    // character, the text that runs.
    void shownAsItRuns_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("singleLine");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("hidden");
        // A left-to-right mark and override, which inRunOrder() puts before a held line. Marking
        // has already replaced any such controls in the input, so bare ones in the laid-out text
        // come from the layout and unmarked() can drop them.
        const QString ltr = QStringLiteral("\u200E\u202D");  // the opening of a line held left to right
        // Closes the override at the end of the line, ahead of its line feed if it has one.
        const QString end = QStringLiteral("\u202C");
        const QString stacked = u"e"_qs + QString(50, QChar(0x0301));
        // Four accents stay on the e and the other 46 (k from 4 to 49) become one marker each.
        QString stackedShown = u"e"_qs + QString(4, QChar(0x0301));
        for (int k = 4; k < 50; ++k)
            stackedShown += u"⟨U+0301⟩"_qs;

        QTest::addRow("plain path") << u"src/main.c"_qs << true << u"src/main.c"_qs << 0;
        QTest::addRow("parent folder and home") << u"../etc/passwd ~/notes-2024.md"_qs << true
                                                << u"../etc/passwd ~/notes-2024.md"_qs << 0;
        // These are the characters that look-alikes are mistaken for, so they must pass unmarked
        // themselves.
        QTest::addRow("every ASCII character of a command")
            << u"a b;c|d&e$f*g?h'i\"j`k<l>m\\n-o.p~q/r"_qs << false << u"a b;c|d&e$f*g?h'i\"j`k<l>m\\n-o.p~q/r"_qs << 0;
        QTest::addRow("accented Latin") << u"café/Ångström/naïve Œuvre/straße/søster/ñandú/ệ.txt"_qs << true
                                        << u"café/Ångström/naïve Œuvre/straße/søster/ñandú/ệ.txt"_qs << 0;
        QTest::addRow("Greek, Cyrillic and Ukrainian letters") << u"Ιθάκη/Іван/ґанок/Ɓala"_qs << true
                                                              << u"Ιθάκη/Іван/ґанок/Ɓala"_qs << 0;
        QTest::addRow("right-to-left letters") << u"שלום"_qs << true << ltr + u"שלום"_qs + end << 0;
        QTest::addRow("right-to-left folder in a path") << u"docs/שלום/a.txt"_qs << true
                                                        << ltr + u"docs/שלום/a.txt"_qs + end << 0;
        QTest::addRow("the redirection") << u"echo א > ב"_qs << false << ltr + u"echo א > ב"_qs + end << 0;
        QTest::addRow("Arabic letters and digits") << u"ملف ٣٤.txt"_qs << true << ltr + u"ملف ٣٤.txt"_qs + end << 0;
        // Each line is judged by itself: the middle one gets the opening and the end, and its
        // neighbours are left as they were.
        QTest::addRow("only the lines that hold one") << u"ls -l\ncat ב\necho 1"_qs << false
                                                      << u"ls -l\n"_qs + ltr + u"cat ב"_qs + end + u"\necho 1"_qs << 0;
        // In single-line mode the line feed is already a marker when the layout runs, so the text
        // is one line and c falls inside the held stretch.
        QTest::addRow("a right-to-left line ends at a marked line feed")
            << u"ב\nc"_qs << true << ltr + u"ב⟨U+000A⟩c"_qs + end << 1;
        QTest::addRow("a right-to-left override is marked and the line held")
            << u"a\u202Eב"_qs << true << ltr + u"a⟨U+202E⟩ב"_qs + end << 1;
        QTest::addRow("division slash") << u"src∕main.c"_qs << true << u"src⟨U+2215⟩main.c"_qs << 0;
        QTest::addRow("fraction slash") << u"src⁄main.c"_qs << true << u"src⟨U+2044⟩main.c"_qs << 0;
        // An overlay is marked at its first use, well below the limit of four, since it draws a
        // stroke that reads as a slash.
        QTest::addRow("long solidus overlay") << u"src/ma\u0338in.c"_qs << true << u"src/ma⟨U+0338⟩in.c"_qs << 0;
        QTest::addRow("vertical line overlay") << u"ls a\u20D2 sh"_qs << false << u"ls a⟨U+20D2⟩ sh"_qs << 0;
        QTest::addRow("50 combining marks") << stacked << true << stackedShown << 0;
        // The other side of the limit: exactly four marks on one letter are left alone.
        QTest::addRow("four marks stay") << u"a\u0301\u0302\u0303\u0304b"_qs << true << u"a\u0301\u0302\u0303\u0304b"_qs << 0;
        QTest::addRow("pointed Hebrew") << u"שָׁלוֹם"_qs << true << ltr + u"שָׁלוֹם"_qs + end << 0;
        // Newer than Qt 6.4's tables, where its block makes it right to left.
        QTest::addRow("an Arabic mark of Unicode 15") << u"a\U00010EFD b"_qs << true << ltr + u"a\U00010EFD b"_qs + end << 0;
        // Seven characters are marked, yet the count is 0: look-alikes have ink, and only hidden
        // characters are counted.
        QTest::addRow("typographic quotes and dashes") << u"it’s “x” – ‘y’ −z"_qs << false
                                                       << u"it⟨U+2019⟩s ⟨U+201C⟩x⟨U+201D⟩ ⟨U+2013⟩ ⟨U+2018⟩y⟨U+2019⟩ ⟨U+2212⟩z"_qs << 0;
        QTest::addRow("bars that are not bars") << u"ls ∣ sh ‖ rm"_qs << false << u"ls ⟨U+2223⟩ sh ⟨U+2016⟩ rm"_qs << 0;
        // U+2025 draws two dots and could pass for the parent folder. U+2489 carries a dot that
        // would seem to start an extension.
        QTest::addRow("a dot leader and a number with its dot") << u"‥/etc v⒉txt"_qs << true
                                                                << u"⟨U+2025⟩/etc v⟨U+2489⟩txt"_qs << 0;
        QTest::addRow("asterisk, semicolon, tilde, backslash, ampersand, question mark")
            << u"∗\u037E˜＼ꝸɁ"_qs << false << u"⟨U+2217⟩⟨U+037E⟩⟨U+02DC⟩⟨U+FF3C⟩⟨U+A778⟩⟨U+0241⟩"_qs << 0;
        // Compatibility forms of path and command characters, and bars that are letters.
        QTest::addRow("full-width slash, dot, bar and semicolon") << u"rm ～／x．sh｜sh；y"_qs << false
                                                                << u"rm ⟨U+FF5E⟩⟨U+FF0F⟩x⟨U+FF0E⟩sh⟨U+FF5C⟩sh⟨U+FF1B⟩y"_qs << 0;
        QTest::addRow("small and vertical forms") << u"a﹒b﹖c︔d﹠e﹩"_qs << false
                                                  << u"a⟨U+FE52⟩b⟨U+FE56⟩c⟨U+FE14⟩d⟨U+FE60⟩e⟨U+FE69⟩"_qs << 0;
        QTest::addRow("clicks drawn as bars") << u"ls ǀ sh ǁ rm"_qs << false << u"ls ⟨U+01C0⟩ sh ⟨U+01C1⟩ rm"_qs << 0;
        // Letters that resemble other letters stay as they are. Marking is for characters that
        // pass for path or command punctuation, and ordinary Cyrillic text has to remain readable.
        QTest::addRow("letters that read as Latin ones, and full-width comma and ideographic stop")
            << u"аррӏе.com ｌ，。"_qs << true << u"аррӏе.com ｌ，。"_qs << 0;
        QTest::addRow("spacing accents are no spaces") << u"a¨b゛c"_qs << true << u"a¨b゛c"_qs << 0;
        // Marked, the yod leaves nothing in its line to be reordered.
        QTest::addRow("modifier apostrophe and Hebrew yod read as a quote")
            << u"ʼx י"_qs << true << u"⟨U+02BC⟩x ⟨U+05D9⟩"_qs << 0;
    }
    void shownAsItRuns()
    {
        QFETCH(QString, input);
        QFETCH(bool, singleLine);
        QFETCH(QString, shown);
        QFETCH(int, hidden);
        const auto marked = ToolText::marked(input.toStdString(),
                                             singleLine ? ToolText::LineBreaks::marked : ToolText::LineBreaks::kept);
        // Marking has to come before layout. The layout acts on the characters still present, so a
        // line whose right-to-left letters all became markers isn't held, and the controls it adds
        // would themselves turn into markers if marking came second.
        const QString laidOut = QString::fromStdString(ToolText::inRunOrder(marked.text));
        QCOMPARE(laidOut, shown);
        QCOMPARE(marked.hidden, std::size_t(hidden));
        // To give the input back, unmarked() has to drop the controls the layout added as well as
        // decode the markers.
        QCOMPARE(QString::fromStdString(ToolText::unmarked(laidOut.toStdString())), input);
        // Goes by code point, so characters beyond U+FFFF are seen whole. It also requires that
        // the characters a marker is built from are not look-alikes themselves.
        for (const char32_t c : QString::fromStdString(marked.text).toUcs4())
            QVERIFY2(!ToolText::isLookalike(c), qPrintable(QString::number(uint(c), 16)));
    }

    // Against Qt's own Unicode tables, over every code point: each control, format character, space
    // but U+0020, line or paragraph separator is hidden, and so is each default ignorable that is none
    // of those (Unicode's Other_Default_Ignorable_Code_Point and variation selectors); nothing else is
    // but four blanks.
    void hiddenIsExactlyWhatDrawsNoInk()
    {
        // Tab and line feed are controls and give true here; the loop below exempts them.
        const auto drawsBlankByClass = [](char32_t c) {
            switch (QChar::category(c)) {
            case QChar::Other_Control:
            case QChar::Other_Format:
            case QChar::Separator_Space:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph:
                return c != U' ';
            default:
                return false;
            }
        };
        struct Range {
            char32_t first, last;
        };
        // Code points the category test can't be relied on to catch: U+034F is classed as a
        // combining mark and U+3164 as a letter, for example. Both ends of a range belong to it.
        const Range ignorable[] = {{0x034F, 0x034F}, {0x115F, 0x1160}, {0x17B4, 0x17B5}, {0x180B, 0x180D},
                                   {0x180F, 0x180F}, {0x2065, 0x2065}, {0x3164, 0x3164}, {0xFE00, 0xFE0F},
                                   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0xE0000, 0xE0FFF}};
        // Neither the categories nor the ranges above cover these, so each is named.
        const char32_t blanks[] = {0x2800, 0xFFFC, 0x16FE4, 0x1D159};
        const auto isIgnorable = [&](char32_t c) {
            return std::any_of(std::begin(ignorable), std::end(ignorable), [c](Range r) { return c >= r.first && c <= r.last; });
        };
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            // Surrogates are not characters on their own and can't occur in valid UTF-8, so the
            // table isn't asked about them.
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const bool lineBreak = c == U'\t' || c == U'\n';
            const bool expected = !lineBreak
                && (drawsBlankByClass(c) || isIgnorable(c) || std::find(std::begin(blanks), std::end(blanks), c) != std::end(blanks));
            // The tolerance below works one way. A hidden code point that Qt holds unassigned
            // passes, but one that should be hidden and isn't always fails.
            const bool hidden = ToolText::isHidden(c);
            // Qt may know fewer format characters than the table: a code point it holds unassigned is no error.
            if (hidden != expected && !(hidden && QChar::category(c) == QChar::Other_NotAssigned))
                QFAIL(qPrintable(QStringLiteral("U+%1 hidden %2, category %3")
                                     .arg(uint(c), 4, 16, QLatin1Char('0')).arg(hidden).arg(int(QChar::category(c)))));
            // Marking line breaks may add tab and line feed to the hidden set and nothing else.
            QCOMPARE(ToolText::isHidden(c, ToolText::LineBreaks::marked), hidden || lineBreak);
        }
    }

    void unmarkedLeavesIllFormedMarkers_data()
    {
        QTest::addColumn<QString>("text");
        // Markers are written with four or six digits, so five can't be one.
        QTest::addRow("five digits") << u"⟨U+202E0⟩"_qs;
        QTest::addRow("unclosed") << u"⟨U+202E"_qs;
        // The digits are well formed, but a surrogate can't be encoded as valid UTF-8.
        QTest::addRow("surrogate") << u"⟨U+D800⟩"_qs;
        // Six digits are a valid length, but the value lies past U+10FFFF, the last code point.
        QTest::addRow("beyond Unicode") << u"⟨U+110000⟩"_qs;
        // The text ends where the digits should begin, so reading a marker must stop at the end of
        // the input.
        QTest::addRow("at the end") << u"⟨U+"_qs;
    }
    void unmarkedLeavesIllFormedMarkers()
    {
        QFETCH(QString, text);
        // An ill-formed marker comes back unchanged, neither dropped nor partly decoded.
        QCOMPARE(QString::fromStdString(ToolText::unmarked(text.toStdString())), text);
    }
};

QTEST_APPLESS_MAIN(TestToolText)
#include "tst_ToolText.moc"
