#include "fabricationtext.h"

#include "fabrication/picture.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>

#include "pricing/controls.h"
#include "pricing/numbers.h"
#include "pricing/pricelist.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

using fab::FileRole;
using fab::Rule;

// What a role or rule is called: in JSON (ASCII) and in the user's words. Each table has a row
// for every value.
template <class Key>
struct Name {
    Key key;
    QStringView id;
    QStringView text;
};

constexpr Name<FileRole> kRoles[] = {
    {FileRole::Profile, u"profile", u"板框"},
    {FileRole::Copper, u"copper", u"铜箔层"},
    {FileRole::Drill, u"drill", u"钻孔"},
    {FileRole::Mechanical, u"mechanical", u"机械层"},
    {FileRole::Drawing, u"drawing", u"图纸"},
    {FileRole::Job, u"job", u"任务文件"},
    {FileRole::Mask, u"mask", u"阻焊层"},
    {FileRole::Legend, u"legend", u"字符层"},
    {FileRole::Paste, u"paste", u"锡膏层"},
    {FileRole::OtherGerber, u"other-gerber", u"其他 Gerber"},
    {FileRole::Unreadable, u"unreadable", u"无法读取"},
    {FileRole::Unrecognised, u"unrecognised", u"未识别"},
};

constexpr Name<Rule> kRules[] = {
    {Rule::X2Profile, u"x2-profile", u"X2 属性标明为板框"},
    {Rule::OutlineName, u"outline-name", u"文件名标明为板框"},
    {Rule::MechanicalLayer, u"mechanical-layer", u"机械层上包住铜箔的闭合外框"},
    {Rule::DrawingLayer, u"drawing-layer", u"图纸上包住铜箔的闭合外框"},
    {Rule::CopperExtent, u"copper-extent", u"没有板框，取铜箔层的范围"},
    {Rule::X2Copper, u"x2-copper", u"X2 属性标明的铜箔层"},
    {Rule::JobFile, u"job-file", u"Gerber 任务文件中的层数"},
    {Rule::DrillSpan, u"drill-span", u"镀通孔钻孔文件的层跨度"},
    {Rule::CopperNames, u"copper-names", u"铜箔层的文件名"},
    {Rule::CopperContent, u"copper-content", u"按内容（焊盘与走线）判断的铜箔层"},
    {Rule::LayerComments, u"layer-comments", u"文件注释中标明的层"},
    {Rule::DrillSlots, u"drill-slots", u"钻孔文件中的槽孔，按起点到终点计"},
};

template <class Key, size_t N>
const Name<Key>& Find(const Name<Key> (&table)[N], Key key) {
    for (const Name<Key>& row : table) {
        if (row.key == key) {
            return row;
        }
    }
    return table[N - 1];
}

// What the findings show for a value the files do not establish.
constexpr QStringView kUndetermined = u"未能确定";

// A name or text from the files, as it may be shown: UTF-8, else GBK when it is valid GBK
// (zip entries named on a Chinese Windows), with control characters written out as \xNN so
// that no name can move a terminal's cursor or forge a line of its own.
QString Utf8(const std::string& text) {
    QString decoded = QString::fromStdString(text);
    if (decoded.toStdString() != text) {
        QStringDecoder gbk("GBK");
        if (gbk.isValid()) {
            const QString fromGbk = gbk(QByteArrayView(text));
            if (!gbk.hasError()) {
                decoded = fromGbk;
            }
        }
    }
    QString shown;
    shown.reserve(decoded.size());
    for (QChar c : decoded) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

QString SourceText(const fab::Source& source) {
    return source.file.empty() ? RuleText(source.rule)
                               : Concat(Utf8(source.file), u"，", RuleText(source.rule));
}

QString GerberReason(const fab::GerberError& error) {
    using Kind = fab::GerberError::Kind;
    switch (error.kind) {
        case Kind::NoFormat:
            return QStringLiteral("坐标出现在格式声明（%FS）之前");
        case Kind::BadFormat:
            return QStringLiteral("格式或单位声明无法使用");
        case Kind::BadNumber:
            return QStringLiteral("数字不合声明的格式，或超出任何电路板");
        case Kind::BadArc:
            return QStringLiteral("圆弧的圆心无法确定");
        case Kind::TooLarge:
            return QStringLiteral("图形数量超出任何电路板");
    }
    return {};
}

QString DrillReason(const fab::DrillError& error) {
    using Kind = fab::DrillError::Kind;
    switch (error.kind) {
        case Kind::BadNumber:
            return QStringLiteral("坐标不是数字，或超出任何电路板");
        case Kind::TooLarge:
            return QStringLiteral("钻孔或槽孔数量超出任何电路板");
    }
    return {};
}

}  // namespace

