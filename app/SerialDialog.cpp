/*
 * Turns a serial number choice into saved texts and back, and lets the user edit it.
 * SerialChoiceFromSettings rebuilds the choice from its three texts, and the dialog fills its
 * boxes from it. Typing refreshes just the preview of the next number; the full check is in Read,
 * which accept runs on OK. FChoice is replaced only when that check passes, so after a cancel it
 * still holds the choice the dialog was opened with. Preview and check both peek at the counter
 * file and use up no number.
 */
#include "app/SerialDialog.h"

#include "app/DialogParts.h"

#include "app/FileList.h"
#include "common/common.h"
#include "production/CounterFile.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A decimal number of 64 bits, nothing else.
std::optional<std::uint64_t> ParseDecimal(const QString& text)
{
    const QString digits = text.trimmed();
    // The largest 64-bit number, 18446744073709551615, has 20 digits. Larger numbers of 20 digits
    // pass here and fail in toULongLong; leading zeros count towards the limit.
    if (digits.isEmpty() || digits.size() > 20)
        return std::nullopt;
    // Refuses signs, inner spaces and full-width digits before the conversion sees them.
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool number = false;
    const qulonglong value = digits.toULongLong(&number, 10);
    return number ? std::optional<std::uint64_t>(value) : std::nullopt;
}

} // namespace

std::optional<TSerialSettings> TSerialChoice::Settings() const
{
    if (!On)
        return std::nullopt;
    return TSerialSettings{Placement, CounterFile, std::nullopt, Start, {}};
}

QString TSerialChoice::PlacementText() const
{
    return On ? QStringLiteral("0x%1:%2").arg(IntToHex(Placement.Address, 6), Placement.Format.Name()) : QString();
}

QString TSerialChoice::StartText() const
{
    return Start ? QString::number(static_cast<qulonglong>(*Start)) : QString();
}

TSerialChoice SerialChoiceFromSettings(const QString& placement, const QString& counterFile, const QString& start)
{
    TSerialChoice choice;
    choice.CounterFile = counterFile;
    if (!start.trimmed().isEmpty()) {
        choice.Start = ParseDecimal(start);
        // A start that does not parse ends the reading with the choice off and without a start,
        // but with its counter file.
        if (!choice.Start)
            return choice;
    }
    // Off is stored as an empty placement, the way PlacementText writes it; there is no separate
    // flag.
    if (placement.trimmed().isEmpty())
        return choice;
    const std::optional<TSerialPlacement> read = ParseSerialPlacement(placement, nullptr);
    // On is set only after these checks, so a failure here still returns the counter file and the
    // start for the dialog to offer.
    if (!read || counterFile.trimmed().isEmpty() || (choice.Start && *choice.Start > read->Format.Max()))
        return choice;
    choice.On = true;
    choice.Placement = *read;
    return choice;
}

