/*
 * Paints the flash model as a bar of cells with marks, a legend and a line of figures, and answers
 * the mouse from the same geometry. After a change to the model Changed must be called; it starts
 * a short timer, whose timeout asks for a repaint that reads the model afresh. Layout derives the
 * rectangles from the widget's current size, CellX turns a cell into a pixel and AddressX builds
 * on it, so painting and hit testing agree. A resize tells the model how many cells the new width
 * has room for. Besides the model and the timer, the widget keeps just the cell under the mouse,
 * for the figures.
 */
#include "app/MemoryMap.h"

#include "common/common.h"

#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <vector>

namespace {

// A write acknowledges a page every few milliseconds; drawing at most this often keeps the
// picture current and leaves the GUI thread to the write.
constexpr int kRedrawMs = 40;
// CellX puts this gap before a cell that starts an area, so code that wants the true right edge of
// the cell before it has to take the gap off again.
constexpr int kAreaGap = 3;
constexpr int kMinCellWidth = 3;
constexpr int kOutsideWidth = 10;

// Colours that colour-blind readers tell apart (the Okabe-Ito set), with the two that warn
// also hatched, so that no state depends on telling red from green.
QColor StateColour(TCellState state)
{
    switch (state) {
    case TCellState::Empty:
        return {0xE4, 0xE4, 0xE4};
    case TCellState::Planned:
        return {0x56, 0xB4, 0xE9};
    case TCellState::Programmed:
        return {0x00, 0x72, 0xB2};
    case TCellState::Verified:
        return {0x00, 0x9E, 0x73};
    case TCellState::Failed:
        return {0xD5, 0x5E, 0x00};
    }
    // The switch has no default, so a compiler can warn when a new state is left out; a value
    // outside the list gives an invalid colour.
    return {};
}

const QColor kOutsideColour{0xE6, 0x9F, 0x00};

void Hatch(QPainter& painter, const QRect& rect, Qt::BrushStyle style)
{
    // A pattern brush paints only its lines, so the colour below shows between them. The fill
    // therefore has to come before the hatch.
    painter.fillRect(rect, QBrush(Qt::black, style));
}

void FillState(QPainter& painter, const QRect& rect, TCellState state)
{
    painter.fillRect(rect, StateColour(state));
    if (state == TCellState::Failed)
        Hatch(painter, rect, Qt::DiagCrossPattern);
}

// The files' colours, apart from the states' and told apart by colour-blind readers as well
// (a muted qualitative set); beyond its end they come round again.
constexpr QRgb kFileColours[] = {0xCC6677, 0xDDCC77, 0x332288, 0x44AA99, 0x882255, 0x999933, 0xAA4499, 0x117733};

// The lower part of each cell shows the files; the rest keeps the state.
constexpr int kFileBandShare = 3;  // a third of the bar

void FillFiles(QPainter& painter, const QRect& rect, const std::vector<int>& files, bool shared)
{
    // Splits the rectangle into one strip per file. Each edge is worked out from the full width,
    // so rounding does not add up: 10 pixels for three files give edges at 0, 3, 6 and 10. With
    // more files than pixels a strip is still one pixel wide. An empty list draws no strip and
    // leaves just the hatch, if asked for.
    const int count = static_cast<int>(files.size());
    for (int i = 0; i < count; ++i) {
        const int left = rect.left() + rect.width() * i / count;
        const int right = rect.left() + rect.width() * (i + 1) / count;
        painter.fillRect(QRect(left, rect.top(), std::max(right - left, 1), rect.height()),
                         TMemoryMap::FileColour(files[static_cast<std::size_t>(i)]));
    }
    if (shared)
        Hatch(painter, rect, Qt::CrossPattern);
}

QString Range(std::uint64_t start, std::uint64_t end)
{
    // `end` is one past the last byte, hence the 1 taken off: 0x1000 to 0x2000 reads as 0x001000 -
    // 0x001FFF. It must be greater than zero.
    return QStringLiteral("0x%1 - 0x%2").arg(IntToHex(static_cast<std::uint32_t>(start), 6),
                                             IntToHex(static_cast<std::uint32_t>(end - 1), 6));
}

} // namespace

