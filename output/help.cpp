/*
 * Builds the help button's text as one string: a header line with the version, then eight numbered
 * notes on CNC length, slot length, outline, order batch, ink colour, panelised boards, film fee
 * and questions.
 */
#include "help.h"

#include <QStringList>

#include "output/buildconfig.h"

namespace varnock {

QString HelpText() {
    // The gap lines hold a single space rather than nothing, so the joined text never has two line
    // feeds in a row.
    const QString gap = QStringLiteral(" ");
    const QStringList lines{
        QStringLiteral(
            "   Varnock Tiravel，更新版本请莅临网站查看！ 软件版本： Varnock " VARNOCK_VERSION_NAME
            "   "),
        gap,
        QStringLiteral("1，CNC：长/mm   按电脑铣床走刀距离计算[如有多处做 CNC，累加计算长度]；"),
        gap,
        QStringLiteral(
            "      板外形非直角直边及正方形或矩形板面四个角为圆角或倒斜角的，按板边总长度计入 CNC "
            "长度数值      "),
        gap,
        QStringLiteral("2，槽孔：长/mm   按槽孔的起点到终点计算[如有多处槽孔，累加计算长度]   "),
        gap,
        QStringLiteral(
            "3，板外形   "
            "直角直边：指板面为正方形或矩形[板面四个角为圆角或倒斜角的选择“非直角直边”]；"),
        gap,
        QStringLiteral(
            "            非直角直边：指板面为异形结构，并把板外形边长的总长度计入 CNC 长度数值   "),
        gap,
        QStringLiteral(
            "4，订制批次   "
            "样板：按最低消费额制作“一个限定的板面积”内样板数量[pcs]，超过部分累加计收   "),
        gap,
        QStringLiteral(
            "              "
            "直接批量：指小批量直接订制，同等面积，相对于样板收费要低些[设最低订购要求]   "),
        gap,
        QStringLiteral(
            "              后续订购：曾经订制过的文件，不改变原件再次订购，[设最低订购要求]     "),
        gap,
        QStringLiteral("5，小批量或样板，非必要，油墨颜色请选择 [绿阻焊/白字符]，确实需要另议 "),
        gap,
        QStringLiteral("6，本计算器报价结果，按单个板面进行计算，拼板另行由人工报出    "),
        gap,
        QStringLiteral("7，菲林费：双面字符多一张菲林，影响初次菲林费及后续生产单位价格 "),
        gap,
        QStringLiteral("8，对计算器的报价，如有疑问，请发邮件后，再行商洽   "),
    };
    // Line feeds only, with no carriage returns: the 25 entries give 24 feeds and no feed at the
    // end.
    return lines.join(u'\n');
}

}  // namespace varnock
