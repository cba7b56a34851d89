<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>DatabaseRecord</name>
    <message>
        <source>スプールの記録 %1 件をデータベースに送りました(%2)</source>
        <translation>Sent %1 spooled records to the database (%2)</translation>
    </message>
    <message>
        <source>スプールの記録を送れませんでした(%1)</source>
        <translation>Could not send the spooled records (%1)</translation>
    </message>
    <message>
        <source>記録をデータベースに送れないため、スプールに保存しました(%1)</source>
        <translation>The record could not reach the database and is kept in the spool (%1)</translation>
    </message>
    <message>
        <source>データベースにはまだ記録の表がありません(%1)</source>
        <translation>The database has no records&apos; tables yet (%1)</translation>
    </message>
    <message>
        <source>警告: コマンドラインのパスワードは他のユーザから見えます。PGPASSWORD か ~/.pgpass を使ってください</source>
        <translation>Warning: a password on the command line can be seen by other users; use PGPASSWORD or ~/.pgpass</translation>
    </message>
</context>
<context>
    <name>Gang</name>
    <message>
        <source>書き込み失敗 - プロセス終了(シグナル%1)</source>
        <translation>Write failed - process ended (signal %1)</translation>
    </message>
    <message>
        <source>書き込み失敗 - プロセス終了(終了コード%1)</source>
        <translation>Write failed - process ended (exit code %1)</translation>
    </message>
    <message>
        <source>書き込み失敗 - プロセス起動失敗(%1)</source>
        <translation>Write failed - process could not start (%1)</translation>
    </message>
</context>
<context>
    <name>ModelMatch</name>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
</context>
<context>
    <name>ProductionDb</name>
    <message>
        <source>データベースを使えません(%1: %2)</source>
        <translation>Cannot use the database (%1: %2)</translation>
    </message>
    <message>
        <source>この Pelwin には %1 のドライバがありません(%2)</source>
        <translation>This Pelwin has no %1 driver (%2)</translation>
    </message>
    <message>
        <source>データベースに接続できません(%1: %2)</source>
        <translation>Cannot connect to the database (%1: %2)</translation>
    </message>
    <message>
        <source>フォルダです</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>フォルダがありません</source>
        <translation>its folder does not exist</translation>
    </message>
    <message>
        <source>データベースの形式が新しすぎます(%1: 形式 %2、この Pelwin は %3 まで)</source>
        <translation>The database&apos;s schema is newer than this Pelwin knows (%1: schema %2, this Pelwin knows up to %3)</translation>
    </message>
    <message>
        <source>シリアル番号が上限に達しています(%1: %2)</source>
        <translation>The serial series has reached the largest number (%1: %2)</translation>
    </message>
    <message>
        <source>シリアル番号の系列がありません(%1: %2)</source>
        <translation>No such serial series (%1: %2)</translation>
    </message>
    <message>
        <source>シリアル番号の系列 %1 の形式は %2 です(--serial は %3)</source>
        <translation>The serial series %1 has the format %2 (--serial gives %3)</translation>
    </message>
    <message>
        <source>データベースに記録 %1 がありません(%2)</source>
        <translation>The database has no record %1 (%2)</translation>
    </message>
    <message>
        <source>スプールファイルを使えません(%1: %2)</source>
        <translation>Cannot use the spool file (%1: %2)</translation>
    </message>
    <message>
        <source>フォルダを作れません</source>
        <translation>cannot create its folder</translation>
    </message>
    <message>
        <source>ファイルがありません</source>
        <translation>the file does not exist</translation>
    </message>
    <message>
        <source>データベースを待つのをやめました(%1)</source>
        <translation>Stopped waiting for the database (%1)</translation>
    </message>
    <message>
        <source>データベースの応答を待っています(%1)</source>
        <translation>Waiting for the database (%1)</translation>
    </message>
    <message>
        <source>データベースの形式が不正です(%1: 形式 %2)</source>
        <translation>The database&apos;s schema is not valid (%1: schema %2)</translation>
    </message>
    <message>
        <source>スプールの記録(記録 %1、シリアル番号 %2)を送れません。データベースにその記録がないため、スプールに残します(%3)</source>
        <translation>Cannot send the spooled outcome (record %1, serial number %2): the database has no such record, so it stays in the spool (%3)</translation>
    </message>
</context>
<context>
    <name>ProductionRecord</name>
    <message>
        <source>記録ファイルに書き込めません(%1: %2)</source>
        <translation>Cannot write to the record file (%1: %2)</translation>
    </message>
