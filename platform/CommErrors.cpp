#include "platform/CommApi.h"

#include <QCoreApplication>

namespace comm {

QString OpenFailureReason(DWORD error)
{
    const char* text = nullptr;
    switch (error) {
    case ERROR_BAD_NETPATH: text = QT_TRANSLATE_NOOP("comm", "URLが正しくありません"); break;
    case ERROR_BAD_NET_RESP: text = QT_TRANSLATE_NOOP("comm", "サーバーがRFC 2217に対応していません"); break;
    case ERROR_NETNAME_DELETED: text = QT_TRANSLATE_NOOP("comm", "サーバーが接続を閉じました"); break;
    case ERROR_SEM_TIMEOUT: text = QT_TRANSLATE_NOOP("comm", "RFC 2217の接続手順がタイムアウトしました"); break;
    case ERROR_CONNECTION_REFUSED: text = QT_TRANSLATE_NOOP("comm", "接続を拒否されました"); break;
    case ERROR_HOST_UNREACHABLE: text = QT_TRANSLATE_NOOP("comm", "ホストに到達できません"); break;
    case ERROR_TIMEOUT: text = QT_TRANSLATE_NOOP("comm", "接続がタイムアウトしました"); break;
    case ERROR_HOST_NOT_FOUND: text = QT_TRANSLATE_NOOP("comm", "ホスト名を解決できません"); break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: text = QT_TRANSLATE_NOOP("comm", "デバイスが見つかりません"); break;
    case ERROR_SHARING_VIOLATION: text = QT_TRANSLATE_NOOP("comm", "他のプログラムが使用中です"); break;
    case ERROR_NOT_SUPPORTED: text = QT_TRANSLATE_NOOP("comm", "シリアルポートではありません"); break;
#ifdef _WIN32
    // A port's driver answers so when another program holds the port; rights are seldom the cause.
    case ERROR_ACCESS_DENIED: text = QT_TRANSLATE_NOOP("comm", "アクセスが拒否されました - 他のプログラムが使用中の可能性があります"); break;
#else
    // The usual first trouble with a USB adapter: the device belongs to the group dialout.
    case ERROR_ACCESS_DENIED: text = QT_TRANSLATE_NOOP("comm", "アクセス権がありません - ユーザーをdialoutグループに追加してください"); break;
#endif
    default: return {};
    }
    return QCoreApplication::translate("comm", text);
}

} // namespace comm