QString FormatLength(double mm) {
    return FormatNumber(std::round(mm * 100) / 100);
}

QString RoleText(FileRole role) {
    return Find(kRoles, role).text.toString();
}

QStringView RoleId(FileRole role) {
    return Find(kRoles, role).id;
}

QString RuleText(Rule rule) {
    return Find(kRules, rule).text.toString();
}

QStringView RuleId(Rule rule) {
    return Find(kRules, rule).id;
}

QList<FabricationFinding> FabricationFindings(const fab::BoardSummary& summary) {
    QList<FabricationFinding> findings;
    if (!summary.name.empty()) {
        findings.append({QStringLiteral("文件名"),
                         Utf8(summary.name),
                         QStringLiteral("压缩包或文件夹的名称"),
                         ctl::FileName,
                         {}});
        findings.append({QStringLiteral("文件格式"),
                         text::kFileFormatGerber.toString(),
                         QStringLiteral("Gerber 文件"),
                         ctl::FileFormat,
                         {}});
    }
    // A value the files do not establish is shown as such, fills nothing, and says why.
    const auto unknown = [&](const QString& item, const QString& why) {
        findings.append({item, kUndetermined.toString(), why, 0, {}});
    };
    const auto warned = [&](std::initializer_list<fab::Warning::Kind> kinds) {
        QStringList why;
        for (const fab::Warning& w : summary.warnings) {
            if (std::find(kinds.begin(), kinds.end(), w.kind) != kinds.end()) {
                why << WarningText(w);
            }
        }
        return why.join(u'；');
    };
    const auto outlineWhy = [&] {
        QString why = warned({fab::Warning::Kind::NoOutline, fab::Warning::Kind::OpenOutline,
                              fab::Warning::Kind::OutlineTooSmall, fab::Warning::Kind::NoSize,
                              fab::Warning::Kind::TwoRevisions});
        if (summary.copperExtent) {
            why += QStringLiteral("（铜箔层范围 %1 × %2 mm）")
                       .arg(FormatLength(summary.copperExtent->length),
                            FormatLength(summary.copperExtent->width));
        }
        return why;
    };
    if (summary.size) {
        const QString source = SourceText(summary.size->source);
        findings.append({text::kLabelLength.toString(), FormatLength(summary.size->value.length),
                         source, ctl::BoardLength, summary.size->source});
        findings.append({text::kLabelWidth.toString(), FormatLength(summary.size->value.width),
                         source, ctl::BoardWidth, summary.size->source});
    } else {
        unknown(text::kLabelLength.toString(), outlineWhy());
        unknown(text::kLabelWidth.toString(), outlineWhy());
    }
    if (summary.layers) {
        const auto entry = LayerText(summary.layers->value);
        findings.append({text::kLabelLayers.toString(),
                         entry ? entry->toString()
                               : QStringLiteral("%1 层（不填入）").arg(summary.layers->value),
                         SourceText(summary.layers->source), entry ? ctl::Layers : 0,
                         summary.layers->source});
    } else {
        const QString why =
            warned({fab::Warning::Kind::LayerCount, fab::Warning::Kind::TwoRevisions,
                    fab::Warning::Kind::TwoSets, fab::Warning::Kind::CopperUnplaced,
                    fab::Warning::Kind::InnerOnly});
        unknown(text::kLabelLayers.toString(),
                why.isEmpty() ? QStringLiteral("没有找到铜箔层") : why);
    }
    if (!summary.shape) {
        unknown(text::kLabelOutline.toString(), outlineWhy());
        unknown(text::kLabelCnc.toString(), outlineWhy());
    }
    if (summary.shape) {
        const fab::OutlineShape& shape = summary.shape->value;
        const QString source = SourceText(summary.shape->source);
        findings.append(
            {text::kLabelOutline.toString(),
             (shape.plainRectangle ? text::kRectangular : text::kNonRectangular).toString(), source,
             ctl::Outline, summary.shape->source});
        findings.append(
            {text::kLabelCnc.toString(), FormatLength(shape.cncLength),
             shape.cutouts > 0
                 ? Concat(source, QStringLiteral("，含 %1 处内部铣空").arg(shape.cutouts))
                 : source,
             ctl::CncLength, summary.shape->source});
    }
    if (summary.slotLength) {
        findings.append({text::kLabelSlot.toString(), FormatLength(summary.slotLength->value),
                         SourceText(summary.slotLength->source), ctl::SlotLength,
                         summary.slotLength->source});
    } else if (const QString why =
                   warned({fab::Warning::Kind::DrillFormat, fab::Warning::Kind::TwoRevisions});
               !why.isEmpty()) {
        unknown(text::kLabelSlot.toString(), why);
    }
    return findings;
}