</context>
<context>
    <name>ProgramFile</name>
    <message>
        <source>ファイル &quot;%1&quot; を読み込めません: %2</source>
        <translation>Cannot read file &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>  ELFヘッダが途中で切れています</source>
        <translation>  ELF header is cut short</translation>
    </message>
    <message>
        <source>  ELFヘッダが不正です</source>
        <translation>  ELF header is invalid</translation>
    </message>
    <message>
        <source>  プログラムヘッダが途中で切れています</source>
        <translation>  Program header is cut short</translation>
    </message>
    <message>
        <source>  セグメントがファイルの終わりを越えています(%1)</source>
        <translation>  Segment runs past the end of the file (%1)</translation>
    </message>
    <message>
        <source>    アドレス範囲エラー:%1</source>
        <translation>    Address range error: %1</translation>
    </message>
    <message>
        <source>  データ重複エラー:%1</source>
        <translation>  Data overlap error: %1</translation>
    </message>
    <message>
        <source>ファイル &quot;%1&quot; を開けません: %2</source>
        <translation>Cannot open file &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>モトローラS</source>
        <translation>S-record</translation>
    </message>
    <message>
        <source>バイナリ</source>
        <translation>Binary</translation>
    </message>
    <message>
        <source>ファイル形式が不明です(%1)</source>
        <translation>Unknown file format (%1)</translation>
    </message>
    <message>
        <source>%1ファイル読み込み完了(%2)</source>
        <translation>%1 file loaded (%2)</translation>
    </message>
    <message>
        <source>    ベースアドレス: 0x%1</source>
        <translation>    Base address: 0x%1</translation>
    </message>
    <message>
        <source>  チェックサムエラー</source>
        <translation>  Checksum error</translation>
    </message>
    <message>
        <source>バイナリファイルがフラッシュに収まりません(%1: %2 バイト、ベースアドレスからの空き %3 バイト)</source>
        <translation>The binary file does not fit in the flash (%1: %2 bytes, room for %3 bytes from the base address)</translation>
    </message>
    <message>
        <source>このELFファイルは対象外のCPU用です(%1: machine %2)</source>
        <translation>This ELF file is for another CPU (%1: machine %2)</translation>
    </message>
    <message>
        <source>    アドレス範囲エラー: ほか %1 バイト</source>
        <translation>    Address range error: %1 more bytes</translation>
    </message>
    <message>
        <source>ファイルが途中で終わっています(%1: 終了レコードがありません)</source>
        <translation>The file ends early (%1: no end record)</translation>
    </message>
    <message>
        <source>プログラムファイルが重なっています(%1 と %2: 0x%3 - 0x%4)</source>
        <translation>Program files overlap (%1 and %2: 0x%3 - 0x%4)</translation>
    </message>
    <message>
        <source>フラッシュの範囲外にデータがあります(%1: 0x%2 - 0x%3)</source>
        <translation>Data outside the flash (%1: 0x%2 - 0x%3)</translation>
    </message>
    <message>
        <source>フラッシュの範囲外にデータがあります(%1: ほか %2 バイト)</source>
        <translation>Data outside the flash (%1: %2 more bytes)</translation>
    </message>
    <message>
        <source>  チェックサムエラー(%1: %2 行目)</source>
        <translation>  Checksum error (%1: line %2)</translation>
    </message>
    <message>
        <source>  レコードタイプエラー(%1: %2 行目: %3)</source>
        <translation>  Record type error (%1: line %2: %3)</translation>
    </message>
    <message>
        <source>  レコード形式エラー(%1: %2 行目)</source>
        <translation>  Record format error (%1: line %2)</translation>
    </message>
    <message>
        <source>    (%1: %2 行目)</source>
        <translation>    (%1: line %2)</translation>
    </message>
</context>
<context>
    <name>RateAdvice</name>
    <message>
        <source>警告: %1 bit/s はこのボード(%2 MHz)では誤差 %3 % のため受け付けられません</source>
        <translation>Warning: this board (%2 MHz) refuses %1 bit/s: %3 % off</translation>
    </message>
    <message>
        <source>    %1bps は --speed fastest が選んだ速度です。アダプタがこの速度を出せない場合は --speed で指定してください</source>
        <translation>    --speed fastest chose %1bps: if the adapter cannot make it, give --speed</translation>
    </message>
</context>
<context>
    <name>RecordsTable</name>
    <message>
        <source>完了</source>
        <translation>complete</translation>
    </message>
    <message>
        <source>失敗</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>開始のみ</source>
        <translation>started</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>シリアル番号</source>
        <translation>Serial</translation>
    </message>
    <message>
        <source>結果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>開始</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>試行</source>
        <translation>Tries</translation>
    </message>
    <message>
        <source>モデル</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>ポート</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>作業者</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>ステーション</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>%1 件</source>
        <translation>%1 records</translation>
    </message>
</context>
<context>
    <name>SerialNumber</name>
    <message>
        <source>シリアル番号ファイルが空です(%1)</source>
        <translation>The serial number file is empty (%1)</translation>
    </message>
    <message>
        <source>シリアル番号ファイルの内容が10進数ではありません(%1: %2)</source>
        <translation>The serial number file does not hold a decimal number (%1: %2)</translation>
    </message>
    <message>
        <source>シリアル番号ファイルの番号が64ビットを超えています(%1: %2)</source>
        <translation>The number in the serial number file does not fit in 64 bits (%1: %2)</translation>
    </message>
    <message>
        <source>シリアル番号ファイルがありません(%1)</source>
        <translation>Serial number file not found (%1)</translation>
    </message>
    <message>
        <source>シリアル番号ファイルが通常のファイルではありません(%1)</source>
        <translation>The serial number file is not a regular file (%1)</translation>
    </message>
    <message>
        <source>シリアル番号ファイルをロックできません(%1: %2)</source>
        <translation>Cannot lock the serial number file (%1: %2)</translation>
    </message>
    <message>
        <source>シリアル番号ファイルを読み込めません(%1: %2)</source>
        <translation>Cannot read the serial number file (%1: %2)</translation>
    </message>
    <message>
        <source>シリアル番号が上限に達しています(%1: %2)</source>
        <translation>The serial number file has reached the largest number (%1: %2)</translation>
    </message>
    <message>
        <source>シリアル番号ファイルを書き換えられません(%1: %2)</source>
        <translation>Cannot replace the serial number file (%1: %2)</translation>
    </message>
    <message>
        <source>シリアル番号の桁数は 1 から %1 です(%2)</source>
        <translation>A serial number has 1 to %1 digits (%2)</translation>
    </message>
    <message>
        <source>シリアル番号の形式が不明です(%1: u16le, u16be, u32le, u32be, dec:N, hex:N)</source>
        <translation>Unknown serial number format (%1: u16le, u16be, u32le, u32be, dec:N, hex:N)</translation>
    </message>
    <message>
        <source>シリアル番号の指定が正しくありません(%1: アドレス:形式)</source>
        <translation>Invalid serial number placement (%1: address:format)</translation>
    </message>
    <message>
        <source>シリアル番号 %1 は %2 に収まりません(最大 %3)</source>
        <translation>Serial number %1 does not fit %2 (at most %3)</translation>
    </message>
    <message>
        <source>シリアル番号のアドレスがフラッシュの外です(0x%1 - 0x%2、フラッシュ 0x%3 - 0x%4)</source>
        <translation>Serial number address outside the flash (0x%1 - 0x%2, flash 0x%3 - 0x%4)</translation>
    </message>
    <message>
        <source>シリアル番号の位置にプログラムファイルのデータがあります(0x%1: %2)</source>
        <translation>Program file data where the serial number goes (0x%1: %2)</translation>
    </message>
