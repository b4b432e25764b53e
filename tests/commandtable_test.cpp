// The command tables of varnock-quote and varnock-book against what the user reads and what the
// shell offers: every command and option in the manual and in the completion, and none that the
// tools do not have; and the usage made from the rows.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <map>

#include "cli/booktool.h"
#include "cli/commandtable.h"
#include "cli/quotetool.h"

namespace varnock::cli {
namespace {

// Reads a file from the directory named by VARNOCK_PACKAGING. When it cannot be opened, a
// non-fatal failure names the file and the text comes back empty, so the checks that use it fail
// on their own comparisons instead of stopping the test.
QString ReadPackaging(const char* name) {
    QFile file(QStringLiteral(VARNOCK_PACKAGING "/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

using Words = QSet<QString>;

// Gives each bare option name the "--" prefix, which is how manuals and completion scripts spell
// it. A name given twice ends up once.
Words Dashed(const QStringList& names) {
    Words words;
    for (const QString& name : names) {
        words.insert(u"--"_qs + name);
    }
    return words;
}

// Sets have no order, so each comparison turns them into one sorted, space-joined string: {"--b",
// "--a"} becomes "--a --b". A failing EXPECT_EQ then prints both sides in a form where the extra
// or missing word is easy to spot.
QString Sorted(const Words& words) {
    QStringList list(words.begin(), words.end());
    list.sort();
    return list.join(u' ');
}

// A manual page as it reads: without font changes, with its escaped dashes as dashes.
QString ManualText(const QString& source) {
    QString text = source;
    // Drops the \fB, \fI, \fR and \fP font escapes before the remaining backslashes are stripped.
    // Thus "\fB\-\-book\fR" ends as "--book" instead of keeping the font letters glued to the
    // option.
    text.remove(QRegularExpression(u"\\\\f[BIRP]"_qs));
    text.replace(u"\\-"_qs, u"-"_qs);
    text.remove(u'\\');
    return text;
}

// One section of a manual page, from its .SH line to the next.
QString ManualSection(const QString& text, QStringView title) {
    // The heading must match the whole .SH line, title and newline. A missing section gives an
    // empty string, which yields no tags rather than an error.
    const qsizetype start = text.indexOf(u".SH "_qs + title.toString() + u'\n');
    if (start < 0) {
        return {};
    }
    // Searching from one past the heading finds the next section. When there is none, the section
    // runs to the end of the text, since mid with -1 takes the rest.
    const qsizetype end = text.indexOf(u"\n.SH "_qs, start + 1);
    return text.mid(start, end < 0 ? -1 : end - start);
}

// The options a manual names, leaving out lines that speak of another program.
Words ManualOptions(const QString& text, QStringView otherProgram = {}) {
    Words words;
    // An option is "--", a lowercase letter, then lowercase letters and dashes. The lookbehind
    // refuses a match right after a letter, digit, underscore or dash, so neither "a--b" nor any
    // part of "---x" is counted.
    const QRegularExpression option(u"(?<![\\w-])--[a-z][a-z-]*"_qs);
    for (const QString& line : text.split(u'\n')) {
        // A line naming the other program is skipped whole. An option shown on that program's
        // command line, such as varnock-quote's in the book manual, is therefore not taken for one
        // of this tool's.
        if (!otherProgram.isEmpty() && line.contains(otherProgram)) {
            continue;
        }
        for (auto it = option.globalMatch(line); it.hasNext();) {
            words.insert(it.next().captured(0));
        }
    }
    return words;
}

// The paragraph tags of a section: ".BI show " NUMBER"" reads "show NUMBER".
QStringList ManualTags(const QString& section) {
    QStringList tags;
    const QStringList lines = section.split(u'\n');
    // Stops one short of the end because a tag is the line after .TP or .TQ. A .TP on the last
    // line has no tag and is dropped.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != u".TP" && lines[i] != u".TQ") {
            continue;
        }
        QString tag = lines[i + 1];
        // Strips the .B, .BI or .BR macro, then the quotes. simplified then folds the double space
        // that removing the quotes can leave.
        tag.remove(QRegularExpression(u"^\\.B[IR]? "_qs));
        tag.remove(u'"');
        tags << tag.simplified();
    }
    return tags;
}

// The arms of a shell `case WORD in … esac`: each pattern with the arm's body.
std::map<QString, QString> CaseArms(const QString& script, QStringView word) {
    std::map<QString, QString> arms;
    // Only the first "case WORD in" is read. When it is missing, a non-fatal failure is recorded
    // and an empty map comes back, so every lookup that follows fails on its own.
    const qsizetype start = script.indexOf(u"case "_qs + word.toString() + u" in"_qs);
    EXPECT_GE(start, 0) << "no case " << word.toString().toStdString();
    if (start < 0) {
        return arms;
    }
    // The arms start on the line after the case line and run to the first esac after it.
    const qsizetype bodyStart = script.indexOf(u'\n', start) + 1;
    const qsizetype end = script.indexOf(u"esac"_qs, bodyStart);
    // Arms are split at ";;", and backslash-newline continuations are removed first so that a word
    // list spread over several lines reads as one. A piece with no ")", such as the whitespace
    // after the last ";;", is skipped.
    for (QString arm : script.mid(bodyStart, end - bodyStart).split(u";;"_qs)) {
        arm.replace(u"\\\n"_qs, QString());
        const qsizetype close = arm.indexOf(u')');
        if (close < 0) {
            continue;
        }
        const QString body = arm.mid(close + 1);
        // Each "|"-separated pattern maps to the same body, and a later arm with the same pattern
        // replaces an earlier one. The pattern "" becomes the empty string, which is how the tests
        // look up the arm used when no command has been typed.
        for (QString pattern : arm.left(close).split(u'|')) {
            pattern = pattern.trimmed();
            arms[pattern == u"\"\"" ? QString() : pattern] = body;
        }
    }
    return arms;
}

// The words of the first "…" in a text: options="a b c" or compgen -W "a b".
Words QuotedWords(const QString& body) {
    // Only the first double-quoted span counts, and text without quotes gives an empty set.
    // simplified also folds newlines and tabs inside the quotes, so a list split across lines
    // still yields single words.
    const QRegularExpressionMatch quoted = QRegularExpression(u"\"([^\"]*)\""_qs).match(body);
    const QStringList words = quoted.captured(1).simplified().split(u' ', Qt::SkipEmptyParts);
    return Words(words.begin(), words.end());
}

// These three value names are the ones whose completion must offer file names; any other value
// name must not.
bool TakesFile(const Option& option) {
    return option.valueName == u"file" || option.valueName == u"path" ||
           option.valueName == u"path-or-url";
}

// What the completion does after an option that takes a value: offers files, offers its few
// words, or leaves the word to the user.
void ExpectValuesCompleted(const CommandTool& tool, const std::map<QString, QString>& afterOption) {
    // Every pattern of the $prev case goes into named, and every option that takes a value goes
    // into valued. Their equality at the end means the completion has an arm for each valued
    // option and none for a flag, while the loop checks what each arm does.
    Words named;
    for (const auto& [pattern, body] : afterOption) {
        named.insert(pattern);
    }
    Words valued;
    for (const Option& option : tool.options) {
        if (option.valueName.isEmpty()) {
            continue;
        }
        const QString dashed = u"--"_qs + option.name;
        valued.insert(dashed);
        const auto arm = afterOption.find(dashed);
        if (arm == afterOption.end()) {
            continue;
        }
        SCOPED_TRACE(dashed.toStdString());
        // An arm offers files exactly when its option takes a file. An arm that calls compgen -f
        // for a text value fails here, just as one that leaves it out for a file.
        EXPECT_EQ(arm->second.contains(u"compgen -f"_qs), TakesFile(option));
        // An option with a fixed list of words must offer exactly that list in its arm's first
        // quoted text. Options without such a list are not checked for words.
        if (!option.words.isEmpty()) {
            EXPECT_EQ(Sorted(QuotedWords(arm->second)),
                      Sorted(Words(option.words.begin(), option.words.end())));
        }
    }
    EXPECT_EQ(Sorted(named), Sorted(valued)) << "options followed by a value";
}

TEST(CommandTable, BookUsageIsMadeFromTheRows) {
    const CommandTool tool = BookCommands();
    const QString lines = CommandLines(tool);
    // Worked out from the rows: arguments, then groups, then options (a needed one bare, the one
    // of a pair joined by "|"), the summary from column 27, or below from that column when the
    // usage reaches it; a family last.
    const QString below(27, u' ');
    // The expected text covers the first ten rows, in row order. A short usage is padded to column
    // 27: "  show NUMBER [--json]" is 22 characters, so five spaces follow. A long one, such as
    // list's, ends its line, and the summary starts on the next line after 27 spaces.
    EXPECT_TRUE(lines.startsWith(
        u"  list [--search TEXT] [--status STATUS] [--from DATE] [--to DATE] [--limit COUNT] "
        u"[--after NUMBER] [--json]\n"_qs +
        below +
        u"列出报价，最新的在前\n"
        u"  show NUMBER [--json]     一份报价的全部内容\n"
        u"  sheet NUMBER PATH        把报价保存的报价单写到 PATH\n"
        u"  mark NUMBER draft|sent|won|lost\n"_qs +
        below +
        u"改报价的状态\n"
        u"  revise NUMBER [字段和客户选项] [--price-list FILE]\n"_qs +
        below +
        u"按给的选项重新报价，存为下一个修订\n"
        u"  export --jsonl|--csv     把每份报价写到标准输出\n"
        u"  import FILE [--unchained]\n"_qs +
        below +
        u"读入 export --jsonl 写的文件\n"
        u"  backup FILE              报价簿的副本，检查过；各座位照常写入时也能备份\n"
        u"  restore FILE [--unchained]\n"_qs +
        below +
        u"把备份恢复成新的报价簿（--book 指定它）\n"
        u"  reprice [NUMBER] --price-list FILE [--since DATE] [--json]\n"_qs +
        below + u"按另一份价目表重算，列出保存的和新的总价\n"_qs))
        << lines.toStdString();
    // A usage of exactly 25 characters ran into its summary once.
    EXPECT_TRUE(lines.contains(u"\n  void NUMBER --reason TEXT\n"_qs + below +
                               u"设为已作废，原因记在历史里\n"_qs))
        << lines.toStdString();
    // The last line of the key family closes the usage text, final newline included.
    EXPECT_TRUE(lines.endsWith(u"  key revoke NAME          NAME 的密钥从此不再有效\n"_qs))
        << lines.toStdString();
    // CommandWords gives each first word once, in row order. The family therefore shows up only as
    // key, before init, even though its usage lines come last.
    EXPECT_EQ(CommandWords(tool.commands).join(u' '),
              u"list show sheet mark revise export import backup restore reprice verify customers "
              u"void redact key init"_qs);

    // Every option on a line of its own, its description from the same column.
    const QString options = OptionLines(tool);
    // The first three option lines fix the order of the global options and use the same column of
    // 27. "  --version" is 11 characters, so 16 spaces follow.
    EXPECT_TRUE(
        options.startsWith(u"  -h, --help               显示这份说明\n"
                           u"  --version                显示版本\n"
                           u"  --book PATH-OR-URL       报价簿：SQLite 文件，或 "
                           u"postgresql://用户@主机:端口/数据库\n"_qs))
        << options.toStdString();
    EXPECT_TRUE(options.contains(u"\n  --reason TEXT            作废的原因\n"_qs));
    EXPECT_TRUE(options.contains(u"\n  --customer TEXT          客户信息：客户\n"_qs));
    // The field options are one line, where the first of them would be.
    EXPECT_TRUE(options.contains(
        u"\n  字段选项                 报价的各栏，与 varnock-quote 的字段选项相同\n"_qs))
        << options.toStdString();
    // Counts the field options, which the listing collapses into the single line checked above.
    const qsizetype fields =
        std::count_if(tool.options.begin(), tool.options.end(),
                      [](const Option& option) { return option.group == u"field"; });
    // There must be more than ten field options, so the collapse makes a clear difference to the
    // line count below.
    EXPECT_GT(fields, 10);
    // Each line after the first starts right after a "\n  ", so that count plus one is the number
    // of lines. It must equal the options outside the field group plus the one field line. With 40
    // options, 15 of them field options, 26 lines are expected.
    EXPECT_EQ(options.count(u"\n  "_qs) + 1, qsizetype(tool.options.size()) - fields + 1)
        << options.toStdString();
}

TEST(CommandTable, ChoosingACommandAndCheckingWhatItTakes) {
    const CommandTool tool = BookCommands();
    // Returns the chosen row's name, or the problem text when no row is chosen. An empty
    // positional list gives neither, so its expected result is the empty string.
    const auto chosen = [&](const QStringList& positional) {
        const Chosen choice = ChooseCommand(tool.commands, positional);
        return choice.index ? tool.commands[*choice.index].name : choice.problem;
    };
    struct Case {
        QStringList positional;
        QString expected;
    };
    // "lis" is refused rather than taken for list. A family word given alone, or with an unknown
    // member, gets a message naming the members it accepts.
    const Case cases[] = {
        {{u"show"_qs, u"Q1"_qs}, u"show"_qs},
        {{u"key"_qs, u"revoke"_qs, u"bob"_qs}, u"key revoke"_qs},
        {{u"key"_qs, u"list"_qs}, u"key list"_qs},
        {{u"key"_qs}, u"命令 key 后面要写 add NAME、list 或 revoke NAME"_qs},
        {{u"key"_qs, u"drop"_qs}, u"命令 key 后面要写 add NAME、list 或 revoke NAME，没有 drop"_qs},
        {{u"lis"_qs},
         u"未知的命令：lis（命令有 list、show、sheet、mark、revise、export、import、backup、"
         u"restore、reprice、verify、customers、void、redact、key、init）"_qs},
        {{}, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chosen(c.positional), c.expected) << c.positional.join(u' ').toStdString();
    }

    // Dereferences the search result, so every name used below must be a row of the table.
    const auto command = [&](QStringView name) {
        return *std::find_if(tool.commands.begin(), tool.commands.end(),
                             [&](const CommandShape& shape) { return shape.name == name; });
    };
    struct Use {
        QString command;
        QStringList arguments;  // as typed, after the program
        qsizetype given;        // positional arguments after the command's word
        QString expected;       // empty when usable
    };
    // given counts from the word after the command's first word, so for key add it includes "add".
    // "key add a b" therefore has given 3 and is reported as 2 arguments given.
    const Use uses[] = {
        {u"list"_qs, {u"list"_qs, u"--search"_qs, u"a"_qs, u"--book"_qs, u"b"_qs}, 0, {}},
        {u"list"_qs,
         {u"list"_qs, u"--csv"_qs},
         0,
         u"命令 list 不接受选项 --csv（用法：list [--search TEXT] [--status STATUS] [--from DATE] "
         u"[--to DATE] [--limit COUNT] [--after NUMBER] [--json]）"_qs},
        {u"revise"_qs,
         {u"revise"_qs, u"Q1"_qs, u"--tax-id"_qs, u"1"_qs, u"--layers"_qs, u"4"_qs},
         1,
         {}},
        {u"revise"_qs,
         {u"revise"_qs, u"Q1"_qs, u"--since"_qs, u"2026-01-01"_qs},
         1,
         u"命令 revise 不接受选项 --since（用法：revise NUMBER [字段和客户选项] [--price-list "
         u"FILE]）"_qs},
        {u"sheet"_qs,
         {u"sheet"_qs, u"Q1"_qs},
         1,
         u"命令 sheet 要 2 个参数，给了 1 个（用法：sheet NUMBER PATH）"_qs},
        {u"reprice"_qs, {u"reprice"_qs, u"Q1"_qs, u"--price-list"_qs, u"p"_qs}, 1, {}},
        {u"reprice"_qs, {u"reprice"_qs, u"--price-list"_qs, u"p"_qs}, 0, {}},
        {u"reprice"_qs,
         {u"reprice"_qs, u"a"_qs, u"b"_qs},
         2,
         u"命令 reprice 要 0 到 1 个参数，给了 2 个（用法：reprice [NUMBER] --price-list FILE "
         u"[--since DATE] [--json]）"_qs},
        {u"key add"_qs,
         {u"key"_qs, u"add"_qs},
         1,
         u"命令 key add 要 1 个参数，给了 0 个（用法：key add NAME）"_qs},
        {u"key add"_qs,
         {u"key"_qs, u"add"_qs, u"a"_qs, u"b"_qs},
         3,
         u"命令 key add 要 1 个参数，给了 2 个（用法：key add NAME）"_qs},
        {u"key list"_qs, {u"key"_qs, u"list"_qs}, 1, {}},
    };
    for (const Use& use : uses) {
        QCommandLineParser parser;
        AddOptions(parser, tool.options);
        // Every option of the table is registered with the parser, so parsing succeeds even for
        // options a command does not take. --csv after list parses, and it is CheckCommandUse that
        // refuses it, while --book passes with list.
        ASSERT_TRUE(parser.parse(QStringList{u"varnock-book"_qs} + use.arguments));
        // An empty optional means the use is acceptable; value_or turns it into the empty expected
        // text.
        EXPECT_EQ(
            CheckCommandUse(tool, command(use.command), parser, use.given).value_or(QString()),
            use.expected)
            << use.arguments.join(u' ').toStdString();
    }

    struct Needed {
        QString command;
        QStringList options;
        QString expected;
    };
    // Needed options are checked apart from CheckCommandUse: "reprice a b" above has no
    // --price-list, yet it is reported only for its argument count. Here export needs exactly one
    // option of its pair, and reprice needs --price-list whatever else is given.
    const Needed needs[] = {
        {u"export"_qs, {u"--csv"_qs}, {}},
        {u"export"_qs, {}, u"命令 export 要 --jsonl 或 --csv，只要其中一个（一个也没有给）"_qs},
        {u"export"_qs,
         {u"--csv"_qs, u"--jsonl"_qs},
         u"命令 export 要 --jsonl 或 --csv，只要其中一个（给了 2 个）"_qs},
        {u"reprice"_qs,
         {u"--since"_qs, u"2026-01-01"_qs},
         u"命令 reprice 要选项 --price-list FILE（用法：reprice [NUMBER] --price-list FILE "
         u"[--since DATE] [--json]）"_qs},
        {u"reprice"_qs, {u"--price-list"_qs, u"p"_qs}, {}},
    };
    for (const Needed& need : needs) {
        QCommandLineParser parser;
        AddOptions(parser, tool.options);
        ASSERT_TRUE(parser.parse(QStringList{u"varnock-book"_qs} + need.options));
        EXPECT_EQ(CheckNeededOptions(tool, command(need.command), parser).value_or(QString()),
                  need.expected)
            << need.options.join(u' ').toStdString();
    }
}

TEST(CommandTable, BookManualNamesEveryCommandAndOptionAndNoOther) {
    const CommandTool tool = BookCommands();
    const QString manual = ManualText(ReadPackaging("varnock-book.1.in"));

    // Each command is one tag of COMMANDS (a family's members too), and each tag is a command
    // or one of a command's options.
    QStringList tags = ManualTags(ManualSection(manual, u"COMMANDS"));
    // Tags that start with a dash describe options inside COMMANDS and are not commands.
    tags.removeIf([](const QString& tag) { return tag.startsWith(u'-'); });
    QStringList described;
    for (const CommandShape& command : tool.commands) {
        // A tag matches a command when it is the name alone, or the name followed by a space and
        // its arguments. So "key revoke NAME" matches key revoke, but "listing" would not match
        // list.
        const auto tag = std::find_if(tags.begin(), tags.end(), [&](const QString& t) {
            return t == command.name || t.startsWith(command.name + u' ');
        });
        EXPECT_NE(tag, tags.end()) << command.name.toStdString() << " is not described";
        if (tag != tags.end()) {
            described << *tag;
        }
    }
    // Every remaining tag must have matched some command, so a tag for a command the table lacks
    // is reported here.
    for (const QString& tag : tags) {
        EXPECT_TRUE(described.contains(tag))
            << "the manual describes " << tag.toStdString() << ", which the tool does not have";
    }

    // The options by name, the field options as those of varnock-quote(1).
    Words expected, fields;
    for (const Option& option : tool.options) {
        (option.group == u"field" ? fields : expected).insert(u"--"_qs + option.name);
    }
    // Lines naming "varnock-quote --save" are skipped so that program's options do not count.
    // Field options may appear by name or not, since they are removed before the comparison, but
    // the phrase "field options" must be present.
    Words named = ManualOptions(manual, u"varnock-quote --save");
    EXPECT_TRUE(manual.contains(u"field options"_qs));
    named.subtract(fields);
    EXPECT_EQ(Sorted(named), Sorted(expected));
}

TEST(CommandTable, BookCompletionOffersEveryCommandAndOptionAndNoOther) {
    const CommandTool tool = BookCommands();
    const QString script = ReadPackaging("varnock-book.bash");

    // The words that name a command.
    const auto commandWords = CaseArms(script, u"$word");
    // The arms of the $word case are the words that start a command. They must equal CommandWords:
    // one word per plain command and one per family.
    Words seen;
    for (const auto& [pattern, body] : commandWords) {
        seen.insert(pattern);
    }
    const QStringList words = CommandWords(tool.commands);
    EXPECT_EQ(Sorted(seen), Sorted(Words(words.begin(), words.end())));

    // What each command offers next: its options and the words of its arguments; files for a
    // command that takes a file and nothing else.
    const auto offered = CaseArms(script, u"$command");
    // Before a command is typed, the completion offers the global options, every option that no
    // command takes, and every command word, all in the arm for the empty pattern.
    Words everywhere = Dashed(tool.global);
    for (const Option& option : tool.options) {
        const bool someCommandTakes = std::any_of(
            tool.commands.begin(), tool.commands.end(),
            [&](const CommandShape& c) { return TakenOptions(tool, c).contains(option.name); });
        if (!someCommandTakes) {
            everywhere.insert(u"--"_qs + option.name);
        }
    }
    ASSERT_TRUE(offered.count(QString()));
    EXPECT_EQ(Sorted(QuotedWords(offered.at(QString()))),
              Sorted(everywhere + Words(words.begin(), words.end())));
    for (const QString& word : words) {
        SCOPED_TRACE(word.toStdString());
        Words next;
        bool file = false;
        // Rows that share a first word are merged. A family member adds its member word; a plain
        // command adds its options and the fixed words of its arguments, and file records whether
        // any argument takes a file.
        for (const CommandShape& command : tool.commands) {
            if (CommandWord(command) != word) {
                continue;
            }
            if (!FamilyWord(command).isEmpty()) {
                next.insert(FamilyWord(command));
                continue;
            }
            next += Dashed(TakenOptions(tool, command));
            for (const Argument& argument : command.arguments) {
                next += Words(argument.words.begin(), argument.words.end());
                file = file || argument.file;
            }
        }
        ASSERT_TRUE(offered.count(word)) << "nothing is offered after " << word.toStdString();
        const QString& body = offered.at(word);
        // A command with nothing to offer must take a file, and its arm must call compgen -f.
        // Otherwise the arm's quoted words must match exactly.
        if (next.isEmpty()) {
            EXPECT_TRUE(file);
            EXPECT_TRUE(body.contains(u"compgen -f"_qs));
        } else {
            EXPECT_EQ(Sorted(QuotedWords(body)), Sorted(next));
        }
    }
    ExpectValuesCompleted(tool, CaseArms(script, u"$prev"));
}

TEST(CommandTable, QuoteManualNamesEveryOptionAndNoOther) {
    const CommandTool tool = QuoteCommands();
    const QString manual = ManualText(ReadPackaging("varnock-quote.1.in"));
    Words all, fields;
    for (const Option& option : tool.options) {
        all.insert(u"--"_qs + option.name);
        if (option.group == u"field") {
            fields.insert(u"--"_qs + option.name);
        }
    }
    // No lines are skipped in this manual, so it must name every option, field options included,
    // and no other.
    EXPECT_EQ(Sorted(ManualOptions(manual)), Sorted(all));
    // The field options are described in their own section, each as a tag.
    Words tagged;
    for (const QString& tag : ManualTags(ManualSection(manual, u"FIELD OPTIONS"))) {
        // A tag such as "--name VALUE" counts by its first word, the option itself.
        tagged.insert(tag.section(u' ', 0, 0));
    }
    EXPECT_EQ(Sorted(tagged), Sorted(fields));
    // Every mode's options are the tool's.
    for (const CommandShape& mode : tool.commands) {
        // Each option a mode takes must also be in the tool's option list; the two are separate
        // lists and could disagree.
        for (const QString& name : TakenOptions(tool, mode)) {
            EXPECT_TRUE(all.contains(u"--"_qs + name)) << name.toStdString();
        }
    }
}

TEST(CommandTable, QuoteCompletionOffersEveryOptionAndNoOther) {
    const CommandTool tool = QuoteCommands();
    const QString script = ReadPackaging("varnock-quote.bash");
    // The capture keeps the quotes so that QuotedWords can find the list inside them. Without a
    // match the test stops here.
    const QRegularExpressionMatch offered =
        QRegularExpression(u"local options=(\"[^\"]*\")"_qs).match(script);
    ASSERT_TRUE(offered.hasMatch());
    Words all;
    for (const Option& option : tool.options) {
        all.insert(u"--"_qs + option.name);
    }
    EXPECT_EQ(Sorted(QuotedWords(offered.captured(1))), Sorted(all));
    ExpectValuesCompleted(tool, CaseArms(script, u"$prev"));
}

}  // namespace
}  // namespace varnock::cli