TMemoryMap::TMemoryMap(QWidget* parent) : QWidget(parent), redraw_(new QTimer(this))
{
    // Without tracking, Qt sends mouse moves only while a button is held, and the figures could
    // not follow the pointer.
    setMouseTracking(true);
    redraw_->setSingleShot(true);
    redraw_->setInterval(kRedrawMs);
    connect(redraw_, &QTimer::timeout, this, [this] { update(); });
}

void TMemoryMap::Changed()
{
    // A running timer is left alone. Restarting it at each call would put the drawing off for as
    // long as calls come faster than the interval.
    if (!redraw_->isActive())
        redraw_->start();
}

TMemoryMap::TLayout TMemoryMap::Layout() const
{
    // Bar, data-area line, legend and figures, from the top; the tab page is about 60 pixels
    // high in the window's fixed size.
    const int line = fontMetrics().height();
    const QRect all = rect().adjusted(4, 3, -4, -2);
    // The 6 makes room for the data line and the spaces around it. In a widget 60 high with a text
    // line of 12, `all` is 55 high and the bar gets 55 - 24 - 6 = 25. Below the minimum of 10 the
    // bar stops shrinking, and the lines under it run past the bottom.
    const int barHeight = std::max(10, all.height() - 2 * line - 6);
    TLayout layout;
    layout.OutsideLow = QRect(all.left(), all.top(), kOutsideWidth, barHeight);
    layout.OutsideHigh = QRect(all.right() - kOutsideWidth + 1, all.top(), kOutsideWidth, barHeight);
    layout.Bar = QRect(all.left() + kOutsideWidth + 2, all.top(), all.width() - 2 * (kOutsideWidth + 2), barHeight);
    layout.DataLineY = all.top() + barHeight + 2;
    layout.Legend = QRect(all.left(), layout.DataLineY + 3, all.width(), line);
    layout.Figures = QRect(all.left(), layout.Legend.bottom() + 1, all.width(), line);
    return layout;
}

int TMemoryMap::CellX(const QRect& bar, int cell) const
{
    const auto& cells = model_.Cells();
    const int count = static_cast<int>(cells.size());
    if (count == 0)
        return bar.left();
    // Gaps are taken out of the width before the cells share it, then added back for the areas
    // begun up to this cell. In a bar 306 wide with four cells and a second area at cell 2, the
    // room is 303: cell 2 starts at 151 + 3 = 154. The first cell never has a gap before it.
    // `cell` may equal the count, which gives 306, one past the bar's right edge; callers use that
    // as the end of the last cell.
    int gaps = 0;
    int gapsBefore = 0;
    for (int i = 1; i < count; ++i) {
        if (cells[static_cast<std::size_t>(i)].AreaStart) {
            ++gaps;
            if (i <= cell)
                ++gapsBefore;
        }
    }
    const int room = bar.width() - gaps * kAreaGap;
    return bar.left() + static_cast<int>(static_cast<qint64>(room) * cell / count) + gapsBefore * kAreaGap;
}

int TMemoryMap::AddressX(const QRect& bar, std::uint64_t address) const
{
    const auto& cells = model_.Cells();
    if (cells.empty())
        return bar.left();
    // Addresses outside the cells are clamped to the bar's ends, so callers can pass a range that
    // reaches beyond the flash.
    if (address <= cells.front().Start)
        return bar.left();
    if (address >= cells.back().End)
        return bar.right() + 1;
    int index = model_.CellAt(address);
    // The search needs the cells in ascending order of Start. It does find one, since an address
    // at or past the last cell's end has already returned.
    if (index < 0) {
        // Between two areas: the start of the next one.
        index = static_cast<int>(std::upper_bound(cells.begin(), cells.end(), address,
                                                  [](std::uint64_t a, const TMapCell& c) { return a < c.Start; }) -
                                 cells.begin());
        return CellX(bar, index);
    }
    // Inside a cell the position is in proportion to the address: halfway through a cell drawn
    // from 100 to 108 gives 104. The gap before a following area is left out, so that no address
    // of this cell falls into it.
    const TMapCell& cell = cells[static_cast<std::size_t>(index)];
    const int left = CellX(bar, index);
    const int right = CellX(bar, index + 1) - (index + 1 < static_cast<int>(cells.size()) && cells[static_cast<std::size_t>(index) + 1].AreaStart ? kAreaGap : 0);
    return left + static_cast<int>(static_cast<double>(right - left) * static_cast<double>(address - cell.Start) /
                                   static_cast<double>(cell.End - cell.Start));
}

