// Text rules of the main window's typed input (trimming and the tree
// search's case folding), and the texts of its failures.
#pragma once

#include <QString>
#include <string>

#include "data/uDBConfig.h"

// Without leading and trailing characters up to U+0020 (blanks and control
// characters); other white space, such as U+3000, stays.
inline QString TrimTyped(const QString& sText) {
    qsizetype first = 0;
    qsizetype last = sText.size();
    while (first < last && sText[first].unicode() <= 0x20) ++first;
    while (last > first && sText[last - 1].unicode() <= 0x20) --last;
    return sText.mid(first, last - first);
}

// Lower-cases the Latin letters A to Z only; every other character stays.
inline QString FoldLatinCase(QString sText) {
    for (QChar& c : sText) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return sText;
}

// A failure's sentence, with the driver's or the server's reason on the next
// line when there is one.
inline QString WithReason(const QString& sText, const std::string& sReason) {
    return sReason.empty() ? sText : sText + u'\n' + QString::fromStdString(sReason);
}

// Why an add or delete was not saved: sFailed names the change that failed,
// sWriteFailed is the whole text for a file that could not be written.
inline QString SaveRefusal(const TServerList& list, const QString& sFailed,
                           const QString& sWriteFailed) {
    const QString sFile = QStringLiteral("服务器配置文件DBConfig.xls");
    if (list.ConfigUnreadable())
        return QStringLiteral("无法读取") + sFile + u'，' + sFailed +
               QStringLiteral("请修复该文件后重新加载配置。");
    if (list.ConfigChangedElsewhere())
        return sFile + QStringLiteral("已被其他程序修改，") + sFailed +
               QStringLiteral("请先加载配置后重试。");
    if (list.ConfigBusy())
        return QStringLiteral("另一个程序正在保存") + sFile + u'，' + sFailed +
               QStringLiteral("请稍后重试。");
    if (list.ConfigUnlockable())
        return QStringLiteral("无法锁定") + sFile + u'，' + sFailed +
               QStringLiteral("不加锁保存可能丢失其他程序同时保存的配置。");
    return sWriteFailed;
}

// Status line notice when a reload finds no "DBConfig.xls".
inline const QString kConfigNotFound = QStringLiteral("未找到服务器配置文件DBConfig.xls！");

// Status line notice when "DBConfig.xls" exists but cannot be read.
inline const QString kConfigUnreadable = QStringLiteral("无法读取服务器配置文件DBConfig.xls！");

// Status line notice when the database listing of a server ended short: its
// names could not be read whole, or some database could not be probed.
inline const QString kListingCutShort = QStringLiteral("数据库列表加载中断，列表不完整！");