</context>
<context>
    <name>Station</name>
    <message>
        <source>合格 %1 / 不合格 %2</source>
        <translation>Passed %1 / failed %2</translation>
    </message>
    <message>
        <source>合計 合格 %1 / 不合格 %2</source>
        <translation>Total: passed %1 / failed %2</translation>
    </message>
    <message>
        <source>旧世代のボードは検出したあとリセットが必要なため、自動では書き込めません(--repeat を auto なしで使ってください)</source>
        <translation>A board of the older generation needs a reset once it has been detected, so it cannot be written automatically (use --repeat without auto)</translation>
    </message>
    <message>
        <source>次のボードを待っています</source>
        <translation>Waiting for the next board</translation>
    </message>
    <message>
        <source>次のボードを待っています(Enter ですぐに書き込み、q で終了)</source>
        <translation>Waiting for the next board (Enter to write now, q to quit)</translation>
    </message>
    <message>
        <source>次のボードを接続して Enter を押してください(q で終了)</source>
        <translation>Connect the next board and press Enter (q to quit)</translation>
    </message>
</context>
<context>
    <name>TAboutBox</name>
    <message>
        <source>%1について</source>
        <translation>About %1</translation>
    </message>
</context>
<context>
    <name>TBootProtocol</name>
    <message>
        <source>サポートデバイス問い合わせ失敗: 返答エラー</source>
        <translation>Supported device inquiry failed: response error</translation>
    </message>
    <message>
        <source>デバイス確認失敗: チェックサムエラー</source>
        <translation>Device check failed: checksum error</translation>
    </message>
    <message>
        <source>デバイス選択完了</source>
        <translation>Device selection complete</translation>
    </message>
    <message>
        <source>デバイス選択失敗 - チェックサムエラー</source>
        <translation>Device selection failed - checksum error</translation>
    </message>
    <message>
        <source>デバイス選択失敗 - デバイスコードエラー</source>
        <translation>Device selection failed - device code error</translation>
    </message>
    <message>
        <source>クロックモード問い合わせ失敗: 返答エラー</source>
        <translation>Clock mode inquiry failed: response error</translation>
    </message>
    <message>
        <source>クロックモード問い合わせ失敗: チェックサムエラー</source>
        <translation>Clock mode inquiry failed: checksum error</translation>
    </message>
    <message>
        <source>クロックモード問い合わせ完了</source>
        <translation>Clock mode inquiry complete</translation>
    </message>
    <message>
        <source>クロックモード選択完了</source>
        <translation>Clock mode selection complete</translation>
    </message>
    <message>
        <source>クロックモード選択失敗 - チェックサムエラー</source>
        <translation>Clock mode selection failed - checksum error</translation>
    </message>
    <message>
        <source>クロックモード選択失敗 - クロックモードエラー</source>
        <translation>Clock mode selection failed - clock mode error</translation>
    </message>
    <message>
        <source>逓倍比問い合わせ失敗: 返答エラー</source>
        <translation>Multiplication ratio inquiry failed: response error</translation>
    </message>
    <message>
        <source>逓倍比問い合わせ失敗: チェックサムエラー</source>
        <translation>Multiplication ratio inquiry failed: checksum error</translation>
    </message>
    <message>
        <source>逓倍比問い合わせ完了</source>
        <translation>Multiplication ratio inquiry complete</translation>
    </message>
    <message>
        <source>動作周波数問い合わせ失敗: 返答エラー</source>
        <translation>Operating frequency inquiry failed: response error</translation>
    </message>
    <message>
        <source>動作周波数問い合わせ失敗: チェックサムエラー</source>
        <translation>Operating frequency inquiry failed: checksum error</translation>
    </message>
    <message>
        <source>動作周波数問い合わせ完了</source>
        <translation>Operating frequency inquiry complete</translation>
    </message>
    <message>
        <source>新ビットレート設定完了(%1bps %2MHz x%3 x%4)</source>
        <translation>New bit rate set (%1bps %2MHz x%3 x%4)</translation>
    </message>
    <message>
        <source>新ビットレート応答OK</source>
        <translation>New bit rate confirmed</translation>
    </message>
    <message>
        <source>新ビットレート応答NG</source>
        <translation>New bit rate not confirmed</translation>
    </message>
    <message>
        <source>新ビットレート設定失敗 - チェックサムエラー</source>
        <translation>New bit rate failed - checksum error</translation>
    </message>
    <message>
        <source>新ビットレート設定失敗 - ビットレート選択不可エラー</source>
        <translation>New bit rate failed - bit rate not selectable</translation>
    </message>
    <message>
        <source>新ビットレート設定失敗 - 入力周波数エラー</source>
        <translation>New bit rate failed - input frequency error</translation>
    </message>
    <message>
        <source>新ビットレート設定失敗 - 逓倍比エラー</source>
        <translation>New bit rate failed - multiplication ratio error</translation>
    </message>
    <message>
        <source>新ビットレート設定失敗 - 動作周波数エラー</source>
        <translation>New bit rate failed - operating frequency error</translation>
    </message>
    <message>
        <source>書き込みサイズ問い合わせ失敗: 応答エラー</source>
        <translation>Programming unit inquiry failed: response error</translation>
    </message>
    <message>
        <source>書き込みサイズ問い合わせ失敗: チェックサムエラー</source>
        <translation>Programming unit inquiry failed: checksum error</translation>
    </message>
    <message>
        <source>書き込みサイズ問い合わせ完了: (%1)</source>
        <translation>Programming unit inquiry complete: (%1)</translation>
    </message>
    <message>
        <source>ユーザマット情報問い合わせ失敗: 応答エラー</source>
        <translation>User MAT inquiry failed: response error</translation>
    </message>
    <message>
        <source>ユーザマット情報問い合わせ失敗: チェックサムエラー</source>
        <translation>User MAT inquiry failed: checksum error</translation>
    </message>
    <message>
        <source>ユーザマット情報問い合わせ完了</source>
        <translation>User MAT inquiry complete</translation>
    </message>
    <message>
        <source>%1 - 応答タイムアウト</source>
        <translation>%1 - response timeout</translation>
    </message>
    <message>
        <source>%1 - 応答エラー(%2)</source>
        <translation>%1 - response error (%2)</translation>
    </message>
    <message>
        <source>%1 - チェックサムエラー</source>
        <translation>%1 - checksum error</translation>
    </message>
    <message>
        <source>%1 - コマンドエラー(%2)</source>
        <translation>%1 - command error (%2)</translation>
    </message>
    <message>
        <source>%1 - 読み出しエラー(%2)</source>
        <translation>%1 - read error (%2)</translation>
    </message>
    <message>
        <source>%1 - ブランクチェックエラー</source>
        <translation>%1 - blank check error</translation>
    </message>
    <message>
        <source>%1 - 消去エラー(%2)</source>
        <translation>%1 - erase error (%2)</translation>
    </message>
    <message>
        <source>読み出し再送[%1] - %2</source>
        <translation>Read asked again [%1] - %2</translation>
    </message>
    <message>
        <source>応答タイムアウト</source>
        <translation>response timeout</translation>
    </message>
    <message>
        <source>応答エラー</source>
        <translation>response error</translation>
    </message>
    <message>
        <source>チェックサムエラー</source>
        <translation>checksum error</translation>
    </message>
    <message>
        <source>    このボードで使える速度(%1 MHz): %2</source>
        <translation>    Rates this board takes (%1 MHz): %2</translation>
    </message>
