/*
 * Turns a list of program files into one line of text and back, asks for a raw binary's address,
 * and shows the list beside its buttons. Both text directions rest on the same pair of escapes, so
 * a word that holds the separator survives the round trip, while one unreadable word refuses the
 * whole list. The view does not change the list itself: a button calls its callback, with the
 * current row where one is needed, and new rows come in through ShowRows. Changes of rows,
 * selection or lock end in ShowButtons, which works out from all three what can be pressed.
 */
#include "app/FileList.h"

#include "common/common.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>

namespace {

const QChar kSeparator = u'|';

QString Escaped(const QString& word)
{
    QString text = word;
    // The percent sign has to go first: "a|b%" becomes "a%7Cb%25". In the other order the '%' of a
    // fresh %7C would be escaped again, to %257C.
    text.replace(QStringLiteral("%"), QStringLiteral("%25"));
    text.replace(QStringLiteral("|"), QStringLiteral("%7C"));
    return text;
}

std::optional<QString> Unescaped(QStringView text)
{
    QString word;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            word += text[i];
            continue;
        }
        // Near the end of the text mid() gives fewer than two characters, so a cut-off escape such
        // as "%2" matches neither code and is refused.
        const QStringView code = text.mid(i + 1, 2);
        if (code.compare(u"25", Qt::CaseInsensitive) == 0)
            word += u'%';
        else if (code.compare(u"7C", Qt::CaseInsensitive) == 0)
            word += u'|';
        else
            return std::nullopt;
        // Passes the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    return word;
}

} // namespace

QString FileListText(const TProgramFiles& files)
{
    QStringList words;
    for (const TProgramFile& file : files)
        words << Escaped(ProgramFileWord(file));
    return words.join(kSeparator);
}

std::optional<TProgramFiles> FileListFromText(const QString& text)
{
    // Splitting an empty text would still give one empty word, so it is turned away before the
    // loop.
    if (text.isEmpty())
        return std::nullopt;
    TProgramFiles files;
    // Split before the escapes are undone: a '|' that belongs to a word is still %7C here and
    // cannot divide it.
    for (const QStringView part : QStringView(text).split(kSeparator)) {
        const std::optional<QString> word = Unescaped(part);
        if (!word)
            return std::nullopt;
        std::optional<TProgramFile> file = ParseProgramFile(*word, nullptr);
        if (!file)
            return std::nullopt;
        files.push_back(std::move(*file));
    }
    if (files.size() == 1 && !files.front().Base)
        return std::nullopt;
    return files;
}

std::optional<std::uint32_t> AskBinaryBase(QWidget* parent, const QString& path, std::uint32_t offered)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(TFileListView::tr("ベースアドレス"));
    dialog.setLabelText(TFileListView::tr("%1 の先頭を書き込むアドレス(16進数)").arg(QFileInfo(path).fileName()));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(QStringLiteral("0x") + IntToHex(offered, 6));
    dialog.setCancelButtonText(TFileListView::tr("キャンセル"));
    // Only an address can be typed; an empty box is the one text that can still reach OK.
    if (auto* edit = dialog.findChild<QLineEdit*>())
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("(0[xX]|H')?[0-9A-Fa-f]{0,8}")), edit));
    // The same dialog runs again with the typed text still in it, until that text reads as an
    // address or the user cancels.
    while (dialog.exec() == QDialog::Accepted) {
        if (const std::optional<std::uint32_t> base = ParseHexAddress(dialog.textValue()))
            return base;
        dialog.setLabelText(TFileListView::tr("%1 の先頭を書き込むアドレスを16進数で入力してください").arg(QFileInfo(path).fileName()));
    }
    return std::nullopt;
}

