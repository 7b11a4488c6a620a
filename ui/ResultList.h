#pragma once

#include <QTreeWidget>

// The result list: rows as high as the status icons in every column, and a
// click or a key that moves the current row scrolls up and down only. The
// "Comment" column is far wider than the view; the view's own scrolling
// would bring a clicked cell's column into view and push the icons out.
class ResultList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit ResultList(QWidget *parent = nullptr);

    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
};