int TMemoryMap::CellAtPoint(QPoint point) const
{
    const QRect bar = Layout().Bar;
    if (!bar.contains(point))
        return -1;
    const int count = static_cast<int>(model_.Cells().size());
    // The test runs up to the start of the next cell, so a point in the gap between two areas
    // counts for the cell before it.
    for (int i = 0; i < count; ++i) {
        if (point.x() >= CellX(bar, i) && point.x() < CellX(bar, i + 1))
            return i;
    }
    return -1;
}

QString TMemoryMap::StateName(TCellState state)
{
    switch (state) {
    case TCellState::Empty:
        return tr("空き");
    case TCellState::Planned:
        return tr("書き込み予定");
    case TCellState::Programmed:
        return tr("書き込み済み");
    case TCellState::Verified:
        return tr("ベリファイ済み");
    case TCellState::Failed:
        return tr("失敗");
    }
    return QString();
}

QString TMemoryMap::OutsideName()
{
    return tr("範囲外");
}

QColor TMemoryMap::FileColour(int index)
{
    constexpr int count = static_cast<int>(std::size(kFileColours));
    // The second remainder keeps a negative index inside the table: with eight colours, 8 gives
    // entry 0 and -1 gives entry 7.
    return QColor::fromRgb(kFileColours[((index % count) + count) % count]);
}

QString TMemoryMap::SharedName()
{
    return tr("複数ファイルのページ");
}

QString TMemoryMap::SerialName()
{
    return tr("シリアル番号");
}

QString TMemoryMap::CellText(int index) const
{
    const auto& cells = model_.Cells();
    if (index < 0 || index >= static_cast<int>(cells.size()))
        return QString();
    const TMapCell& cell = cells[static_cast<std::size_t>(index)];
    // Rounded up, so that a page the cell holds only in part still counts: 0x1000 bytes with pages
    // of 128 make 32, one byte more makes 33. The page size must not be zero.
    const std::uint64_t room = (cell.End - cell.Start + model_.PageSize() - 1) / model_.PageSize();
    QString text = tr("%1: %2 (%3/%4 ページ)")
                       .arg(Range(cell.Start, cell.End), StateName(cell.State()))
                       .arg(cell.Pages())
                       .arg(room);
    if (!cell.Files.empty()) {
        QStringList names;
        for (const int file : cell.Files)
            names << model_.FileNames().value(file);
        text += u'\n' + tr("ファイル: %1").arg(names.join(QStringLiteral(", ")));
        if (cell.SharedPages > 0)
            text += u'\n' + tr("複数ファイルのページ: %1").arg(cell.SharedPages);
    }
    // Two half-open ranges overlap when each starts before the other ends. A number of 4 bytes at
    // 0x1FFE is thus named in the cell that ends at 0x2000 and in the one that starts there. The
    // sum is made in 64 bits, so it cannot wrap near the top of the 32-bit range.
    if (const auto& serial = model_.Serial(); serial && serial->Address < cell.End &&
                                              std::uint64_t{serial->Address} + serial->Format.Size() > cell.Start)
        text += u'\n' + tr("シリアル番号: 0x%1 (%2)").arg(IntToHex(serial->Address, 6), serial->Format.Name());
    return text;
}

QString TMemoryMap::FiguresText() const
{
    QString text;
    const QLocale locale;
    // A file that failed to load is tested first, since HasFile() holds for it too and it would
    // otherwise be shown with figures.
    if (model_.HasFile() && !model_.Problem().isEmpty()) {
        text = tr("読み込み失敗: %1").arg(model_.Problem());
    } else if (!model_.HasFile()) {
        text = tr("フラッシュ %1 KB").arg(model_.FlashBytes() / 1024);
    } else {
        text = tr("%1 ページ (%2 バイト) を書き込み・使用率 %3 %")
                   .arg(model_.Pages())
                   .arg(locale.toString(static_cast<qulonglong>(model_.PageBytes())))
                   .arg(locale.toString(model_.UsedShare() * 100.0, 'f', 1));
    }
    if (model_.Load().OutsideBytes > 0)
        text += tr("・範囲外 %1 バイト").arg(locale.toString(static_cast<qulonglong>(model_.Load().OutsideBytes)));
    if (model_.AreasFromBoard())
        text += tr("・ボードの領域");
    // The range under the mouse first, so that a narrow window cuts the figures' tail instead.
    if (hoverCell_ >= 0 && hoverCell_ < static_cast<int>(model_.Cells().size())) {
        const TMapCell& cell = model_.Cells()[static_cast<std::size_t>(hoverCell_)];
        text = QLatin1Char('[') + Range(cell.Start, cell.End) + QStringLiteral("]  ") + text;
    }
    return text;
}

