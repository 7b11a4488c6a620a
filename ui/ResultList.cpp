#include "ui/ResultList.h"

#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

// A tree view takes a row's height from the columns in view only; with the
// icon column scrolled out, rows added then would be as high as their text.
// Every cell asks for the icon's height, so the row keeps it wherever the
// view stands.
class IconHeightDelegate : public QStyledItemDelegate
{
public:
    explicit IconHeightDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), m_view->iconSize().height()));
        return size;
    }

private:
    QAbstractItemView *m_view;
};

} // namespace

ResultList::ResultList(QWidget *parent) : QTreeWidget(parent)
{
    setItemDelegate(new IconHeightDelegate(this));
}

void ResultList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // Rows are scrolled into view; the columns stay where the user left them.
    QScrollBar *sideways = horizontalScrollBar();
    const int left = sideways->value();
    QTreeWidget::scrollTo(index, hint);
    sideways->setValue(left);
}