TFileListView::TFileListView(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    List = new QTreeWidget(this);
    List->setColumnCount(3);
    List->setHeaderHidden(true);
    List->setRootIsDecorated(false);
    List->setUniformRowHeights(true);
    List->setIndentation(0);
    List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List->header()->setStretchLastSection(false);
    List->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    List->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    List->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    row->addWidget(List, 1);

    auto* buttons = new QGridLayout;
    buttons->setContentsMargins(0, 2, 2, 2);
    buttons->setSpacing(2);
    AddButton = new QPushButton(tr("追加..."), this);
    RemoveButton = new QPushButton(tr("削除"), this);
    BaseButton = new QPushButton(tr("アドレス..."), this);
    ClearButton = new QPushButton(tr("すべて削除"), this);
    buttons->addWidget(AddButton, 0, 0);
    buttons->addWidget(BaseButton, 0, 1);
    buttons->addWidget(RemoveButton, 1, 0);
    buttons->addWidget(ClearButton, 1, 1);
    buttons->setRowStretch(2, 1);
    row->addLayout(buttons);

    // The callbacks are looked up at the click, not here, so the owner may set them after
    // construction or leave some empty.
    connect(AddButton, &QPushButton::clicked, this, [this] {
        if (OnAdd)
            OnAdd();
    });
    connect(RemoveButton, &QPushButton::clicked, this, [this] {
        if (OnRemove && CurrentRow() >= 0)
            OnRemove(CurrentRow());
    });
    connect(BaseButton, &QPushButton::clicked, this, [this] {
        if (OnEditBase && CurrentRow() >= 0)
            OnEditBase(CurrentRow());
    });
    connect(ClearButton, &QPushButton::clicked, this, [this] {
        if (OnClear)
            OnClear();
    });
    connect(List, &QTreeWidget::itemDoubleClicked, this, [this] {
        const int current = CurrentRow();
        // A double click goes past BaseButton and its disabled state, so the conditions that
        // enable the button are tested again here.
        if (enabled_ && OnEditBase && current >= 0 && current < static_cast<int>(rows_.size()) && rows_[static_cast<std::size_t>(current)].Binary)
            OnEditBase(current);
    });
    connect(List, &QTreeWidget::currentItemChanged, this, [this] { ShowButtons(); });
    ShowButtons();
}

void TFileListView::ShowRows(const std::vector<TRow>& rows)
{
    // Read before clear(), which drops the current item.
    const int current = CurrentRow();
    // rows_ is replaced while List still holds the old items. If clear() moves the current item,
    // ShowButtons runs with a row number that may lie beyond the new rows, which is why it checks
    // the bound.
    rows_ = rows;
    List->clear();
    for (const TRow& r : rows_) {
        auto* item = new QTreeWidgetItem(List);
        item->setText(0, QFileInfo(r.Path).fileName());
        item->setText(1, r.Range);
        item->setText(2, r.Base);
        item->setToolTip(0, QDir::toNativeSeparators(r.Path));
        if (r.Colour.isValid()) {
            QPixmap swatch(10, 10);
            swatch.fill(r.Colour);
            item->setIcon(0, swatch);
        }
    }
    // Keeps the row number, not the file: with row 2 current and two rows left, min(2, 1) selects
    // row 1. An emptied list gives -1, which selects nothing.
    SetCurrentRow(std::min(current, static_cast<int>(rows_.size()) - 1));
    ShowButtons();
}

int TFileListView::CurrentRow() const
{
    QTreeWidgetItem* const item = List->currentItem();
    return item ? List->indexOfTopLevelItem(item) : -1;
}

void TFileListView::SetCurrentRow(int row)
{
    List->setCurrentItem(row >= 0 ? List->topLevelItem(row) : nullptr);
    // The list's signal comes only when the current item really changes, so the buttons are
    // brought up to date here as well.
    ShowButtons();
}

void TFileListView::SetButtonsEnabled(bool enabled)
{
    enabled_ = enabled;
    ShowButtons();
}

void TFileListView::ShowButtons()
{
    int current = CurrentRow();
    if (current >= static_cast<int>(rows_.size()))
        current = -1;  // a row on its way out while the list is filled again
    AddButton->setEnabled(enabled_);
    RemoveButton->setEnabled(enabled_ && current >= 0);
    // The test for -1 must stand before the index, since && then stops before rows_ is read.
    BaseButton->setEnabled(enabled_ && current >= 0 && rows_[static_cast<std::size_t>(current)].Binary);
    ClearButton->setEnabled(enabled_ && !rows_.empty());
}