</context>
<context>
    <name>TCommX</name>
    <message>
        <source>ポートは、すでにオープンされています</source>
        <translation>The port is already open</translation>
    </message>
    <message>
        <source>ポートをオープンできませんでした</source>
        <translation>Could not open the port</translation>
    </message>
    <message>
        <source>送信用スレッドを生成できませんでした</source>
        <translation>Could not create the transmit thread</translation>
    </message>
    <message>
        <source>受信用スレッドを生成できませんでした</source>
        <translation>Could not create the receive thread</translation>
    </message>
    <message>
        <source>通信速度の設定でエラーが発生しました</source>
        <translation>Setting the bit rate failed</translation>
    </message>
    <message>
        <source>通信ビット数の設定でエラーが発生しました</source>
        <translation>Setting the data bits failed</translation>
    </message>
    <message>
        <source>通信パリティチェックの設定でエラーが発生しました</source>
        <translation>Setting the parity failed</translation>
    </message>
    <message>
        <source>通信ストップビット数の設定でエラーが発生しました</source>
        <translation>Setting the stop bits failed</translation>
    </message>
    <message>
        <source>通信フロー制御の設定で失敗しました</source>
        <translation>Setting the flow control failed</translation>
    </message>
    <message>
        <source>通信タイムアウト時間の設定で失敗しました</source>
        <translation>Setting the time-outs failed</translation>
    </message>
    <message>
        <source>Ｘｏｎ文字の設定でエラーが発生しました</source>
        <translation>Setting the XON character failed</translation>
    </message>
    <message>
        <source>Ｘｏｆｆ文字の設定でエラーが発生しました</source>
        <translation>Setting the XOFF character failed</translation>
    </message>
    <message>
        <source>通信用ポートのバッファを準備できませんでした</source>
        <translation>Could not prepare the port&apos;s buffers</translation>
    </message>
    <message>
        <source>ポートをオープンできませんでした(%1)</source>
        <translation>Could not open the port (%1)</translation>
    </message>