QList<std::pair<int, QString>> FabricationFill(const fab::BoardSummary& summary) {
    QList<std::pair<int, QString>> fill;
    for (const FabricationFinding& finding : FabricationFindings(summary)) {
        if (finding.control != 0) {
            fill.append({finding.control, finding.value});
        }
    }
    return fill;
}

QStringList PictureElements(const FabricationFinding& finding) {
    namespace id = fab::picture_id;
    const auto list = [](std::initializer_list<std::string_view> ids) {
        QStringList names;
        for (std::string_view each : ids) {
            names << QString::fromLatin1(each.data(), qsizetype(each.size()));
        }
        return names;
    };
    if (finding.item == text::kLabelLength) {
        return list({id::kOutlineTop, id::kLength});
    }
    if (finding.item == text::kLabelWidth) {
        return list({id::kOutlineTop, id::kWidth});
    }
    if (finding.item == text::kLabelLayers) {
        return list({id::kCopperTop, id::kCopperBottom});
    }
    if (finding.item == text::kLabelOutline) {
        return list({id::kOutlineTop, id::kOutlineBottom, id::kFrames});
    }
    if (finding.item == text::kLabelCnc) {
        return list({id::kOutlineTop, id::kCutouts});
    }
    if (finding.item == text::kLabelSlot) {
        return list({id::kSlots});
    }
    return {};
}

QByteArray FabricationPicture(const fab::BoardSummary& summary) {
    fab::PictureTexts texts;
    const auto utf8 = [](const QString& text) { return text.toUtf8().toStdString(); };
    texts.title = utf8(QStringLiteral("读取的板面：%1").arg(Utf8(summary.name)));
    for (const FabricationFinding& finding : FabricationFindings(summary)) {
        fab::PictureFinding each;
        each.text = utf8(Concat(finding.item, u"：", finding.value, u"（", finding.source, u"）"));
        for (const QString& element : PictureElements(finding)) {
            each.elements.push_back(element.toStdString());
        }
        texts.findings.push_back(std::move(each));
    }
    for (const QString& warning : WarningTexts(summary)) {
        texts.warnings.push_back(utf8(warning));
    }
    texts.top = utf8(QStringLiteral("顶面"));
    texts.bottom = utf8(QStringLiteral("底面（从底面看，左右翻转）"));
    texts.length = utf8(QStringLiteral("长"));
    texts.width = utf8(QStringLiteral("宽"));
    texts.cutout = utf8(QStringLiteral("铣空"));
    texts.slot = utf8(QStringLiteral("槽"));
    texts.frame = utf8(QStringLiteral("外框（已略过）"));
    texts.setAside = utf8(QStringLiteral("已略过："));
    texts.outsideCopper = utf8(QStringLiteral("板外铜箔"));
    texts.simplified = utf8(QStringLiteral("线条较多，图中已合并简化（数值不受影响）"));
    texts.noBoard = utf8(QStringLiteral("没有找到板框：图中没有板边"));
    texts.fileName = [](std::string_view name) {
        return Utf8(std::string(name)).toUtf8().toStdString();
    };
    return QByteArray::fromStdString(fab::DrawPicture(summary, texts));
}

