/*
 * RunBook parses the arguments against BookOptions, refuses repeated options, and answers --help
 * or --version before any command is chosen. ChooseCommand then picks a row of BookCommandTable
 * from the positional words, and the generic checks test which options the command takes and how
 * many arguments it was given. After that the dates and --status are read into a BookRun, the
 * row's own check runs, and any --price-list is loaded before the command's run function takes
 * over. The index ChooseCommand returns is used on BookCommandTable directly, so the shapes in
 * BookCommands must stay in that table's order. Every usage fault ends with exit status kUnusable.
 */
#include "booktool.h"

#include <QCommandLineParser>
#include <vector>

#include "book/book.h"
#include "cli/bookrun.h"
#include "output/buildconfig.h"
#include "pricing/boxes.h"
#include "pricing/pricelistcheck.h"
#include "pricing/pricelistfile.h"
#include "pricing/texts.h"
#include "quoting/streams.h"

namespace varnock::cli {

namespace {

using namespace quoting;
using namespace bookcli;

// What the usage says after the commands.
constexpr QStringView kUsageEnd =
    u"报价簿是 --book 给的，否则是 $VARNOCK_BOOK，否则是数据文件夹里的 quotations.sqlite。\n"
    u"NUMBER 写作 Q2026-000123（它最新的修订）、Q2026-000123-r1（第一版）、-r2 …\n"
    u"退出状态：0 完成；1 报价簿拒绝了或出了错；2 选项用不了；3 标准输出没有写完。\n";

// The length check accepts only text of exactly ten characters, the YYYY-MM-DD form, even when Qt
// reads a valid date from longer or shorter text.
std::optional<QDate> ReadDate(const QString& text) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid() || text.size() != 10) {
        return std::nullopt;
    }
    return date;
}

// Builds the fixed options first, then one text option for each customer field (group "customer")
// and one for each box that has an option name (group "field"). A command takes a whole group by
// naming it in its groups, as TakenOptions shows.
std::vector<Option> BookOptions() {
    std::vector<Option> options{
        {.name = u"help"_qs, .description = u"显示这份说明"_qs, .letter = u"h"_qs},
        {.name = u"version"_qs, .description = u"显示版本"_qs},
        {.name = u"book"_qs,
         .valueName = u"path-or-url"_qs,
         .description = u"报价簿：SQLite 文件，或 postgresql://用户@主机:端口/数据库"_qs},
        {.name = u"json"_qs, .description = u"以 JSON 写出"_qs},
        {.name = u"search"_qs, .valueName = u"text"_qs, .description = u"只要含这段文字的"_qs},
        {.name = u"status"_qs,
         .valueName = u"status"_qs,
         .description = u"只要显示为这个状态的"_qs,
         .words = {u"draft"_qs, u"sent"_qs, u"won"_qs, u"lost"_qs, u"confirmed"_qs, u"voided"_qs,
                   u"expired"_qs}},
        {.name = u"limit"_qs, .valueName = u"count"_qs, .description = u"最多这么多份"_qs},
        {.name = u"after"_qs,
         .valueName = u"number"_qs,
         .description = u"只要列表里排在这个编号后面的（翻页）"_qs},
        {.name = u"from"_qs, .valueName = u"date"_qs, .description = u"从这一天起保存的"_qs},
        {.name = u"to"_qs, .valueName = u"date"_qs, .description = u"到这一天为止保存的"_qs},
        {.name = u"since"_qs, .valueName = u"date"_qs, .description = u"只重算这一天起保存的"_qs},
        {.name = u"jsonl"_qs, .description = u"写成 JSON Lines"_qs},
        {.name = u"csv"_qs, .description = u"写成 CSV"_qs},
        {.name = u"price-list"_qs, .valueName = u"file"_qs, .description = u"价目表文件"_qs},
        {.name = u"reason"_qs, .valueName = u"text"_qs, .description = u"作废的原因"_qs},
        {.name = u"roles"_qs, .description = u"同时建立工具用的角色（PostgreSQL）"_qs},
        {.name = u"unchained"_qs,
         .description = u"接受不带链的导出文件（删掉或改动过的报价查不出来）"_qs},
    };
    for (const book::CustomerField& field : book::kCustomerFields) {
        options.push_back({.name = field.option.toString(),
                           .valueName = u"text"_qs,
                           .description = Concat(u"客户信息：", field.label),
                           .group = u"customer"_qs});
    }
    // A box with an empty option name gets no command-line option, and a box without a label is
    // described by its key instead.
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty()) {
            options.push_back({.name = box.option.toString(),
                               .valueName = u"text"_qs,
                               .description = box.label.isEmpty()
                                                  ? Concat(u"报价的 ", box.key, u" 一栏的文字")
                                                  : Concat(u"报价的“", box.label, u"”一栏的文字"),
                               .group = u"field"_qs});
        }
    }
    return options;
}

