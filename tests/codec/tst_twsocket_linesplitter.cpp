// The line splitter behind TWSocket's line mode, fed chunk by chunk as the
// network would deliver them.
#include "codec/LineSplitter.h"

#include <QTest>

using Chunks = QList<QByteArray>;

// Runs the splitter through one table of cases. A row gives the chunks as they arrive and the
// pieces expected out, with their line ends still attached.
class TstLineSplitter : public QObject
{
    Q_OBJECT
private slots:
    void split_data();
    void split();
};

// holdLimit bounds the bytes kept while a line is unfinished; takeLimit bounds a single piece
// handed out.
void TstLineSplitter::split_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<int>("holdLimit");
    QTest::addColumn<int>("takeLimit");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Chunks>("pieces");

    const QByteArray crlf("\r\n");
    const QByteArray longLine = QByteArray(2000, 'a');
    QTest::addRow("one line") << crlf << 400 << 1023 << Chunks{"PONG!\r\n"} << Chunks{"PONG!\r\n"};
    QTest::addRow("two lines in one chunk, in order")
        << crlf << 400 << 1023 << Chunks{"PONG!\r\nSECOND\r\n"} << Chunks{"PONG!\r\n", "SECOND\r\n"};
    QTest::addRow("line split inside its text")
        << crlf << 400 << 1023 << Chunks{"PO", "NG", "!\r\n"} << Chunks{"PONG!\r\n"};
    QTest::addRow("line end split over chunks")
        << crlf << 400 << 1023 << Chunks{"PONG!\r", "\n"} << Chunks{"PONG!\r\n"};
    QTest::addRow("empty line") << crlf << 400 << 1023 << Chunks{"\r\n"} << Chunks{"\r\n"};
    QTest::addRow("bytes without line end raise nothing") << crlf << 400 << 1023 << Chunks{"PONG!"} << Chunks{};
    QTest::addRow("bare LF is no line end") << crlf << 400 << 1023 << Chunks{"PONG!\nX"} << Chunks{};
    QTest::addRow("bare CR stays inside the line")
        << crlf << 400 << 1023 << Chunks{"A\r", "B\r\n"} << Chunks{"A\rB\r\n"};
    QTest::addRow("CR before the line end") << crlf << 400 << 1023 << Chunks{"\r\r\n"} << Chunks{"\r\r\n"};
    // The explicit length is needed because a plain C string would end at the NUL.
    QTest::addRow("NUL bytes pass") << crlf << 400 << 1023 << Chunks{QByteArray("a\0b\r\n", 5)}
                                    << Chunks{QByteArray("a\0b\r\n", 5)};
    // The 2002 bytes come out as 1023 and then 979, the second piece with the line end.
    QTest::addRow("line longer than the receive limit comes in pieces")
        << crlf << 400 << 1023 << Chunks{longLine + crlf} << Chunks{longLine.left(1023), longLine.mid(1023) + crlf};
    // 1022 letters and the CR fill the first piece. The LF left over must come out alone and not
    // run into NEXT.
    QTest::addRow("piece boundary inside the line end keeps lines apart")
        << crlf << 400 << 1023 << Chunks{QByteArray(1022, 'a') + "\r\nNEXT\r\n"}
        << Chunks{QByteArray(1022, 'a') + '\r', "\n", "NEXT\r\n"};
    // The limit of 4 does not touch this 10-byte line, because it is already complete when its
    // chunk has been fed.
    QTest::addRow("complete line beyond the hold limit is kept")
        << crlf << 4 << 1023 << Chunks{"abcdefgh\r\n"} << Chunks{"abcdefgh\r\n"};
    QTest::addRow("held bytes at the hold limit are kept")
        << crlf << 10 << 1023 << Chunks{"0123456789", "\r\n"} << Chunks{"0123456789\r\n"};
    // Eleven unfinished bytes exceed the limit of 10. The rest of that line, "BC" and its line
    // end, must go too, or it would pass for a line of its own.
    QTest::addRow("held bytes beyond the hold limit dropped up to the next line end")
        << crlf << 10 << 1023 << Chunks{"0123456789A", "BC\r\nPONG!\r\n"} << Chunks{"PONG!\r\n"};
    // The CR is among the dropped bytes, yet it has to be remembered so that the LF in the next
    // chunk ends the dropping.
    QTest::addRow("dropping survives a line end split at the drop")
        << crlf << 4 << 1023 << Chunks{"abcdefg\r", "\nOK\r\n"} << Chunks{"OK\r\n"};
    QTest::addRow("dropping goes on over several chunks")
        << crlf << 4 << 1023 << Chunks{"abcdefg", "hijk", "lm\r\nOK\r\n"} << Chunks{"OK\r\n"};
    QTest::addRow("hold limit 0 means the hard cap")
        << crlf << 0 << 1023 << Chunks{"abc", "def\r\n"} << Chunks{"abcdef\r\n"};
    QTest::addRow("LF as line end") << QByteArray("\n") << 400 << 1023 << Chunks{"a\nb\n"} << Chunks{"a\n", "b\n"};
    QTest::addRow("empty line end: every chunk is a line")
        << QByteArray() << 400 << 1023 << Chunks{"ab", "c"} << Chunks{"ab", "c"};
}

void TstLineSplitter::split()
{
    QFETCH(QByteArray, lineEnd);
    QFETCH(int, holdLimit);
    QFETCH(int, takeLimit);
    QFETCH(Chunks, chunks);
    QFETCH(Chunks, pieces);

    netio::LineSplitter splitter(lineEnd, holdLimit);
    Chunks taken;
    for (const QByteArray &chunk : chunks) {
        splitter.feed(chunk);
        // Drained after each chunk, since one chunk may complete several lines and a long line
        // takes several calls.
        while (splitter.hasLine())
            taken.append(splitter.take(takeLimit));
    }
    QCOMPARE(taken, pieces);
    // Complete lines have been taken by now, so what is left is unfinished input, and that must
    // obey the limit; 0 falls back to kHoldCap.
    QVERIFY(splitter.heldBytes() <= (holdLimit > 0 ? holdLimit : netio::LineSplitter::kHoldCap));
}

// No application object is created, so the splitter has to work without an event loop.
QTEST_APPLESS_MAIN(TstLineSplitter)
#include "tst_twsocket_linesplitter.moc"
