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
    default: return {};
    }
    return QCoreApplication::translate("comm", text);
}

} // namespace comm