// Built once on the first call. Need::Required makes CheckNeededOptions insist on the option,
// OneOf asks for exactly one of the row's OneOf options (export takes --jsonl or --csv), and
// Unshown lets revise accept --json while leaving it out of the usage line. A two-word name such
// as "key add" makes a family: its first word chooses the family and its second word chooses the
// member.
const std::vector<Command<BookRun>>& BookCommandTable() {
    using enum Need;
    // Shared by every row that takes a quotation number or a key holder's name.
    const Argument number{.name = u"NUMBER"_qs};
    const Argument name{.name = u"NAME"_qs};
    static const std::vector<Command<BookRun>> table{
        {.shape = {.name = u"list"_qs,
                   .options = {{u"search"_qs},
                               {u"status"_qs},
                               {u"from"_qs},
                               {u"to"_qs},
                               {u"limit"_qs},
                               {u"after"_qs},
                               {u"json"_qs}},
                   .summary = u"列出报价，最新的在前"_qs},
         .run = &ListCommand,
         .check = &CheckList},
        {.shape = {.name = u"show"_qs,
                   .arguments = {number},
                   .options = {{u"json"_qs}},
                   .summary = u"一份报价的全部内容"_qs},
         .run = &ShowCommand},
        {.shape = {.name = u"sheet"_qs,
                   .arguments = {number, {.name = u"PATH"_qs, .file = true}},
                   .summary = u"把报价保存的报价单写到 PATH"_qs},
         .run = &SheetCommand},
        {.shape = {.name = u"mark"_qs,
                   .arguments = {number,
                                 {.words = {u"draft"_qs, u"sent"_qs, u"won"_qs, u"lost"_qs}}},
                   .summary = u"改报价的状态"_qs},
         .run = &MarkCommand,
         .check = &CheckMark},
        {.shape = {.name = u"revise"_qs,
                   .arguments = {number},
                   .options = {{u"price-list"_qs}, {u"json"_qs, Unshown}},
                   .groups = {u"field"_qs, u"customer"_qs},
                   .summary = u"按给的选项重新报价，存为下一个修订"_qs,
                   .groupText = u"字段和客户选项"_qs},
         .run = &ReviseCommand},
        {.shape = {.name = u"export"_qs,
                   .options = {{u"jsonl"_qs, OneOf}, {u"csv"_qs, OneOf}},
                   .summary = u"把每份报价写到标准输出"_qs},
         .run = &ExportCommand},
        {.shape = {.name = u"import"_qs,
                   .arguments = {{.name = u"FILE"_qs, .file = true}},
                   .options = {{u"unchained"_qs}},
                   .summary = u"读入 export --jsonl 写的文件"_qs},
         .run = &ImportCommand},
        {.shape = {.name = u"backup"_qs,
                   .arguments = {{.name = u"FILE"_qs, .file = true}},
                   .summary = u"报价簿的副本，检查过；各座位照常写入时也能备份"_qs},
         .run = &BackupCommand},
        {.shape = {.name = u"restore"_qs,
                   .arguments = {{.name = u"FILE"_qs, .file = true}},
                   .options = {{u"unchained"_qs}},
                   .summary = u"把备份恢复成新的报价簿（--book 指定它）"_qs},
         .run = &RestoreCommand},
        {.shape = {.name = u"reprice"_qs,
                   .arguments = {{.name = u"NUMBER"_qs, .optional = true}},
                   .options = {{u"price-list"_qs, Required}, {u"since"_qs}, {u"json"_qs}},
                   .summary = u"按另一份价目表重算，列出保存的和新的总价"_qs},
         .run = &RepriceCommand,
         .check = &CheckReprice},
        {.shape = {.name = u"verify"_qs,
                   .options = {{u"json"_qs}},
                   .summary = u"核对每份报价和每次状态变更的链，以及文件本身"_qs},
         .run = &VerifyCommand},
        {.shape = {.name = u"customers"_qs,
                   .options = {{u"search"_qs}, {u"json"_qs}},
                   .summary = u"报价簿里的客户"_qs},
         .run = &CustomersCommand},
        {.shape = {.name = u"void"_qs,
                   .arguments = {number},
                   .options = {{u"reason"_qs, Required}},
                   .summary = u"设为已作废，原因记在历史里"_qs},
         .run = &VoidCommand,
         .check = &CheckVoid},
        {.shape = {.name = u"redact"_qs,
                   .arguments = {{.name = u"NUMBER"_qs, .optional = true}},
                   .options = {{u"customer"_qs}},
                   .summary = u"抹去客户的个人信息；报价的数字都保留"_qs},
         .run = &RedactCommand,
         .check = &CheckRedact},
        {.shape = {.name = u"key add"_qs,
                   .arguments = {name},
                   .summary = u"给网络服务的调用方 NAME 一把新密钥，只显示这一次"_qs},
         .run = &KeyAddCommand},
        {.shape = {.name = u"key list"_qs, .summary = u"所有密钥，以及建立和撤销的时间"_qs},
         .run = &KeyListCommand},
        {.shape = {.name = u"key revoke"_qs,
                   .arguments = {name},
                   .summary = u"NAME 的密钥从此不再有效"_qs},
         .run = &KeyRevokeCommand},
        {.shape = {.name = u"init"_qs,
                   .arguments = {{.name = u"PATH-OR-URL"_qs, .file = true}},
                   .options = {{u"roles"_qs}},
                   .summary = u"在那里建立新的报价簿（只有默认的报价簿会自动建立）"_qs},
         .run = &InitCommand},
    };
    return table;
}

}  // namespace