QString WarningText(const fab::Warning& warning) {
    using Kind = fab::Warning::Kind;
    const QString file = Utf8(warning.file);
    switch (warning.kind) {
        case Kind::NoOutline:
            return QStringLiteral(
                "没有找到板框：铜箔层的范围不一定是板面，长宽、板外形与 CNC "
                "长度未填入");
        case Kind::OutlineTooSmall:
            return Concat(file,
                          u"：其中没有包住铜箔的闭合外框，板框不可信，长宽、板外形与 CNC "
                          u"长度未填入");
        case Kind::TwoSets:
            return Concat(u"铜箔层文件像是两套（", file,
                          u"），又无法判断哪套是最新的：板层未填入，请只给一套文件");
        case Kind::SetAside:
            return Concat(u"有一套较旧的文件，已略过：", file, u"（按 ", Utf8(warning.detail),
                          u" 生成的一套计算）");
        case Kind::EntrySetAside:
            switch (fab::ReadProblem::Kind(int(warning.number))) {
                case fab::ReadProblem::Kind::Encrypted:
                    return Concat(file, u"：有密码保护，已略过");
                case fab::ReadProblem::Kind::Link:
                    return Concat(file, u"：是符号链接，不跟随，已略过");
                case fab::ReadProblem::Kind::CannotRead:
                    return Concat(file, u"：无法打开，已略过");
                default:
                    return Concat(file, u"：已损坏，无法读取，已略过");
            }
        case Kind::Frame:
            return Concat(file,
                          u"：板框外另有更大的外框（边框或拼版），已略过，按其中包住铜箔"
                          u"的最内一圈计算");
        case Kind::OpenOutline:
            return Concat(file, u"：板框没有闭合，长宽取自它的范围，板外形与 CNC 长度未找到");
        case Kind::CandidateRejected:
            return Concat(file, u"：没有包住铜箔、大小相当的闭合外框，未用作板框");
        case Kind::Panel:
            return Concat(file, u"：是拼版（重复排列），尺寸只按其中一块计算");
        case Kind::LayerCount:
            return Concat(u"找到 ", QString::number(qlonglong(warning.number)),
                          u" 层铜箔，板层只能选", PricedLayerNames(u"或 "), u"，未填入");
        case Kind::Unreadable: {
            const QString reason = std::holds_alternative<fab::GerberError>(warning.error)
                                       ? GerberReason(std::get<fab::GerberError>(warning.error))
                                   : std::holds_alternative<fab::DrillError>(warning.error)
                                       ? DrillReason(std::get<fab::DrillError>(warning.error))
                                       : QString();
            return Concat(file, u"：无法读取，", reason,
                          QStringLiteral("（第 %1 字节）").arg(qlonglong(warning.number)));
        }
        case Kind::Skipped:
            return QStringLiteral("略过了 %1 个文件：").arg(qlonglong(warning.number)) +
                   Utf8(warning.detail);
        case Kind::NoSize:
            return QStringLiteral("没有找到板框，也没有铜箔层：长宽未找到");
        case Kind::DrillFormat:
            return Concat(
                file, u"：钻孔文件没有写明坐标格式，孔位按哪种格式都对不上板面，开槽长度未填入");
        case Kind::DrillFormatFound:
            return Concat(file, u"：钻孔文件没有写明坐标格式，按孔位与焊盘对齐的 ",
                          Utf8(warning.detail),
                          QStringView(warning.number != 0 ? u" 毫米" : u" 英寸"), u"格式读取");
        case Kind::TwoRevisions:
            return Concat(u"有两个版本的文件夹（", file,
                          u"），无法判断用哪一个：长宽、板层、板外形、CNC "
                          u"长度与开槽长度都未填入，请只给一个版本");
        case Kind::RevisionChosen:
            return Concat(
                u"有两个版本的文件夹，按",
                QStringView(warning.number != 0 ? u"最新的生成日期" : u"文件夹名中最高的版本号"),
                u"取 ", Utf8(warning.detail), u"，已略过：", file);
        case Kind::Duplicates:
            return Concat(u"内层压缩包中的文件与外面的相同（只差换行符），只计一次：",
                          Utf8(warning.detail));
        case Kind::RoutedEdge:
            return Concat(file, u"：钻孔文件中铣出板边的路径不计入开槽长度");
        case Kind::DrawingSheet:
            return Concat(file, u"：是图纸的边框，不是板框，已略过");
        case Kind::DrilledCircles:
            return Concat(file, QStringLiteral("：板框层中有 %1 个圆是钻孔，不计入铣空与 CNC 长度")
                                    .arg(qlonglong(warning.number)));
        case Kind::CopperUnplaced:
            return Concat(u"找到铜箔层文件（", file,
                          u"），但文件名和文件内容都没有写明是顶层、底层还是哪一内层：板层未填入");
        case Kind::InnerOnly:
            return Concat(u"只找到内层铜箔文件（", file,
                          u"），没有顶层和底层，可能是单独发来的内层或不同设计的文件：板层未填入");
    }
    return {};
}

