<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>Gang</name>
    <message>
        <source>書き込み失敗 - プロセス終了(シグナル%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み失敗 - プロセス終了(終了コード%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み失敗 - プロセス起動失敗(%1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProgramFile</name>
    <message>
        <source>ファイル &quot;%1&quot; を読み込めません: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  ELFヘッダが途中で切れています</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  ELFヘッダが不正です</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  プログラムヘッダが途中で切れています</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  セグメントがファイルの終わりを越えています(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    アドレス範囲エラー:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  データ重複エラー:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ファイル &quot;%1&quot; を開けません: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>モトローラS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>バイナリ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ファイル形式が不明です(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1ファイル読み込み完了(%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    ベースアドレス: 0x%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1行目</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  レコード形式エラー(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  チェックサムエラー(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  レコードタイプエラー(%1:%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TAboutBox</name>
    <message>
        <source>%1について</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TBootProtocol</name>
    <message>
        <source>サポートデバイス問い合わせ失敗: 返答エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>デバイス確認失敗: チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>デバイス選択完了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>デバイス選択失敗 - チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>デバイス選択失敗 - デバイスコードエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>クロックモード問い合わせ失敗: 返答エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>クロックモード問い合わせ失敗: チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>クロックモード問い合わせ完了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>クロックモード選択完了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>クロックモード選択失敗 - チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>クロックモード選択失敗 - クロックモードエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>逓倍比問い合わせ失敗: 返答エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>逓倍比問い合わせ失敗: チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>逓倍比問い合わせ完了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>動作周波数問い合わせ失敗: 返答エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>動作周波数問い合わせ失敗: チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>動作周波数問い合わせ完了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新ビットレート設定完了(%1bps %2MHz x%3 x%4)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新ビットレート応答OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新ビットレート応答NG</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新ビットレート設定失敗 - チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新ビットレート設定失敗 - ビットレート選択不可エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新ビットレート設定失敗 - 入力周波数エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新ビットレート設定失敗 - 逓倍比エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新ビットレート設定失敗 - 動作周波数エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込みサイズ問い合わせ失敗: 応答エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込みサイズ問い合わせ失敗: チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込みサイズ問い合わせ完了: (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ユーザマット情報問い合わせ失敗: 応答エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ユーザマット情報問い合わせ失敗: チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ユーザマット情報問い合わせ完了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - 応答タイムアウト</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - 応答エラー(%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - コマンドエラー(%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - 読み出しエラー(%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - ブランクチェックエラー</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TCliWriter</name>
    <message>
        <source>DTR/RTS信号を制御できません(%1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TCommX</name>
    <message>
        <source>ポートは、すでにオープンされています</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ポートをオープンできませんでした</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>送信用スレッドを生成できませんでした</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>受信用スレッドを生成できませんでした</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信速度の設定でエラーが発生しました</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信ビット数の設定でエラーが発生しました</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信パリティチェックの設定でエラーが発生しました</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信ストップビット数の設定でエラーが発生しました</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信フロー制御の設定で失敗しました</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信タイムアウト時間の設定で失敗しました</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ｘｏｎ文字の設定でエラーが発生しました</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ｘｏｆｆ文字の設定でエラーが発生しました</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信用ポートのバッファを準備できませんでした</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TFlashWriter</name>
    <message>
        <source>書き込みファイルを指定してください</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信ポートが切断されました(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消去失敗 - このデバイスは消去に未対応です</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消去失敗</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消去完了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>COMポート名が正しくありません(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&apos;%1&apos; は正しい COM ポート番号ではありません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>デバイス確認完了(%1：%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>デバイス確認失敗(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込みサイズが未対応です(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み消去ステータス遷移OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み消去ステータス遷移NG</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>COMポートが選択されていません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信速度が選択されていません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ビットレート合わせ込み開始</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ビットレート合わせ込み完了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ビットレート合わせ込み失敗</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ユーザマット書き込み選択OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ユーザマット書き込み選択NG</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込みデータがありません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み開始</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ベリファイ省略 - このデバイスは未対応です</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み制御プログラムロード失敗(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み制御プログラムサイズエラー(%1:%2byte)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み制御プログラムロード完了(%1:%2byte)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み制御プログラム転送準備失敗</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み制御プログラム転送開始</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み制御プログラム転送エラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み制御プログラム転送完了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み失敗[%1] - %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>アドレスエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込みエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み失敗 - 応答タイムアウト</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み完了(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み失敗[FFFFFFFF] - チェックサムエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み失敗[FFFFFFFF] - 書き込みエラー</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ベリファイ失敗</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - サム不一致(ボード %2, ファイル %3)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ベリファイ完了(サム %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1[%2] - 書き込み値 %3, 読み出し値 %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ベリファイ完了(%1 byte)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>ログ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ファイル(&amp;F)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>設定(&amp;S)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ヘルプ(&amp;H)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pelwinについて(&amp;A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消去(&amp;E)...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ベリファイ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>しない</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>サムチェック</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>読み出し比較</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>機種選択</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>COMポート</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信速度</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>警告</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書き込み中は終了できません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ボードのフラッシュメモリを消去します。よろしいですか？</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自動</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>次回の起動から有効になります</source>
        <translation>Takes effect at the next start</translation>
    </message>
</context>
</TS>
