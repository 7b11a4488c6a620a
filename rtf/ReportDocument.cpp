#include "rtf/ReportDocument.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>

#include "common/ReportText.h"

namespace ReportDocument {
namespace {

struct Table
{
    int afterBlock = 0; // the heading's block number
    QList<QStringList> rows;
};

// The table's columns: the service is short (its heading, "Allow outgoing",
// still fits on one line), the rest shares the width.
QTextTableFormat tableFormat(int columns)
{
    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setCellPadding(3);
    format.setCellSpacing(0);
    format.setBorderCollapse(true);
    format.setHeaderRowCount(1);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    if (columns == 4) {
        format.setColumnWidthConstraints(
            {QTextLength(QTextLength::PercentageLength, 18), QTextLength(QTextLength::PercentageLength, 30),
             QTextLength(QTextLength::PercentageLength, 26), QTextLength(QTextLength::PercentageLength, 26)});
    }
    return format;
}

void insertTable(QTextDocument &document, const Table &table)
{
    int columns = 1;
    for (const QStringList &row : table.rows)
        columns = std::max(columns, int(row.size()));
    QTextCursor cursor(document.findBlockByNumber(table.afterBlock));
    cursor.movePosition(QTextCursor::EndOfBlock);
    QTextTable *inserted = cursor.insertTable(int(table.rows.size()), columns, tableFormat(columns));
    QTextCharFormat heading;
    heading.setFontWeight(QFont::Bold);
    for (int r = 0; r < table.rows.size(); ++r) {
        for (int c = 0; c < table.rows.at(r).size(); ++c) {
            QTextCursor cell = inserted->cellAt(r, c).firstCursorPosition();
            cell.insertText(table.rows.at(r).at(c), r == 0 ? heading : QTextCharFormat());
        }
    }
    // The table ends its own block; the empty one Qt leaves after it goes,
    // so the line after the table follows it directly.
    QTextCursor after(&document);
    after.setPosition(inserted->lastPosition() + 1);
    if (after.block().text().isEmpty() && after.block().next().isValid())
        after.deleteChar();
}

} // namespace

void fill(QTextDocument &document, const QStringList &lines)
{
    QStringList plain;
    QList<Table> tables;
    bool inTable = false;
    for (const QString &line : lines) {
        if (inTable && line.contains(QChar(ReportText::kCellSeparator))) {
            tables.last().rows << line.split(QChar(ReportText::kCellSeparator));
            continue;
        }
        inTable = line == ReportText::rulesHeading();
        if (inTable)
            tables.append(Table{int(plain.size()), {}});
        plain << line;
    }
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    // One setPlainText() for the lines lets the layout run lazily, which
    // inserting paragraph by paragraph does not.
    document.setPlainText(plain.join(u'\n'));
    // From the last table up, so the block numbers before it stay valid.
    for (auto it = tables.crbegin(); it != tables.crend(); ++it) {
        if (!it->rows.isEmpty())
            insertTable(document, *it);
    }
    document.setUndoRedoEnabled(undo);
}

} // namespace ReportDocument