QStringList WarningTexts(const fab::BoardSummary& summary) {
    QStringList texts;
    for (const fab::Warning& warning : summary.warnings) {
        texts.append(WarningText(warning));
    }
    return texts;
}

QString ProblemText(const fab::ReadProblem& problem) {
    using Kind = fab::ReadProblem::Kind;
    const QString file = Utf8(problem.file);
    const QString detail = Utf8(problem.detail);
    switch (problem.kind) {
        case Kind::CannotRead:
            return Concat(u"无法读取 ", file, u"：", detail);
        case Kind::NotZip:
            return Concat(file, u" 不是 zip 压缩包");
        case Kind::Empty:
            return Concat(file, u" 中没有文件");
        case Kind::Encrypted:
            return Concat(file, u" 有密码保护，无法读取");
        case Kind::TooManyFiles:
            return Concat(file, u"：文件太多，不像一块电路板的资料");
        case Kind::FileTooLarge:
            // An archive's entries are named "archive:entry"; a file of a folder is not.
            return Concat(file, problem.file.find(':') != std::string::npos ? u"：解压后" : u"：",
                          QStringLiteral("超过 %1 MiB，不像 Gerber 文件")
                              .arg(qulonglong(fab::ReadLimits{}.maxFileBytes >> 20)));
        case Kind::TotalTooLarge:
            return Concat(file, problem.file.find(':') != std::string::npos ? u"：解压后" : u"：",
                          QStringLiteral("总共超过 %1 MiB，已停止")
                              .arg(qulonglong(fab::ReadLimits{}.maxTotalBytes >> 20)));
        case Kind::RatioTooHigh:
            return Concat(file, u"：压缩比异常（可能是压缩炸弹），已停止解压");
        case Kind::Corrupt:
            // libzip's own reason is English and says no more to a user than this.
            return Concat(file, u" 已损坏或不完整");
        case Kind::NotAFile:
            return Concat(file, u" 不是普通文件或文件夹");
        case Kind::Link:
            return Concat(file, u" 是符号链接，不跟随");
        case Kind::NoBoardFiles:
            return Concat(file, u" 中没有 Gerber 或钻孔文件");
        case Kind::TooManyShapes:
            return Concat(file, QStringLiteral("：图形太多（超过 %1 段线条与焊盘），不像一块电路板"
                                               "的资料，已停止")
                                    .arg(qulonglong(fab::kMaxScanPieces)));
        case Kind::Cancelled:
            return Concat(u"已停止读取 ", file);
    }
    return {};
}

}  // namespace varnock
