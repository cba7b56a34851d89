// What a gang says of a board whose child left no result object.

#include "cli/Gang.h"

#include <gtest/gtest.h>

TEST(GangChildEnd, ABoardThatEndedBeforeItsWriteKeepsItsOwnReason)
{
    const struct {
        const char* Name;
        TChildEnd End;
        QByteArray Errors;
        QString Says;
    } cases[] = {
        {"its last line of its own", {false, QStringLiteral("1")},
         "pelwin-cli: スプールの記録 1 件をデータベースに送りました(sqlite:/l.db)\npelwin-cli: シリアル番号 100 は dec:2 に収まりません(最大 99)\n",
         QStringLiteral("シリアル番号 100 は dec:2 に収まりません(最大 99)")},
        {"a library's line after it", {false, QStringLiteral("1")},
         "pelwin-cli: データベースに接続できません(postgresql://line@db/production: timeout expired)\r\nQSqlDatabase: an instance was left open\n",
         QStringLiteral("データベースに接続できません(postgresql://line@db/production: timeout expired)")},
        {"nothing said", {false, QStringLiteral("1")}, "", QStringLiteral("書き込み失敗 - プロセス終了(終了コード1)")},
        {"nothing of its own", {false, QStringLiteral("3")}, "warning: something\n", QStringLiteral("書き込み失敗 - プロセス終了(終了コード3)")},
        {"ended by a signal", {true, QStringLiteral("9")}, "pelwin-cli: データベースの応答を待っています(sqlite:/l.db)\n",
         QStringLiteral("書き込み失敗 - プロセス終了(シグナル9)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ChildEndText(c.End, c.Errors).toStdString(), c.Says.toStdString());
    }
}