void TMemoryMap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const TLayout layout = Layout();
    const auto& cells = model_.Cells();
    const int count = static_cast<int>(cells.size());
    for (int i = 0; i < count; ++i) {
        const TMapCell& cell = cells[static_cast<std::size_t>(i)];
        const int left = CellX(layout.Bar, i);
        int right = CellX(layout.Bar, i + 1);
        if (i + 1 < count && cells[static_cast<std::size_t>(i) + 1].AreaStart)
            right -= kAreaGap;
        // A pixel between cells where they are wide enough to show it.
        const int width = right - left - (right - left >= 5 ? 1 : 0);
        const QRect box(left, layout.Bar.top(), std::max(width, 1), layout.Bar.height());
        const TCellState state = cell.State();
        FillState(painter, box, state);
        // A cell on its way: the share of its pages already written, from the bottom.
        if (state == TCellState::Planned && cell.Programmed + cell.Verified > 0) {
            // With 3 of 12 pages written, a box 24 high is filled 6 pixels up from its bottom.
            const int done = box.height() * (cell.Programmed + cell.Verified) / cell.Pages();
            painter.fillRect(QRect(box.left(), box.bottom() - done + 1, box.width(), done), StateColour(TCellState::Programmed));
        }
        if (!cell.Files.empty()) {
            // Painted after the state, so it covers the foot of the box: a box 25 high gets a band
            // of 8, and a low one at least 4.
            const int band = std::max(4, box.height() / kFileBandShare);
            FillFiles(painter, QRect(box.left(), box.bottom() - band + 1, box.width(), band), cell.Files, cell.SharedPages > 0);
        }
    }
    // Where the serial number goes: a mark across the bar, whatever the cell's state.
    if (const auto& serial = model_.Serial(); serial && !cells.empty()) {
        // The mark is 3 pixels wide and centred on the address, and it comes after the cells so
        // that none paints over it.
        const int at = AddressX(layout.Bar, serial->Address);
        painter.fillRect(QRect(at - 1, layout.Bar.top(), 3, layout.Bar.height()), palette().color(QPalette::WindowText));
    }
    painter.setPen(palette().color(QPalette::WindowText));
    // File bytes outside the flash, beside the end they lie beyond.
    const auto& outside = model_.Load().Outside;
    // front() and back() need at least one cell, so an empty model shows neither mark. A span that
    // reaches past both ends sets both.
    const bool low = !cells.empty() && std::any_of(outside.begin(), outside.end(), [&](const TAddressSpan& s) {
        return s.Address < static_cast<std::int64_t>(cells.front().Start);
    });
    const bool high = !cells.empty() && std::any_of(outside.begin(), outside.end(), [&](const TAddressSpan& s) {
        return s.Address + s.Length > static_cast<std::int64_t>(cells.back().End);
    });
    for (const auto& [shown, box] : {std::pair{low, layout.OutsideLow}, std::pair{high, layout.OutsideHigh}}) {
        if (!shown)
            continue;
        painter.fillRect(box, kOutsideColour);
        Hatch(painter, box, Qt::BDiagPattern);
    }
    // The data area, under the bar.
    const TLoadSummary& load = model_.Load();
    if (model_.HasFile() && load.DataEnd > load.DataStart) {
        const int from = AddressX(layout.Bar, static_cast<std::uint64_t>(load.DataStart));
        // A data area smaller than a pixel would vanish, so its line is at least one pixel long.
        const int to = std::max(from + 1, AddressX(layout.Bar, static_cast<std::uint64_t>(load.DataEnd)));
        painter.fillRect(QRect(from, layout.DataLineY, to - from, 2), palette().color(QPalette::WindowText));
    }

    // The legend: a swatch and a name for each state, the outside mark and the data line.
    int x = layout.Legend.left();
    const int swatch = std::min(10, layout.Legend.height() - 2);
    const int y = layout.Legend.top() + (layout.Legend.height() - swatch) / 2;
    bool full = false;
    // Draws one entry and moves x on for the next: a swatch of 10 with a name 40 wide takes 10 + 3
    // + 40 + 8 = 61 pixels. Since x and `full` carry over, the order of the calls below is the
    // order in the legend, and of what is dropped when room runs out.
    const auto item = [&](const QString& name, auto draw) {
        // Several files' names come first; from the first item that does not fit, the rest is
        // left out, so that no later one stands in a gap.
        full = full || x + swatch + 3 + painter.fontMetrics().horizontalAdvance(name) > layout.Legend.right();
        if (full)
            return;
        const QRect box(x, y, swatch, swatch);
        draw(box);
        x += swatch + 3;
        painter.drawText(QRect(x, layout.Legend.top(), layout.Legend.right() - x, layout.Legend.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
        x += painter.fontMetrics().horizontalAdvance(name) + 8;
    };
    const QStringList& files = model_.FileNames();
    for (int i = 0; i < static_cast<int>(files.size()); ++i)
        item(files[i], [&](const QRect& box) { painter.fillRect(box, FileColour(i)); });
    if (std::any_of(cells.begin(), cells.end(), [](const TMapCell& cell) { return cell.SharedPages > 0; }))
        item(SharedName(), [&](const QRect& box) {
            painter.fillRect(box, Qt::white);
            // No files are passed, so this adds just the hatch over the white, which stands for
            // sharing whatever the files' colours.
            FillFiles(painter, box, {}, true);
        });
    if (model_.Serial()) {
        item(SerialName(), [&](const QRect& box) {
            painter.fillRect(QRect(box.center().x() - 1, box.top(), 3, box.height()), palette().color(QPalette::WindowText));
        });
    }
    // With the files' names in front, a free cell is the state least worth the room.
    const std::vector<TCellState> states =
        files.isEmpty() ? std::vector{TCellState::Empty, TCellState::Planned, TCellState::Programmed, TCellState::Verified, TCellState::Failed}
                        : std::vector{TCellState::Planned, TCellState::Programmed, TCellState::Verified, TCellState::Failed, TCellState::Empty};
    for (const TCellState state : states)
        item(StateName(state), [&](const QRect& box) { FillState(painter, box, state); });
    item(OutsideName(), [&](const QRect& box) {
        painter.fillRect(box, kOutsideColour);
        Hatch(painter, box, Qt::BDiagPattern);
    });
    item(tr("データ領域"), [&](const QRect& box) {
        painter.fillRect(QRect(box.left(), box.center().y(), box.width(), 2), palette().color(QPalette::WindowText));
    });
    painter.drawText(layout.Figures, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(FiguresText(), Qt::ElideRight, layout.Figures.width()));
}

void TMemoryMap::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A bar 303 wide gives 303 / 3 - 4 = 97 cells. The four held back leave 12 pixels, enough for
    // four area gaps of 3 at the minimum cell width. A very narrow bar would give zero or less,
    // hence the lower bound of 1.
    model_.SetCellBudget(std::max(1, Layout().Bar.width() / kMinCellWidth - 4));
}

void TMemoryMap::mouseMoveEvent(QMouseEvent* event)
{
    const int cell = CellAtPoint(event->position().toPoint());
    // Moves within one cell repaint nothing, and a change of cell repaints just the figures, the
    // one part that depends on the mouse.
    if (cell != hoverCell_) {
        hoverCell_ = cell;
        update(Layout().Figures);
    }
    QWidget::mouseMoveEvent(event);
}

void TMemoryMap::leaveEvent(QEvent* event)
{
    hoverCell_ = -1;
    update(Layout().Figures);
    QWidget::leaveEvent(event);
}

bool TMemoryMap::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The hit test wants the position within the widget, the tooltip the one on the screen.
        // Off the cells an earlier tooltip is hidden, so it does not stay up with a stale range.
        const int cell = CellAtPoint(help->pos());
        if (cell >= 0)
            QToolTip::showText(help->globalPos(), CellText(cell), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}