TSerialDialog::TSerialDialog(const TSerialChoice& choice, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FChoice(choice)
{
    setWindowTitle(tr("シリアル番号"));
    // A dialog is a window of its own and does not inherit its parent's font.
    if (parent)
        setFont(parent->font());

    auto* column = new QVBoxLayout(this);
    OnBox = new QCheckBox(tr("書き込むたびにシリアル番号を書き込む"), this);
    OnBox->setChecked(choice.On);
    column->addWidget(OnBox);

    auto* form = new QFormLayout;
    // While the choice is off its placement holds nothing to show, so address and format get a
    // blank and a default. The counter file and the start are filled in either way.
    AddressEdit = new QLineEdit(choice.On ? IntToHex(choice.Placement.Address, 6) : QString(), this);
    AddressEdit->setPlaceholderText(tr("例: 7FFF0"));
    form->addRow(tr("アドレス(16進数)"), AddressEdit);
    FormatBox = new QComboBox(this);
    FormatBox->setEditable(true);
    FormatBox->addItems({QStringLiteral("u16le"), QStringLiteral("u16be"), QStringLiteral("u32le"), QStringLiteral("u32be"),
                         QStringLiteral("dec:8"), QStringLiteral("hex:8")});
    FormatBox->setCurrentText(choice.On ? choice.Placement.Format.Name() : QStringLiteral("u32le"));
    FormatBox->setToolTip(tr("u16le/u16be/u32le/u32be: 2 または 4 バイトの整数\n"
                             "dec:N: N 桁の10進数字(ASCII、0埋め)\nhex:N: N 桁の16進数字(ASCII、大文字、0埋め)"));
    form->addRow(tr("形式"), FormatBox);
    auto* counterRow = new QHBoxLayout;
    CounterEdit = new QLineEdit(QDir::toNativeSeparators(choice.CounterFile), this);
    CounterEdit->setMinimumWidth(260);
    BrowseButton = new QPushButton(tr("参照..."), this);
    counterRow->addWidget(CounterEdit, 1);
    counterRow->addWidget(BrowseButton);
    form->addRow(tr("カウンタファイル"), counterRow);
    StartEdit = new QLineEdit(choice.StartText(), this);
    StartEdit->setPlaceholderText(tr("省略可"));
    form->addRow(tr("新しいカウンタファイルの開始番号"), StartEdit);
    NextLabel = new QLabel(this);
    form->addRow(tr("次の番号"), NextLabel);
    column->addLayout(form);

    ErrorLabel = AddRefusalLine(this, column);
    Buttons = AddOkCancel(this, column, tr("キャンセル"));
    // Connected after the boxes have their first values, so no handler runs on a half-built
    // dialog; the ShowEnabled call below sets the first state.
    connect(OnBox, &QCheckBox::toggled, this, [this] { ShowEnabled(); });
    connect(BrowseButton, &QPushButton::clicked, this, [this] { Browse(); });
    for (QLineEdit* edit : {CounterEdit, StartEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { ShowNext(); });
    connect(FormatBox, &QComboBox::currentTextChanged, this, [this] { ShowNext(); });
    // The dialog follows its contents' size, so it grows when the refusal line appears, and the
    // user cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    ShowEnabled();
}

void TSerialDialog::ShowEnabled()
{
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (QWidget* field : {static_cast<QWidget*>(AddressEdit), static_cast<QWidget*>(FormatBox),
                           static_cast<QWidget*>(CounterEdit), static_cast<QWidget*>(BrowseButton),
                           static_cast<QWidget*>(StartEdit)})
        field->setEnabled(OnBox->isChecked());
    ShowNext();
}

void TSerialDialog::ShowNext()
{
    const QString path = QDir::fromNativeSeparators(CounterEdit->text().trimmed());
    if (path.isEmpty()) {
        NextLabel->setText(QStringLiteral("-"));
        return;
    }
    // Without a file the typed start would be the first number. It is not compared with the format
    // here; Read does that on OK.
    if (!QFileInfo::exists(path)) {
        const std::optional<std::uint64_t> start = ParseDecimal(StartEdit->text());
        NextLabel->setText(start ? tr("%1 (新しいファイル)").arg(static_cast<qulonglong>(*start))
                                 : tr("ファイルがありません"));
        return;
    }
    QString error;
    // No start is passed, so a file that cannot be read shows its error in place of a number.
    const std::optional<std::uint64_t> next = PeekSerialNumber(path, std::nullopt, &error);
    NextLabel->setText(next ? QString::number(static_cast<qulonglong>(*next)) : error);
}

void TSerialDialog::Browse()
{
    QFileDialog dialog(this, tr("カウンタファイル"));
    // Accepts a name that does not exist yet, because a new counter file may be named here.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!CounterEdit->text().trimmed().isEmpty())
        dialog.selectFile(QDir::fromNativeSeparators(CounterEdit->text().trimmed()));
    // Changing the text fires textChanged, which refreshes the next number through ShowNext.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        CounterEdit->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

// Checks the boxes one by one and stops at the first that fails, with the reason in *error and the
// box to focus in *culprit. Both pointers must be valid; neither is written on success.
std::optional<TSerialChoice> TSerialDialog::Read(QString* error, QWidget** culprit) const
{
    TSerialChoice choice;
    choice.On = OnBox->isChecked();
    choice.CounterFile = QDir::fromNativeSeparators(CounterEdit->text().trimmed());
    const QString startText = StartEdit->text().trimmed();
    // A text that does not parse leaves Start empty, just like an empty box; startText tells the
    // two apart further down.
    if (!startText.isEmpty())
        choice.Start = ParseDecimal(startText);
    if (!choice.On) {
        // Off: what can be kept for the next time is kept; what does not read is dropped.
        return choice;
    }
    const auto refuse = [&](QWidget* where, const QString& why) {
        *culprit = where;
        *error = why;
        return std::nullopt;
    };
    const std::optional<std::uint32_t> address = ParseHexAddress(AddressEdit->text());
    if (!address)
        return refuse(AddressEdit, tr("アドレスは 0 から FFFFFFFF の16進数で入力してください(%1)").arg(AddressEdit->text().trimmed()));
    QString why;
    const std::optional<TSerialFormat> format = ParseSerialFormat(FormatBox->currentText(), &why);
    if (!format)
        return refuse(FormatBox, why);
    // The end may touch the top of the address space: 4 bytes at FFFFFFFC end at exactly
    // 0x100000000 and pass, at FFFFFFFD they are refused. The sum is in 64 bits so that it cannot
    // wrap.
    if (std::uint64_t{*address} + static_cast<std::uint64_t>(format->Size()) > 0x100000000ull)
        return refuse(AddressEdit, tr("シリアル番号がアドレス空間の終わりを越えます(0x%1: %2 バイト)")
                                       .arg(IntToHex(*address, 6))
                                       .arg(format->Size()));
    choice.Placement = {*address, *format};
    if (choice.CounterFile.isEmpty())
        return refuse(CounterEdit, tr("カウンタファイルを指定してください"));
    // A start that was typed has to be right even when the counter file exists and the start is
    // not needed.
    if (!startText.isEmpty() && (!choice.Start || *choice.Start > format->Max()))
        return refuse(StartEdit, tr("開始番号は 0 から %1 の10進数で入力してください(%2)")
                                     .arg(static_cast<qulonglong>(format->Max()))
                                     .arg(startText));
    // An existing file supplies the next number; a missing one needs a start.
    if (QFileInfo::exists(choice.CounterFile)) {
        const std::optional<std::uint64_t> next = PeekSerialNumber(choice.CounterFile, std::nullopt, &why);
        if (!next)
            return refuse(CounterEdit, why);
        // The file may have been counted under a wider format: 100000000 does not fit the eight
        // digits of dec:8.
        if (*next > format->Max())
            return refuse(FormatBox, tr("次の番号 %1 は形式 %2 に収まりません").arg(static_cast<qulonglong>(*next)).arg(format->Name()));
    } else if (!choice.Start) {
        return refuse(StartEdit, tr("カウンタファイルがありません。新しいファイルの開始番号を入力してください"));
    }
    return choice;
}

void TSerialDialog::accept()
{
    QString error;
    QWidget* culprit = nullptr;
    const std::optional<TSerialChoice> choice = Read(&error, &culprit);
    // The base accept is not called on this path, so the dialog stays open with what was typed.
    if (!choice) {
        ErrorLabel->setText(error);
        ErrorLabel->show();
        if (culprit)
            culprit->setFocus();
        return;
    }
    FChoice = *choice;
    QDialog::accept();
}