</context>
<context>
    <name>TFileListView</name>
    <message>
        <source>ベースアドレス</source>
        <translation>Base address</translation>
    </message>
    <message>
        <source>%1 の先頭を書き込むアドレス(16進数)</source>
        <translation>Address for the start of %1 (hexadecimal)</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>%1 の先頭を書き込むアドレスを16進数で入力してください</source>
        <translation>Enter the address for the start of %1 in hexadecimal</translation>
    </message>
    <message>
        <source>追加...</source>
        <translation>Add...</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>アドレス...</source>
        <translation>Address...</translation>
    </message>
    <message>
        <source>すべて削除</source>
        <translation>Remove all</translation>
    </message>
</context>
<context>
    <name>TFlashWriter</name>
    <message>
        <source>書き込みファイルを指定してください</source>
        <translation>Please choose the file to write</translation>
    </message>
    <message>
        <source>通信ポートが切断されました(%1)</source>
        <translation>Serial port disconnected (%1)</translation>
    </message>
    <message>
        <source>消去失敗 - このデバイスは消去に未対応です</source>
        <translation>Erase failed - not supported by this device</translation>
    </message>
    <message>
        <source>消去失敗</source>
        <translation>Erase failed</translation>
    </message>
    <message>
        <source>消去完了</source>
        <translation>Erase complete</translation>
    </message>
    <message>
        <source>COMポート名が正しくありません(%1)</source>
        <translation>Invalid COM port name (%1)</translation>
    </message>
    <message>
        <source>&apos;%1&apos; は正しい COM ポート番号ではありません</source>
        <translation>&apos;%1&apos; is not a valid COM port number</translation>
    </message>
    <message>
        <source>デバイス確認完了(%1：%2)</source>
        <translation>Device check complete (%1: %2)</translation>
    </message>
    <message>
        <source>デバイス確認失敗(%1)</source>
        <translation>Device check failed (%1)</translation>
    </message>
    <message>
        <source>書き込みサイズが未対応です(%1)</source>
        <translation>Unsupported programming unit (%1)</translation>
    </message>
    <message>
        <source>書き込み消去ステータス遷移OK</source>
        <translation>Programming/erasing state entered</translation>
    </message>
    <message>
        <source>書き込み消去ステータス遷移NG</source>
        <translation>Programming/erasing state not entered</translation>
    </message>
    <message>
        <source>COMポートが選択されていません</source>
        <translation>No COM port selected</translation>
    </message>
    <message>
        <source>通信速度が選択されていません</source>
        <translation>No bit rate selected</translation>
    </message>
    <message>
        <source>ビットレート合わせ込み開始</source>
        <translation>Bit-rate matching started</translation>
    </message>
    <message>
        <source>ビットレート合わせ込み完了</source>
        <translation>Bit-rate matching complete</translation>
    </message>
    <message>
        <source>ビットレート合わせ込み失敗</source>
        <translation>Bit-rate matching failed</translation>
    </message>
    <message>
        <source>ユーザマット書き込み選択OK</source>
        <translation>User MAT programming selected</translation>
    </message>
    <message>
        <source>ユーザマット書き込み選択NG</source>
        <translation>User MAT programming not selected</translation>
    </message>
    <message>
        <source>書き込みデータがありません</source>
        <translation>No data to write</translation>
    </message>
    <message>
        <source>書き込み開始</source>
        <translation>Write started</translation>
    </message>
    <message>
        <source>ベリファイ省略 - このデバイスは未対応です</source>
        <translation>Verify skipped - not supported by this device</translation>
    </message>
    <message>
        <source>書き込み制御プログラムロード失敗(%1)</source>
        <translation>Write control program load failed (%1)</translation>
    </message>
    <message>
        <source>書き込み制御プログラムサイズエラー(%1:%2byte)</source>
        <translation>Write control program size error (%1:%2 bytes)</translation>
    </message>
    <message>
        <source>書き込み制御プログラムロード完了(%1:%2byte)</source>
        <translation>Write control program loaded (%1:%2 bytes)</translation>
    </message>
    <message>
        <source>書き込み制御プログラム転送準備失敗</source>
        <translation>Write control program transfer could not start</translation>
    </message>
    <message>
        <source>書き込み制御プログラム転送開始</source>
        <translation>Write control program transfer started</translation>
    </message>
    <message>
        <source>書き込み制御プログラム転送エラー</source>
        <translation>Write control program transfer error</translation>
    </message>
    <message>
        <source>書き込み制御プログラム転送完了</source>
        <translation>Write control program transfer complete</translation>
    </message>
    <message>
        <source>書き込み失敗[%1] - %2</source>
        <translation>Write failed [%1] - %2</translation>
    </message>
    <message>
        <source>チェックサムエラー</source>
        <translation>checksum error</translation>
    </message>
    <message>
        <source>アドレスエラー</source>
        <translation>address error</translation>
    </message>
    <message>
        <source>書き込みエラー</source>
        <translation>programming error</translation>
    </message>
    <message>
        <source>書き込み失敗 - 応答タイムアウト</source>
        <translation>Write failed - response timeout</translation>
    </message>
    <message>
        <source>書き込み完了(%1)</source>
        <translation>Write complete (%1)</translation>
    </message>
    <message>
        <source>書き込み失敗[FFFFFFFF] - チェックサムエラー</source>
        <translation>Write failed [FFFFFFFF] - checksum error</translation>
    </message>
    <message>
        <source>書き込み失敗[FFFFFFFF] - 書き込みエラー</source>
        <translation>Write failed [FFFFFFFF] - programming error</translation>
    </message>
    <message>
        <source>ベリファイ失敗</source>
        <translation>Verify failed</translation>
    </message>
    <message>
        <source>%1 - サム不一致(ボード %2, ファイル %3)</source>
        <translation>%1 - sum mismatch (board %2, file %3)</translation>
    </message>
    <message>
        <source>ベリファイ完了(サム %1)</source>
        <translation>Verify complete (sum %1)</translation>
    </message>
    <message>
        <source>%1[%2] - 書き込み値 %3, 読み出し値 %4</source>
        <translation>%1 [%2] - written %3, read %4</translation>
    </message>
    <message>
        <source>ベリファイ完了(%1 byte)</source>
        <translation>Verify complete (%1 bytes)</translation>
    </message>
    <message>
        <source>ビットレート合わせ込み済み</source>
        <translation>Bit rate already matched</translation>
    </message>
    <message>
        <source>  ボードをリセットしてブートモードで起動し直してください</source>
        <translation>  Reset the board into boot mode and try again</translation>
    </message>
    <message>
        <source>機種自動判別: %1</source>
        <translation>Model detected: %1</translation>
    </message>
    <message>
        <source>機種自動判別失敗 - デバイスの報告がありません</source>
        <translation>Model detection failed - the board reported no device</translation>
    </message>
    <message>
        <source>機種自動判別失敗 - 該当する機種がありません(%1)</source>
        <translation>Model detection failed - no model has the device (%1)</translation>
    </message>
    <message>
        <source>機種自動判別失敗 - 複数の機種が該当します(%1: %2)</source>
        <translation>Model detection failed - several models fit (%1: %2)</translation>
    </message>
    <message>
        <source>機種自動判別失敗 - 旧世代のデバイスに該当する機種がありません</source>
        <translation>Model detection failed - no model has an older-generation device</translation>
    </message>
    <message>
        <source>機種自動判別失敗 - 旧世代のデバイスは機種を判別できません(%1)</source>
        <translation>Model detection failed - the older generation does not tell these models apart (%1)</translation>
    </message>
    <message>
        <source>  接続されたボードは %1 です(機種選択を確認してください)</source>
        <translation>  The board on the line is a %1 (check the model)</translation>
    </message>
    <message>
        <source>  接続されたボードは %1 のいずれかです(機種選択を確認してください)</source>
        <translation>  The board on the line is one of %1 (check the model)</translation>
    </message>
    <message>
        <source>書き込みを中断しました</source>
        <translation>Write interrupted</translation>
    </message>
    <message>
        <source>DTR/RTS信号を制御できません(%1)</source>
        <translation>Cannot control the DTR/RTS lines (%1)</translation>
    </message>
    <message>
        <source>再試行 %1/%2 - ボードをリセットして書き込みをやり直します</source>
        <translation>Retry %1/%2 - resetting the board and writing again</translation>
    </message>
    <message>
        <source>通信速度を %1bps に下げます</source>
        <translation>Lowering the bit rate to %1 bit/s</translation>
    </message>
    <message>
        <source>書き込み再送[%1] - チェックサムエラー</source>
        <translation>Write resent [%1] - checksum error</translation>
    </message>
    <message>
        <source>ボードをリセットしてプログラムを起動しました</source>
        <translation>Board reset, program started</translation>
    </message>
    <message>
        <source>モニタ開始(%1bps)</source>
        <translation>Monitoring at %1 bit/s</translation>
    </message>
    <message>
        <source>期待した出力を受信しました</source>
        <translation>Expected output received</translation>
    </message>
    <message>
        <source>期待した出力を受信できませんでした(%1 秒)</source>
        <translation>Expected output not received (%1 s)</translation>
    </message>
    <message>
        <source>モニタ終了</source>
        <translation>Monitoring ended</translation>
    </message>
    <message>
        <source>シリアル番号 %1 を 0x%2 に書き込みます</source>
        <translation>Serial number %1 written at 0x%2</translation>
    </message>
    <message>
        <source>シリアル番号の系列 %1 にはデータベースが必要です</source>
        <translation>The serial series %1 needs a database</translation>
    </message>
    <message>
        <source>期待する出力の式が照合の上限に達しました(%1)</source>
        <translation>The expected-output expression hit the matching limit (%1)</translation>
    </message>
    <message>
        <source>回線エラーがあったため、読み出しで確認します</source>
        <translation>The line had errors: checking by reading back</translation>
    </message>
    <message>
        <source>ブロック情報がないため書き直せません</source>
        <translation>The board gives no block information: it cannot be written again</translation>
    </message>
    <message>
        <source>ブロック %1 (0x%2 - 0x%3) を消去して書き直します</source>
        <translation>Erasing block %1 (0x%2 - 0x%3) and writing it again</translation>
    </message>
    <message>
        <source>%1bps 以下に正確な通信速度がありません(%2 MHz)</source>
        <translation>No exact bit rate up to %1bps (%2 MHz)</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>ログ</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>書き込み</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>ファイル(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>設定(&amp;S)</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>ヘルプ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Pelwinについて(&amp;A)</source>
        <translation>&amp;About Pelwin</translation>
    </message>
    <message>
        <source>消去(&amp;E)...</source>
        <translation>&amp;Erase...</translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>ベリファイ</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>しない</source>
        <translation>None</translation>
    </message>
    <message>
        <source>サムチェック</source>
        <translation>Sum check</translation>
    </message>
    <message>
        <source>読み出し比較</source>
        <translation>Read back and compare</translation>
    </message>
    <message>
        <source>機種選択</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>COMポート</source>
        <translation>COM port</translation>
    </message>
    <message>
        <source>通信速度</source>
        <translation>Bit rate</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>書き込み中は終了できません</source>
        <translation>Cannot exit while writing</translation>
    </message>
    <message>
        <source>ボードのフラッシュメモリを消去します。よろしいですか？</source>
        <translation>This erases the board&apos;s flash memory. Continue?</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>自動</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>次回の起動から有効になります</source>
        <translation>Takes effect at the next start</translation>
    </message>
    <message>
        <source>メモリマップ</source>
        <translation>Memory map</translation>
    </message>
    <message>
        <source>機種を %1 に切り替えて書き込みますか？</source>
        <translation>Switch the model to %1 and write?</translation>
    </message>
    <message>
        <source>配線</source>
        <translation>Wiring</translation>
    </message>
    <message>
        <source>なし</source>
        <translation>None</translation>
    </message>
    <message>
        <source>DTR=リセット, RTS=ブートモード</source>
        <translation>DTR = reset, RTS = boot mode</translation>
    </message>
    <message>
        <source>RTS=リセット, DTR=ブートモード</source>
        <translation>RTS = reset, DTR = boot mode</translation>
    </message>
    <message>
        <source>任意...</source>
        <translation>Custom...</translation>
    </message>
    <message>
        <source>再試行</source>
        <translation>Retries</translation>
    </message>
    <message>
        <source>1回</source>
        <translation>1 time</translation>
    </message>
    <message>
        <source>2回</source>
        <translation>2 times</translation>
    </message>
    <message>
        <source>3回</source>
        <translation>3 times</translation>
    </message>
    <message>
        <source>再試行には配線でのリセットが必要です</source>
        <translation>A retry needs a wiring that resets the board</translation>
    </message>
    <message>
        <source>書き込み前: %1
書き込み後: %2</source>
        <translation>Before the write: %1
After the write: %2</translation>
    </message>
    <message>
        <source>設定ファイルをUTF-8で保存し直しました(元のファイル: %1)</source>
        <translation>Settings file saved again as UTF-8 (original kept as %1)</translation>
    </message>
    <message>
        <source>端末</source>
        <translation>Terminal</translation>
    </message>
    <message>
        <source>書き込み後にモニタ</source>
        <translation>Monitor after writing</translation>
    </message>
    <message>
        <source>書き込みが完了したら、端末タブの通信速度でボードの出力を表示します</source>
        <translation>After a complete write, shows what the board sends at the Terminal tab&apos;s bit rate</translation>
    </message>
    <message>
        <source>端末が接続中です。書き込みを始めると端末を切断します</source>
        <translation>The terminal is connected. Writing disconnects it first</translation>
    </message>
    <message>
        <source>ファイル一覧</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>ファイル追加…</source>
        <translation>Add Files…</translation>
    </message>
    <message>
        <source>シリアル番号...</source>
        <translation>Serial Number...</translation>
    </message>
    <message>
        <source>データなし</source>
        <translation>no data</translation>
    </message>
    <message>
        <source>ファイルがありません</source>
        <translation>file not found</translation>
    </message>
    <message>
        <source>0x%1 に %2、カウンタファイル %3</source>
        <translation>%2 at 0x%1, counter file %3</translation>
    </message>
    <message>
        <source>シリアル番号を書き込みません</source>
        <translation>No serial number is written</translation>
    </message>
    <message>
        <source>フラッシュの範囲外のデータを除いて書き込みますか？</source>
        <translation>Write the file without its data outside the flash?</translation>
    </message>
    <message>
        <source>保存された速度の番号(%1)が一覧にないため、%2bpsにしました</source>
        <translation>The saved speed number (%1) is not in the list: using %2bps</translation>
    </message>
</context>
<context>
    <name>TMemoryMap</name>
    <message>
        <source>空き</source>
        <translation>Free</translation>
    </message>
    <message>
        <source>書き込み予定</source>
        <translation>Planned</translation>
    </message>
    <message>
        <source>書き込み済み</source>
        <translation>Written</translation>
    </message>
    <message>
        <source>ベリファイ済み</source>
        <translation>Verified</translation>
    </message>
    <message>
        <source>失敗</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>範囲外</source>
        <translation>Outside</translation>
    </message>
    <message>
        <source>%1: %2 (%3/%4 ページ)</source>
        <translation>%1: %2 (%3/%4 pages)</translation>
    </message>
    <message>
        <source>読み込み失敗: %1</source>
        <translation>Not loaded: %1</translation>
    </message>
    <message>
        <source>フラッシュ %1 KB</source>
        <translation>Flash %1 KB</translation>
    </message>
    <message>
        <source>%1 ページ (%2 バイト) を書き込み・使用率 %3 %</source>
        <translation>%1 pages (%2 bytes) to write · %3 % of the flash</translation>
    </message>
    <message>
        <source>・範囲外 %1 バイト</source>
        <translation> · %1 bytes outside</translation>
    </message>
    <message>
        <source>・ボードの領域</source>
        <translation> · areas from the board</translation>
    </message>
    <message>
        <source>データ領域</source>
        <translation>Data area</translation>
    </message>
    <message>
        <source>複数ファイルのページ</source>
        <translation>Page of several files</translation>
    </message>
    <message>
        <source>シリアル番号</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>ファイル: %1</source>
        <translation>Files: %1</translation>
    </message>
    <message>
        <source>複数ファイルのページ: %1</source>
        <translation>Pages of several files: %1</translation>
    </message>
    <message>
        <source>シリアル番号: 0x%1 (%2)</source>
        <translation>Serial number: 0x%1 (%2)</translation>
    </message>
</context>
<context>
    <name>TSerialDialog</name>
    <message>
        <source>シリアル番号</source>
        <translation>Serial Number</translation>
    </message>
    <message>
        <source>書き込むたびにシリアル番号を書き込む</source>
        <translation>Write a serial number with every write</translation>
    </message>
    <message>
        <source>例: 7FFF0</source>
        <translation>e.g. 7FFF0</translation>
    </message>
    <message>
        <source>アドレス(16進数)</source>
        <translation>Address (hex)</translation>
    </message>
    <message>
        <source>u16le/u16be/u32le/u32be: 2 または 4 バイトの整数
dec:N: N 桁の10進数字(ASCII、0埋め)
hex:N: N 桁の16進数字(ASCII、大文字、0埋め)</source>
        <translation>u16le/u16be/u32le/u32be: an integer of 2 or 4 bytes
dec:N: N decimal digits (ASCII, zero-padded)
hex:N: N hexadecimal digits (ASCII, upper case, zero-padded)</translation>
    </message>
    <message>
        <source>形式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>参照...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>カウンタファイル</source>
        <translation>Counter file</translation>
    </message>
    <message>
        <source>省略可</source>
        <translation>optional</translation>
    </message>
    <message>
        <source>新しいカウンタファイルの開始番号</source>
        <translation>Start of a new counter file</translation>
    </message>
    <message>
        <source>次の番号</source>
        <translation>Next number</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>%1 (新しいファイル)</source>
        <translation>%1 (new file)</translation>
    </message>
    <message>
        <source>ファイルがありません</source>
        <translation>file not found</translation>
    </message>
    <message>
        <source>アドレスは 0 から FFFFFFFF の16進数で入力してください(%1)</source>
        <translation>Enter the address in hexadecimal, 0 to FFFFFFFF (%1)</translation>
    </message>
    <message>
        <source>シリアル番号がアドレス空間の終わりを越えます(0x%1: %2 バイト)</source>
        <translation>The serial number runs past the end of the address space (0x%1: %2 bytes)</translation>
    </message>
    <message>
        <source>カウンタファイルを指定してください</source>
        <translation>Choose a counter file</translation>
    </message>
    <message>
        <source>開始番号は 0 から %1 の10進数で入力してください(%2)</source>
        <translation>Enter the start as a decimal number from 0 to %1 (%2)</translation>
    </message>
    <message>
        <source>次の番号 %1 は形式 %2 に収まりません</source>
        <translation>The next number %1 does not fit the format %2</translation>
    </message>
    <message>
        <source>カウンタファイルがありません。新しいファイルの開始番号を入力してください</source>
        <translation>The counter file does not exist. Enter the start of a new file</translation>
    </message>
</context>
<context>
    <name>TTerminal</name>
    <message>
        <source>接続</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>切断</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>クリア</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>保存…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>書き込みのため端末を切断しました</source>
        <translation>Terminal disconnected for the write</translation>
    </message>
    <message>
        <source>送信できませんでした</source>
        <translation>Could not send</translation>
    </message>
    <message>
        <source>端末の内容を保存できませんでした
%1</source>
        <translation>Could not save the terminal&apos;s text
%1</translation>
    </message>
</context>
<context>
    <name>TWiringDialog</name>
    <message>
        <source>任意の配線</source>
        <translation>Custom wiring</translation>
    </message>
    <message>
        <source>書き込み前</source>
        <translation>Before the write</translation>
    </message>
    <message>
        <source>書き込み後</source>
        <translation>After the write</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>書き込み前か書き込み後の少なくとも一方を入力してください</source>
        <translation>Enter the sequence before or after the write, or both</translation>
    </message>
    <message>
        <source>dtr=0|1、rts=0|1、wait=ミリ秒 をカンマで区切って並べます。空欄は何もしません</source>
        <translation>dtr=0|1, rts=0|1 and wait=MS, separated by commas; an empty field does nothing</translation>
    </message>
    <message>
        <source>例: %1</source>
        <translation>e.g. %1</translation>
    </message>
</context>
<context>
    <name>comm</name>
    <message>
        <source>URLが正しくありません</source>
        <translation>malformed URL</translation>
    </message>
    <message>
        <source>サーバーがRFC 2217に対応していません</source>
        <translation>the server does not offer RFC 2217</translation>
    </message>
    <message>
        <source>サーバーが接続を閉じました</source>
        <translation>the server closed the connection</translation>
    </message>
    <message>
        <source>RFC 2217の接続手順がタイムアウトしました</source>
        <translation>RFC 2217 negotiation timed out</translation>
    </message>
    <message>
        <source>接続を拒否されました</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>ホストに到達できません</source>
        <translation>host unreachable</translation>
    </message>
    <message>
        <source>接続がタイムアウトしました</source>
        <translation>connection timed out</translation>
    </message>
    <message>
        <source>ホスト名を解決できません</source>
        <translation>host name does not resolve</translation>
    </message>
    <message>
        <source>デバイスが見つかりません</source>
        <translation>no such device</translation>
    </message>
    <message>
        <source>他のプログラムが使用中です</source>
        <translation>in use by another program</translation>
    </message>
    <message>
        <source>シリアルポートではありません</source>
        <translation>not a serial port</translation>
    </message>
    <message>
        <source>アクセスが拒否されました - 他のプログラムが使用中の可能性があります</source>
        <translation>access denied - another program may be using it</translation>
    </message>
    <message>
        <source>アクセス権がありません - ユーザーをdialoutグループに追加してください</source>
        <translation>permission denied - add the user to the dialout group</translation>
    </message>
</context>
</TS>