// "book" is global, so CheckCommandUse accepts it for every command. Only the "field" group is in
// shownGroups, so the usage folds all box options into one line while each customer option keeps
// its own line.
CommandTool BookCommands() {
    return {.program = u"varnock-book"_qs,
            .options = BookOptions(),
            .global = {u"book"_qs},
            .commands = Shapes(BookCommandTable()),
            .shownGroups = {{.name = u"field"_qs,
                             .shown = u"字段选项"_qs,
                             .description = u"报价的各栏，与 varnock-quote 的字段选项相同"_qs}}};
}

namespace {

// Global options come before the command word, here as "[--book PATH-OR-URL]", followed by the
// command lines, the option lines and the closing notes.
QString BookUsage() {
    const CommandTool tool = BookCommands();
    QString text = u"用法："_qs + tool.program;
    for (const QString& name : tool.global) {
        if (const Option* option = FindOption(tool, name)) {
            text += u" [--"_qs + name + u' ' + option->valueName.toUpper() + u']';
        }
    }
    return text + u" 命令 …\n\n命令：\n"_qs + CommandLines(tool) + u"\n选项：\n"_qs +
           OptionLines(tool) + u'\n' + kUsageEnd.toString();
}

}  // namespace

// The standard input is not used by any command here.
int RunBook(const QStringList& arguments, QIODevice& in, QIODevice& out, QIODevice& err) {
    (void)in;
    // Every refusal before a command runs goes through this lambda and returns kUnusable, exit
    // status 2.
    const auto fail = [&](const QString& text) {
        // The words of a usage fault come from the command line: shown, never sent raw to the
        // terminal.
        err.write(QStringLiteral("varnock-book: %1\n").arg(Shown(text)).toUtf8());
        return int(kUnusable);
    };
    const CommandTool tool = BookCommands();
    const std::vector<Command<BookRun>>& commands = BookCommandTable();
    QCommandLineParser parser;
    // Options written after positional arguments are still read as options, so "show Q2026-000123
    // --json" sets --json.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    AddOptions(parser, tool.options);
    // QCommandLineParser takes the first entry as the program name, so the name is put in front of
    // the arguments here.
    if (!parser.parse(QStringList{tool.program} + arguments)) {
        return fail(ParseProblem(tool, parser, arguments));
    }
    // A repeated option, such as "--limit 5 --limit 6", is refused instead of letting one of the
    // values win.
    for (const QString& name : parser.optionNames()) {
        if (parser.values(name).size() > 1) {
            return fail(QStringLiteral("选项 --%1 给了不止一次；只给一次").arg(name));
        }
    }
    // Help and version are answered before a command is chosen, so "list --help" prints the whole
    // usage and never reaches CheckCommandUse, which would refuse a one-letter option.
    if (parser.isSet(QStringLiteral("help"))) {
        return WriteOut(out, err, BookUsage().toUtf8()) ? kFinished : kStreamFailed;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        return WriteOut(out, err, "varnock-book " VARNOCK_VERSION "\n") ? kFinished : kStreamFailed;
    }
    // Still holds the command word and, for a family, its second word as well.
    QStringList positional = parser.positionalArguments();
    const Chosen chosen = ChooseCommand(tool.commands, positional);
    // An empty problem means that no positional word was given at all.
    if (!chosen.index) {
        return fail(chosen.problem.isEmpty()
                        ? QStringLiteral("没有写命令（命令有 %1；--help 说明每一个）")
                              .arg(CommandWords(tool.commands).join(u"、"))
                        : chosen.problem);
    }
    const Command<BookRun>& command = commands[*chosen.index];
    // Only the command word is dropped, so "key add NAME" leaves ["add", "NAME"], and
    // CheckCommandUse takes the family word back out of the count.
    positional.removeFirst();
    // Runs before any option value is read, so only options that this command takes are read
    // further down.
    if (const auto problem = CheckCommandUse(tool, command.shape, parser, positional.size())) {
        return fail(*problem);
    }
    Output output(out, err);
    BookRun run{.parser = parser,
                .positional = positional,
                .err = err,
                .output = output,
                .shape = command.shape,
                .usage = CommandUsage(tool, command.shape)};
    // Each date option that is given must be a strict YYYY-MM-DD, and its parsed value is kept in
    // the run for the command and its check.
    for (const auto& [name, date] : {std::pair{u"from"_qs, &run.from}, std::pair{u"to"_qs, &run.to},
                                     std::pair{u"since"_qs, &run.since}}) {
        if (parser.isSet(name)) {
            *date = ReadDate(parser.value(name));
            if (!*date) {
                return fail(QStringLiteral("选项 --%1 要日期 YYYY-MM-DD，不是 %2")
                                .arg(name, Shown(parser.value(name))));
            }
        }
    }
    // The three states that are not set by marking are matched both by their English word and by
    // the book's own constant. Every other name goes through StatusByName, and a name it does not
    // know is refused with the full list of words from the --status option.
    if (parser.isSet(QStringLiteral("status"))) {
        const QString name = parser.value(QStringLiteral("status"));
        if (name == u"expired" || name == book::kExpired) {
            run.status = book::kExpired.toString();
        } else if (name == u"confirmed" || name == book::kConfirmed) {
            run.status = book::kConfirmed.toString();
        } else if (name == u"voided" || name == book::kVoided) {
            run.status = book::kVoided.toString();
        } else if (const auto shown = book::StatusByName(name)) {
            run.status = *shown;
        } else {
            return fail(WordProblem(QStringLiteral("选项 --status "),
                                    FindOption(tool, u"status")->words, Shown(name)));
        }
    }
    // Comes after the dates and status are read, so that the row's check hook below can look at
    // run.from, run.to, run.since and run.status.
    if (const auto problem = CheckNeededOptions(tool, command.shape, parser)) {
        return fail(*problem);
    }
    if (command.check) {
        if (const auto problem = command.check(run)) {
            return fail(*problem);
        }
    }
    // Loaded only after every other check has passed. A list that cannot be read or used is
    // refused as an unusable option (status 2), not as a book failure.
    if (parser.isSet(QStringLiteral("price-list"))) {
        // The same list the window and varnock-quote would take: one that cannot price a test
        // board of every layer it lists is refused here too.
        auto read = LoadUsablePriceList(parser.value(QStringLiteral("price-list")));
        if (const auto* problem = std::get_if<QString>(&read)) {
            return fail(*problem);
        }
        run.otherList = std::move(std::get<PriceList>(read));
    }
    // The command opens the book itself through run.open and gives its own exit status, through
    // finish when it has written output.
    return command.run(run);
}

}  // namespace varnock::cli
