#pragma once
// The "メモリマップ" tab: the model's flash as a bar of cells, coloured by where each page of the
// file stands, with a legend and a line of figures. Drawing is coalesced, so that page events
// during a write cost the write nothing but a few counters.

#include "app/MemoryMapModel.h"

#include <QColor>
#include <QWidget>

class QTimer;

class TMemoryMap : public QWidget {
    Q_OBJECT
public:
    explicit TMemoryMap(QWidget* parent = nullptr);

    TMemoryMapModel& Model() { return model_; }
    const TMemoryMapModel& Model() const { return model_; }
    // Draws the model's new state soon; many calls in a row draw once.
    void Changed();

    // The cell under a point of the widget, or -1.
    int CellAtPoint(QPoint point) const;
    // "0x001000 - 0x001FFF: 書き込み済み": the tooltip of a cell.
    QString CellText(int cell) const;
    // "12 ページ (1,536 バイト) を書き込み・使用率 0.3 %": the line of figures.
    QString FiguresText() const;
    // The legend's names, in the order drawn.
    static QString StateName(TCellState state);
    static QString OutsideName();
    // The colour of the i-th of several files, in the bar, the legend and the file list.
    static QColor FileColour(int index);
    // The legend's name of a page that holds bytes of more than one file.
    static QString SharedName();
    static QString SerialName();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct TLayout {
        QRect Bar;        // the cells, between the outside marks
        QRect OutsideLow;  // file bytes below the flash
        QRect OutsideHigh;
        int DataLineY;
        QRect Legend;
        QRect Figures;
    };
    TLayout Layout() const;
    // The left edge of cell i in the bar.
    int CellX(const QRect& bar, int cell) const;
    int AddressX(const QRect& bar, std::uint64_t address) const;

    TMemoryMapModel model_;
    QTimer* redraw_;
    int hoverCell_ = -1;
};
